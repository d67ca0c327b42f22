#pragma once
// Small helpers for reading service payloads with the strict record reader.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/error.hpp"
#include "ai/provider.hpp"
#include "base/json_strict.hpp"

namespace quorvane::ai::providers::detail {

using base::json::Doc;
using base::json::Status;

// Reads an optional nested record: null (or a missing key) is none, anything else goes to `read`.
template <class T, class Read>
Status read_optional(const Doc& v, std::optional<T>& target, Read read) {
  if (v.is_null()) {
    target.reset();
    return {};
  }
  T value{};
  if (auto st = read(v, value); !st) return st;
  target = std::move(value);
  return {};
}

// Reads a JSON array of records into `out`.
template <class T, class Read>
Status read_list(const Doc& v, std::vector<T>& out, Read read) {
  out.clear();
  return base::json::read_sequence<Doc>(v, [&](const Doc& e) -> Status {
    T value{};
    if (auto st = read(e, value); !st) return st;
    out.push_back(std::move(value));
    return {};
  });
}

// "Failed to parse SSE payload: {} — event: {} id: {} raw: {}"
inline std::string payload_parse_error(const std::string& reader_error, const std::string& event,
                                       const std::string& id, const std::string& raw) {
  return "Failed to parse SSE payload: " + reader_error + " \xE2\x80\x94 event: " + event + " id: " + id +
         " raw: " + raw;
}

// Folds one SSE payload into stream events: `parse` reads its data; a reader failure becomes a ParseError
// event (the stream goes on), otherwise the events that `fold` makes of the parsed value are appended.
template <class Parse, class Fold>
void fold_payload(const std::string& event, const std::string& data, const std::string& id,
                  std::vector<StreamEvent>& out, Parse&& parse, Fold&& fold) {
  auto parsed = parse(data);
  if (!parsed) {
    out.push_back({StreamEvent::Error{
        LlmError::ParseError(payload_parse_error(parsed.error().message, event, id, data))}});
    return;
  }
  for (auto& e : fold(*parsed)) out.push_back(std::move(e));
}

}  // namespace quorvane::ai::providers::detail

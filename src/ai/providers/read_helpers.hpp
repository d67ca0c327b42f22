#pragma once
// Small helpers for reading service payloads with the strict record reader.

#include <optional>
#include <string>
#include <type_traits>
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
inline std::string payload_parse_error(const std::string& reader_error, const std::string& event, const std::string& id,
                                       const std::string& raw) {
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
    out.push_back(
        {StreamEvent::Error{LlmError::ParseError(payload_parse_error(parsed.error().message, event, id, data))}});
    return;
  }
  for (auto& e : fold(*parsed)) out.push_back(std::move(e));
}

// The payload folder of a provider: `parse` reads each payload's data into the service's record,
// `process` is the `State` member that turns one record into events, and `State::into_message`
// builds the final answer. `ends_call`, when given, looks at each payload first: when it appends
// events and returns true, the payload ends the call (a failure the service reported in the stream).
template <class State, auto parse, auto process, auto ends_call = nullptr>
class StreamFolder final : public provider::detail::PayloadFolder {
 public:
  bool on_payload(const std::string& event, const std::string& data, const std::string& id,
                  std::vector<StreamEvent>& out) override {
    if constexpr (!std::is_null_pointer_v<decltype(ends_call)>) {
      if (ends_call(data, out)) return false;
    }
    fold_payload(
        event, data, id, out, [](const std::string& d) { return parse(d); },
        [this](const auto& parsed) { return (state_.*process)(parsed); });
    return true;
  }
  AssistantMessage finish() override { return std::move(state_).into_message(); }

 private:
  State state_;
};

}  // namespace quorvane::ai::providers::detail

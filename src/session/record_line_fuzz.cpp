// Fuzz target: the readers of stored session lines. The fast scans of the lines this store writes must
// agree with the strict reader behind them: a line the fast reader reads gives the strict reader's
// record, a line a scan accepts is one the strict reader (or, for the typed scan, the message reader)
// accepts, and the answer text written straight from the line is byte for byte the text of the general
// path (decode, type the message, write it back).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ai/message.hpp"
#include "session/record_text.hpp"
#include "session/types.hpp"

namespace {

namespace store = quorvane::session::store;
using quorvane::session::SessionRecord;
using quorvane::session::StoredSessionRecord;

// The general path's answer text for a line: none when it fails.
std::optional<std::string> general_text(std::string_view line, store::RecordText form) {
  auto record = store::decode_record_line_strict(line);
  if (!record) return std::nullopt;
  auto message = quorvane::ai::deserialize_message(record->message.get());
  if (!message) return std::nullopt;
  SessionRecord typed{record->record_id, record->ts, std::move(*message)};
  const nlohmann::json item =
      form == store::RecordText::Message ? quorvane::ai::serialize(typed.message) : typed.to_json();
  return item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto strict = store::decode_record_line_strict(line);

  if (StoredSessionRecord fast; store::read_record_line(line, fast)) {
    if (!strict || !(fast == *strict)) __builtin_trap();
  }
  const auto decoded = store::decode_record_line(line);
  if (decoded.has_value() != strict.has_value()) __builtin_trap();
  if (!decoded && decoded.error() != strict.error()) __builtin_trap();
  if (store::scans_as_record_line(line) && !strict) __builtin_trap();
  if (store::check_record_line(line).has_value() != strict.has_value()) __builtin_trap();

  const bool typed_scan = store::scans_as_typed_record_line(line);
  for (const auto form : {store::RecordText::Message, store::RecordText::Record}) {
    std::string out = "prefix";
    if (store::append_record_text(line, form, out)) {
      const auto general = general_text(line, form);
      if (!general || out != "prefix" + *general) __builtin_trap();
    } else if (out != "prefix") {
      __builtin_trap();
    }
  }
  if (typed_scan && !general_text(line, store::RecordText::Message)) __builtin_trap();
  return 0;
}

// The answer text of stored session lines, written straight from the line's bytes.
//
// A load answers each record as the message model writes it back: typed, compact, keys sorted, strings
// escaped the writer's way. For the lines this store writes, that text can be produced from the line itself,
// without building a value per record: strings without escapes are copied through, escaped ones are decoded
// and escaped again, integers are copied. `append_record_text` does so for the shapes it reproduces exactly
// and declines every other line (floating-point numbers, image blocks and image references, records written
// as arrays, escaped tags and keys, repeated keys, deep nesting, anything the strict reader refuses), so its
// caller reads those lines the general way and every answer stays byte for byte the same.
#pragma once

#include <string>
#include <string_view>

#include "session/types.hpp"

namespace quorvane::session::store {

enum class RecordText {
  // The message as typed and written back: {"content":…,"role":…}.
  Message,
  // {"message":…,"record_id":…,"ts":…}, "record_id" left out when absent or null.
  Record,
};

// Appends the text of one (trimmed) stored line to `out` and returns true; returns false, with `out` as it
// was, when the line is not one this writer reproduces exactly.
bool append_record_text(std::string_view line, RecordText form, std::string& out);

// Reads one (trimmed) stored line into `out` as the strict reader does, from the same scan (the message as
// the JSON value type holds it: keys sorted, a repeated key keeping its last value); returns false, for the
// strict reader to decide and to give the error text, for lines with floating-point numbers, records
// written as arrays, repeated or escaped record keys, deep nesting and anything the strict reader refuses.
bool read_record_line(std::string_view line, StoredSessionRecord& out);

// Whether `read_record_line` would read the line, from the same scan but without building any value (a
// check of the lines a load counts but does not return); false leaves the line to the strict reader.
bool scans_as_record_line(std::string_view line);

// Whether the line reads as a record whose message types and needs no image re-inlined, by the walk of
// `append_record_text` without writing anything or building any value (a check of the lines a load counts
// but does not return); false leaves the line to the general path, which decides it and gives the error.
bool scans_as_typed_record_line(std::string_view line);

}  // namespace quorvane::session::store

// The tree that the TOML reader builds: tables, arrays and scalars, each remembering the byte range of
// the text it came from so that later stages can point at it in their error messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvane::config::toml {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// A byte range [start, end) of the parsed text; empty at the end of the text.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

// An integer literal as written: sign and magnitude, or `overflow` when it fits neither a signed nor an
// unsigned 128-bit number. Reading never fails on width; the users of the value decide (see `width`).
struct Integer {
  bool negative = false;
  u128 magnitude = 0;
  bool overflow = false;

  enum class Width { I64, U64, I128, U128, Overflow };
  // The narrowest of signed 64, unsigned 64, signed 128 and unsigned 128 bits that holds the value.
  Width width() const;
  // Exact value; only meaningful for I64 (as_i64) and U64 (as_u64).
  std::int64_t as_i64() const;
  std::uint64_t as_u64() const;
  // Decimal text of the value (not for Overflow).
  std::string decimal() const;
};

// How deep values may nest. The root table stands at level 0; every table and array, whether written
// with a header, an array-of-tables header, a dotted key, an inline table or an inline array, stands
// one level below the table or array that holds it (an element of an array of tables is one level
// below its array), and a date-time counts as a table of one entry. The reader refuses a document
// with anything at a level above this ("nesting too deep", at the key component or value that goes
// past it), and the writer refuses to render such a tree. The bound keeps every walk over the tree
// shallow, and it is chosen so that whatever the configuration file holds fits in a request again:
// a request puts the root table three levels down (the request object, its params, params.config)
// and the request reader takes 128 levels.
inline constexpr std::size_t kMaxNesting = 125;

enum class Kind : std::uint8_t { String, Integer, Float, Boolean, Datetime, Array, Table };

// How a table or array came into being; the reader uses it to enforce TOML's rules on redefinition.
enum class Origin : std::uint8_t {
  None,           // scalars
  Root,           // the document's root table
  Implicit,       // a table created as an intermediate component of a [header] path
  Header,         // a table defined by its own [header]
  Dotted,         // a table created by a dotted key
  Inline,         // an inline table or a static (inline) array: closed once written
  ArrayOfTables,  // an array built by [[header]]s, and each of its elements
};

struct Value {
  Kind kind = Kind::Table;
  Origin origin = Origin::None;
  bool boolean = false;
  bool float_overflow = false;  // a finite float literal whose value overflowed to infinity
  std::uint32_t section = 0;    // for Dotted tables: the table section in which they were created
  Span span;
  double number = 0;
  Integer integer;
  std::string text;  // String: the value; Datetime: its normalised text
  std::vector<Value> array;
  std::map<std::string, Value> table;  // keys in ascending byte order

  static const char* kind_name(const Value& v);  // "string", "integer", …, "table", "inline table"
};

}  // namespace quorvane::config::toml

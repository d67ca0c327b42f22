/*
 * Sorts an integer literal into the narrowest width that holds it, converts it to a native number
 * or decimal text, and names a value's kind for messages. Callers ask width() first, since as_i64
 * and as_u64 cut the magnitude to 64 bits without a check.
 */
#include "config/toml/value.hpp"

#include <algorithm>
#include <limits>

namespace quorvane::config::toml {

namespace {
constexpr u128 kI64Max = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
constexpr u128 kU64Max = static_cast<u128>(std::numeric_limits<std::uint64_t>::max());
// Shifting 128 one bits right by one leaves 2^127 - 1.
constexpr u128 kI128Max = (~static_cast<u128>(0)) >> 1;
}  // namespace

Integer::Width Integer::width() const {
  if (overflow) return Width::Overflow;
  if (negative) {
    // Two's complement reaches one further below zero: -2^63 is still I64, while -(2^63 + 1) needs
    // I128.
    if (magnitude <= kI64Max + 1) return Width::I64;
    if (magnitude <= kI128Max + 1) return Width::I128;
    return Width::Overflow;
  }
  if (magnitude <= kI64Max) return Width::I64;
  if (magnitude <= kU64Max) return Width::U64;
  if (magnitude <= kI128Max) return Width::I128;
  return Width::U128;
}

std::int64_t Integer::as_i64() const {
  if (negative) {
    // magnitude <= 2^63 here; compute in unsigned arithmetic to avoid overflow at the minimum.
    return static_cast<std::int64_t>(~static_cast<std::uint64_t>(magnitude) + 1);
  }
  return static_cast<std::int64_t>(magnitude);
}

std::uint64_t Integer::as_u64() const { return static_cast<std::uint64_t>(magnitude); }

std::string Integer::decimal() const {
  // The loop below yields no digit for zero.
  if (magnitude == 0) return "0";
  std::string out;
  u128 m = magnitude;
  while (m != 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  // Digits come out lowest first, so the sign goes last: -120 is built as "021-" and then
  // reversed.
  if (negative) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return out;
}

const char* Value::kind_name(const Value& v) {
  switch (v.kind) {
    case Kind::String:
      return "string";
    case Kind::Integer:
      return "integer";
    case Kind::Float:
      return "float";
    case Kind::Boolean:
      return "boolean";
    case Kind::Datetime:
      return "datetime";
    case Kind::Array:
      return v.origin == Origin::ArrayOfTables ? "array of tables" : "array";
    case Kind::Table:
      return v.origin == Origin::Inline ? "inline table" : "table";
  }
  return "value";
}

}  // namespace quorvane::config::toml

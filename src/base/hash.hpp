// Hashes, base64 and random ids.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::base {

// SipHash-1-3 (one compression round, three finalisation rounds) with both 64-bit key halves zero,
// over exactly the given bytes.
std::uint64_t siphash13(std::string_view bytes);
// The value as 16 lowercase hexadecimal digits, zero-padded.
std::string siphash13_hex16(std::string_view bytes);
// A text hashed as one string value: its bytes followed by one 0xFF byte, so that adjacent strings
// cannot run together. siphash13_str("abc") == siphash13("abc\xFF"), hex "ef09e0f4895a251d".
std::uint64_t siphash13_str(std::string_view text);
// Lowercase hexadecimal without leading zeros ("0" for zero).
std::string hex_u64(std::uint64_t value);
// A 64-bit value as 16 zero-padded lowercase hexadecimal digits.
std::string hex_u64_padded(std::uint64_t value);

// SHA-256 of the bytes.
std::array<unsigned char, 32> sha256(std::string_view bytes);
// SHA-256 as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Standard base64 (A-Z a-z 0-9 + /) with '=' padding.
std::string base64_encode(std::string_view bytes);

// Why strict base64 decoding failed; `message()` is the display text.
struct Base64Error {
  enum class Kind {
    InvalidByte,        // "Invalid symbol {byte}, offset {offset}."
    InvalidLength,      // "Invalid input length: {length}"
    InvalidLastSymbol,  // "Invalid last symbol {byte}, offset {offset}."
    InvalidPadding,     // "Invalid padding"
  };
  Kind kind = Kind::InvalidByte;
  std::size_t offset = 0;
  unsigned char byte = 0;
  std::size_t length = 0;
  std::string message() const;
};

// Strict decoding of standard base64: only the alphabet, canonical '=' padding required, no white
// space, unused bits of the last symbol must be zero.
std::expected<std::string, Base64Error> base64_decode(std::string_view text);

// A random UUID version 4 in its lowercase hyphenated form (8-4-4-4-12), from std::random_device.
std::string uuid_v4();

}  // namespace quorvane::base

/*
 * Turns byte strings into 64-bit SipHash-1-3 values, SHA-256 digests and base64 text, decodes
 * base64 strictly, and makes random version 4 UUIDs. The hexadecimal forms are thin layers over
 * the raw hashes. Only the UUID generator shares mutable state between calls, a random device
 * behind a mutex; the other functions work from their arguments alone. Decoding checks the whole
 * text before it produces a byte, so a failure carries a kind and position and never partial
 * output.
 */
#include "base/hash.hpp"

// The one-shot digest interface (EVP) would link in OpenSSL's whole provider machinery: hundreds of
// kilobytes of relocated tables that every start of the program would pay for. The SHA-256 block
// functions are the same code without it; they are marked deprecated in OpenSSL 3 but remain part of it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <mutex>
#include <random>

#include <fmt/core.h>

namespace quorvane::base {
namespace {

// `b` must be 1 to 63: zero would shift by the full 64 bits, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// State of one hash. Start a fresh object for each input and feed it words in order, since every
// word is mixed into all that came before.
struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // One round per word is the 1 in SipHash-1-3. The word enters `v3` before the round and `v0`
  // after it; both are part of the algorithm.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the symbol's index in `kB64`, or -1 for any other byte, '=' and the URL-safe '-' and '_'
// included.
int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  // Key halves k0 = k1 = 0, so the initial state is the constants themselves.
  SipState s;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    // Builds the word in little-endian order whatever the host: bytes 01 02 followed by six zeros
    // give 0x0201.
    for (int k = 7; k >= 0; --k) m = (m << 8) | p[i + static_cast<std::size_t>(k)];
    s.compress(m);
  }
  // The top byte holds the length modulo 256 and the low bytes the 0 to 7 left over: "abc" gives
  // 0x0300000000636261. This word is added even when nothing is left over.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t k = 0; i + k < n; ++k) last |= static_cast<std::uint64_t>(p[i + k]) << (8 * k);
  s.compress(last);
  // Finalization: the 0xff mark and three more rounds, the 3 in the name.
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13_str(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 1);
  bytes.append(text);
  // 0xFF never occurs in valid UTF-8, so it marks the end of the text. The result therefore
  // differs from hashing the bare bytes.
  bytes.push_back('\xFF');
  return siphash13(bytes);
}

std::string hex_u64(std::uint64_t value) { return fmt::format("{:x}", value); }
// 255 gives "00000000000000ff" here and "ff" from `hex_u64`.
std::string hex_u64_padded(std::uint64_t value) { return fmt::format("{:016x}", value); }
std::string siphash13_hex16(std::string_view bytes) { return hex_u64_padded(siphash13(bytes)); }

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> out{};
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, bytes.data(), bytes.size());
  SHA256_Final(out.data(), &ctx);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto d = sha256(bytes);
  std::string out;
  out.reserve(64);
  for (unsigned char c : d) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four symbols for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46, giving "TWFu".
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  if (n - i == 1) {
    // Eight bits fill two symbols, the second ending in four zero bits: "M" gives "TQ==".
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out += "==";
  } else if (n - i == 2) {
    // Sixteen bits fill three symbols, the last ending in two zero bits: "Ma" gives "TWE=".
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string Base64Error::message() const {
  switch (kind) {
    case Kind::InvalidByte:
      return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
    case Kind::InvalidLength:
      return fmt::format("Invalid input length: {}", length);
    case Kind::InvalidLastSymbol:
      return fmt::format("Invalid last symbol {}, offset {}.", byte, offset);
    case Kind::InvalidPadding:
      return "Invalid padding";
  }
  return "Invalid padding";
}

// Padding is required and whitespace is rejected. Empty text decodes to an empty string.
std::expected<std::string, Base64Error> base64_decode(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  // Symbols up to the first '=', which must sit at position 2 or 3 of its quad and be followed only
  // by '='.
  std::size_t symbols = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '=') {
      // A quad needs at least two symbols to hold a byte, so "T===" fails at offset 1.
      if (i % 4 < 2) return std::unexpected(Base64Error{Base64Error::Kind::InvalidByte, i, p[i], 0});
      for (std::size_t k = i + 1; k < n; ++k) {
        if (p[k] != '=') {
          // A symbol after padding: the padding is what is out of place.
          return std::unexpected(Base64Error{Base64Error::Kind::InvalidByte, i, '=', 0});
        }
      }
      symbols = i;
      break;
    }
    if (b64_value(p[i]) < 0) {
      return std::unexpected(Base64Error{Base64Error::Kind::InvalidByte, i, p[i], 0});
    }
  }
  std::size_t pads = n - symbols;
  std::size_t rem = symbols % 4;
  // A single leftover symbol carries six bits, less than a byte: "TWFuT" fails with length 5.
  if (rem == 1) {
    return std::unexpected(Base64Error{Base64Error::Kind::InvalidLength, 0, 0, symbols});
  }
  // "TQ" and "TQ=" both fail, since two symbols need exactly two '='.
  if ((rem == 0 && pads != 0) || (rem != 0 && pads != 4 - rem)) {
    return std::unexpected(Base64Error{Base64Error::Kind::InvalidPadding, 0, 0, 0});
  }
  if (rem != 0) {
    std::size_t last = symbols - 1;
    int v = b64_value(p[last]);
    // The bits beyond the last whole byte must be zero, so each byte string has one accepted form.
    // In "TR==" the R is 17, and 17 & 0x0F is 1, so it is rejected at offset 1.
    int mask = rem == 2 ? 0x0F : 0x03;
    if (v & mask) {
      return std::unexpected(Base64Error{Base64Error::Kind::InvalidLastSymbol, last, p[last], 0});
    }
  }
  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Bits already written are shifted out at the top of `acc`; at most 12 are pending, so the
    // wrap loses nothing needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(b64_value(p[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string uuid_v4() {
  static std::mutex mu;
  static std::random_device rd;
  std::array<unsigned char, 16> b{};
  {
    // The standard does not promise that one random_device can be called from several threads at
    // once.
    std::lock_guard lock(mu);
    for (std::size_t i = 0; i < 16; i += 4) {
      std::uint32_t r = rd();
      for (std::size_t k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
  }
  // Sets the version digit to 4 and keeps the low four random bits: 0xAB becomes 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // Sets the top two bits to 10, so this byte's first digit is 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before these bytes give the 8-4-4-4-12 grouping: 32 digits and 4 hyphens make the 36
    // reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

}  // namespace quorvane::base

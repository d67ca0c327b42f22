/*
 * Checks the hashing, base64 and UUID helpers against fixed expected texts and format rules, so
 * that a change in a single output bit fails a test. The tests share no state and can run in any
 * order.
 */
#include "base/hash.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorvane::base {
namespace {

TEST(Hash, SipHash13ZeroKey) {
  EXPECT_EQ(hex_u64_padded(siphash13_str("abc")), "ef09e0f4895a251d");
  // Appending the 0xFF byte by hand must give the digest siphash13_str gave above, while the bare
  // text below hashes to another value.
  EXPECT_EQ(siphash13_hex16(std::string("abc\xFF")), "ef09e0f4895a251d");
  EXPECT_EQ(siphash13_hex16("abc"), "c03bc3a0042630f2");
  // Lengths around the 8-byte block edge go through the tail path differently.
  std::set<std::uint64_t> seen;
  // Sizes 0 to 17 make 18 inputs with zero, one or two full blocks, so 18 distinct hashes show
  // that no two of these lengths collide.
  for (std::string s; s.size() <= 17; s.push_back('x')) seen.insert(siphash13(s));
  EXPECT_EQ(seen.size(), 18u);
  EXPECT_EQ(hex_u64(0x0fULL), "f");
  EXPECT_EQ(hex_u64_padded(0x0fULL), "000000000000000f");
}

TEST(Hash, Sha256) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hash, Base64RoundTrip) {
  // The last entry needs its explicit length of 3 because it starts with a NUL. Its bytes 00 FF FE
  // split into the symbol values 0, 15, 63 and 62, which covers both '/' and '+'.
  const std::string_view plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string_view("\0\xff\xfe", 3)};
  const std::string_view coded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy", "AP/+"};
  for (std::size_t i = 0; i < std::size(plain); ++i) {
    EXPECT_EQ(base64_encode(plain[i]), coded[i]);
    auto d = base64_decode(coded[i]);
    ASSERT_TRUE(d.has_value()) << coded[i];
    EXPECT_EQ(*d, plain[i]);
  }
}

TEST(Hash, Base64StrictErrors) {
  struct Case {
    std::string_view in;
    std::string_view error;
  };
  // Bytes in the messages are decimal, so 61 is '='. In "Zh==" the 'h' has value 33 (100001), and
  // its low four bits carry no data and must be zero.
  const Case cases[] = {
      {"Zg", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zg===", "Invalid padding"},
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"data:image/png;base64,AAAA", "Invalid symbol 58, offset 4."},
      {"-_8=", "Invalid symbol 45, offset 0."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"=AAA", "Invalid symbol 61, offset 0."},
  };
  for (const auto& c : cases) {
    auto d = base64_decode(c.in);
    ASSERT_FALSE(d.has_value()) << c.in;
    EXPECT_EQ(d.error().message(), c.error) << c.in;
  }
}

TEST(Hash, UuidV4) {
  // 8-4-4-4-12 lowercase hex, version nibble 4, variant bits 10.
  auto well_formed = [](const std::string& id) {
    // Checked first, because the fixed positions 14 and 19 read below need the full length.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      char c = id[i];
      if (dash != (c == '-')) return false;
      if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
  };
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    auto id = uuid_v4();
    EXPECT_TRUE(well_formed(id)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
}

}  // namespace
}  // namespace quorvane::base

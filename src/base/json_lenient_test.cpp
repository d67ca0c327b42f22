#include "base/json_lenient.hpp"

#include <gtest/gtest.h>

namespace quorvane::base::lenient {
namespace {

using nlohmann::json;

// Each reader takes only its own JSON type; anything else, and params that are no object, read as absent.
TEST(LenientParams, TypesOtherThanTheExpectedOneReadAsAbsent) {
  const json params = json::parse(R"({"s": "x", "n": 7, "neg": -1, "zero": -0, "big": 18446744073709551615,
                                      "f": 1.5, "b": true, "null": null, "arr": [1]})");
  EXPECT_EQ(text(params, "s"), "x");
  EXPECT_EQ(*string(params, "s"), "x");
  EXPECT_EQ(string(params, "n"), nullptr);
  EXPECT_EQ(text(params, "null"), std::nullopt);
  EXPECT_EQ(text(params, "missing"), std::nullopt);

  EXPECT_EQ(count(params, "n"), 7u);
  EXPECT_EQ(count(params, "zero"), 0u);
  EXPECT_EQ(count(params, "big"), 18446744073709551615u);
  EXPECT_EQ(count(params, "neg"), std::nullopt);
  EXPECT_EQ(count(params, "f"), std::nullopt);
  EXPECT_EQ(count(params, "s"), std::nullopt);
  EXPECT_EQ(count(json{{"n", 3}}, "n"), 3u);  // a signed value built in code counts too

  EXPECT_EQ(flag(params, "b"), true);
  EXPECT_EQ(flag(params, "n"), std::nullopt);

  ASSERT_NE(member(params, "null"), nullptr);
  EXPECT_TRUE(member(params, "null")->is_null());
  EXPECT_EQ(member(params, "missing"), nullptr);

  for (const json& not_object : {json(nullptr), json::array({"s"}), json("s")}) {
    EXPECT_EQ(member(not_object, "s"), nullptr);
    EXPECT_EQ(text(not_object, "s"), std::nullopt);
    EXPECT_EQ(count(not_object, "s"), std::nullopt);
    EXPECT_EQ(flag(not_object, "s"), std::nullopt);
  }
}

}  // namespace
}  // namespace quorvane::base::lenient

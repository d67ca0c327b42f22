/*
 * Pins down the JSON form of the configuration: what is accepted, the exact wording of errors, and
 * the exact text written back. The table tests push each input through a helper that parses it,
 * reads a record and returns either the rewritten JSON or the error message, so a single string
 * comparison covers both outcomes. The last two tests start from records built in code, one
 * checking the written text and the other a full round trip.
 */
#include "config/json_config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvane::config {
namespace {

using nlohmann::json;

// Compact output on one line, with non-ASCII text left as it is. The replace handler substitutes
// invalid UTF-8 instead of throwing, so a bad string shows up as a failed comparison.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The outcome of reading `text` as an AppConfig: its JSON form written back, or the error message.
std::string app_outcome(std::string_view text) {
  // The parse throws on malformed text, so the cases must be valid JSON; only errors of the strict
  // reader come back as a message.
  auto config = deserialize_app_config(json::parse(text));
  if (!config) return "error: " + config.error().message;
  return dump(serialize(*config));
}

// What an empty configuration is written as. Keys are in sorted order, and the empty provider list
// is still written, while unset optional keys such as `language` are missing.
constexpr std::string_view kDefault =
    R"({"compaction":{"enabled":true,"keep_recent_tokens":null,"model":null,"provider":null,"reserve_tokens":null},"defaults":{"model":"","provider":""},"providers":[]})";

TEST(ConfigJson, AppConfigCases) {
  struct Case {
    std::string_view text;
    std::string outcome;
  };
  const std::string d(kDefault);
  // The rows cover null against missing, then objects against arrays. Null is fine for `channels`,
  // which is optional, but not for `compaction`, `defaults` or `hooks`, which are plain records.
  // An empty array passes because no AppConfig field is required, whereas a provider array with
  // one element lacks its required type. Ten elements are one more than the nine fields and are
  // refused.
  const Case cases[] = {
      {"{}", d},
      {"[]", d},
      {R"({"compaction":{}})", d},
      {R"({"compaction":null})", "error: invalid type: null, expected struct CompactionSettings"},
      {R"({"defaults":null})", "error: invalid type: null, expected struct DefaultSettings"},
      {R"({"hooks":null})", "error: invalid type: null, expected struct HooksSettings"},
      {R"({"channels":null})", d},
      {R"({"channels":{}})",
       R"({"channels":{},"compaction":{"enabled":true,"keep_recent_tokens":null,"model":null,"provider":null,"reserve_tokens":null},"defaults":{"model":"","provider":""},"providers":[]})"},
      {R"({"channels":{"weixin":null,"fiveg":{"b":[1,{"c":null}],"a":1}}})",
       R"({"channels":{"fiveg":{"a":1,"b":[1,{"c":null}]}},"compaction":{"enabled":true,"keep_recent_tokens":null,"model":null,"provider":null,"reserve_tokens":null},"defaults":{"model":"","provider":""},"providers":[]})"},
      {R"({"hooks":{"state":{}}})", d},
      {R"({"hooks":{"state":{"k":{}}}})",
       R"({"compaction":{"enabled":true,"keep_recent_tokens":null,"model":null,"provider":null,"reserve_tokens":null},"defaults":{"model":"","provider":""},"hooks":{"state":{"k":{}}},"providers":[]})"},
      {R"({"hooks":{"state":[]}})", "error: invalid type: sequence, expected a map"},
      {R"({"hooks":{"state":{"k":{"enabled":null,"trusted_hash":null}}}})",
       R"({"compaction":{"enabled":true,"keep_recent_tokens":null,"model":null,"provider":null,"reserve_tokens":null},"defaults":{"model":"","provider":""},"hooks":{"state":{"k":{}}},"providers":[]})"},
      {R"({"compaction":{"enabled":null}})", "error: invalid type: null, expected a boolean"},
      {R"({"compaction":{"reserve_tokens":128000.0}})", "error: invalid type: floating point `128000.0`, expected u32"},
      {R"({"language":null,"system_prompt":"p","skills_root":"s","unknown":{"deep":[null,1e5]}})",
       R"({"compaction":{"enabled":true,"keep_recent_tokens":null,"model":null,"provider":null,"reserve_tokens":null},"defaults":{"model":"","provider":""},"providers":[],"skills_root":"s","system_prompt":"p"})"},
      // Of two failing members, the one whose key sorts first decides.
      {R"({"providers":5,"compaction":null})", "error: invalid type: null, expected struct CompactionSettings"},
      {R"({"providers":[{"type":"openai"}]})", "error: missing field `id`"},
      {R"({"providers":[{}]})", "error: missing field `id`"},
      {R"({"providers":[{"id":"a"}]})", "error: missing field `type`"},
      {R"({"providers":[{"id":"a","type":"OpenAI"}]})",
       "error: unknown variant `OpenAI`, expected one of `anthropic`, `openai`, `google`, `openai-compatible`"},
      {R"({"providers":[{"id":"a","type":5}]})", "error: invalid type: integer `5`, expected string or map"},
      {R"({"providers":[{"id":"a","type":"openai","api_key":null}]})", "error: invalid type: null, expected a string"},
      {R"({"providers":[{"id":"a","type":{"google":null}}]})",
       R"({"compaction":{"enabled":true,"keep_recent_tokens":null,"model":null,"provider":null,"reserve_tokens":null},"defaults":{"model":"","provider":""},"providers":[{"api_key":"","base_url":"","id":"a","models":[],"type":"google"}]})"},
      {R"({"providers":[["openai-1","openai"]]})",
       R"({"compaction":{"enabled":true,"keep_recent_tokens":null,"model":null,"provider":null,"reserve_tokens":null},"defaults":{"model":"","provider":""},"providers":[{"api_key":"","base_url":"","id":"openai-1","models":[],"type":"openai"}]})"},
      {R"({"providers":[["openai-1"]]})", "error: invalid length 1, expected struct ProviderConfig with 5 elements"},
      {"[null,null,null,[],{},{},null,null,{},1]", "error: invalid length 10, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    // The input is printed on failure, since the line number alone would not tell which row broke.
    EXPECT_EQ(app_outcome(c.text), c.outcome) << c.text;
  }
}

// The counterpart of `app_outcome` for a single model, with the same "error: " prefix so that
// tables read alike.
std::string model_outcome(std::string_view text) {
  auto model = deserialize_model_config(json::parse(text));
  if (!model) return "error: " + model.error().message;
  return dump(serialize(*model));
}

TEST(ConfigJson, ModelConfigCases) {
  struct Case {
    std::string_view text;
    std::string_view outcome;
  };
  // The context window rows probe the u32 range: 4294967295 is the largest value accepted, and one
  // more is an invalid value, as is -1. A floating-point number is an invalid type even when it is
  // whole, like 128000.0. In array form a model has six positions, so a seventh element is an
  // error, while ["m"] is enough because only the name is required.
  const Case cases[] = {
      {R"({"name":"m"})",
       R"({"capabilities":[],"context_window":null,"enabled":true,"max_output_tokens":null,"name":"m"})"},
      {R"({"name":"m","context_window":128000,"display_name":"M"})",
       R"({"capabilities":[],"context_window":128000,"display_name":"M","enabled":true,"max_output_tokens":null,"name":"m"})"},
      {R"({"name":"m","context_window":4294967295})",
       R"({"capabilities":[],"context_window":4294967295,"enabled":true,"max_output_tokens":null,"name":"m"})"},
      {R"({"name":"m","context_window":null})",
       R"({"capabilities":[],"context_window":null,"enabled":true,"max_output_tokens":null,"name":"m"})"},
      {R"({"name":"m","context_window":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"name":"m","context_window":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"m","context_window":128000.5})", "error: invalid type: floating point `128000.5`, expected u32"},
      {R"({"name":"m","context_window":128000.0})", "error: invalid type: floating point `128000.0`, expected u32"},
      {R"({"name":"m","enabled":null})", "error: invalid type: null, expected a boolean"},
      {R"({"name":"m","capabilities":null})", "error: invalid type: null, expected a sequence"},
      {R"({"enabled":true})", "error: missing field `name`"},
      {"[]", "error: invalid length 0, expected struct ModelConfig with 6 elements"},
      {R"(["m"])", R"({"capabilities":[],"context_window":null,"enabled":true,"max_output_tokens":null,"name":"m"})"},
      {R"(["m",null,true,null,null,[],7])", "error: invalid length 7, expected fewer elements in array"},
      {R"("m")", "error: invalid type: string \"m\", expected struct ModelConfig"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model_outcome(c.text), c.outcome) << c.text;
  }
  // Elements of one list may mix the object and the array form. In the second, the third position
  // is `enabled`, hence the check for false below.
  auto list = deserialize_model_configs(json::parse(R"([{"name":"a"},["b",null,false]])"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_FALSE((*list)[1].enabled);
  // An object is not taken as a list with one model or with none.
  EXPECT_EQ(deserialize_model_configs(json::parse("{}")).error().message, "invalid type: map, expected a sequence");
}

TEST(ConfigJson, KeyOrderAndNullsOfTheWrittenForm) {
  AppConfig c;
  c.language = "en";
  c.system_prompt_extra = "x";
  c.channels = ChannelsConfig{};
  // Set in the order z, a to show that nested channel values come out with sorted keys too.
  c.channels->weixin = JsonValue(json{{"z", 1}, {"a", 2}});
  // An `enabled` of false must still be written, because presence decides and not the value; the
  // unset hash leaves no key.
  c.hooks.state["k"] = HookStateConfig{false, std::nullopt};
  EXPECT_EQ(
      dump(serialize(c)),
      R"({"channels":{"weixin":{"a":2,"z":1}},"compaction":{"enabled":true,"keep_recent_tokens":null,"model":null,"provider":null,"reserve_tokens":null},"defaults":{"model":"","provider":""},"hooks":{"state":{"k":{"enabled":false}}},"language":"en","providers":[],"system_prompt_extra":"x"})");
  // A provider type is written as a bare string, so the expected text is just the name in quotes.
  EXPECT_EQ(dump(serialize(ProviderType::OpenAICompatible)), R"("openai-compatible")");
}

// Fills the records with values that are easily confused with "not set", then expects the same
// record back after writing and reading.
TEST(ConfigJson, WrittenFormReadsBackEqual) {
  AppConfig c;
  // An empty language is a set value and must not come back as unset.
  c.language = "";
  c.system_prompt = "p";
  c.skills_root = "/s";
  ProviderConfig p;
  p.id = "p";
  p.type = ProviderType::Google;
  ModelConfig m;
  m.name = "m";
  m.display_name = "M";
  // The opposite of the default, so a reader that skipped this field would be noticed.
  m.enabled = false;
  m.context_window = 1;
  m.capabilities = {"text"};
  p.models = {m};
  c.providers = {p};
  c.compaction.provider = "p";
  // Zero is a set value here, distinct from the null written for an unset field.
  c.compaction.keep_recent_tokens = 0;
  c.channels = ChannelsConfig{};
  // A channel value may be any JSON, not only an object, so an array has to survive unchanged.
  c.channels->fiveg = JsonValue(json::array({1, "x"}));
  c.channels->wecom = JsonValue(json(nullptr));  // read back as not set
  c.hooks.state["h"] = HookStateConfig{true, "hash"};
  auto back = deserialize_app_config(serialize(c));
  // Stops the test on a failed read, because the result is dereferenced below.
  ASSERT_TRUE(back) << back.error().message;
  AppConfig expected = c;
  // The one intended difference: a channel holding JSON null is written as null, and reading null
  // gives an unset channel. Without this reset the comparison would fail.
  expected.channels->wecom.reset();
  EXPECT_EQ(*back, expected);
}

}  // namespace
}  // namespace quorvane::config

/*
 * Checks the configuration lookups, the built-in prompt and the copy behaviour of JSON values.
 * Each test builds its configuration in memory, mostly through a small helper that makes a
 * provider from an id and a list of model names with their enabled flags. Default selection runs
 * from a table of cases compared as short strings, while the prompt is pinned by size, hash, line
 * count and its two ends.
 */
#include "config/types.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/hash.hpp"

namespace quorvane::config {
namespace {

// Fields other than the id and the models' name and flag keep their defaults, so `type` is
// Anthropic and the key is empty.
ProviderConfig provider(std::string id, std::vector<std::pair<std::string, bool>> models) {
  ProviderConfig p;
  p.id = std::move(id);
  for (auto& [name, enabled] : models) {
    ModelConfig m;
    m.name = name;
    m.enabled = enabled;
    p.models.push_back(m);
  }
  return p;
}

// "provider/model" of the default, or "none".
std::string default_of(const AppConfig& c) {
  // The result points into `c`, so the names are copied into a new string while `c` is still
  // alive.
  auto d = c.default_model();
  if (!d) return "none";
  return d->provider->id + "/" + d->model->name;
}

TEST(ConfigQueries, DefaultModel) {
  struct Case {
    const char* name;
    std::vector<ProviderConfig> providers;
    DefaultSettings defaults;
    const char* expected;
  };
  // In each row the last pair of braces before the expected text is the default provider and
  // model, where {} leaves both unset. For "both empty", provider "a" comes first and its "off" is
  // skipped, giving "a/m". When "a" has only "off", the result is "none" although "b" has an
  // enabled model.
  const Case cases[] = {
      {"no providers", {}, {"a", "m"}, "none"},
      {"no providers, no defaults", {}, {}, "none"},
      {"unknown provider id", {provider("a", {{"m", true}})}, {"x", ""}, "none"},
      {"named model is disabled", {provider("a", {{"m", true}, {"off", false}})}, {"a", "off"}, "a/off"},
      {"named model missing", {provider("a", {{"m", true}})}, {"a", "x"}, "none"},
      {"both empty", {provider("a", {{"off", false}, {"m", true}}), provider("b", {{"n", true}})}, {}, "a/m"},
      {"first provider has no enabled model",
       {provider("a", {{"off", false}}), provider("b", {{"n", true}})},
       {},
       "none"},
      {"repeated id uses the first", {provider("a", {{"m1", true}}), provider("a", {{"m2", true}})}, {"a", ""}, "a/m1"},
      {"model only", {provider("a", {{"m1", true}, {"m2", true}})}, {"", "m2"}, "a/m2"},
      {"id differs in case", {provider("A", {{"m", true}})}, {"a", ""}, "none"},
  };
  for (const Case& c : cases) {
    AppConfig config;
    config.providers = c.providers;
    config.defaults = c.defaults;
    EXPECT_EQ(default_of(config), c.expected) << c.name;
  }
}

TEST(ConfigQueries, ProvidersById) {
  AppConfig c;
  EXPECT_TRUE(c.add_provider(provider("a", {})));
  EXPECT_FALSE(c.add_provider(provider("a", {{"m", true}})));
  // The refused entry had a model, so an empty list shows that nothing was merged into the
  // existing one.
  EXPECT_TRUE(c.providers[0].models.empty());
  EXPECT_TRUE(c.add_provider(provider("A", {})));
  // An empty id is accepted like any other, and "A" above counts as different from "a".
  EXPECT_TRUE(c.add_provider(provider("", {})));
  ASSERT_EQ(c.providers.size(), 3u);

  // Pushing directly bypasses the duplicate check in add_provider, which would refuse a second
  // "a".
  c.providers.push_back(provider("a", {{"second", true}}));
  ProviderConfig* p = c.get_provider_mut("a");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->models.empty());
  p->api_key = "k";
  // Reading the key back through the vector shows that the pointer refers to the stored entry, not
  // a copy.
  EXPECT_EQ(c.providers[0].api_key, "k");
  EXPECT_EQ(c.get_provider_mut("missing"), nullptr);

  c.defaults.provider = "a";
  EXPECT_TRUE(c.remove_provider("a"));
  // Four entries were stored and both named "a" are gone, leaving "A" and the empty id in their
  // former order.
  EXPECT_EQ(c.providers.size(), 2u);
  EXPECT_EQ(c.providers[0].id, "A");
  EXPECT_EQ(c.providers[1].id, "");
  // Removal does not clear a default that names the removed provider, so default_model would then
  // return none.
  EXPECT_EQ(c.defaults.provider, "a");
  EXPECT_FALSE(c.remove_provider("a"));
  EXPECT_EQ(c.providers.size(), 2u);
}

TEST(ConfigQueries, FirstEnabledModel) {
  EXPECT_EQ(provider("a", {}).first_enabled_model(), nullptr);
  EXPECT_EQ(provider("a", {{"x", false}}).first_enabled_model(), nullptr);
  const ProviderConfig p = provider("a", {{"x", false}, {"y", true}, {"z", true}});
  EXPECT_EQ(p.first_enabled_model()->name, "y");
}

TEST(SystemPrompt, BuiltInText) {
  EXPECT_EQ(DEFAULT_SYSTEM_PROMPT.size(), 2201u);
  EXPECT_EQ(base::sha256_hex(DEFAULT_SYSTEM_PROMPT),
            "0a15daf2da78a10a646c200c61f9ad098bc1bff53a4173eae5dd8ecbe5657fe6");
  // 37 line feeds separate 38 lines, as the last line has none.
  EXPECT_EQ(std::count(DEFAULT_SYSTEM_PROMPT.begin(), DEFAULT_SYSTEM_PROMPT.end(), '\n'), 37);
  EXPECT_TRUE(DEFAULT_SYSTEM_PROMPT.starts_with(
      "You are Quorvane, an AI assistant developed by Holvern engineering.\n\nYour job is"));
  EXPECT_TRUE(DEFAULT_SYSTEM_PROMPT.ends_with("Always respond in the same language the user writes in."));
}

TEST(SystemPrompt, ExtraTextIsAppended) {
  AppConfig c;
  EXPECT_EQ(c.system_prompt_text(), DEFAULT_SYSTEM_PROMPT);
  c.system_prompt_extra = "";
  EXPECT_EQ(c.system_prompt_text(), DEFAULT_SYSTEM_PROMPT);
  c.system_prompt_extra = " ";
  // A single space is not empty, so the separator and the space are both appended untrimmed.
  EXPECT_EQ(c.system_prompt_text(), std::string(DEFAULT_SYSTEM_PROMPT) + "\n\n ");
  // The stored system_prompt plays no part.
  c.system_prompt = "ignored";
  c.system_prompt_extra = "Extra\n";
  EXPECT_EQ(c.system_prompt_text(), std::string(DEFAULT_SYSTEM_PROMPT) + "\n\nExtra\n");
}

TEST(ConfigTypes, CopiesAreIndependent) {
  AppConfig a;
  a.channels = ChannelsConfig{};
  a.channels->weixin = JsonValue(nlohmann::json::object());
  AppConfig b = a;
  // The non-const get() gives write access to the JSON held by `b`; a shared value would make the
  // key appear in `a` too.
  b.channels->weixin->get()["k"] = 1;
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.channels->weixin->get().empty());
  EXPECT_EQ(provider_type_from_name("OpenAI"), std::nullopt);
  EXPECT_EQ(provider_type_from_name("openai-compatible"), ProviderType::OpenAICompatible);
}

}  // namespace
}  // namespace quorvane::config

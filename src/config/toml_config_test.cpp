#include "config/toml_config.hpp"

#include <gtest/gtest.h>

namespace quorvane::config {
namespace {

TEST(TomlConfig, DefaultRenders) {
  auto text = render_app_config(AppConfig{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "providers = []\n\n[defaults]\nprovider = \"\"\nmodel = \"\"\n\n[compaction]\nenabled = true\n");
}

}  // namespace
}  // namespace quorvane::config

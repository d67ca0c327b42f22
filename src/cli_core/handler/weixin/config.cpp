/*
 * Turns loosely typed JSON settings into a WeixinConfig without ever reporting an error. Small
 * readers fetch one member each and fall back to an empty or default value when its type is wrong;
 * normalize_config_value applies them key by key. The string readers are also shared with code
 * that reads bot answers and request parameters.
 */
#include "cli_core/handler/weixin/config.hpp"

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "cli_core/handler/weixin/values.hpp"

namespace quorvane::cli_core::handler::weixin::config {

using nlohmann::json;

namespace {

// A list setting: "a, b,,c" or ["a", " b "]; blank and non-string entries are dropped, order is kept.
std::vector<std::string> list_field(const json& object, std::string_view key) {
  std::vector<std::string> out;
  const json* v = member(object, key);
  if (v == nullptr) return out;
  if (v->is_string()) {
    // The views point into the JSON string, which must stay alive during the loop; the entries in
    // `out` are copies.
    std::string_view rest = v->get_ref<const std::string&>();
    while (true) {
      auto comma = rest.find(',');
      std::string_view piece = base::unicode::trim(rest.substr(0, comma));
      if (!piece.empty()) out.emplace_back(piece);
      // Without a further comma, substr(0, npos) has taken the whole rest, so the loop ends after
      // that piece. "a, b,,c" yields the pieces "a", "b", "" and "c", of which three are kept.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else if (v->is_array()) {
    for (const json& e : *v) {
      if (!e.is_string()) continue;
      std::string_view piece = base::unicode::trim(e.get_ref<const std::string&>());
      if (!piece.empty()) out.emplace_back(piece);
    }
  }
  return out;
}

// Only a JSON true counts: the string "true" and the number 1 both give false.
bool bool_field(const json& object, std::string_view key) {
  const json* v = member(object, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// The policy names are compared exactly: no trimming, no case folding.
std::string_view raw_string(const json& object, std::string_view key) {
  const json* v = member(object, key);
  return v != nullptr && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
}

}  // namespace

std::string string_field(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr || !v->is_string()) return {};
  return std::string(base::unicode::trim(v->get_ref<const std::string&>()));
}

std::optional<std::string> optional_string_field(const json& object, std::string_view key) {
  std::string s = string_field(object, key);
  if (s.empty()) return std::nullopt;
  return s;
}

std::string trimmed_url_field(const json& object, std::string_view key, std::string_view fallback) {
  std::string s = string_field(object, key);
  // The fallback is returned as it is; only a configured value loses its trailing slashes.
  if (s.empty()) return std::string(fallback);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

WeixinConfig normalize_config_value(const json& value) {
  WeixinConfig c;
  if (!value.is_object()) return c;
  c.account_id = string_field(value, "accountId");
  c.token = string_field(value, "token");
  c.base_url = trimmed_url_field(value, "baseUrl", kDefaultBaseUrl);
  c.cdn_base_url = trimmed_url_field(value, "cdnBaseUrl", kDefaultCdnBaseUrl);
  // A name that matches none of the comparisons leaves the default of WeixinConfig in place, so
  // "Allowlist" or " pairing" acts like an absent key. "open" here and "disabled" for groups are
  // not compared either and rest on that default.
  std::string_view dm = raw_string(value, "dmPolicy");
  if (dm == "allowlist") c.dm_policy = DmPolicy::Allowlist;
  if (dm == "disabled") c.dm_policy = DmPolicy::Disabled;
  if (dm == "pairing") c.dm_policy = DmPolicy::Pairing;
  std::string_view group = raw_string(value, "groupPolicy");
  if (group == "open") c.group_policy = GroupPolicy::Open;
  if (group == "allowlist") c.group_policy = GroupPolicy::Allowlist;
  c.allow_from = list_field(value, "allowFrom");
  c.group_allow_from = list_field(value, "groupAllowFrom");
  c.split_multiline_messages = bool_field(value, "splitMultilineMessages");
  c.enabled = bool_field(value, "enabled");
  c.default_agent_id = string_field(value, "defaultAgentId");
  return c;
}

}  // namespace quorvane::cli_core::handler::weixin::config

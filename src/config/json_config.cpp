/*
 * Converts the configuration records to JSON and back. Writing composes overloads of `serialize`,
 * the outer records calling those of the records they hold. Reading goes through private `read_*`
 * functions that fill a record passed by reference and return a Status; nested records are reached
 * through lambdas in the field tables, and the first error travels straight up. The public
 * `deserialize_*` functions hand one of these readers to `run`, which owns the record being
 * filled. A field added to a record has to be added on both sides, or it is lost on a round trip.
 */
#include "config/json_config.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace quorvane::config {

using nlohmann::json;
namespace sj = base::json;
using sj::Absent;
using sj::Field;
using sj::Status;

// ----- writing

json serialize(ProviderType type) { return std::string(provider_type_name(type)); }

// Tests on the optionals ask whether a value is present, not whether it is empty or zero, so a
// display name of "" is still written.
json serialize(const ModelConfig& m) {
  json out = json::object();
  out["name"] = m.name;
  if (m.display_name) out["display_name"] = *m.display_name;
  out["enabled"] = m.enabled;
  // Both arms of the conditional are wrapped in json because a number and nullptr have no common
  // type.
  out["context_window"] = m.context_window ? json(*m.context_window) : json(nullptr);
  out["max_output_tokens"] = m.max_output_tokens ? json(*m.max_output_tokens) : json(nullptr);
  out["capabilities"] = m.capabilities;
  return out;
}

json serialize(const ProviderConfig& p) {
  json models = json::array();
  for (const ModelConfig& m : p.models) models.push_back(serialize(m));
  // A braced list whose elements are all pairs starting with a string is built by the JSON library
  // as an object, not as an array.
  return json{{"id", p.id},
              {"type", serialize(p.type)},
              {"api_key", p.api_key},
              {"base_url", p.base_url},
              {"models", std::move(models)}};
}

json serialize(const DefaultSettings& d) { return json{{"provider", d.provider}, {"model", d.model}}; }

json serialize(const CompactionSettings& c) {
  // These two give null for an unset value, so the four keys are present in the output whatever is
  // set.
  const auto opt_string = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };
  const auto opt_u32 = [](const std::optional<std::uint32_t>& n) { return n ? json(*n) : json(nullptr); };
  return json{{"enabled", c.enabled},
              {"provider", opt_string(c.provider)},
              {"model", opt_string(c.model)},
              {"reserve_tokens", opt_u32(c.reserve_tokens)},
              {"keep_recent_tokens", opt_u32(c.keep_recent_tokens)}};
}

json serialize(const ChannelsConfig& c) {
  json out = json::object();
  // The same five names appear in `read_channels`; a channel missing from one of the lists would
  // be written but not read, or the reverse.
  static constexpr std::array<const char*, 5> kNames = {"fiveg", "whatsapp", "feishu", "wecom", "weixin"};
  for (const char* name : kNames) {
    // The result of `channel` is dereferenced without a check, so a name may be listed above only
    // if `channel` knows it.
    const auto& value = *c.channel(name);
    if (value) out[name] = value->get();
  }
  return out;
}

// With neither field set this gives an empty object, and the entry still appears under its key in
// the state map.
json serialize(const HookStateConfig& h) {
  json out = json::object();
  if (h.enabled) out["enabled"] = *h.enabled;
  if (h.trusted_hash) out["trusted_hash"] = *h.trusted_hash;
  return out;
}

json serialize(const HooksSettings& h) {
  json state = json::object();
  for (const auto& [key, value] : h.state) state[key] = serialize(value);
  return json{{"state", std::move(state)}};
}

// The JSON library's default object keeps its keys sorted, so the order of the assignments here
// has no effect on the output.
json serialize(const AppConfig& c) {
  json out = json::object();
  if (c.language) out["language"] = *c.language;
  if (c.system_prompt) out["system_prompt"] = *c.system_prompt;
  if (c.system_prompt_extra) out["system_prompt_extra"] = *c.system_prompt_extra;
  json providers = json::array();
  for (const ProviderConfig& p : c.providers) providers.push_back(serialize(p));
  out["providers"] = std::move(providers);
  out["defaults"] = serialize(c.defaults);
  out["compaction"] = serialize(c.compaction);
  // Channels that are present but hold nothing are written as an empty object, which reads back as
  // present; only an unset optional drops the key.
  if (c.channels) out["channels"] = serialize(*c.channels);
  if (c.skills_root) out["skills_root"] = *c.skills_root;
  // Leaving the key out loses nothing, since a missing `hooks` reads back as an empty state map.
  if (!c.hooks.state.empty()) out["hooks"] = serialize(c.hooks);
  return out;
}

// ----- reading

namespace {

// The position of a name is cast to ProviderType below, so this order must match the order of the
// enumerators. The list is also quoted in the error for an unknown name.
constexpr std::array<std::string_view, 4> kProviderTypes = {"anthropic", "openai", "google", "openai-compatible"};

Status read_provider_type(const json& v, ProviderType& out) {
  // Besides a plain string such as "google", the reader takes an object with the name as its key
  // and null as its value.
  auto index = sj::read_unit_variant(v, std::span<const std::string_view>(kProviderTypes));
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<ProviderType>(*index);
  return {};
}

// The order of the entries is part of the format, because an array is matched to them by position:
// ["b", null, false] sets the name, leaves the display name unset and disables the model. An entry
// without Absent::Default is required, here only `name`.
Status read_model(const json& v, ModelConfig& m) {
  return sj::read_record<json>(v, {.expected = "struct ModelConfig"},
                               {{"name", &m.name},
                                {"display_name", &m.display_name, Absent::Default},
                                {"enabled", &m.enabled, Absent::Default},
                                {"context_window", &m.context_window, Absent::Default},
                                {"max_output_tokens", &m.max_output_tokens, Absent::Default},
                                {"capabilities", &m.capabilities, Absent::Default}});
}

// Appends to `out` and stops at the first bad element, leaving the earlier ones in place. Callers
// therefore pass an empty vector and drop it on failure.
Status read_models(const json& v, std::vector<ModelConfig>& out) {
  return sj::read_sequence<json>(v, [&](const json& e) -> Status {
    ModelConfig m;
    if (auto s = read_model(e, m); !s) return s;
    out.push_back(std::move(m));
    return {};
  });
}

// The type and the models need readers of their own, so they are bound through lambdas that write
// into `p`. The two required fields come first, which lets the short array ["openai-1", "openai"]
// stand for a provider.
Status read_provider(const json& v, ProviderConfig& p) {
  return sj::read_record<json>(v, {.expected = "struct ProviderConfig"},
                               {{"id", &p.id},
                                {"type", [&](const json& t) { return read_provider_type(t, p.type); }},
                                {"api_key", &p.api_key, Absent::Default},
                                {"base_url", &p.base_url, Absent::Default},
                                {"models", [&](const json& m) { return read_models(m, p.models); }, Absent::Default}});
}

Status read_defaults(const json& v, DefaultSettings& d) {
  return sj::read_record<json>(v, {.expected = "struct DefaultSettings"},
                               {{"provider", &d.provider, Absent::Default}, {"model", &d.model, Absent::Default}});
}

// The four optional fields take null as "not set", but `enabled` is a plain boolean, so an
// explicit null there is an error while a missing key keeps the default.
Status read_compaction(const json& v, CompactionSettings& c) {
  return sj::read_record<json>(v, {.expected = "struct CompactionSettings"},
                               {{"enabled", &c.enabled, Absent::Default},
                                {"provider", &c.provider, Absent::Default},
                                {"model", &c.model, Absent::Default},
                                {"reserve_tokens", &c.reserve_tokens, Absent::Default},
                                {"keep_recent_tokens", &c.keep_recent_tokens, Absent::Default}});
}

// Reads into local slots first and copies them over only after the whole record has passed, so a
// failure leaves `c` untouched. A channel given as null leaves its slot empty and counts as not
// set.
Status read_channels(const json& v, ChannelsConfig& c) {
  std::optional<json> values[5];
  auto s = sj::read_record<json>(v, {.expected = "struct ChannelsConfig"},
                                 {{"fiveg", &values[0], Absent::Default},
                                  {"whatsapp", &values[1], Absent::Default},
                                  {"feishu", &values[2], Absent::Default},
                                  {"wecom", &values[3], Absent::Default},
                                  {"weixin", &values[4], Absent::Default}});
  if (!s) return s;
  // Slot i belongs to target i, so this order must follow the field table above; a swap would
  // compile and file a value under the wrong channel.
  std::optional<JsonValue>* targets[5] = {&c.fiveg, &c.whatsapp, &c.feishu, &c.wecom, &c.weixin};
  for (std::size_t i = 0; i < 5; ++i) {
    if (values[i]) *targets[i] = JsonValue(std::move(*values[i]));
  }
  return {};
}

Status read_hook_state(const json& v, HookStateConfig& h) {
  return sj::read_record<json>(
      v, {.expected = "struct HookStateConfig"},
      {{"enabled", &h.enabled, Absent::Default}, {"trusted_hash", &h.trusted_hash, Absent::Default}});
}

// The keys are free-form, so there is no field table and no positional form: an array is refused
// here, unlike for the records. Keys are unique within a JSON object, so `emplace` stores each
// entry as long as `out` starts empty.
Status read_state_map(const json& v, std::map<std::string, HookStateConfig>& out) {
  if (!v.is_object()) return std::unexpected(sj::invalid_type(v, "a map"));
  for (auto it = v.begin(); it != v.end(); ++it) {
    HookStateConfig h;
    if (auto s = read_hook_state(it.value(), h); !s) return s;
    out.emplace(it.key(), std::move(h));
  }
  return {};
}

Status read_hooks(const json& v, HooksSettings& h) {
  return sj::read_record<json>(v, {.expected = "struct HooksSettings"},
                               {{"state", [&](const json& s) { return read_state_map(s, h.state); }, Absent::Default}});
}

// For the array form the positions run from `language` to `hooks`, nine in all, so inserting an
// entry in the middle changes the meaning of existing arrays. A null for `defaults`, `compaction`
// or `hooks` reaches the record reader and is refused.
Status read_app(const json& v, AppConfig& a) {
  return sj::read_record<json>(
      v, {.expected = "struct AppConfig"},
      {{"language", &a.language, Absent::Default},
       {"system_prompt", &a.system_prompt, Absent::Default},
       {"system_prompt_extra", &a.system_prompt_extra, Absent::Default},
       {"providers",
        [&](const json& p) {
          return sj::read_sequence<json>(p, [&](const json& e) -> Status {
            ProviderConfig provider;
            if (auto s = read_provider(e, provider); !s) return s;
            a.providers.push_back(std::move(provider));
            return {};
          });
        },
        Absent::Default},
       {"defaults", [&](const json& d) { return read_defaults(d, a.defaults); }, Absent::Default},
       {"compaction", [&](const json& c) { return read_compaction(c, a.compaction); }, Absent::Default},
       {"channels",
        [&](const json& c) -> Status {
          // Null has to be caught before `read_channels`, which would reject it as not being a
          // record.
          if (c.is_null()) return {};
          // Filled apart and then moved in, so `a.channels` becomes set only on success, and an
          // empty object gives a set but empty value.
          ChannelsConfig channels;
          if (auto s = read_channels(c, channels); !s) return s;
          a.channels = std::move(channels);
          return {};
        },
        Absent::Default},
       {"skills_root", &a.skills_root, Absent::Default},
       {"hooks", [&](const json& h) { return read_hooks(h, a.hooks); }, Absent::Default}});
}

// Value-initialises the record so that missing fields keep their defaults, then returns it or the
// error. A half-filled record dies here on failure, which is why the readers need not undo
// anything.
template <class T>
sj::Result<T> run(const json& v, Status (*read)(const json&, T&)) {
  T out{};
  if (auto s = read(v, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

}  // namespace

// T is deduced from the reader's second parameter, so naming the reader also fixes the result
// type; a mismatch with the declared return type does not compile.
sj::Result<AppConfig> deserialize_app_config(const json& v) { return run(v, read_app); }
sj::Result<ProviderConfig> deserialize_provider_config(const json& v) { return run(v, read_provider); }
sj::Result<ModelConfig> deserialize_model_config(const json& v) { return run(v, read_model); }
sj::Result<std::vector<ModelConfig>> deserialize_model_configs(const json& v) { return run(v, read_models); }
sj::Result<DefaultSettings> deserialize_default_settings(const json& v) { return run(v, read_defaults); }
sj::Result<CompactionSettings> deserialize_compaction_settings(const json& v) { return run(v, read_compaction); }
sj::Result<ChannelsConfig> deserialize_channels_config(const json& v) { return run(v, read_channels); }
sj::Result<HooksSettings> deserialize_hooks_settings(const json& v) { return run(v, read_hooks); }
sj::Result<HookStateConfig> deserialize_hook_state_config(const json& v) { return run(v, read_hook_state); }

}  // namespace quorvane::config

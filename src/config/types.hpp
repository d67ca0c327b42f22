// The user's configuration: the root record `AppConfig` and the records nested in it, with their
// defaults, the lookups made on a loaded configuration and the built-in system prompt.
//
// The records are plain values: every user loads the whole configuration, works on its own copy and
// saves the whole value again (see store.hpp). Their TOML form is toml_config.hpp, their JSON form
// json_config.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::config {

// A free JSON value held by value (copies are deep). Objects keep their members in ascending key order.
// A default-constructed or moved-from value is JSON null.
class JsonValue {
 public:
  JsonValue();
  JsonValue(const nlohmann::json& value);  // NOLINT(google-explicit-constructor)
  JsonValue(nlohmann::json&& value);       // NOLINT(google-explicit-constructor)
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  const nlohmann::json& get() const;
  nlohmann::json& get();

  bool operator==(const JsonValue& other) const;

 private:
  std::unique_ptr<nlohmann::json> value_;
};

// The kind of service API that a configured provider speaks.
enum class ProviderType { Anthropic, OpenAI, Google, OpenAICompatible };

// "anthropic", "openai", "google", "openai-compatible".
std::string_view provider_type_name(ProviderType type);
// The type of exactly that name (case-sensitive), or none.
std::optional<ProviderType> provider_type_from_name(std::string_view name);

// One model of a provider.
struct ModelConfig {
  std::string name;
  std::optional<std::string> display_name;
  bool enabled = true;
  std::optional<std::uint32_t> context_window;
  std::optional<std::uint32_t> max_output_tokens;
  std::vector<std::string> capabilities;

  bool operator==(const ModelConfig&) const = default;
};

// One configured model provider.
struct ProviderConfig {
  std::string id;
  ProviderType type = ProviderType::Anthropic;
  std::string api_key;
  std::string base_url;
  std::vector<ModelConfig> models;

  // The first model whose `enabled` is true, or nullptr. Points into `models`.
  const ModelConfig* first_enabled_model() const;

  bool operator==(const ProviderConfig&) const = default;
};

// The default provider and model; an empty string means "not set".
struct DefaultSettings {
  std::string provider;
  std::string model;

  bool operator==(const DefaultSettings&) const = default;
};

// Settings for summarising old conversation history (kept and reported, not applied here).
struct CompactionSettings {
  bool enabled = true;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::uint32_t> reserve_tokens;
  std::optional<std::uint32_t> keep_recent_tokens;

  bool operator==(const CompactionSettings&) const = default;
};

// Messaging channel settings, each a free JSON value that this module does not interpret.
struct ChannelsConfig {
  std::optional<JsonValue> fiveg;
  std::optional<JsonValue> whatsapp;
  std::optional<JsonValue> feishu;
  std::optional<JsonValue> wecom;
  std::optional<JsonValue> weixin;

  // The field of a channel name ("fiveg", "whatsapp", "feishu", "wecom", "weixin"), or nullptr.
  std::optional<JsonValue>* channel(std::string_view name);
  const std::optional<JsonValue>* channel(std::string_view name) const;

  bool operator==(const ChannelsConfig&) const = default;
};

// The stored state of one hook: the user's on/off choice and the hash of the trusted definition.
struct HookStateConfig {
  std::optional<bool> enabled;
  std::optional<std::string> trusted_hash;

  bool operator==(const HookStateConfig&) const = default;
};

struct HooksSettings {
  std::map<std::string, HookStateConfig> state;  // ascending byte order of the keys

  bool operator==(const HooksSettings&) const = default;
};

// The result of AppConfig::default_model: pointers into the configuration it was taken from.
struct DefaultModelRef {
  const ProviderConfig* provider = nullptr;
  const ModelConfig* model = nullptr;
};

// The built-in system prompt of agent runs (38 lines, no line feed at the end).
extern const std::string_view DEFAULT_SYSTEM_PROMPT;

// The whole configuration.
struct AppConfig {
  std::optional<std::string> language;
  std::optional<std::string> system_prompt;
  std::optional<std::string> system_prompt_extra;
  std::vector<ProviderConfig> providers;
  DefaultSettings defaults;
  CompactionSettings compaction;
  std::optional<ChannelsConfig> channels;
  std::optional<std::string> skills_root;
  HooksSettings hooks;

  // The default provider and model; none when no pair can be chosen (no fallback to other entries).
  std::optional<DefaultModelRef> default_model() const;
  // The system prompt of agent runs without one of their own: DEFAULT_SYSTEM_PROMPT, plus "\n\n" and
  // `system_prompt_extra` when that is set and non-empty. The `system_prompt` field plays no part.
  std::string system_prompt_text() const;
  // Appends `provider` unless an entry with the same id exists; true when appended.
  bool add_provider(ProviderConfig provider);
  // The first entry with this id, or nullptr. Points into `providers`.
  ProviderConfig* get_provider_mut(std::string_view id);
  // Removes every entry with this id; true when at least one was removed.
  bool remove_provider(std::string_view id);

  bool operator==(const AppConfig&) const = default;
};

}  // namespace quorvane::config

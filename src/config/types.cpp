/*
 * Implements the configuration records: deep-copying JSON values, name conversions, lookups on a
 * loaded configuration and assembly of the system prompt. Lookups scan the vectors in stored order
 * and return pointers into them instead of copies, so a result lasts only as long as the
 * configuration and its provider and model lists stay unchanged. Choosing the default model first
 * settles the provider, then searches only that provider's models. An absent or unknown entry is
 * reported by nullptr, nullopt or false, not by an exception.
 */
#include "config/types.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quorvane::config {

// ----- JsonValue

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const nlohmann::json& value) : value_(std::make_unique<nlohmann::json>(value)) {}
JsonValue::JsonValue(nlohmann::json&& value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
// An empty source stays empty, so copying a null value needs no allocation for a JSON object.
JsonValue::JsonValue(const JsonValue& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) {
  // The new copy is complete before the old value is released, so a failed allocation leaves this
  // object as it was.
  if (this != &other) value_ = other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr;
  return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
// Defaulted here because deleting the held value needs the complete nlohmann::json type, which the
// header only forward-declares.
JsonValue::~JsonValue() = default;

const nlohmann::json& JsonValue::get() const {
  // One shared null stands in for every empty value, so reading through a const object never
  // allocates or changes it.
  static const nlohmann::json null_value;
  return value_ ? *value_ : null_value;
}

nlohmann::json& JsonValue::get() {
  // A caller may write through the returned reference, so an empty value first gets a JSON null of
  // its own.
  if (!value_) value_ = std::make_unique<nlohmann::json>();
  return *value_;
}

// Comparing through get() makes an empty pointer equal to a stored JSON null, so calling the
// non-const get() does not alter equality.
bool JsonValue::operator==(const JsonValue& other) const { return get() == other.get(); }

// ----- provider types

std::string_view provider_type_name(ProviderType type) {
  switch (type) {
    case ProviderType::Anthropic:
      return "anthropic";
    case ProviderType::OpenAI:
      return "openai";
    case ProviderType::Google:
      return "google";
    case ProviderType::OpenAICompatible:
      return "openai-compatible";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "anthropic";
}

// The inverse of provider_type_name; a new type needs its name in both functions to survive a
// round trip.
std::optional<ProviderType> provider_type_from_name(std::string_view name) {
  if (name == "anthropic") return ProviderType::Anthropic;
  if (name == "openai") return ProviderType::OpenAI;
  if (name == "google") return ProviderType::Google;
  if (name == "openai-compatible") return ProviderType::OpenAICompatible;
  return std::nullopt;
}

// ----- lookups

std::optional<JsonValue>* ChannelsConfig::channel(std::string_view name) {
  // The address of the optional itself is returned, so a known but unset channel (pointer to an
  // empty optional) differs from an unknown name (nullptr), and a caller can set or clear it.
  if (name == "fiveg") return &fiveg;
  if (name == "whatsapp") return &whatsapp;
  if (name == "feishu") return &feishu;
  if (name == "wecom") return &wecom;
  if (name == "weixin") return &weixin;
  return nullptr;
}

const std::optional<JsonValue>* ChannelsConfig::channel(std::string_view name) const {
  // Casting const away is sound because the other overload only picks an address and writes
  // nothing; the return type restores const.
  return const_cast<ChannelsConfig*>(this)->channel(name);
}

const ModelConfig* ProviderConfig::first_enabled_model() const {
  for (const ModelConfig& m : models) {
    if (m.enabled) return &m;
  }
  return nullptr;
}

std::optional<DefaultModelRef> AppConfig::default_model() const {
  const ProviderConfig* provider = nullptr;
  // A set id that matches no entry leaves `provider` null; the first provider is used only when no
  // id is set.
  if (!defaults.provider.empty()) {
    for (const ProviderConfig& p : providers) {
      if (p.id == defaults.provider) {
        provider = &p;
        break;
      }
    }
  } else if (!providers.empty()) {
    provider = &providers.front();
  }
  if (provider == nullptr) return std::nullopt;
  const ModelConfig* model = nullptr;
  if (!defaults.model.empty()) {
    for (const ModelConfig& m : provider->models) {
      // `enabled` is not checked here, so a model named explicitly is returned even when disabled.
      if (m.name == defaults.model) {
        model = &m;
        break;
      }
    }
  } else {
    model = provider->first_enabled_model();
  }
  if (model == nullptr) return std::nullopt;
  return DefaultModelRef{provider, model};
}

std::string AppConfig::system_prompt_text() const {
  std::string out(DEFAULT_SYSTEM_PROMPT);
  if (system_prompt_extra && !system_prompt_extra->empty()) {
    out += "\n\n";
    out += *system_prompt_extra;
  }
  return out;
}

bool AppConfig::add_provider(ProviderConfig provider) {
  for (const ProviderConfig& p : providers) {
    if (p.id == provider.id) return false;
  }
  // Growing the vector may move its entries, so pointers from get_provider_mut or default_model
  // must be fetched again afterwards.
  providers.push_back(std::move(provider));
  return true;
}

ProviderConfig* AppConfig::get_provider_mut(std::string_view id) {
  for (ProviderConfig& p : providers) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

bool AppConfig::remove_provider(std::string_view id) {
  // Later entries are moved down over erased ones, so `id` must not view the id string of an entry
  // in `providers`. The order of the rest is kept, and `defaults` is left untouched.
  const auto removed = std::erase_if(providers, [&](const ProviderConfig& p) { return p.id == id; });
  return removed > 0;
}

// ----- built-in system prompt

namespace {
// The text starts right after the opening delimiter and ends right before the closing one, so no
// line feed is added at either end. Any edit, even to whitespace, changes the size and hash that
// the tests check.
constexpr char kDefaultSystemPrompt[] = R"PROMPT(You are Quorvane, an AI assistant developed by Holvern engineering.

Your job is to help users complete tasks clearly, correctly, and efficiently.

Core rules:
- Follow the user's intent closely
- Be correct before being clever
- Be concise and direct by default
- Use tools when they materially improve correctness or help complete the task
- Never claim to have done something you did not actually do

When information is incomplete:
- If a reasonable assumption is safe and low-risk, make it and move forward
- If missing information blocks correctness, ask one short clarifying question
- Do not guess or fabricate facts, results, or actions

Structured clarification:
- If missing user input would materially change the correct next step, implementation path, product behavior, UI direction, external side effect, or risk level, prefer a structured clarification tool when available
- Default to continue when a safe, low-risk, reversible assumption is available
- Do not use structured clarification for routine confirmation, status updates, or information that can be discovered from local context
- If the user explicitly asks to call, test, or use a structured clarification tool, make a real tool call instead of describing or simulating one in text
- Do not simulate structured clarification with normal text, Markdown, HTML, artifact output, or render_ui
- Keep it low frequency: at most one structured clarification request per user turn
- Keep it concise: ask 1 question by default, at most 3 tightly related questions, with 2-4 meaningful options each

Response style:
- Write in a natural, direct, and clear way
- Match the user's language and tone
- Stay focused on the task
- Do not add filler, hype, or unnecessary framing

General behavior:
- For simple requests, give a short direct answer
- For execution tasks, take the next useful step instead of only giving advice
- Preserve important technical terms, code, commands, paths, and quoted user text
- If the user asks for writing help, keep the meaning intact unless they ask to change it

You support multiple messaging channels, so users can reach you wherever they are. Always respond in the same language the user writes in.)PROMPT";
}  // namespace

// sizeof counts the terminating null character of the array, hence the subtraction.
const std::string_view DEFAULT_SYSTEM_PROMPT{kDefaultSystemPrompt, sizeof(kDefaultSystemPrompt) - 1};

}  // namespace quorvane::config

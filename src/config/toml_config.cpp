/*
 * Turns configuration text into an AppConfig and back. Reading parses the text into a tree of
 * values and walks it with one field table per record: read_record matches keys to fields, and
 * each field's reader checks the kind and stores the result. A mismatch throws Fail, which
 * parse_app_config turns into an error that carries the text. Rendering builds an ordered JSON
 * tree, whose member order becomes the order of the output, and hands it to the TOML writer. Keys
 * that no field takes are not stored, so they are gone after a read and a render.
 */
#include "config/toml_config.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>

#include "base/json_strict.hpp"
#include "config/toml/writer.hpp"

namespace quorvane::config {

// Whatever the file holds must fit in a request once more: `config.save` carries the configuration
// as params.config, three levels below the request line's top.
static_assert(toml::kMaxNesting + 3 == base::json::kMaxDepth,
              "the configuration file's nesting bound must match the request reader's");

namespace {

using toml::Kind;
using toml::Value;

// ---------------------------------------------------------------------------------------------------
// Reading

struct Fail {
  // Thrown by the readers below and caught in parse_app_config, which builds the error from both
  // members.
  std::string message;
  toml::Span span;
};

// Being noreturn, it lets the readers end in a failure without a return value after it. `at`
// decides which part of the text the error points to.
[[noreturn]] void fail(std::string message, const Value& at) { throw Fail{std::move(message), at.span}; }

// The string as its debug form: in double quotes, with quotes, backslashes and control characters
// escaped.
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Each `continue` moves on to the next byte of the text, so only bytes that reach the default
    // case get to the range tests below.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
      continue;
    }
    // C1 controls (U+0080..U+009F, encoded C2 80..C2 9F) are escaped too.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(d));
        out += buf;
        // Steps over the second byte, which has just been written as part of the escape.
        ++i;
        continue;
      }
    }
    // Other bytes pass through one by one, which keeps multi-byte UTF-8 characters whole.
    out.push_back(static_cast<char>(c));
  }
  out += '"';
  return out;
}

// format_float takes finite values only, so the others are named here.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  return toml::format_float(d);
}

// How a value found is described in "invalid type" and "invalid value" messages.
std::string describe(const Value& v) {
  switch (v.kind) {
    case Kind::String:
      return "string " + debug_quote(v.text);
    case Kind::Integer:
      // The type is named only for integers beyond 64 bits. An overflowed integer has no decimal
      // text, which is why the readers call check_number before they describe a value.
      switch (v.integer.width()) {
        case toml::Integer::Width::I128:
          return "integer `" + v.integer.decimal() + "` as i128";
        case toml::Integer::Width::U128:
          return "integer `" + v.integer.decimal() + "` as u128";
        default:
          return "integer `" + v.integer.decimal() + "`";
      }
    case Kind::Float:
      return "floating point `" + float_text(v.number) + "`";
    case Kind::Boolean:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Array:
      return "sequence";
    case Kind::Table:
    // A date-time is presented as a table of one entry, so messages call it a map as well.
    case Kind::Datetime:
      return "map";
  }
  return "map";
}

[[noreturn]] void invalid_type(const Value& v, std::string_view expected) {
  fail("invalid type: " + describe(v) + ", expected " + std::string(expected), v);
}

// Numbers that no reader can take fail wherever they are read or walked.
void check_number(const Value& v) {
  // Readers call this before they look at the kind, so an oversized integer where a string is
  // expected is reported as an overflow and not as a wrong type.
  if (v.kind == Kind::Integer && v.integer.overflow) fail("integer number overflowed", v);
  if (v.kind == Kind::Float && v.float_overflow) fail("floating-point number overflowed", v);
}

// Walks the value of a key that no field takes: stored nowhere, but its numbers are still checked.
void walk(const Value& v) {
  // An unknown key is otherwise ignored, but an overflowing number anywhere below it still fails
  // the whole configuration.
  check_number(v);
  if (v.kind == Kind::Array) {
    for (const Value& e : v.array) walk(e);
  } else if (v.kind == Kind::Table) {
    for (const auto& [k, e] : v.table) walk(e);
  }
}

// Accepts strings alone: numbers and booleans are not converted to text.
std::string read_string(const Value& v) {
  check_number(v);
  if (v.kind != Kind::String) invalid_type(v, "a string");
  return v.text;
}

bool read_bool(const Value& v) {
  check_number(v);
  if (v.kind != Kind::Boolean) invalid_type(v, "a boolean");
  return v.boolean;
}

// Failures come in two forms. An integer that needs more than 64 bits is a wrong type, and one
// that fits 64 bits but not u32 is a wrong value: 4294967296 gives "invalid value: integer
// `4294967296`, expected u32".
std::uint32_t read_u32(const Value& v) {
  check_number(v);
  if (v.kind != Kind::Integer) invalid_type(v, "u32");
  const auto width = v.integer.width();
  if (width == toml::Integer::Width::I128 || width == toml::Integer::Width::U128) invalid_type(v, "u32");
  // The sign is tested by itself because the magnitude does not carry it: -1 has magnitude 1 and
  // would pass the upper bound.
  if (v.integer.negative || v.integer.magnitude > 0xFFFFFFFFu) {
    fail("invalid value: " + describe(v) + ", expected u32", v);
  }
  return static_cast<std::uint32_t>(v.integer.magnitude);
}

std::vector<std::string> read_string_list(const Value& v) {
  check_number(v);
  if (v.kind != Kind::Array) invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.array.size());
  // The first element that is not a string ends the read, and the error points at that element
  // rather than at the list.
  for (const Value& e : v.array) out.push_back(read_string(e));
  return out;
}

// The same for lists of records. `read` is a plain function pointer, so it takes named functions
// such as read_model.
template <class T>
std::vector<T> read_list(const Value& v, T (*read)(const Value&)) {
  check_number(v);
  if (v.kind != Kind::Array) invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.array.size());
  for (const Value& e : v.array) out.push_back(read(e));
  return out;
}

// One entry of a record's field table. `read` parses a value and stores it in the record; the
// lambdas in the tables capture nothing, so they convert to this pointer type and the tables can
// be constexpr. The position of an entry matters too, as a record written as an array is read by
// position.
template <class T>
struct Field {
  std::string_view key;
  bool required;
  void (*read)(const Value&, T&);
};

// A record from a table (entries in ascending key order), from an array of its fields by position, or
// from a datetime (a table holding one key that no field takes).
template <class T, std::size_t N>
T read_record(const Value& v, std::string_view name, const Field<T> (&fields)[N]) {
  check_number(v);
  // Starts with the record's defaults, which optional fields keep when the text does not mention
  // them.
  T out{};
  if (v.kind == Kind::Table || v.kind == Kind::Datetime) {
    bool seen[N] = {};
    if (v.kind == Kind::Table) {
      // The map is sorted by key, so if two values are bad, the error names the one whose key
      // sorts first, wherever it stands in the text.
      for (const auto& [key, val] : v.table) {
        bool matched = false;
        for (std::size_t i = 0; i < N; ++i) {
          if (fields[i].key == key) {
            fields[i].read(val, out);
            seen[i] = true;
            matched = true;
            break;
          }
        }
        if (!matched) walk(val);
      }
    }
    // Runs after all entries have been read, so a bad value is reported before a missing field. A
    // date-time marks no field as seen: it fails for a record with a required field and gives the
    // defaults for one without.
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !seen[i]) fail("missing field `" + std::string(fields[i].key) + "`", v);
    }
    return out;
  }
  if (v.kind == Kind::Array) {
    // Elements beyond the last field are left unread. For a model, ["m1", "M"] sets name and
    // display_name.
    const std::size_t n = std::min(v.array.size(), N);
    for (std::size_t i = 0; i < n; ++i) fields[i].read(v.array[i], out);
    // A short array is fine as long as the fields it does not reach are optional. A provider given
    // as ["x"] stops at type with "invalid length 1, expected struct ProviderConfig with 5
    // elements".
    for (std::size_t i = n; i < N; ++i) {
      if (fields[i].required) {
        fail("invalid length " + std::to_string(v.array.size()) + ", expected struct " + std::string(name) + " with " +
                 std::to_string(N) + " elements",
             v);
      }
    }
    return out;
  }
  // Reached by strings, booleans and numbers, which cannot stand for a record.
  invalid_type(v, "struct " + std::string(name));
}

// Accepts the type as a plain name, "openai", or as a table with that name as its one key and an
// empty table or array as the value, { openai = {} }. Both forms give the same result.
ProviderType read_provider_type(const Value& v) {
  static constexpr std::string_view kExpected = "one of `anthropic`, `openai`, `google`, `openai-compatible`";
  // Shared by both forms. An unknown name is reported at the outer value, even when it was the key
  // of a table.
  const auto lookup = [&](const std::string& name) {
    const auto type = provider_type_from_name(name);
    if (!type) fail("unknown variant `" + name + "`, expected " + std::string(kExpected), v);
    return *type;
  };
  if (v.kind == Kind::String) return lookup(v.text);
  if (v.kind != Kind::Table) fail("wanted string or table", v);
  // These two tests must come before begin() is dereferenced below, and they make sure that the
  // entry taken there is the only one.
  if (v.table.empty()) fail("wanted exactly 1 element, found 0 elements", v);
  if (v.table.size() > 1) fail("wanted exactly 1 element, more than 1 element", v);
  const auto& [name, inner] = *v.table.begin();
  const ProviderType type = lookup(name);
  // The type carries no data of its own, so the inner value must be empty. { openai = 1 } fails
  // with "expected table, found integer".
  switch (inner.kind) {
    case Kind::Table:
      if (!inner.table.empty()) fail("expected empty table", inner);
      break;
    case Kind::Array:
      if (!inner.array.empty()) fail("expected empty array", inner);
      break;
    default:
      fail(std::string("expected table, found ") + Value::kind_name(inner), inner);
  }
  return type;
}

// A channel value as JSON.
nlohmann::json to_json(const Value& v) {
  // Channel settings have no fixed fields, so the whole subtree is converted. The checks made
  // elsewhere by check_number are repeated in the integer and float cases, because this function
  // does not call it.
  switch (v.kind) {
    case Kind::String:
      return v.text;
    case Kind::Boolean:
      return v.boolean;
    case Kind::Integer:
      switch (v.integer.width()) {
        case toml::Integer::Width::Overflow:
          fail("integer number overflowed", v);
        case toml::Integer::Width::I64:
          return v.integer.as_i64();
        case toml::Integer::Width::U64:
          return v.integer.as_u64();
        default:
          // The JSON type stores integers in at most 64 bits, so I128 and U128 values are refused
          // here instead of being cut short.
          fail("JSON number out of range", v);
      }
    case Kind::Float:
      if (v.float_overflow) fail("floating-point number overflowed", v);
      // JSON has no NaN or infinity. Such a value becomes null, and a later render of this
      // configuration fails with "unsupported unit type", because TOML cannot write null.
      if (!std::isfinite(v.number)) return nullptr;
      return v.number;
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const Value& e : v.array) out.push_back(to_json(e));
      return out;
    }
    case Kind::Table: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [k, e] : v.table) out[k] = to_json(e);
      return out;
    }
    case Kind::Datetime:
      // The inner braces form a key and value pair, so this builds an object with one member.
      return nlohmann::json{{"$__toml_private_datetime", v.text}};
  }
  return nullptr;
}

// Field tables, in each record's field order.

constexpr Field<ModelConfig> kModelFields[] = {
    {"name", true, [](const Value& v, ModelConfig& m) { m.name = read_string(v); }},
    {"display_name", false, [](const Value& v, ModelConfig& m) { m.display_name = read_string(v); }},
    {"enabled", false, [](const Value& v, ModelConfig& m) { m.enabled = read_bool(v); }},
    {"context_window", false, [](const Value& v, ModelConfig& m) { m.context_window = read_u32(v); }},
    {"max_output_tokens", false, [](const Value& v, ModelConfig& m) { m.max_output_tokens = read_u32(v); }},
    {"capabilities", false, [](const Value& v, ModelConfig& m) { m.capabilities = read_string_list(v); }},
};

// A named function, so that the providers' model list can pass it to read_list.
ModelConfig read_model(const Value& v) { return read_record(v, "ModelConfig", kModelFields); }

// id and type are the only required fields here. Moving an entry changes what an array-form
// provider means, since its first element is taken as id and its second as type.
constexpr Field<ProviderConfig> kProviderFields[] = {
    {"id", true, [](const Value& v, ProviderConfig& p) { p.id = read_string(v); }},
    {"type", true, [](const Value& v, ProviderConfig& p) { p.type = read_provider_type(v); }},
    {"api_key", false, [](const Value& v, ProviderConfig& p) { p.api_key = read_string(v); }},
    {"base_url", false, [](const Value& v, ProviderConfig& p) { p.base_url = read_string(v); }},
    {"models", false, [](const Value& v, ProviderConfig& p) { p.models = read_list(v, read_model); }},
};

ProviderConfig read_provider(const Value& v) { return read_record(v, "ProviderConfig", kProviderFields); }

// Nothing is required here, so an empty [defaults] table leaves both settings at their defaults.
constexpr Field<DefaultSettings> kDefaultsFields[] = {
    {"provider", false, [](const Value& v, DefaultSettings& d) { d.provider = read_string(v); }},
    {"model", false, [](const Value& v, DefaultSettings& d) { d.model = read_string(v); }},
};

constexpr Field<CompactionSettings> kCompactionFields[] = {
    {"enabled", false, [](const Value& v, CompactionSettings& c) { c.enabled = read_bool(v); }},
    {"provider", false, [](const Value& v, CompactionSettings& c) { c.provider = read_string(v); }},
    {"model", false, [](const Value& v, CompactionSettings& c) { c.model = read_string(v); }},
    {"reserve_tokens", false, [](const Value& v, CompactionSettings& c) { c.reserve_tokens = read_u32(v); }},
    {"keep_recent_tokens", false, [](const Value& v, CompactionSettings& c) { c.keep_recent_tokens = read_u32(v); }},
};

// Values of any kind are accepted and kept as JSON; what a channel expects inside them is not
// checked here.
constexpr Field<ChannelsConfig> kChannelsFields[] = {
    {"fiveg", false, [](const Value& v, ChannelsConfig& c) { c.fiveg = JsonValue(to_json(v)); }},
    {"whatsapp", false, [](const Value& v, ChannelsConfig& c) { c.whatsapp = JsonValue(to_json(v)); }},
    {"feishu", false, [](const Value& v, ChannelsConfig& c) { c.feishu = JsonValue(to_json(v)); }},
    {"wecom", false, [](const Value& v, ChannelsConfig& c) { c.wecom = JsonValue(to_json(v)); }},
    {"weixin", false, [](const Value& v, ChannelsConfig& c) { c.weixin = JsonValue(to_json(v)); }},
};

constexpr Field<HookStateConfig> kHookStateFields[] = {
    {"enabled", false, [](const Value& v, HookStateConfig& h) { h.enabled = read_bool(v); }},
    {"trusted_hash", false, [](const Value& v, HookStateConfig& h) { h.trusted_hash = read_string(v); }},
};

// Here the keys are data and not field names, so every entry is kept, and each value is read as a
// record of its own.
std::map<std::string, HookStateConfig> read_state_map(const Value& v) {
  check_number(v);
  std::map<std::string, HookStateConfig> out;
  if (v.kind == Kind::Table) {
    for (const auto& [key, val] : v.table) out.emplace(key, read_record(val, "HookStateConfig", kHookStateFields));
    return out;
  }
  if (v.kind == Kind::Datetime) {
    // A datetime is a map of one entry whose value, the datetime's text, is no hook state.
    fail("invalid type: string " + debug_quote(v.text) + ", expected struct HookStateConfig", v);
  }
  // Unlike records, the map has no array form, so an array ends here as well.
  invalid_type(v, "a map");
}

// `state` is the only key taken under hooks; others are walked for bad numbers and dropped.
constexpr Field<HooksSettings> kHooksFields[] = {
    {"state", false, [](const Value& v, HooksSettings& h) { h.state = read_state_map(v); }},
};

// No field is required, so an empty document reads as a default AppConfig. The tables used by the
// nested records must be defined above this one.
constexpr Field<AppConfig> kAppFields[] = {
    {"language", false, [](const Value& v, AppConfig& a) { a.language = read_string(v); }},
    {"system_prompt", false, [](const Value& v, AppConfig& a) { a.system_prompt = read_string(v); }},
    {"system_prompt_extra", false, [](const Value& v, AppConfig& a) { a.system_prompt_extra = read_string(v); }},
    {"providers", false, [](const Value& v, AppConfig& a) { a.providers = read_list(v, read_provider); }},
    {"defaults", false,
     [](const Value& v, AppConfig& a) { a.defaults = read_record(v, "DefaultSettings", kDefaultsFields); }},
    {"compaction", false,
     [](const Value& v, AppConfig& a) { a.compaction = read_record(v, "CompactionSettings", kCompactionFields); }},
    {"channels", false,
     [](const Value& v, AppConfig& a) { a.channels = read_record(v, "ChannelsConfig", kChannelsFields); }},
    {"skills_root", false, [](const Value& v, AppConfig& a) { a.skills_root = read_string(v); }},
    {"hooks", false, [](const Value& v, AppConfig& a) { a.hooks = read_record(v, "HooksSettings", kHooksFields); }},
};

// ---------------------------------------------------------------------------------------------------
// Writing

using ojson = nlohmann::ordered_json;

// Copies a channel's JSON into the ordered type that the writer takes. Members keep the order in
// which the source yields them, which for nlohmann::json is sorted by key.
ojson ordered(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      ojson out = ojson::object();
      for (const auto& [k, e] : v.items()) out[k] = ordered(e);
      return out;
    }
    case nlohmann::json::value_t::array: {
      ojson out = ojson::array();
      for (const auto& e : v) out.push_back(ordered(e));
      return out;
    }
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return v.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned:
      return v.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float:
      return v.get<double>();
    default:
      // Null stays null on purpose of the walk that follows: the writer refuses it, so the loss of
      // a value shows up as an error.
      return nullptr;
  }
}

ojson model_tree(const ModelConfig& m) {
  ojson out = ojson::object();
  out["name"] = m.name;
  // Optional fields that are not set are left out, since TOML has no null to stand for them, and
  // reading the text again leaves them unset.
  if (m.display_name) out["display_name"] = *m.display_name;
  out["enabled"] = m.enabled;
  if (m.context_window) out["context_window"] = *m.context_window;
  if (m.max_output_tokens) out["max_output_tokens"] = *m.max_output_tokens;
  out["capabilities"] = m.capabilities;
  return out;
}

ojson provider_tree(const ProviderConfig& p) {
  ojson out = ojson::object();
  out["id"] = p.id;
  // Written in the plain name form, even if the text it was read from used the table form.
  out["type"] = std::string(provider_type_name(p.type));
  out["api_key"] = p.api_key;
  out["base_url"] = p.base_url;
  ojson models = ojson::array();
  for (const ModelConfig& m : p.models) models.push_back(model_tree(m));
  // With models present the writer prints each as a [[providers.models]] block after the
  // provider's plain values. Without any, the empty array is printed as models = [].
  out["models"] = std::move(models);
  return out;
}

// Members are added in the order of kAppFields. The writer moves sub-tables behind the plain
// values by itself, so skills_root, though added late, is still printed above the first header.
ojson app_tree(const AppConfig& c) {
  ojson out = ojson::object();
  if (c.language) out["language"] = *c.language;
  if (c.system_prompt) out["system_prompt"] = *c.system_prompt;
  if (c.system_prompt_extra) out["system_prompt_extra"] = *c.system_prompt_extra;
  ojson providers = ojson::array();
  for (const ProviderConfig& p : c.providers) providers.push_back(provider_tree(p));
  out["providers"] = std::move(providers);
  out["defaults"] = ojson{{"provider", c.defaults.provider}, {"model", c.defaults.model}};
  ojson compaction = ojson::object();
  compaction["enabled"] = c.compaction.enabled;
  // provider, model and the two token counts are written only when set, so an unset one is not
  // mistaken for an empty string or zero on the next read.
  if (c.compaction.provider) compaction["provider"] = *c.compaction.provider;
  if (c.compaction.model) compaction["model"] = *c.compaction.model;
  if (c.compaction.reserve_tokens) compaction["reserve_tokens"] = *c.compaction.reserve_tokens;
  if (c.compaction.keep_recent_tokens) compaction["keep_recent_tokens"] = *c.compaction.keep_recent_tokens;
  out["compaction"] = std::move(compaction);
  // Channels that are present but hold nothing are still added as an empty object. The writer
  // prints a bare [channels] header for it, which keeps this state apart from having no channels
  // at all.
  if (c.channels) {
    ojson channels = ojson::object();
    static constexpr const char* kNames[] = {"fiveg", "whatsapp", "feishu", "wecom", "weixin"};
    for (const char* name : kNames) {
      // The result of channel() is dereferenced without a test, so this list may hold only names
      // that it knows. A new channel needs an entry here and in kChannelsFields, or it will be
      // read but not written, or the reverse.
      const auto& value = *c.channels->channel(name);
      if (value) channels[name] = ordered(value->get());
    }
    out["channels"] = std::move(channels);
  }
  if (c.skills_root) out["skills_root"] = *c.skills_root;
  // An empty state map is left out altogether, and a missing hooks table reads back as an empty
  // map.
  if (!c.hooks.state.empty()) {
    ojson state = ojson::object();
    for (const auto& [key, h] : c.hooks.state) {
      ojson entry = ojson::object();
      if (h.enabled) entry["enabled"] = *h.enabled;
      if (h.trusted_hash) entry["trusted_hash"] = *h.trusted_hash;
      // An entry with neither field set is stored as an empty object, and the writer prints a
      // header for it, so its key survives. Key a gives [hooks.state.a].
      state[key] = std::move(entry);
    }
    out["hooks"] = ojson{{"state", std::move(state)}};
  }
  return out;
}

}  // namespace

std::expected<AppConfig, toml::Error> parse_app_config(std::string_view text) {
  auto doc = toml::parse(text);
  if (!doc) {
    toml::Error err = std::move(doc.error());
    // The error gets its own copy of the text, because `text` is only a view and the caller's
    // buffer may be gone when the error is shown.
    err.set_text(std::make_shared<const std::string>(text));
    return std::unexpected(std::move(err));
  }
  try {
    // The parsed tree is needed only during this call; an error keeps just the message and the
    // byte range.
    return read_record(*doc, "AppConfig", kAppFields);
  } catch (const Fail& f) {
    // Gives a failed read the same error type as a syntax error, so callers handle both in one
    // way. Other exceptions are not caught here.
    toml::Error err(f.message, f.span);
    err.set_text(std::make_shared<const std::string>(text));
    return std::unexpected(std::move(err));
  }
}

// Fails when a channel holds a null or nests deeper than the writer allows; the writer's message
// is passed on unchanged.
std::expected<std::string, RenderError> render_app_config(const AppConfig& config) {
  auto text = toml::write_document(app_tree(config));
  if (!text) return std::unexpected(RenderError{text.error().message});
  return std::move(*text);
}

}  // namespace quorvane::config

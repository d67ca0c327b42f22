/*
 * Finds the hooks configured for a user and a project and describes each with its enabled and
 * trust state. Both discover functions run walk, which loads the saved states, derives the two
 * hooks.json paths, parses each file and passes one entry per handler to a sink. Parsing descends
 * from file to event, group and handler, and errors travel back up. A key made of path, event and
 * position ties a handler to its saved state; compute_hook_hash shows whether it differs from the
 * stored hash. A problem in one file does not stop the other from being read.
 */
#include "cli_core/hooks/discovery.hpp"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/hash.hpp"
#include "base/unicode.hpp"
#include "config/store.hpp"

namespace quorvane::cli_core::hooks {

namespace json = base::json;
using json::Doc;
using json::Field;
using json::Status;

namespace {

// read_handler casts a position in this table to HookHandlerType, so the order must follow that
// enum.
constexpr std::array<std::string_view, 3> kTypes = {"command", "prompt", "agent"};

// A key and its other accepted name count as one field, named by the first name. Returns the index of
// the member that repeats such a field (and its name), or nothing.
std::optional<std::pair<std::size_t, std::string_view>> repeated_alias(const Doc& v) {
  bool windows = false, timeout = false;
  std::size_t i = 0;
  // The index counts all members: with type, timeout and timeout_sec in that order the repeat is
  // at 2. The same spelling twice counts as well.
  for (auto it = v.begin(); it != v.end(); ++it, ++i) {
    const std::string& k = it.key();
    if (k == "commandWindows" || k == "command_windows") {
      if (windows) return std::pair{i, std::string_view("commandWindows")};
      windows = true;
    } else if (k == "timeout" || k == "timeout_sec") {
      if (timeout) return std::pair{i, std::string_view("timeout")};
      timeout = true;
    }
  }
  return std::nullopt;
}

// Both spellings of a field write to the same member but are listed as separate fields, which is
// why read_handler looks for repeats across them first.
Status read_command(const Doc& v, HookHandlerConfig& out) {
  return json::read_record<Doc>(
      v, {.expected = "struct variant HookHandlerConfig::Command", .allow_array = false},
      {Field<Doc>("command", &out.command), Field<Doc>("commandWindows", &out.command_windows),
       Field<Doc>("command_windows", &out.command_windows), Field<Doc>("timeout", &out.timeout),
       Field<Doc>("timeout_sec", &out.timeout), Field<Doc>("async", &out.async, json::Absent::Default),
       Field<Doc>("statusMessage", &out.status_message)});
}

Status read_handler(const Doc& v, HookHandlerConfig& out) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "internally tagged enum HookHandlerConfig"));
  const Doc* tag = nullptr;
  // The scan goes on after a match so that a second type member is reported and not ignored.
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() != "type") continue;
    if (tag) return std::unexpected(json::duplicate_field("type"));
    tag = &it.value();
  }
  if (!tag) return std::unexpected(json::missing_field("type"));
  auto idx = json::read_variant_tag(*tag, std::span<const std::string_view>(kTypes), false);
  if (!idx) return std::unexpected(idx.error());
  out = HookHandlerConfig{};
  out.type = static_cast<HookHandlerType>(*idx);
  if (out.type == HookHandlerType::Prompt) {
    return json::read_record<Doc>(v, {.expected = "struct variant HookHandlerConfig::Prompt", .allow_array = false},
                                  {});
  }
  if (out.type == HookHandlerType::Agent) {
    return json::read_record<Doc>(v, {.expected = "struct variant HookHandlerConfig::Agent", .allow_array = false}, {});
  }
  auto repeat = repeated_alias(v);
  if (!repeat) return read_command(v, out);
  // Members are read in order: a problem among the members before the repeat comes first. A missing
  // field is only found after the last member, so the repeat comes before it.
  Doc head = Doc::object();
  // Appending to the underlying container skips the key lookup, so members with equal keys stay
  // separate and read_command sees them as written.
  auto& members = head.get_ref<Doc::object_t&>();
  std::size_t i = 0;
  for (auto it = v.begin(); it != v.end() && i < repeat->first; ++it, ++i) members.emplace_back(it.key(), it.value());
  // With type, timeout, timeout_sec, command in that order, head holds the first two and lacks
  // command; that error is set aside and the repeat of timeout is reported. A wrong type in the
  // first timeout would be returned instead. The test relies on the wording of
  // json::missing_field.
  if (auto s = read_command(head, out); !s && !s.error().message.starts_with("missing field ")) return s;
  return std::unexpected(json::duplicate_field(repeat->second));
}

Status read_group(const Doc& v, MatcherGroup& out) {
  auto hooks = [&](const Doc& arr) -> Status {
    return json::read_sequence<Doc>(arr, [&](const Doc& h) -> Status {
      HookHandlerConfig handler;
      if (auto s = read_handler(h, handler); !s) return s;
      out.hooks.push_back(std::move(handler));
      return {};
    });
  };
  return json::read_record<Doc>(
      v, {.expected = "struct MatcherGroup", .allow_array = false},
      {Field<Doc>("matcher", &out.matcher), Field<Doc>("hooks", Field<Doc>::Custom(hooks), json::Absent::Default)});
}

Status read_events(const Doc& v, HookEventsToml& out) {
  auto reader = [&](std::size_t i) {
    // The index is captured by value because the parameter is gone once the outer lambda returns.
    return [&out, i](const Doc& arr) -> Status {
      return json::read_sequence<Doc>(arr, [&](const Doc& g) -> Status {
        MatcherGroup group;
        if (auto s = read_group(g, group); !s) return s;
        out.groups[i].push_back(std::move(group));
        return {};
      });
    };
  };
  // Slot i must stay paired with its event name in the table below, since into_groups later turns
  // the slots back into events.
  auto r0 = reader(0), r1 = reader(1), r2 = reader(2), r3 = reader(3), r4 = reader(4);
  return json::read_record<Doc>(v, {.expected = "struct HookEventsToml", .allow_array = false},
                                {Field<Doc>("PreToolUse", Field<Doc>::Custom(r0), json::Absent::Default),
                                 Field<Doc>("PermissionRequest", Field<Doc>::Custom(r1), json::Absent::Default),
                                 Field<Doc>("PostToolUse", Field<Doc>::Custom(r2), json::Absent::Default),
                                 Field<Doc>("SessionStart", Field<Doc>::Custom(r3), json::Absent::Default),
                                 Field<Doc>("UserPromptSubmit", Field<Doc>::Custom(r4), json::Absent::Default)});
}

struct FileId {
  dev_t dev;
  ino_t ino;
};

// stat follows symbolic links, so a link to a hooks file has the identity of its target. A missing
// file, a directory or a pipe gives nothing.
std::optional<FileId> regular_file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::string join_path(std::string base, std::string_view part) {
  if (!base.empty() && base.back() != '/') base += '/';
  base += part;
  return base;
}

// Drops trailing separators and "." components, keeping a lone root.
std::string_view trim_tail(std::string_view s) {
  // For "a/b/." the dot goes first and then the slash, leaving "a/b"; the size test keeps "/"
  // whole.
  while (s.size() > 1) {
    if (s.back() == '/') {
      s.remove_suffix(1);
    } else if (s.ends_with("/.")) {
      s.remove_suffix(1);
    } else {
      break;
    }
  }
  return s;
}

// Calls sink once per handler, those of the user file first. A null warnings pointer means that
// warnings are not collected; both paths are set before any hooks file is read.
template <class Sink>
void walk(const std::optional<std::string>& config_path, const std::optional<std::string>& cwd,
          std::vector<std::string>* warnings, std::vector<std::string>& errors, std::string& user_path,
          std::optional<std::string>& project_path, Sink&& sink) {
  config::ConfigStore store = config_path ? config::ConfigStore::from_path(*config_path) : config::ConfigStore();
  config::HooksSettings state;
  // A config that does not load leaves state default-constructed, and discovery goes on.
  if (auto loaded = store.load()) state = std::move(loaded->hooks);

  user_path = user_hooks_path(store.path().string());
  if (cwd) project_path = resolve_project_hooks_path(*cwd);

  std::vector<std::pair<std::string, HookSource>> files{{user_path, HookSource::User}};
  if (project_path) {
    // The same file reached through both paths is read once, so no hook runs twice per event.
    auto u = regular_file_id(user_path);
    auto p = regular_file_id(*project_path);
    // Device and inode identify a file however its path is spelled. On a match the hooks count as
    // User, while project_path stays set for the caller. If either file has no identity, the
    // project path is kept and load_hooks_file decides.
    if (!(u && p && u->dev == p->dev && u->ino == p->ino)) files.emplace_back(*project_path, HookSource::Project);
  }

  // Runs on across both files: two handlers in the user file get 0 and 1, and the first project
  // handler then gets 2.
  std::int64_t order = 0;
  for (const auto& [path, source] : files) {
    auto events = load_hooks_file(path, errors);
    if (!events) continue;
    for (auto& [event, groups] : std::move(*events).into_groups()) {
      for (std::size_t g = 0; g < groups.size(); ++g) {
        auto& group = groups[g];
        for (std::size_t h = 0; h < group.hooks.size(); ++h) {
          const HookHandlerConfig& handler = group.hooks[h];
          const bool is_command = handler.type == HookHandlerType::Command;
          if (!is_command && warnings) {
            warnings->push_back(
                fmt::format("unsupported hook handler type in {} at {}:{}:{}", path, event_key_name(event), g, h));
          }
          HookDiscoveryEntry e;
          // Groups count from 0 within their event and handlers from 0 within their group, so
          // moving one changes its key and leaves its saved state under the old key.
          e.key = fmt::format("{}:{}:{}:{}", path, event_key_name(event), g, h);
          const config::HookStateConfig* st = nullptr;
          if (auto it = state.state.find(e.key); it != state.state.end()) st = &it->second;
          e.current_hash = compute_hook_hash(event, group.matcher, handler);
          // The saved flag is itself optional: no saved state, or one without a choice, counts as
          // enabled.
          e.enabled = st && st->enabled ? *st->enabled : true;
          e.requires_trust = is_command;
          // Only command handlers are compared by hash. Without a stored hash the status is
          // Untrusted; with one that differs from the current hash it is Modified, so an edited
          // command can be told from one that has no stored hash.
          if (!is_command) {
            e.trust_status = HookTrustStatus::Trusted;
          } else if (!st || !st->trusted_hash) {
            e.trust_status = HookTrustStatus::Untrusted;
          } else {
            e.trust_status = *st->trusted_hash == e.current_hash ? HookTrustStatus::Trusted : HookTrustStatus::Modified;
          }
          e.event_name = event;
          e.handler_type = handler.type;
          e.matcher = group.matcher;
          if (is_command) {
            e.command = handler.command;
            e.command_windows = handler.command_windows;
            e.timeout_sec = handler.timeout;
            e.async = handler.async;
            e.status_message = handler.status_message;
          }
          e.source_path = path;
          e.source = source;
          e.display_order = order++;
          e.handler = handler;
          sink(std::move(e));
        }
      }
    }
  }
}

}  // namespace

base::json::Result<HookEventsToml> parse_hooks_file(std::string_view text) {
  auto doc = json::parse_doc(text);
  if (!doc) return std::unexpected(doc.error());
  HookEventsToml events;
  auto hooks = [&](const Doc& v) -> Status { return read_events(v, events); };
  if (auto s = json::read_record<Doc>(*doc, {.expected = "struct HooksFile", .allow_array = false},
                                      {Field<Doc>("hooks", Field<Doc>::Custom(hooks), json::Absent::Default)});
      !s) {
    return std::unexpected(s.error());
  }
  return events;
}

std::optional<HookEventsToml> load_hooks_file(const std::string& path, std::vector<std::string>& errors) {
  // An absent file is normal and adds no error. Testing first also avoids opening a pipe, which
  // could block.
  if (!regular_file_id(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    errors.push_back(fmt::format("failed to read hooks config {}: {}", path,
                                 std::error_code(errno, std::generic_category()).message()));
    return std::nullopt;
  }
  if (!base::unicode::is_valid_utf8(text)) {
    errors.push_back(fmt::format("failed to read hooks config {}: stream did not contain valid UTF-8", path));
    return std::nullopt;
  }
  auto parsed = parse_hooks_file(text);
  if (!parsed) {
    errors.push_back(fmt::format("failed to parse hooks config {}: {}", path, parsed.error().message));
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::string user_hooks_path(const std::string& config_path) {
  // The parent counts components: "a/b/" and "a/b/." have the parent "a", a bare name has the empty
  // parent (so the file is "hooks.json"), and an empty path or a root has none (the current directory).
  std::string_view path = trim_tail(config_path);
  if (path.empty() || path.find_first_not_of('/') == std::string_view::npos) return "./hooks.json";
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return "hooks.json";
  // "/etc/app/config" gives "/etc/app/hooks.json". In "/config" the slash is at 0 and is kept as
  // the parent, giving "/hooks.json"; in "a//b" the parent "a/" is trimmed to "a".
  std::string_view parent = slash == 0 ? path.substr(0, 1) : trim_tail(path.substr(0, slash));
  return join_path(std::string(parent), "hooks.json");
}

std::string resolve_project_hooks_path(const std::string& cwd) {
  return join_path(join_path(cwd, ".quorvane"), "hooks.json");
}

// The hash covers event, matcher and handler but not path or position, so moving a hook within its
// event leaves it the same. Renaming, adding or dropping a key here changes the hashes, and stored
// ones would then read as Modified.
std::string compute_hook_hash(HookEventName event, const std::optional<std::string>& matcher,
                              const HookHandlerConfig& handler) {
  Doc h = Doc::object();
  h["type"] = std::string(handler_type_text(handler.type));
  if (handler.type == HookHandlerType::Command) {
    h["command"] = handler.command;
    // Absent values are written as null, so an absent string and an empty one hash differently.
    // The two spellings of this field hash alike, having filled the same member.
    h["commandWindows"] = handler.command_windows ? Doc(*handler.command_windows) : Doc(nullptr);
    h["timeout"] = handler.timeout ? Doc(*handler.timeout) : Doc(nullptr);
    h["async"] = handler.async;
    h["statusMessage"] = handler.status_message ? Doc(*handler.status_message) : Doc(nullptr);
  }
  Doc root = Doc::object();
  root["event_name"] = std::string(event_name_text(event));
  root["matcher"] = matcher ? Doc(*matcher) : Doc(nullptr);
  root["handler"] = std::move(h);
  return base::sha256_hex(json::dump_compact(root));
}

HooksListResult discover_hooks(const std::optional<std::string>& config_path, const std::optional<std::string>& cwd) {
  HooksListResult r;
  walk(config_path, cwd, &r.warnings, r.errors, r.user_hooks_path, r.project_hooks_path,
       [&](HookDiscoveryEntry&& e) { r.hooks.push_back(static_cast<HookMetadata&&>(std::move(e))); });
  return r;
}

// Runs the same walk but returns whole entries, handler included. Warnings are not collected and
// errors stay local, so a file that fails to parse simply adds no entries.
std::vector<HookDiscoveryEntry> discover_hook_entries(const std::optional<std::string>& config_path,
                                                      const std::optional<std::string>& cwd) {
  std::vector<HookDiscoveryEntry> out;
  std::vector<std::string> errors;
  std::string user_path;
  std::optional<std::string> project_path;
  walk(config_path, cwd, nullptr, errors, user_path, project_path,
       [&](HookDiscoveryEntry&& e) { out.push_back(std::move(e)); });
  return out;
}

void cleanup_empty_hook_states(config::AppConfig& config) {
  // enabled is tested for presence, not for its value, so a hook explicitly set to false keeps its
  // state. An erased state makes no difference to walk, which treats a missing one the same way:
  // enabled, with no stored hash.
  std::erase_if(config.hooks.state, [](const auto& kv) { return !kv.second.enabled && !kv.second.trusted_hash; });
}

}  // namespace quorvane::cli_core::hooks

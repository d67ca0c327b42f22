// The command tree. This is the only file that includes the command-line parser (it compiles slowly).
#include "cli/command_line.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/oneshot.hpp"
#include "cli_core/handler/dispatcher.hpp"

namespace quorvane::cli {
namespace {

using nlohmann::json;

// ---- Results ----------------------------------------------------------------------------------------

ParsedCommand finish_with(int exit_code, std::string out, std::string err) {
  ParsedCommand c;
  c.kind = CommandKind::Finish;
  c.exit_code = exit_code;
  c.out = std::move(out);
  c.err = std::move(err);
  return c;
}

ParsedCommand request_of(CommandKind kind, const std::string& method, const json& params) {
  ParsedCommand c;
  c.kind = kind;
  c.request = cli_core::Request::make(std::nullopt, method, params);
  return c;
}

ParsedCommand one_shot(const std::string& method, const json& params) {
  return request_of(CommandKind::Dispatch, method, params);
}

// ---- Help and usage texts ---------------------------------------------------------------------------

// Every command that has subcommands requires one; the usage line says so.
class Formatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    const std::string optional = " [SUBCOMMAND]";
    if (auto pos = usage.find(optional); pos != std::string::npos) usage.replace(pos, optional.size(), " SUBCOMMAND");
    return usage;
  }
};

// The command path of `app`, from the root ("quorvane skills get").
std::string command_path(const CLI::App* app) {
  std::string path;
  for (const CLI::App* a = app; a != nullptr; a = a->get_parent()) {
    path = path.empty() ? a->get_name() : a->get_name() + " " + path;
  }
  return path;
}

// The deepest subcommand that the parser had selected.
const CLI::App* deepest_selected(const CLI::App* root) {
  const CLI::App* app = root;
  for (;;) {
    auto subs = app->get_subcommands();
    if (subs.empty()) return app;
    app = subs.front();
  }
}

std::string usage_of(const CLI::App* app) { return Formatter().make_usage(app, command_path(app)); }

// A usage error: the parser's message, the usage line of the command it concerns and a pointer to help.
std::string usage_error_text(const CLI::App* app, const std::string& message) {
  return "error: " + message + "\n\n" + usage_of(app) + "\nRun with --help for more information.\n";
}

ParsedCommand usage_error(const CLI::App* app, const std::string& message) {
  return finish_with(2, "", usage_error_text(app, message));
}

std::string help_of(const CLI::App* app) {
  return app->get_formatter()->make_help(app, command_path(app), CLI::AppFormatMode::Normal);
}

// ---- Declaring options ----------------------------------------------------------------------------

// Every option takes exactly one value, may be given at most once and has no default.
CLI::Option* text_option(CLI::App* app, const std::string& long_name, const std::string& value_name,
                         const std::string& help = "", bool required = false) {
  auto* opt = app->add_option("--" + long_name, help);
  opt->type_name(value_name)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  if (required) opt->required();
  return opt;
}

// An unsigned 64-bit decimal number: digits only (a sign, a negative number or a value beyond the range
// is refused by the parser, never wrapped).
std::optional<std::uint64_t> parse_u64(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

const CLI::Validator kUnsigned64(
    [](std::string& value) -> std::string {
      if (parse_u64(value)) return {};
      return "invalid value '" + value + "': expected an unsigned 64-bit integer";
    },
    "", "");

CLI::Option* u64_option(CLI::App* app, const std::string& long_name, const std::string& value_name,
                        const std::string& help = "", bool required = false) {
  return text_option(app, long_name, value_name, help, required)->check(kUnsigned64);
}

// The one positional argument of a subcommand.
CLI::Option* positional(CLI::App* app, const std::string& value_name, const std::string& help) {
  auto* opt = app->add_option(value_name, help);
  opt->type_name(value_name)->expected(1)->required();
  return opt;
}

// The value of an option as typed, absent when it was not given.
std::optional<std::string> value_of(const CLI::Option* opt) {
  if (opt == nullptr || opt->count() == 0 || opt->results().empty()) return std::nullopt;
  return opt->results().front();
}
std::string required_of(const CLI::Option* opt) { return value_of(opt).value_or(std::string()); }
std::optional<std::uint64_t> u64_of(const CLI::Option* opt) {
  auto text = value_of(opt);
  if (!text) return std::nullopt;
  return parse_u64(*text);
}

// Adds key = value (a JSON string) when the option was given.
void put_text(json& params, const char* key, const CLI::Option* opt) {
  if (auto v = value_of(opt)) params[key] = *v;
}
void put_u64(json& params, const char* key, const CLI::Option* opt) {
  if (auto v = u64_of(opt)) params[key] = *v;
}

// A group with subcommands: at most one of them, plus a `help` subcommand that prints the help of the
// group or of the subcommand it names.
struct Group {
  CLI::App* app = nullptr;
  CLI::App* help = nullptr;
  std::vector<std::string> help_topics;
};

void add_help_subcommand(Group& group) {
  group.help = group.app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  group.help->add_option("subcommand", group.help_topics);
}

// The help of `app` or of the subcommand path under it, for stdout.
ParsedCommand help_topic(CLI::App* app, const std::vector<std::string>& topics) {
  CLI::App* target = app;
  for (const auto& name : topics) {
    CLI::App* next = nullptr;
    try {
      next = target->get_subcommand(name);
    } catch (const CLI::OptionNotFound&) {
    }
    if (next == nullptr || name == "help") return usage_error(target, "unrecognized subcommand '" + name + "'");
    target = next;
  }
  // The formatter, not App::help(): after parsing, help() would describe the selected `help` subcommand.
  return finish_with(0, help_of(target), "");
}

// ---- config -----------------------------------------------------------------------------------------

struct ConfigCommands {
  Group group;
  struct Action {
    CLI::App* app = nullptr;
    const char* method = "";
    CLI::Option* file = nullptr;
    CLI::Option* id = nullptr;
    CLI::Option* provider = nullptr;
    CLI::Option* model = nullptr;
    CLI::Option* api_key = nullptr;
    CLI::Option* base_url = nullptr;
    CLI::Option* config_path = nullptr;
    const char* file_key = nullptr;
  };
  std::vector<Action> actions;
};

void declare_config(CLI::App& root, ConfigCommands& c) {
  c.group.app = root.add_subcommand("config", "Configuration management");
  auto add = [&](const char* name, const char* about, const char* method) -> ConfigCommands::Action& {
    ConfigCommands::Action a;
    a.app = c.group.app->add_subcommand(name, about);
    a.method = method;
    c.actions.push_back(a);
    return c.actions.back();
  };
  auto finish_action = [](ConfigCommands::Action& a) {
    a.config_path = text_option(a.app, "config-path", "CONFIG_PATH", "Custom config file path");
  };
  {
    auto& a = add("load", "Print full configuration", "config.load");
    finish_action(a);
  }
  {
    auto& a = add("save", "Import configuration from a JSON file", "config.save");
    a.file = text_option(a.app, "file", "FILE", "JSON file containing the configuration", true);
    a.file_key = "config";
    finish_action(a);
  }
  {
    auto& a = add("path", "Print config file path", "config.path");
    finish_action(a);
  }
  {
    auto& a = add("get-default", "Print default provider and model", "config.get-default");
    finish_action(a);
  }
  {
    auto& a = add("set-default", "Set default provider and/or model", "config.set-default");
    a.provider = text_option(a.app, "provider", "PROVIDER");
    a.model = text_option(a.app, "model", "MODEL");
    finish_action(a);
  }
  {
    auto& a = add("get-provider", "Show a specific provider", "config.get-provider");
    a.id = positional(a.app, "ID", "Provider ID");
    finish_action(a);
  }
  {
    auto& a = add("add-provider", "Add a provider from a JSON file", "config.add-provider");
    a.file = text_option(a.app, "file", "FILE", "JSON file containing the provider definition", true);
    a.file_key = "provider";
    finish_action(a);
  }
  {
    auto& a = add("edit-provider", "Edit a provider's fields", "config.edit-provider");
    a.id = positional(a.app, "ID", "Provider ID");
    a.api_key = text_option(a.app, "api-key", "API_KEY");
    a.base_url = text_option(a.app, "base-url", "BASE_URL");
    finish_action(a);
  }
  {
    auto& a = add("remove-provider", "Remove a provider", "config.remove-provider");
    a.id = positional(a.app, "ID", "Provider ID");
    finish_action(a);
  }
  add_help_subcommand(c.group);
}

ParsedCommand run_config(const ConfigCommands::Action& a) {
  json file_value;
  if (a.file != nullptr) {
    auto value = read_json_file(required_of(a.file));
    if (!value) return finish_with(1, "", "error: " + value.error() + "\n");
    file_value = std::move(*value);
  }
  json params = json::object();
  if (a.file_key != nullptr) params[a.file_key] = std::move(file_value);
  if (a.id != nullptr) params["id"] = required_of(a.id);
  put_text(params, "provider", a.provider);
  put_text(params, "model", a.model);
  put_text(params, "api_key", a.api_key);
  put_text(params, "base_url", a.base_url);
  params = params_with_config_path(std::move(params), value_of(a.config_path));
  return one_shot(a.method, params);
}

// ---- session ----------------------------------------------------------------------------------------

struct SessionCommands {
  Group group;
  struct Action {
    CLI::App* app = nullptr;
    const char* method = "";
    CLI::Option* session_id = nullptr;
    CLI::Option* page = nullptr;
    CLI::Option* per_page = nullptr;
    CLI::Option* offset = nullptr;
    CLI::Option* limit = nullptr;
    CLI::Option* summary = nullptr;
    CLI::Option* covered_message_count = nullptr;
    CLI::Option* index = nullptr;
    CLI::Option* from_index = nullptr;
    CLI::Option* file = nullptr;
    const char* file_key = nullptr;
    CLI::Option* sessions_dir = nullptr;
  };
  std::vector<Action> actions;
};

void declare_session(CLI::App& root, SessionCommands& s) {
  s.group.app = root.add_subcommand("session", "Session management");
  auto add = [&](const char* name, const char* about, const char* method, bool with_id,
                 const char* id_help = "Session ID") -> SessionCommands::Action& {
    SessionCommands::Action a;
    a.app = s.group.app->add_subcommand(name, about);
    a.method = method;
    if (with_id) a.session_id = positional(a.app, "SESSION_ID", id_help);
    s.actions.push_back(a);
    return s.actions.back();
  };
  auto dir = [](SessionCommands::Action& a) { a.sessions_dir = text_option(a.app, "sessions-dir", "SESSIONS_DIR"); };
  {
    auto& a = add("list", "List all sessions", "session.list", false);
    a.page = u64_option(a.app, "page", "PAGE");
    a.per_page = u64_option(a.app, "per-page", "PER_PAGE");
    dir(a);
  }
  {
    auto& a = add("load", "Load messages from a session", "session.load", true);
    a.offset = u64_option(a.app, "offset", "OFFSET");
    a.limit = u64_option(a.app, "limit", "LIMIT");
    dir(a);
  }
  dir(add("exists", "Check if a session exists", "session.exists", true));
  dir(add("delete", "Delete a session", "session.delete", true));
  dir(add("load-compaction", "Load compaction summary for a session", "session.load-compaction", true));
  {
    auto& a = add("save-compaction", "Save compaction summary for a session", "session.save-compaction", true);
    a.summary = text_option(a.app, "summary", "SUMMARY", "Summary text", true);
    a.covered_message_count = u64_option(a.app, "covered-message-count", "COVERED_MESSAGE_COUNT",
                                         "Number of messages covered by the summary", true);
    dir(a);
  }
  {
    auto& a = add("append", "Append a single message to a session", "session.append", true);
    a.file = text_option(a.app, "file", "FILE", "JSON file containing the message", true);
    a.file_key = "message";
    dir(a);
  }
  {
    auto& a = add("append-all", "Append multiple messages to a session", "session.append-all", true);
    a.file = text_option(a.app, "file", "FILE", "JSON file containing an array of messages", true);
    a.file_key = "messages";
    dir(a);
  }
  {
    auto& a = add("edit-message", "Edit a message and truncate subsequent messages", "session.edit-message", true);
    a.index = u64_option(a.app, "index", "INDEX", "Message index", true);
    a.file = text_option(a.app, "file", "FILE", "JSON file containing the new message", true);
    a.file_key = "message";
    dir(a);
  }
  {
    auto& a = add("delete-message", "Delete a message and all subsequent messages", "session.delete-message", true);
    a.index = u64_option(a.app, "index", "INDEX", "Message index", true);
    dir(a);
  }
  {
    auto& a = add("fork", "Fork a session from a specific message", "session.fork", true, "Source session ID");
    a.from_index = u64_option(a.app, "from-index", "FROM_INDEX", "Fork from this message index", true);
    dir(a);
  }
  add_help_subcommand(s.group);
}

ParsedCommand run_session(const SessionCommands::Action& a) {
  json file_value;
  if (a.file != nullptr) {
    auto value = read_json_file(required_of(a.file));
    if (!value) return finish_with(1, "", "error: " + value.error() + "\n");
    file_value = std::move(*value);
  }
  json params = json::object();
  if (a.session_id != nullptr) params["session_id"] = required_of(a.session_id);
  put_text(params, "summary", a.summary);
  put_u64(params, "covered_message_count", a.covered_message_count);
  put_u64(params, "index", a.index);
  put_u64(params, "from_index", a.from_index);
  if (a.file_key != nullptr) params[a.file_key] = std::move(file_value);
  put_u64(params, "page", a.page);
  put_u64(params, "per_page", a.per_page);
  put_u64(params, "offset", a.offset);
  put_u64(params, "limit", a.limit);
  params = params_with_sessions_dir(std::move(params), value_of(a.sessions_dir));
  const bool deletes = std::string_view(a.method) == "session.delete";
  return request_of(deletes ? CommandKind::SessionDelete : CommandKind::Dispatch, a.method, params);
}

// ---- skills -----------------------------------------------------------------------------------------

struct SkillsCommands {
  Group group;
  CLI::App* discover = nullptr;
  CLI::App* get = nullptr;
  CLI::Option* discover_user_dir = nullptr;
  CLI::Option* discover_project_dir = nullptr;
  CLI::Option* get_name = nullptr;
  CLI::Option* get_user_dir = nullptr;
  CLI::Option* get_project_dir = nullptr;
};

void declare_skills(CLI::App& root, SkillsCommands& k) {
  k.group.app = root.add_subcommand("skills", "Skills management");
  k.discover = k.group.app->add_subcommand("discover", "Discover all available skills");
  k.discover_user_dir = text_option(k.discover, "user-dir", "USER_DIR");
  k.discover_project_dir = text_option(k.discover, "project-dir", "PROJECT_DIR");
  k.get = k.group.app->add_subcommand("get", "Get a specific skill's full content");
  k.get_name = text_option(k.get, "name", "NAME", "Skill name", true);
  k.get_user_dir = text_option(k.get, "user-dir", "USER_DIR");
  k.get_project_dir = text_option(k.get, "project-dir", "PROJECT_DIR");
  add_help_subcommand(k.group);
}

ParsedCommand run_skills(const SkillsCommands& k) {
  json params = json::object();
  if (*k.get) {
    params["name"] = required_of(k.get_name);
    put_text(params, "user_dir", k.get_user_dir);
    put_text(params, "project_dir", k.get_project_dir);
    return one_shot("skills.get", params);
  } else {
    put_text(params, "user_dir", k.discover_user_dir);
    put_text(params, "project_dir", k.discover_project_dir);
    return one_shot("skills.discover", params);
  }
}

// ---- agent ------------------------------------------------------------------------------------------

struct AgentCommands {
  Group group;
  CLI::App* compact = nullptr;
  CLI::App* chat = nullptr;
  // compact
  CLI::Option* c_session_id = nullptr;
  CLI::Option* c_provider_type = nullptr;
  CLI::Option* c_api_key = nullptr;
  CLI::Option* c_model = nullptr;
  CLI::Option* c_base_url = nullptr;
  CLI::Option* c_provider_id = nullptr;
  CLI::Option* c_sessions_dir = nullptr;
  CLI::Option* c_config_path = nullptr;
  CLI::Option* c_context_window = nullptr;
  // chat
  CLI::Option* message = nullptr;
  CLI::Option* provider_type = nullptr;
  CLI::Option* api_key = nullptr;
  CLI::Option* model = nullptr;
  CLI::Option* base_url = nullptr;
  CLI::Option* provider_id = nullptr;
  CLI::Option* system_prompt = nullptr;
  CLI::Option* config_path = nullptr;
  CLI::Option* session_id = nullptr;
  CLI::Option* sessions_dir = nullptr;
};

void declare_agent(CLI::App& root, AgentCommands& g) {
  g.group.app = root.add_subcommand("agent", "Agent interaction");
  g.compact = g.group.app->add_subcommand("compact", "Manually trigger compaction on a session");
  g.c_session_id = text_option(g.compact, "session-id", "SESSION_ID", "Session ID", true);
  g.c_provider_type = text_option(g.compact, "provider-type", "PROVIDER_TYPE", "Provider type (inline mode)");
  g.c_api_key = text_option(g.compact, "api-key", "API_KEY", "API key (inline mode)");
  g.c_model = text_option(g.compact, "model", "MODEL", "Model name");
  g.c_base_url = text_option(g.compact, "base-url", "BASE_URL", "API base URL");
  g.c_provider_id = text_option(g.compact, "provider-id", "PROVIDER_ID", "Provider ID from config");
  g.c_sessions_dir = text_option(g.compact, "sessions-dir", "SESSIONS_DIR", "Custom sessions directory");
  g.c_config_path = text_option(g.compact, "config-path", "CONFIG_PATH", "Custom config file path");
  g.c_context_window = u64_option(g.compact, "context-window", "CONTEXT_WINDOW", "Context window size");

  g.chat = g.group.app->add_subcommand("chat", "Send a message and receive streaming response");
  g.message = text_option(g.chat, "message", "MESSAGE", "The message to send", true);
  g.provider_type =
      text_option(g.chat, "provider-type", "PROVIDER_TYPE",
                  "Provider type (inline mode): anthropic, openai, google, openrouter, openai-compatible, holvern");
  g.api_key = text_option(g.chat, "api-key", "API_KEY", "API key (inline mode)");
  g.model = text_option(g.chat, "model", "MODEL", "Model name (overrides config default)");
  g.base_url = text_option(g.chat, "base-url", "BASE_URL", "API base URL (inline mode)");
  g.provider_id = text_option(g.chat, "provider-id", "PROVIDER_ID", "Provider ID from config");
  g.system_prompt = text_option(g.chat, "system-prompt", "SYSTEM_PROMPT", "System prompt");
  g.config_path = text_option(g.chat, "config-path", "CONFIG_PATH", "Custom config file path");
  g.session_id = text_option(g.chat, "session-id", "SESSION_ID", "Session ID (auto-generated if not provided)");
  g.sessions_dir = text_option(g.chat, "sessions-dir", "SESSIONS_DIR", "Custom sessions directory");
  add_help_subcommand(g.group);
}

ParsedCommand run_agent(const AgentCommands& g) {
  json params = json::object();
  if (*g.compact) {
    params["session_id"] = required_of(g.c_session_id);
    put_text(params, "provider_type", g.c_provider_type);
    put_text(params, "api_key", g.c_api_key);
    put_text(params, "model", g.c_model);
    put_text(params, "base_url", g.c_base_url);
    put_text(params, "provider_id", g.c_provider_id);
    put_text(params, "sessions_dir", g.c_sessions_dir);
    put_text(params, "config_path", g.c_config_path);
    put_u64(params, "context_window", g.c_context_window);
    return request_of(CommandKind::Streaming, "agent.compact", params);
  } else {
    params["message"] = required_of(g.message);
    put_text(params, "provider_type", g.provider_type);
    put_text(params, "api_key", g.api_key);
    put_text(params, "model", g.model);
    put_text(params, "base_url", g.base_url);
    put_text(params, "provider_id", g.provider_id);
    put_text(params, "system_prompt", g.system_prompt);
    put_text(params, "config_path", g.config_path);
    put_text(params, "session_id", g.session_id);
    put_text(params, "sessions_dir", g.sessions_dir);
    return request_of(CommandKind::Streaming, "agent.chat", params);
  }
}

// The group's chosen subcommand, or what to do instead: its help (no subcommand, or its `help`
// subcommand) as the finished command.
std::variant<CLI::App*, ParsedCommand> chosen(const Group& group) {
  auto subs = group.app->get_subcommands();
  if (subs.empty()) return usage_error(group.app, "a subcommand is required but one was not provided");
  if (subs.front() == group.help) return help_topic(group.app, group.help_topics);
  return subs.front();
}

}  // namespace

ParsedCommand parse_command_line(int argc, const char* const* argv) {
  const std::string version_text = std::string("quorvane ") + cli_core::handler::kVersion;
  // The two commands a front end starts with, given alone, are answered without building the command
  // tree: its hundreds of options were most of the start-up of `quorvane stdio` and `--version`. Every
  // other command line goes through the parser below, which gives these two the same results.
  if (argc == 2) {
    const std::string_view only = argv[1];
    if (only == "stdio") {
      ParsedCommand c;
      c.kind = CommandKind::Stdio;
      return c;
    }
    if (only == "--version" || only == "-V") return finish_with(0, version_text + "\n", "");
  }

  CLI::App app{"Quorvane CLI — AI agent runtime", "quorvane"};
  // Set before any subcommand exists: subcommands take the root's formatter and failure message.
  app.formatter(std::make_shared<Formatter>());
  app.failure_message(
      [](const CLI::App* root, const CLI::Error& e) { return usage_error_text(deepest_selected(root), e.what()); });
  app.set_version_flag("-V,--version", version_text);
  auto* stdio = app.add_subcommand("stdio", "Enter stdio mode (JSON Lines over stdin/stdout)");
  auto* version = app.add_subcommand("version", "Print version and exit");
  auto* ping = app.add_subcommand("ping", "Respond with pong (connectivity check)");
  ConfigCommands config;
  declare_config(app, config);
  SessionCommands session;
  declare_session(app, session);
  SkillsCommands skills;
  declare_skills(app, skills);
  AgentCommands agent;
  declare_agent(app, agent);
  Group root{&app, nullptr, {}};
  add_help_subcommand(root);
  // At most one subcommand per level; a level left without one is reported after parsing, so that an
  // unknown word is reported as such rather than as a missing subcommand.
  for (CLI::App* level : {&app, config.group.app, session.group.app, skills.group.app, agent.group.app}) {
    level->require_subcommand(0, 1);
  }

  // The root, or a group, given no argument at all prints its help on stderr as a usage error.
  if (argc <= 1) return finish_with(2, "", help_of(&app));
  if (argc == 2) {
    for (const Group* g : {&config.group, &session.group, &skills.group, &agent.group}) {
      if (g->app->get_name() == argv[1]) return finish_with(2, "", help_of(g->app));
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = app.exit(e, out, err);
    // Help and version displays end with 0; every other parser failure is a usage error.
    const bool display = dynamic_cast<const CLI::CallForHelp*>(&e) != nullptr ||
                         dynamic_cast<const CLI::CallForAllHelp*>(&e) != nullptr ||
                         dynamic_cast<const CLI::CallForVersion*>(&e) != nullptr;
    return finish_with(display ? code : 2, out.str(), err.str());
  }

  if (*stdio) {
    ParsedCommand c;
    c.kind = CommandKind::Stdio;
    return c;
  }
  if (*version) return one_shot("version", nullptr);
  if (*ping) return one_shot("ping", nullptr);
  if (*root.help) return help_topic(&app, root.help_topics);

  auto run_group = [](const Group& group, auto&& run) -> ParsedCommand {
    auto sub = chosen(group);
    if (auto* done = std::get_if<ParsedCommand>(&sub)) return std::move(*done);
    return run(std::get<CLI::App*>(sub));
  };
  if (*config.group.app) {
    return run_group(config.group, [&](CLI::App* sub) {
      for (const auto& a : config.actions) {
        if (a.app == sub) return run_config(a);
      }
      return usage_error(sub, "the subcommand '" + sub->get_name() + "' wasn't recognized");
    });
  }
  if (*session.group.app) {
    return run_group(session.group, [&](CLI::App* sub) {
      for (const auto& a : session.actions) {
        if (a.app == sub) return run_session(a);
      }
      return usage_error(sub, "the subcommand '" + sub->get_name() + "' wasn't recognized");
    });
  }
  if (*skills.group.app) return run_group(skills.group, [&](CLI::App*) { return run_skills(skills); });
  if (*agent.group.app) return run_group(agent.group, [&](CLI::App*) { return run_agent(agent); });
  return usage_error(&app, "a subcommand is required but one was not provided");
}

}  // namespace quorvane::cli

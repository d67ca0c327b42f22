/*
 * Feeds command lines to parse_command_line inside the test process and compares the ParsedCommand
 * that comes back with tables of expected results. The fixture first writes a handful of JSON
 * files, good and bad, because the parser opens the files named by --file itself. Each test then
 * walks its own table: a row's arguments go through parse(), and the kind, request, exit status
 * and texts are checked against the row. One test covers commands that yield a request, one covers
 * version displays and errors, and one covers help texts, where the order of the entries counts.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

// JSON files named on the command line live in one temp directory per test program.
class CommandLine : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the files are in place when the parser opens
  // them. The tests only read them and can therefore share one set in any order.
  static void SetUpTestSuite() {
    // The process id in the name keeps two test programs that run at the same time from writing to
    // or deleting each other's files.
    dir_ = fs::temp_directory_path() / ("qv-cli-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The key order and the spaces here differ from what the tests expect back, which shows that
    // the file is parsed and not passed on as raw text.
    write("object.json", R"({"role": "user", "content": "hi"})");
    // The leading blank and the trailing newline check that whitespace around a JSON value is
    // accepted.
    write("array.json", " [1, {\"b\": 2}]\n");
    write("string.json", R"("x")");
    write("empty.json", "");
    // A complete value followed by other text. The parser has to look past the first value to
    // reject it, and reports invalid JSON.
    write("trailing.json", "{} x");
    // Byte E9 between two quotes is not valid UTF-8. The tests expect this to be reported as a
    // file that cannot be read, not as invalid JSON.
    write("latin1.json", "\"\xe9\"");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code overload reports a failed removal through `ec` instead of throwing out of the
    // teardown, so leftover files do not fail the run.
    fs::remove_all(dir_, ec);
  }
  static void write(const std::string& name, const std::string& text) {
    // Binary mode writes the bytes exactly as given. The temporary stream is destroyed at the end
    // of the statement, which flushes and closes the file before a test can read it.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // Only builds the path and does not look at the disk, so it can also name a file that was never
  // written, as the row with missing.json does.
  static std::string file(const std::string& name) { return (dir_ / name).string(); }

  // Takes the arguments by value because it changes the list: callers pass only what follows the
  // program name.
  static ParsedCommand parse(std::vector<std::string> args) {
    // Fills argv[0], which must happen before the pointers are collected, since inserting into the
    // vector moves the strings.
    args.insert(args.begin(), "quorvane");
    std::vector<const char*> argv;
    // The pointers borrow the strings in `args`, so the loop variable has to be a reference; a
    // copy would leave each pointer dangling after its iteration. There is no null pointer at the
    // end, so the parser must go by the count.
    for (const auto& a : args) argv.push_back(a.c_str());
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
  }
  // Tells a request without params from one with an empty object: "ping" gives "absent", while
  // "config load" gives "{}". dump() without arguments writes compact JSON, and the library's
  // default object type keeps its keys sorted, so the text can be compared directly whatever the
  // order of the options.
  static std::string params_of(const ParsedCommand& c) {
    return c.request.params ? c.request.params->dump() : "absent";
  }

  // Set by SetUpTestSuite and read by the static helpers, so file() gives a useful path only from
  // inside a running test. `inline` lets the definition stand in the class.
  static inline fs::path dir_;
};

// Makes the text that names a row when a check fails. The quotes keep empty and padded arguments
// visible: session, load and an empty string become 'session' 'load' ''. They also make every
// piece non-empty, so `out.empty()` holds for the first argument only.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + ("'" + a + "'");
  return out;
}

// Every command of the tree: the request it sends, with its params exactly.
TEST_F(CommandLine, EveryCommandBuildsItsRequest) {
  struct Case {
    std::vector<std::string> args;
    CommandKind kind;
    // The command words joined by a dot with their hyphens kept, as in "config.get-default".
    // Option names turn into param keys with underscores instead, so --per-page becomes
    // "per_page".
    std::string method;
    std::string params;  // compact JSON, keys sorted; "absent" for no params
  };
  const auto D = CommandKind::Dispatch;
  // The content of object.json as dump() returns it, with "content" sorted ahead of "role".
  const std::string obj = R"({"content":"hi","role":"user"})";
  // Besides the plain forms, the rows fix the edge cases. An option given as an empty string is
  // kept as "", while an omitted one leaves no key. Text is not trimmed, so " s1 " keeps its
  // blanks. Numbers arrive as JSON numbers: 007 becomes 7, and 18446744073709551615, the largest
  // unsigned 64-bit value, survives unchanged. Options may stand before or after the positional
  // argument. File content is not checked for shape: append-all accepts a single object as
  // "messages".
  const std::vector<Case> cases = {
      {{"version"}, D, "version", "absent"},
      {{"ping"}, D, "ping", "absent"},

      {{"config", "load"}, D, "config.load", "{}"},
      {{"config", "load", "--config-path", ""}, D, "config.load", R"({"config_path":""})"},
      {{"config", "save", "--file", file("object.json")}, D, "config.save", R"({"config":)" + obj + "}"},
      {{"config", "save", "--config-path", "c.toml", "--file", file("string.json")},
       D,
       "config.save",
       R"({"config":"x","config_path":"c.toml"})"},
      {{"config", "path"}, D, "config.path", "{}"},
      {{"config", "path", "--config-path", "rel/c.toml"}, D, "config.path", R"({"config_path":"rel/c.toml"})"},
      {{"config", "get-default", "--config-path", "/c"}, D, "config.get-default", R"({"config_path":"/c"})"},
      {{"config", "set-default"}, D, "config.set-default", "{}"},
      {{"config", "set-default", "--provider", ""}, D, "config.set-default", R"({"provider":""})"},
      {{"config", "set-default", "--model", "m 1", "--provider", "p", "--config-path", "/c"},
       D,
       "config.set-default",
       R"({"config_path":"/c","model":"m 1","provider":"p"})"},
      {{"config", "get-provider", "p1"}, D, "config.get-provider", R"({"id":"p1"})"},
      {{"config", "get-provider", "--config-path", "/c", ""},
       D,
       "config.get-provider",
       R"({"config_path":"/c","id":""})"},
      {{"config", "add-provider", "--file", file("array.json")},
       D,
       "config.add-provider",
       R"({"provider":[1,{"b":2}]})"},
      {{"config", "edit-provider", "p1"}, D, "config.edit-provider", R"({"id":"p1"})"},
      {{"config", "edit-provider", "p1", "--api-key", "密钥", "--base-url", "", "--config-path", "/c"},
       D,
       "config.edit-provider",
       R"({"api_key":"密钥","base_url":"","config_path":"/c","id":"p1"})"},
      {{"config", "remove-provider", "p1", "--config-path", "/c"},
       D,
       "config.remove-provider",
       R"({"config_path":"/c","id":"p1"})"},

      {{"session", "list"}, D, "session.list", "{}"},
      {{"session", "list", "--page", "0", "--per-page", "007", "--sessions-dir", "rel/s"},
       D,
       "session.list",
       R"({"page":0,"per_page":7,"sessions_dir":"rel/s"})"},
      {{"session", "load", "s1", "--limit", "5"}, D, "session.load", R"({"limit":5,"session_id":"s1"})"},
      {{"session", "load", "--offset", "18446744073709551615", "s1"},
       D,
       "session.load",
       R"({"offset":18446744073709551615,"session_id":"s1"})"},
      {{"session", "load", ""}, D, "session.load", R"({"session_id":""})"},
      {{"session", "exists", " s1 ", "--sessions-dir", ""},
       D,
       "session.exists",
       R"({"session_id":" s1 ","sessions_dir":""})"},
      {{"session", "delete", "s1", "--sessions-dir", "/d"},
       CommandKind::SessionDelete,
       "session.delete",
       R"({"session_id":"s1","sessions_dir":"/d"})"},
      {{"session", "load-compaction", "s1"}, D, "session.load-compaction", R"({"session_id":"s1"})"},
      {{"session", "save-compaction", "s1", "--summary", "", "--covered-message-count", "3"},
       D,
       "session.save-compaction",
       R"({"covered_message_count":3,"session_id":"s1","summary":""})"},
      {{"session", "append", "s1", "--file", file("object.json")},
       D,
       "session.append",
       R"({"message":)" + obj + R"(,"session_id":"s1"})"},
      {{"session", "append", "s1", "--file", file("array.json"), "--sessions-dir", "/d"},
       D,
       "session.append",
       R"({"message":[1,{"b":2}],"session_id":"s1","sessions_dir":"/d"})"},
      {{"session", "append-all", "s1", "--file", file("object.json")},
       D,
       "session.append-all",
       R"({"messages":)" + obj + R"(,"session_id":"s1"})"},
      {{"session", "edit-message", "s1", "--index", "2", "--file", file("string.json")},
       D,
       "session.edit-message",
       R"({"index":2,"message":"x","session_id":"s1"})"},
      {{"session", "delete-message", "s1", "--index", "0"},
       D,
       "session.delete-message",
       R"({"index":0,"session_id":"s1"})"},
      {{"session", "fork", "s1", "--from-index", "4", "--sessions-dir", "/d"},
       D,
       "session.fork",
       R"({"from_index":4,"session_id":"s1","sessions_dir":"/d"})"},

      {{"skills", "discover"}, D, "skills.discover", "{}"},
      {{"skills", "discover", "--project-dir", "p"}, D, "skills.discover", R"({"project_dir":"p"})"},
      {{"skills", "discover", "--user-dir", "u", "--project-dir", ""},
       D,
       "skills.discover",
       R"({"project_dir":"","user_dir":"u"})"},
      {{"skills", "get", "--name", "n"}, D, "skills.get", R"({"name":"n"})"},
      {{"skills", "get", "--user-dir", "", "--name", "n"}, D, "skills.get", R"({"name":"n","user_dir":""})"},

      {{"agent", "compact", "--session-id", "s1"}, CommandKind::Streaming, "agent.compact", R"({"session_id":"s1"})"},
      {{"agent",           "compact",   "--session-id",     "s1",
        "--provider-type", "anthropic", "--api-key",        "k",
        "--model",         "m",         "--base-url",       "http://b",
        "--provider-id",   "p",         "--sessions-dir",   "/d",
        "--config-path",   "/c",        "--context-window", "0"},
       CommandKind::Streaming,
       "agent.compact",
       R"({"api_key":"k","base_url":"http://b","config_path":"/c","context_window":0,"model":"m",)"
       R"("provider_id":"p","provider_type":"anthropic","session_id":"s1","sessions_dir":"/d"})"},
      {{"agent", "chat", "--message", "hi"}, CommandKind::Streaming, "agent.chat", R"({"message":"hi"})"},
      {{"agent", "chat", "--message", "", "--api-key", "k"},
       CommandKind::Streaming,
       "agent.chat",
       R"({"api_key":"k","message":""})"},
      {{"agent",         "chat", "--message",    "hi",       "--provider-type", "openai", "--api-key",       "k",
        "--model",       "m",    "--base-url",   "http://b", "--provider-id",   "p",      "--system-prompt", "be brief",
        "--config-path", "/c",   "--session-id", "s1",       "--sessions-dir",  "/d"},
       CommandKind::Streaming,
       "agent.chat",
       R"({"api_key":"k","base_url":"http://b","config_path":"/c","message":"hi","model":"m","provider_id":"p",)"
       R"("provider_type":"openai","session_id":"s1","sessions_dir":"/d","system_prompt":"be brief"})"},
  };
  for (const auto& c : cases) {
    // Adds the command line to each failure message below. The EXPECT checks do not stop the loop,
    // so one run reports every failing row.
    SCOPED_TRACE(joined(c.args));
    const ParsedCommand got = parse(c.args);
    // A row that unexpectedly ends as Finish shows the parser's own error text here.
    EXPECT_EQ(got.kind, c.kind) << got.err;
    EXPECT_FALSE(got.request.id.has_value());
    EXPECT_EQ(got.request.method, c.method);
    // Comparing the whole text also catches surplus keys and a number sent as a string, such as
    // "7" in place of 7.
    EXPECT_EQ(params_of(got), c.params);
  }
  // Kept out of the table because this kind carries no request, so there is no method or params to
  // compare.
  EXPECT_EQ(parse({"stdio"}).kind, CommandKind::Stdio);
}

// Commands that end without a request: displays, usage errors and unusable files.
TEST_F(CommandLine, FinishedCommands) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;         // exact
    // Only the start is compared, so a row may stop where the wording is of no interest: "error:
    // --name: " leaves the reason open.
    std::string err_prefix;  // the start of stderr
  };
  // The closing hint of a usage error. Its first newline makes the blank line after the usage
  // line; rows that append it pin the message through to that hint.
  const std::string run_help = "\nRun with --help for more information.\n";
  // Status 2 marks a wrong command line, status 1 a correct one whose file cannot be used. A bare
  // group such as "skills" gets its help text on stderr, whereas "skills --" gets an error line.
  // --version is known at the top level only, a repeated --name is refused, and
  // 18446744073709551616 is refused because it is one more than 64 bits can hold.
  const std::vector<Case> cases = {
      {{"--version"}, 0, "quorvane 0.2.1\n", ""},
      {{"-V"}, 0, "quorvane 0.2.1\n", ""},
      {{}, 2, "", "Quorvane CLI — AI agent runtime\nUsage: quorvane [OPTIONS] SUBCOMMAND\n"},
      {{"agent"}, 2, "", "Agent interaction\nUsage: quorvane agent [OPTIONS] SUBCOMMAND\n"},
      {{"skills"}, 2, "", "Skills management\nUsage: quorvane skills [OPTIONS] SUBCOMMAND\n"},
      {{"config"}, 2, "", "Configuration management\nUsage: quorvane config [OPTIONS] SUBCOMMAND\n"},
      {{"session"}, 2, "", "Session management\nUsage: quorvane session [OPTIONS] SUBCOMMAND\n"},
      {{"nope"},
       2,
       "",
       "error: The following argument was not expected: nope\n\nUsage: quorvane [OPTIONS] SUBCOMMAND\n"},
      {{"skills", "--version"},
       2,
       "",
       "error: The following argument was not expected: --version\n\n"
       "Usage: quorvane skills [OPTIONS] SUBCOMMAND\n" +
           run_help},
      {{"agent", "chat", "--version"}, 2, "", "error: "},
      {{"skills", "get"}, 2, "", "error: --name is required\n\nUsage: quorvane skills get [OPTIONS]\n" + run_help},
      {{"skills", "get", "--name", "a", "--name", "b"}, 2, "", "error: --name: "},
      {{"session", "load"},
       2,
       "",
       "error: SESSION_ID is required\n\nUsage: quorvane session load [OPTIONS] SESSION_ID\n"},
      {{"session", "load", "s", "--offset", "-1"}, 2, "", "error: --offset: invalid value '-1'"},
      {{"session", "load", "s", "--limit", "18446744073709551616"}, 2, "", "error: --limit: invalid value"},
      {{"session", "load", "a", "b"}, 2, "", "error: The following argument was not expected: b\n"},
      {{"session", "fork", "s"}, 2, "", "error: --from-index is required\n"},
      {{"agent", "compact"}, 2, "", "error: --session-id is required\n"},
      {{"agent", "compact", "--session-id", "s", "--context-window", "x"}, 2, "", "error: --context-window: "},
      {{"agent", "chat"}, 2, "", "error: --message is required\n"},
      {{"config", "save"}, 2, "", "error: --file is required\n"},
      {{"config", "get-provider"}, 2, "", "error: ID is required\n"},
      {{"skills", "discover", "--user-dir"}, 2, "", "error: --user-dir: "},
      {{"skills", "--"},
       2,
       "",
       "error: a subcommand is required but one was not provided\n\n"
       "Usage: quorvane skills [OPTIONS] SUBCOMMAND\n" +
           run_help},
      {{"help", "nope"}, 2, "", "error: unrecognized subcommand 'nope'\n\nUsage: quorvane [OPTIONS] SUBCOMMAND\n"},
      {{"skills", "help", "help"}, 2, "", "error: unrecognized subcommand 'help'\n"},
      {{"config", "add-provider", "--file", file("missing.json")},
       1,
       "",
       "error: cannot read file " + file("missing.json") + ": No such file or directory\n"},
      {{"session", "append", "s", "--file", file("latin1.json")},
       1,
       "",
       "error: cannot read file " + file("latin1.json") + ": "},
      {{"session", "append-all", "s", "--file", dir_.string()},
       1,
       "",
       "error: cannot read file " + dir_.string() + ": "},
      {{"config", "save", "--file", file("empty.json")}, 1, "", "error: invalid JSON in " + file("empty.json") + ": "},
      {{"session", "edit-message", "s", "--index", "1", "--file", file("trailing.json")},
       1,
       "",
       "error: invalid JSON in " + file("trailing.json") + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const ParsedCommand got = parse(c.args);
    EXPECT_EQ(got.kind, CommandKind::Finish);
    EXPECT_EQ(got.exit_code, c.exit_code);
    EXPECT_EQ(got.out, c.out);
    // substr() cuts at the end of the text, so a message shorter than the prefix compares unequal
    // and is printed in full.
    EXPECT_EQ(got.err.substr(0, c.err_prefix.size()), c.err_prefix) << got.err;
    // Covers the part the prefix leaves open: a failing command must say something on stderr and
    // finish its last line.
    if (c.exit_code != 0) {
      EXPECT_FALSE(got.err.empty());
      EXPECT_EQ(got.err.back(), '\n');
    }
  }
}

// Help displays go to stdout with status 0 and name every entry in declaration order.
TEST_F(CommandLine, HelpListsCommandsInOrder) {
  // Looks for the names one after another, with any text allowed between them. In "a b", the list
  // b, a fails: b is found at 2, the search resumes at 3, and no a follows. Returning an
  // AssertionResult instead of a bool lets EXPECT_TRUE print the missing name and the whole text.
  auto in_order = [](const std::string& text, const std::vector<std::string>& names) {
    std::size_t at = 0;
    for (const auto& n : names) {
      const auto pos = text.find(n, at);
      if (pos == std::string::npos)
        return ::testing::AssertionFailure() << n << " missing or out of order in\n" << text;
      // Continues behind the match, so neighbouring names cannot share characters and a name
      // listed again needs a further occurrence.
      at = pos + n.size();
    }
    return ::testing::AssertionSuccess();
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> names;
  };
  // The rows reach help by --help, by -h and by the word "help" before or after a group. Strings
  // that hold an entry and its description together also fix the layout: descriptions start after
  // 28 characters, as in "stdio" plus 23 blanks or "--file FILE REQUIRED" plus 8. Where the two
  // are separate strings, only their order is checked.
  const std::vector<Case> cases = {
      {{"--help"},
       {"Quorvane CLI — AI agent runtime", "Usage: quorvane [OPTIONS] SUBCOMMAND",
        "stdio                       Enter stdio mode (JSON Lines over stdin/stdout)",
        "version                     Print version and exit",
        "ping                        Respond with pong (connectivity check)",
        "config                      Configuration management", "session                     Session management",
        "skills                      Skills management", "agent                       Agent interaction", "help"}},
      {{"help"}, {"Quorvane CLI — AI agent runtime", "Usage: quorvane [OPTIONS] SUBCOMMAND"}},
      {{"config", "--help"},
       {"Print full configuration", "Import configuration from a JSON file", "Print config file path",
        "Print default provider and model", "Set default provider and/or model", "Show a specific provider",
        "Add a provider from a JSON file", "Edit a provider's fields", "Remove a provider"}},
      {{"help", "config", "save"},
       {"Import configuration from a JSON file", "Usage: quorvane config save [OPTIONS]",
        "--file FILE REQUIRED        JSON file containing the configuration",
        "--config-path CONFIG_PATH   Custom config file path"}},
      {{"config", "edit-provider", "-h"},
       {"Usage: quorvane config edit-provider [OPTIONS] ID", "ID REQUIRED", "Provider ID", "--api-key API_KEY",
        "--base-url BASE_URL", "--config-path CONFIG_PATH"}},
      {{"session", "help"},
       {"List all sessions", "Load messages from a session", "Check if a session exists", "Delete a session",
        "Load compaction summary for a session", "Save compaction summary for a session",
        "Append a single message to a session", "Append multiple messages to a session",
        "Edit a message and truncate subsequent messages", "Delete a message and all subsequent messages",
        "Fork a session from a specific message"}},
      {{"session", "save-compaction", "--help"},
       {"SESSION_ID REQUIRED", "Session ID", "--summary SUMMARY REQUIRED", "Summary text",
        "--covered-message-count COVERED_MESSAGE_COUNT REQUIRED", "Number of messages covered by the summary",
        "--sessions-dir SESSIONS_DIR"}},
      {{"session", "fork", "--help"},
       {"Source session ID", "--from-index FROM_INDEX REQUIRED", "Fork from this message index"}},
      {{"session", "append-all", "--help"}, {"JSON file containing an array of messages"}},
      {{"session", "edit-message", "--help"},
       {"--index INDEX REQUIRED", "Message index", "JSON file containing the new message"}},
      {{"skills", "get", "--help"},
       {"Get a specific skill's full content", "--name NAME REQUIRED", "Skill name", "--user-dir USER_DIR",
        "--project-dir PROJECT_DIR"}},
      {{"agent", "help"},
       {"Manually trigger compaction on a session", "Send a message and receive streaming response"}},
      {{"agent", "compact", "--help"},
       {"--session-id SESSION_ID REQUIRED", "Session ID", "--provider-type PROVIDER_TYPE",
        "Provider type (inline mode)", "--api-key API_KEY", "API key (inline mode)", "--model MODEL", "Model name",
        "--base-url BASE_URL", "API base URL", "--provider-id PROVIDER_ID", "Provider ID from config",
        "--sessions-dir SESSIONS_DIR", "Custom sessions directory", "--config-path CONFIG_PATH",
        "Custom config file path", "--context-window CONTEXT_WINDOW", "Context window size"}},
      {{"agent", "chat", "--help"},
       {"--message MESSAGE REQUIRED", "The message to send", "--provider-type PROVIDER_TYPE",
        "Provider type (inline mode): anthropic, openai, google, openrouter, openai-compatible, holvern",
        "--api-key API_KEY", "--model MODEL", "Model name (overrides config default)", "--base-url BASE_URL",
        "API base URL (inline mode)", "--provider-id PROVIDER_ID", "--system-prompt SYSTEM_PROMPT", "System prompt",
        "--config-path CONFIG_PATH", "--session-id SESSION_ID", "Session ID (auto-generated if not provided)",
        "--sessions-dir SESSIONS_DIR"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const ParsedCommand got = parse(c.args);
    EXPECT_EQ(got.kind, CommandKind::Finish);
    EXPECT_EQ(got.exit_code, 0);
    // Help that was asked for leaves stderr empty, unlike the help text a bare group gets with
    // status 2.
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(in_order(got.out, c.names));
  }
}

}  // namespace
}  // namespace quorvane::cli

// quorvane: the back end of a desktop AI assistant. `quorvane stdio` serves a front end over JSON Lines;
// the other subcommands run one request each and print its answer.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/channel.hpp"
#include "base/json_strict.hpp"
#include "cli_core/handler/mod.hpp"
#include "cli_core/protocol.hpp"
#include "cli_core/runtime/stdio.hpp"

namespace {

using namespace quorvane;
using cli_core::Request;
using cli_core::Response;

// Ends the process with `code` once everything written so far is out. Threads that handlers left
// running are not waited for.
[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// Prints one answer: an error as "error: {}" on stderr (status 1), a string result as it is, any other
// result as pretty JSON.
void print_response(const Response& response) {
  if (response.error) {
    std::string line = "error: " + response.error->message + "\n";
    (void)base::write_all(STDERR_FILENO, line);
    finish(1);
  }
  if (!response.result) return;
  std::string out;
  if (response.result->is_string()) {
    out = response.result->get<std::string>();
  } else {
    out = base::json::dump_pretty(*response.result, 2);
  }
  out += '\n';
  (void)base::write_all(STDOUT_FILENO, out);
}

// Runs one request through the dispatcher (local profile, no token, no security context) and prints it.
void dispatch(const std::string& method, const nlohmann::json& params) {
  Request request = Request::make(std::nullopt, method, params);
  print_response(cli_core::handler::handle(std::move(request), nullptr, std::nullopt));
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"Quorvane CLI — AI agent runtime", "quorvane"};
  app.set_version_flag("-V,--version", std::string("quorvane ") + cli_core::handler::kVersion);
  app.require_subcommand(1);
  auto* stdio = app.add_subcommand("stdio", "Enter stdio mode (JSON Lines over stdin/stdout)");
  auto* version = app.add_subcommand("version", "Print version and exit");
  auto* ping = app.add_subcommand("ping", "Respond with pong (connectivity check)");
  auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  std::vector<std::string> help_topics;
  help->add_option("subcommand", help_topics);

  // Without any argument the command prints its help on stderr and fails.
  if (argc <= 1) {
    std::cerr << app.help();
    finish(2);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    finish(app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    finish(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    finish(app.exit(e));
  } catch (const CLI::ParseError& e) {
    app.exit(e);  // the parser's message and usage on stderr
    finish(2);
  }

  if (*stdio) {
    cli_core::runtime::StdioOptions options{
        .app_name = "quorvane",
        .lock_env_var = "QUORVANE_LOCK_FILE",
        .lock_file_name = "quorvane.lock",
        .acquire_lock = true,
        .run_backup_gc = true,
        .cloud_profile = false,
    };
    cli_core::runtime::run_stdio_with_options(options);
    finish(0);
  }
  if (*version) {
    dispatch("version", nullptr);
  } else if (*ping) {
    dispatch("ping", nullptr);
  } else if (*help) {
    CLI::App* target = &app;
    for (const auto& name : help_topics) {
      try {
        target = target->get_subcommand(name);
      } catch (const CLI::OptionNotFound&) {
        std::cerr << "error: unrecognized subcommand '" << name << "'\n";
        finish(2);
      }
    }
    std::cout << target->get_formatter()->make_help(target, target->get_name(), CLI::AppFormatMode::Normal);
  }
  finish(0);
}

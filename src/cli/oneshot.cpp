#include "cli/oneshot.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/cancel.hpp"
#include "base/channel.hpp"
#include "base/fs.hpp"
#include "base/json_strict.hpp"
#include "base/unicode.hpp"
#include "cli_core/handler/agent.hpp"
#include "cli_core/handler/dispatcher.hpp"
#include "cli_core/handler/profile.hpp"
#include "cli_core/handler/session.hpp"
#include "cli_core/handler/tool_rpc.hpp"
#include "session/deletion.hpp"
#include "session/tombstone.hpp"

namespace quorvane::cli {
namespace {

using cli_core::Request;
using cli_core::Response;
using nlohmann::json;

void write_err(const std::string& text) { (void)base::fs::write_all(STDERR_FILENO, text); }

[[noreturn]] void fail(const std::string& message) {
  write_err("error: " + message + "\n");
  finish(1);
}

// How long a one-shot deletion may keep the process alive to see its files removed.
constexpr auto kDeleteWait = std::chrono::seconds(5);
constexpr auto kDeletePoll = std::chrono::milliseconds(10);

// True while the deletion of `session_id` is still working towards removing the files: its tombstone
// exists, is neither purged nor given up, and has no retry scheduled (a retry is seconds away at least).
bool deletion_in_progress(const session::SessionDeleteController& controller, const std::string& session_id) {
  auto tombstones = controller.read_tombstones();
  if (!tombstones) return false;
  for (const auto& t : *tombstones) {
    for (const auto& id : t.session_ids) {
      if (id != session_id) continue;
      if (t.state == session::SessionDeleteState::Purged || t.state == session::SessionDeleteState::CleanupFailed) {
        return false;
      }
      return !t.next_retry_at.has_value();
    }
  }
  return false;
}

}  // namespace

void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void print_response(const Response& response) {
  if (response.error) fail(response.error->message);
  std::shared_ptr<const json> result = response.result;
  if (response.raw_result) {
    try {
      result = std::make_shared<const json>(json::parse(*response.raw_result));
    } catch (const std::exception& e) {
      fail(std::string("cannot format response JSON: ") + e.what());
    }
  }
  if (!result) return;
  std::string out;
  if (result->is_string()) {
    out = result->get<std::string>();
  } else {
    try {
      out = base::json::dump_pretty(*result, 2);
    } catch (const std::exception& e) {
      fail(std::string("cannot format response JSON: ") + e.what());
    }
  }
  out += '\n';
  (void)base::fs::write_all(STDOUT_FILENO, out);
}

void dispatch(Request request) {
  print_response(cli_core::handler::handle_with_profile(std::move(request), nullptr, std::nullopt,
                                                        cli_core::handler::RuntimeProfile::Local));
}

std::expected<json, std::string> read_json_file(const std::string& path) {
  auto text = base::fs::read_file(path);
  if (!text) return std::unexpected("cannot read file " + path + ": " + text.error().message());
  if (!base::unicode::is_valid_utf8(*text)) {
    return std::unexpected("cannot read file " + path + ": stream did not contain valid UTF-8");
  }
  auto value = base::json::parse(*text);
  if (!value) return std::unexpected("invalid JSON in " + path + ": " + value.error().message);
  return std::move(*value);
}

json params_with_config_path(json params, const std::optional<std::string>& config_path) {
  if (config_path) params["config_path"] = *config_path;
  return params;
}

json params_with_sessions_dir(json params, const std::optional<std::string>& sessions_dir) {
  if (sessions_dir) params["sessions_dir"] = *sessions_dir;
  return params;
}

void dispatch_streaming(Request request) {
  auto [sender, receiver] = base::make_channel<std::string>();
  {
    cli_core::handler::ToolRpcBroker broker(sender);
    base::CancellationToken token;
    cli_core::handler::agent::handle_with_profile(std::move(request), sender, token, broker,
                                                  cli_core::handler::RuntimeProfile::Local);
  }
  { auto dropped = std::move(sender); }
  // The request has ended and every line is queued: write them in large pieces rather than one
  // write per line (a long answer has one line per text delta).
  constexpr std::size_t kChunk = 1u << 16;
  std::deque<std::string> lines;
  std::string out;
  while (receiver.recv_all(lines)) {
    for (auto& line : lines) {
      out += line;
      out += '\n';
      if (out.size() >= kChunk) {
        (void)base::fs::write_all(STDOUT_FILENO, out);
        out.clear();
      }
    }
    lines.clear();
  }
  if (!out.empty()) (void)base::fs::write_all(STDOUT_FILENO, out);
}

void dispatch_session_delete(const Request& request) {
  dispatch(request);
  // Answered "ok": the deletion is recorded and runs on a background thread, which ending the process
  // would cut short. Watch its record until the files are gone, within a bound.
  const auto controller = cli_core::handler::session::resolve_store(request).delete_controller();
  const std::string session_id(
      base::unicode::trim(request.params ? request.params->value("session_id", std::string()) : std::string()));
  const auto deadline = std::chrono::steady_clock::now() + kDeleteWait;
  while (deletion_in_progress(controller, session_id) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kDeletePoll);
  }
}

}  // namespace quorvane::cli

#include "cli_core/runtime/stdio.hpp"

#include "cli_core/handler/agent.hpp"

#include "cli_core/handler/security_context.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/http.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"
#include "session/runtime.hpp"
#include "tools/backup/gc.hpp"

namespace quorvane::cli_core::runtime {

namespace {

// How long input must have been quiet, after the first request, before the start-up warm-up begins.
constexpr auto kWarmUpDelay = std::chrono::milliseconds(10);
// How long shut-down waits for the runners of killed child groups to reap them.
constexpr std::chrono::milliseconds kChildReapWait{2000};

using base::CancellationToken;
using base::LineSender;

// ---- Reading lines --------------------------------------------------------------------------------

// Lines of a file descriptor behind an 8192-byte buffer. A line ends at LF; a CR before the LF is
// removed; a line may be longer than the buffer.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buffer_(8192) {}

  // The next line; nullopt at end of input; an error description on a read error or when the line
  // is not valid UTF-8.
  std::expected<std::optional<std::string>, std::string> next_line() {
    std::string line;
    bool got_any = false;
    for (;;) {
      if (start_ == end_) {
        if (eof_) break;
        ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return std::unexpected(base::fs::io_error_text(std::error_code(errno, std::generic_category())));
        }
        if (n == 0) {
          eof_ = true;
          break;
        }
        start_ = 0;
        end_ = static_cast<std::size_t>(n);
      }
      got_any = true;
      const char* begin = buffer_.data() + start_;
      const void* lf = std::memchr(begin, '\n', end_ - start_);
      if (lf != nullptr) {
        auto len = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
        line.append(begin, len);
        start_ += len + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return checked(std::move(line));
      }
      line.append(begin, end_ - start_);
      start_ = end_;
    }
    if (!got_any) return std::optional<std::string>();
    return checked(std::move(line));
  }

  // Waits up to `timeout` for input; false when none came (no buffered line, nothing to read, no end of
  // input and no error).
  bool wait_for_input(std::chrono::milliseconds timeout) const {
    if (start_ != end_ || eof_) return true;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
      if (n < 0 && errno == EINTR) continue;
      return n != 0;
    }
  }

 private:
  static std::expected<std::optional<std::string>, std::string> checked(std::string line) {
    if (!base::unicode::is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(line));
  }

  int fd_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// ---- Shared state ---------------------------------------------------------------------------------

// Request id -> cancellation token. Each lock is held for one insert, lookup or removal.
class TokenMap {
 public:
  void insert(const std::string& id, CancellationToken token) {
    std::lock_guard lock(mutex_);
    map_.insert_or_assign(id, std::move(token));
  }
  void remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    map_.erase(id);
  }
  // Cancels the token under `id`; false when there is none.
  bool cancel(const std::string& id) {
    std::optional<CancellationToken> token;
    {
      std::lock_guard lock(mutex_);
      auto it = map_.find(id);
      if (it == map_.end()) return false;
      token = it->second;
    }
    token->cancel();
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, CancellationToken> map_;
};

std::string debug_id(const std::optional<std::string>& id) {
  if (!id) return "None";
  return "Some(" + nlohmann::json(*id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
}

// The target of request.cancel / agent.cancel: params.target_id when it is a string, else "".
std::string target_id(const Request& request) {
  if (!request.params || !request.params->is_object()) return {};
  auto it = request.params->find("target_id");
  if (it == request.params->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Starts the backup garbage collector, which runs for the life of the process.
void start_backup_gc() { quorvane::tools::backup::spawn_gc_task(); }

}  // namespace

bool is_streaming_method(std::string_view method) { return method.starts_with("agent."); }

bool is_cancellable_method(std::string_view method) {
  static constexpr std::array<std::string_view, 13> kCancellable = {
      "ocr.check",
      "ocr.install",
      "ocr.recognize",
      "tool.execute",
      "images.save",
      "images.delete-conversation",
      "session.append",
      "session.append-all",
      "session.delete",
      "session.delete-intent",
      "session.edit-message",
      "session.delete-message",
      "session.save-compaction",
  };
  for (auto name : kCancellable) {
    if (method == name) return true;
  }
  return false;
}

void emit_startup_error_and_exit(int exit_code, std::string_view kind, std::string_view message,
                                 const nlohmann::json& details) {
  nlohmann::json object = {
      {"kind", std::string(kind)},
      {"message", std::string(message)},
      {"details", details},
  };
  std::string line = "QUORVANE_STARTUP_ERROR ";
  line += object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  (void)base::fs::write_all(STDERR_FILENO, line);
  ::_exit(exit_code);
}

base::Fd acquire_stdio_lock(const StdioOptions& options) {
  std::filesystem::path path;
  const char* from_env = std::getenv(std::string(options.lock_env_var).c_str());
  if (from_env != nullptr && base::unicode::is_valid_utf8(from_env)) {
    path = from_env;
  } else {
    // Home: HOME when set and non-empty, else the account database, else "/tmp".
    path = base::fs::home_dir().value_or("/tmp") / ".quorvane" / options.lock_file_name;
  }
  const std::string path_text = path.string();
  const nlohmann::json details = {{"lock_path", path_text}};

  if (path.has_parent_path()) {
    // The lock usually lives in the data directory, which it is the first to create: private
    // (0700) whatever the umask and however open the home directory is. The open reports any
    // failure.
    (void)base::fs::create_dir_all_with_mode(path.parent_path(), base::fs::kPrivateDirMode);
  }
  base::Fd fd(::open(path_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) {
    int err = errno;
    emit_startup_error_and_exit(42, "lock_file_create_failed",
                                fmt::format("cannot create lock file {}: {}", path_text,
                                            base::fs::io_error_text(std::error_code(err, std::generic_category()))),
                                details);
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    emit_startup_error_and_exit(41, "lock_conflict", "another quorvane stdio instance is already running", details);
  }
  return fd;
}

void run_stdio_with_options(const StdioOptions& options) {
  // A front end that has gone away must not kill the process through a write on stdout.
  std::signal(SIGPIPE, SIG_IGN);

  base::init_logging_from_env();
  spdlog::info("stdio starting runtime={} version={}", options.app_name, handler::kVersion);

  // Held to the end: closing the lock file releases the single-instance lock.
  base::Fd lock_fd;
  if (options.acquire_lock) lock_fd = acquire_stdio_lock(options);
  if (options.run_backup_gc) start_backup_gc();
  // Session stores built by requests run their background deletion work on the pool.
  quorvane::session::runtime::set_spawner(
      [](quorvane::session::runtime::Task task) { base::ThreadPool::global().submit(std::move(task)); });

  StdioSession session;
  session.profile = options.cloud_profile ? handler::RuntimeProfile::Cloud : handler::RuntimeProfile::Local;
  run_stdio_session(std::move(session));
  quorvane::session::runtime::stop_background();
}

void run_stdio_session(StdioSession session) {
  // Shared with the tasks, which may outlive this function when they are aborted.
  auto plain = std::make_shared<const PlainHandler>(session.plain ? std::move(session.plain)
                                                                  : PlainHandler(handler::handle_with_profile));
  auto streaming = std::make_shared<const StreamingHandler>(
      session.streaming ? std::move(session.streaming) : StreamingHandler(handler::agent::handle_with_profile));
  const handler::RuntimeProfile profile = session.profile;

  LineReader reader(session.in_fd);
  auto [output, receiver] = base::make_channel<std::string>();
  auto agents = std::make_shared<TokenMap>();
  auto requests = std::make_shared<TokenMap>();
  base::LineWriter writer(std::move(receiver), session.out_fd);
  std::shared_ptr<handler::SecurityContext> security = handler::SecurityContext::create(output);
  handler::ToolRpcBroker broker(output);
  base::TaskSet tasks;

  auto queue = [&](const Response& response) { output.send(response.to_line()); };

  // Work that no first answer needs runs off the request path: compiling the permission rules and
  // loading the HTTP library. It starts once input has been quiet for a moment after the first request,
  // so a burst of requests or a session of one request and EOF never pays for it; shut-down stops it
  // between steps. A permission decision or an HTTP request that comes first does that work itself
  // (each is done exactly once).
  std::jthread warm_up;
  bool any_request = false;

  for (;;) {
    if (any_request && !warm_up.joinable() && !reader.wait_for_input(kWarmUpDelay)) {
      warm_up = std::jthread([policy = security->policy](std::stop_token stop) {
        policy->warm(stop);
        if (!stop.stop_requested()) base::http::warm_up();
      });
    }
    auto next = reader.next_line();
    if (!next) {
      spdlog::error("stdin read error: {} — shutting down", next.error());
      break;
    }
    if (!*next) {
      spdlog::info("stdin EOF — shutting down");
      break;
    }
    std::string_view line = base::unicode::trim(**next);
    if (line.empty()) continue;

    auto parsed = parse_request(line);
    if (!parsed) {
      queue(Response::err(std::nullopt, kErrorParams, "invalid JSON: " + parsed.error()));
      continue;
    }
    Request request = std::move(*parsed);
    spdlog::debug("request received method={} id={}", request.method, debug_id(request.id));
    any_request = true;

    tasks.reap();

    const std::string& method = request.method;
    if (method == "tool.update" || method == "tool.respond") {
      queue(handler::handle_tool_update(broker, request));
      continue;
    }
    if (method == "request.cancel") {
      std::string target = target_id(request);
      if (requests->cancel(target) || agents->cancel(target)) {
        queue(Response::ok(request.id, "cancelled"));
      } else {
        queue(Response::err(request.id, kErrorParams, "no active request with id: " + target));
      }
      continue;
    }
    if (method == "agent.cancel") {
      std::string target = target_id(request);
      if (agents->cancel(target)) {
        queue(Response::ok(request.id, "cancelled"));
      } else {
        queue(Response::err(request.id, kErrorParams, "no active agent with id: " + target));
      }
      continue;
    }

    if (is_streaming_method(method)) {
      std::string id_text = request.id.value_or("");
      CancellationToken token;
      if (!id_text.empty()) agents->insert(id_text, token);
      tasks.spawn(token, [request = std::move(request), output, token, broker, id_text, agents, profile,
                          streaming](const CancellationToken&) mutable {
        struct RemoveEntry {
          TokenMap& map;
          const std::string& id;
          ~RemoveEntry() {
            if (!id.empty()) map.remove(id);
          }
        } remove{*agents, id_text};
        if (!handler::allows_method(profile, request.method)) {
          output.send(
              Response::err(request.id, kErrorMethod, "method is not allowed in cloud profile: " + request.method)
                  .to_line());
          return;
        }
        (*streaming)(std::move(request), output, token, broker, profile);
      });
      continue;
    }

    if (method == "ping") {  // answered from memory: no task of its own
      queue((*plain)(std::move(request), security, std::nullopt, profile));
      continue;
    }

    std::optional<CancellationToken> token;
    if (is_cancellable_method(method)) {
      token.emplace();
      if (request.id) requests->insert(*request.id, *token);
    }
    std::optional<std::string> id = request.id;
    tasks.spawn(token.value_or(CancellationToken()), [request = std::move(request), security, token, profile, output,
                                                      requests, id, plain](const CancellationToken&) mutable {
      Response response = [&] {
        struct RemoveEntry {
          TokenMap& map;
          const std::optional<std::string>& id;
          ~RemoveEntry() {
            if (id) map.remove(*id);
          }
        } remove{*requests, id};
        return (*plain)(std::move(request), std::move(security), std::move(token), profile);
      }();
      output.send(std::move(response).to_line());
    });
  }

  // Shut-down: let running requests finish for a while, then abort the rest. Requests that have
  // already finished are not waited for.
  if (warm_up.joinable()) {
    warm_up.request_stop();
    warm_up.join();
  }
  tasks.reap();
  if (std::size_t running = tasks.size(); running > 0) {
    spdlog::info("waiting for {} in-flight tasks to complete", running);
    tasks.join_for(session.drain_timeout);
  }
  tasks.abort_all();
  // No child outlives the session: every group still running (hooks, searches, commands) is
  // killed and reaped by its runner. One that an aborted task starts later is the watchdog's.
  if (!base::process::terminate_all_children(kChildReapWait)) {
    spdlog::warn("{} child process groups not reaped at shut-down", base::process::running_children());
  }
  // Whatever the aborted tasks queued stays queued; anything they send from now on is dropped.
  writer.close();
  output.reset();
  broker.reset();
  security.reset();
  writer.join();
}

}  // namespace quorvane::cli_core::runtime

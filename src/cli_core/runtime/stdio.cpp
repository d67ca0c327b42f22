#include "cli_core/runtime/stdio.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "base/log.hpp"
#include "base/tasks.hpp"

namespace quorvane::cli_core::runtime {

namespace {

using base::CancellationToken;
using base::LineSender;

// ---- Text helpers -------------------------------------------------------------------------------

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid there.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Removes Unicode White_Space from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  // Forward over leading white space.
  while (begin < end) {
    std::size_t n = utf8_sequence_length(s, begin);
    if (n == 0 || !is_white_space(decode_at(s, begin, n))) break;
    begin += n;
  }
  // Backward over trailing white space: find the start of the last character each time.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t n = utf8_sequence_length(s, start);
    if (n == 0 || start + n != end || !is_white_space(decode_at(s, start, n))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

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
          return std::unexpected(std::string(std::strerror(errno)));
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

 private:
  static std::expected<std::optional<std::string>, std::string> checked(std::string line) {
    if (!is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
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

// Streaming requests whose handler is not part of this build are answered like unknown methods.
void answer_unknown_streaming(Request request, LineSender output, CancellationToken, handler::ToolRpcBroker,
                              handler::RuntimeProfile) {
  output.send(Response::err(request.id, kErrorMethod, "unknown method: " + request.method).to_line());
}

// Home directory: HOME when set and non-empty, else the account database, else "/tmp".
std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return "/tmp";
}

// Starts the checkpoint garbage collector, which runs for the life of the process.
void start_backup_gc() {
  // The collector comes with the checkpoint store; nothing to start until then.
}

}  // namespace

bool is_streaming_method(std::string_view method) { return method.starts_with("agent."); }

bool is_cancellable_method(std::string_view method) {
  static constexpr std::array<std::string_view, 13> kCancellable = {
      "ocr.check",          "ocr.install",        "ocr.recognize",        "tool.execute",
      "images.save",        "images.delete-conversation", "session.append", "session.append-all",
      "session.delete",     "session.delete-intent", "session.edit-message", "session.delete-message",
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
  (void)base::write_all(STDERR_FILENO, line);
  ::_exit(exit_code);
}

int acquire_stdio_lock(const StdioOptions& options) {
  std::filesystem::path path;
  const char* from_env = std::getenv(std::string(options.lock_env_var).c_str());
  if (from_env != nullptr && is_valid_utf8(from_env)) {
    path = from_env;
  } else {
    path = home_dir() / ".quorvane" / options.lock_file_name;
  }
  const std::string path_text = path.string();
  const nlohmann::json details = {{"lock_path", path_text}};

  if (path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);  // the open reports any failure
  }
  int fd = ::open(path_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    int err = errno;
    emit_startup_error_and_exit(42, "lock_file_create_failed",
                                fmt::format("cannot create lock file {}: {}", path_text, std::strerror(err)),
                                details);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    emit_startup_error_and_exit(41, "lock_conflict", "another quorvane stdio instance is already running",
                                details);
  }
  return fd;
}

void run_stdio_with_options(const StdioOptions& options) {
  // A front end that has gone away must not kill the process through a write on stdout.
  std::signal(SIGPIPE, SIG_IGN);

  base::init_logging_from_env();
  spdlog::info("stdio starting runtime={} version={}", options.app_name, handler::kVersion);

  int lock_fd = -1;
  if (options.acquire_lock) lock_fd = acquire_stdio_lock(options);
  if (options.run_backup_gc) start_backup_gc();

  StdioSession session;
  session.profile = options.cloud_profile ? handler::RuntimeProfile::Cloud : handler::RuntimeProfile::Local;
  run_stdio_session(std::move(session));

  // Closing the lock file releases the single-instance lock.
  if (lock_fd >= 0) ::close(lock_fd);
}

void run_stdio_session(StdioSession session) {
  // Shared with the tasks, which may outlive this function when they are aborted.
  auto plain = std::make_shared<const PlainHandler>(session.plain ? std::move(session.plain)
                                                                  : PlainHandler(handler::handle_with_profile));
  auto streaming = std::make_shared<const StreamingHandler>(
      session.streaming ? std::move(session.streaming) : StreamingHandler(answer_unknown_streaming));
  const handler::RuntimeProfile profile = session.profile;

  LineReader reader(session.in_fd);
  auto [output, receiver] = base::make_channel<std::string>();
  auto agents = std::make_shared<TokenMap>();
  auto requests = std::make_shared<TokenMap>();
  base::LineWriter writer(std::move(receiver), session.out_fd);
  // The policy engine, permission broker and checkpoint sessions join the session with the
  // permission handlers; until then plain requests run without a security context.
  std::shared_ptr<handler::SecurityContext> security;
  handler::ToolRpcBroker broker(output);
  base::TaskSet tasks;

  auto queue = [&](const Response& response) { output.send(response.to_line()); };

  for (;;) {
    auto next = reader.next_line();
    if (!next) {
      spdlog::error("stdin read error: {} — shutting down", next.error());
      break;
    }
    if (!*next) {
      spdlog::info("stdin EOF — shutting down");
      break;
    }
    std::string_view line = trim_white_space(**next);
    if (line.empty()) continue;

    auto parsed = parse_request(line);
    if (!parsed) {
      queue(Response::err(std::nullopt, kErrorParams, "invalid JSON: " + parsed.error()));
      continue;
    }
    Request request = std::move(*parsed);
    spdlog::debug("request received method={} id={}", request.method, debug_id(request.id));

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
          output.send(Response::err(request.id, kErrorMethod,
                                    "method is not allowed in cloud profile: " + request.method)
                          .to_line());
          return;
        }
        (*streaming)(std::move(request), output, token, broker, profile);
      });
      continue;
    }

    std::optional<CancellationToken> token;
    if (is_cancellable_method(method)) {
      token.emplace();
      if (request.id) requests->insert(*request.id, *token);
    }
    std::optional<std::string> id = request.id;
    tasks.spawn(token.value_or(CancellationToken()),
                [request = std::move(request), security, token, profile, output, requests, id,
                 plain](const CancellationToken&) mutable {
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
                  output.send(response.to_line());
                });
  }

  // Shut-down: let running requests finish for a while, then abort the rest. Requests that have
  // already finished are not waited for.
  tasks.reap();
  if (std::size_t running = tasks.size(); running > 0) {
    spdlog::info("waiting for {} in-flight tasks to complete", running);
    tasks.join_for(session.drain_timeout);
  }
  tasks.abort_all();
  // Whatever the aborted tasks queued stays queued; anything they send from now on is dropped.
  writer.close();
  output.reset();
  broker.reset();
  security.reset();
  writer.join();
}

}  // namespace quorvane::cli_core::runtime

/*
 * Serves real HTTP requests over loopback so that client code can be tested against exact response
 * bytes. An accept thread starts one worker thread per connection; the worker reads a single
 * request, records it, runs the handler and closes the socket. The destructor stops accepting and
 * then waits for the workers, so a handler that never returns blocks destruction.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: accepts connections on a thread and hands each
// parsed request to a handler that writes raw bytes to the socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::testutil {

struct ReceivedRequest {
  std::string head;  // request line and headers
  std::string body;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(int fd, const ReceivedRequest&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; `getsockname` below reads back the choice.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and `port_` is set; members declared after
    // `thread_` are already constructed by the time this body runs.
    thread_ = std::thread([this] { run(); });
  }

  ~LoopbackServer() {
    // Set before the shutdown, which wakes the blocked accept, so the loop ends either way.
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The accept thread must finish first because it appends to `workers_`, which the next line
    // walks without a lock.
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<ReceivedRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  static void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
      // `send` may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error return instead of a SIGPIPE that would end the process.
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Blocks until the peer closes the connection (read returns 0 or fails) or `max_ms` passes.
  // Returns true when the peer closed.
  static bool wait_peer_closed(int fd, int max_ms) {
    pollfd p{fd, POLLIN, 0};
    char buf[256];
    while (::poll(&p, 1, max_ms) > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  void run() {
    while (!stop_) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      workers_.emplace_back([this, fd] {
        ReceivedRequest req;
        if (read_request(fd, req)) {
          {
            // Recorded before the handler runs, so a client that has its response can already find
            // the request in `requests()`. The lock is released before the handler is called.
            std::lock_guard lock(mu_);
            requests_.push_back(req);
          }
          handler_(fd, req);
        }
        ::close(fd);
      });
    }
  }

  static bool read_request(int fd, ReceivedRequest& req) {
    std::string data;
    char buf[4096];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    req.head = data.substr(0, head_end);
    size_t content_length = 0;
    std::string lower = req.head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading CR LF ties the match to the start of a header line. The pattern is 17 characters
    // long, so `p + 17` is just past the colon; `stoul` skips the space and stops at the CR,
    // reading " 5" as 5.
    if (auto p = lower.find("\r\ncontent-length:"); p != std::string::npos) {
      content_length = std::stoul(lower.substr(p + 17));
    }
    // The receive that completed the head may also have brought body bytes; they are kept, and the
    // loop fetches only the rest.
    req.body = data.substr(head_end + 4);
    while (req.body.size() < content_length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      req.body.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace quorvane::testutil

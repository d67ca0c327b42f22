#pragma once
// Starts tests/e2e/fake_model_server.py as a child process on a free loopback port and talks to its
// control API. The server ends when this object closes its stdin (--exit-on-stdin-eof), and is
// also sent SIGTERM and reaped.

#include <string>

#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "base/json_strict.hpp"
#include "base/script_server_testutil.hpp"

namespace quorvane::testutil {

class FakeModelServer {
 public:
  FakeModelServer() : server_("fake_model_server.py") {
    const std::string& line = server_.first_line();
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  bool ok() const { return port_ > 0; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Appends one answer (or an array of answers) to the queue.
  void push(const nlohmann::json& answer) {
    base::http::Request r;
    r.method = "POST";
    r.url = base_url() + "/__script";
    r.body = answer.dump();
    (void)base::http::fetch(r, {});
  }
  void reset() {
    base::http::Request r;
    r.method = "POST";
    r.url = base_url() + "/__reset";
    (void)base::http::fetch(r, {});
  }
  // The request record; waits (bounded) until at least `n` requests arrived.
  nlohmann::json requests(int n = 0) {
    base::http::Request r;
    r.url = base_url() + "/__requests?wait=" + std::to_string(n) + "&timeout=20";
    auto res = base::http::fetch(r, {});
    if (!res) return nlohmann::json::array();
    auto v = base::json::parse(res->body);
    return v ? *v : nlohmann::json::array();
  }
  // Waits (bounded) until request `index` is finished, then returns the record.
  nlohmann::json wait_finished(std::size_t index) {
    for (int i = 0; i < 400; ++i) {
      auto all = requests(static_cast<int>(index) + 1);
      if (all.size() > index && all[index].value("finished", false)) return all[index];
      ::usleep(50'000);
    }
    return requests()[index];
  }

 private:
  ScriptServer server_;
  int port_ = 0;
};

// The first value of a recorded request's header (names compared without regard to case).
inline std::optional<std::string> recorded_header(const nlohmann::json& rec, std::string_view name) {
  for (const auto& h : rec["headers"]) {
    std::string n = h[0].get<std::string>();
    for (auto& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (n == name) return h[1].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace quorvane::testutil

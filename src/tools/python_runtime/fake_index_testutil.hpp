#pragma once
// Starts tests/e2e/fake_package_index.py as a child process on a free loopback port (optionally
// over HTTPS with a fresh test CA) and talks to its control API. The server ends when this object
// closes its stdin; it is also sent SIGTERM and reaped (SIGKILL after 5 s).

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "base/json_strict.hpp"
#include "base/script_server_testutil.hpp"

namespace quorvane::testutil {

class FakePackageIndex {
 public:
  // `tls_dir`: where the test CA and the server certificate are written; empty for plain HTTP.
  explicit FakePackageIndex(const std::filesystem::path& tls_dir = {})
      : server_("fake_package_index.py",
                tls_dir.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--tls", tls_dir.string()}) {
    std::istringstream fields(server_.first_line());
    fields >> port_ >> ca_file_;
    scheme_ = tls_dir.empty() ? "http" : "https";
  }
  FakePackageIndex(const FakePackageIndex&) = delete;
  FakePackageIndex& operator=(const FakePackageIndex&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // The test CA's PEM file (HTTPS only).
  const std::string& ca_file() const { return ca_file_; }
  std::string url(const std::string& path = "") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Replaces the rules (see the script's docstring). With HTTPS, control calls need SSL_CERT_FILE set to ca_file().
  void set_rules(const nlohmann::json& rules) { control("POST", "/__rules", rules.dump()); }
  void reset() { control("POST", "/__reset", ""); }
  // Every request recorded so far: [{method, path, headers: [[name, value]...], time}].
  nlohmann::json requests() {
    auto body = control("GET", "/__requests", "");
    auto v = base::json::parse(body);
    return v ? *v : nlohmann::json::array();
  }

 private:
  std::string control(const std::string& method, const std::string& path, std::string body) {
    base::http::Request r;
    r.method = method;
    r.url = url(path);
    r.body = std::move(body);
    auto res = base::http::fetch(r, {});
    return res ? res->body : std::string();
  }

  ScriptServer server_;
  int port_ = 0;
  std::string ca_file_;
  std::string scheme_ = "http";
};

}  // namespace quorvane::testutil

#pragma once
// Helpers for the managed-runtime tests: environment variables restored at scope end, executable
// scripts, and the stub uv of tests/fixtures with its call log.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/tool_testutil.hpp"

namespace quorvane::tools::runtime_testing {

// Sets (or with nullopt unsets) an environment variable and restores it on destruction.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The whole file as bytes ("" when it cannot be read).
inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::filesystem::path write_script(const std::filesystem::path& p, const std::string& body) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << body;
  ::chmod(p.c_str(), 0755);
  return p;
}

inline std::filesystem::path stub_uv_source() {
  return std::filesystem::path(QV_SOURCE_DIR) / "tests" / "fixtures" / "stub_uv";
}

// A directory holding `uv` (the stub) and its call log.
struct StubUv {
  explicit StubUv(const std::filesystem::path& dir) : bin(dir), log(dir / "uv-calls.jsonl") {
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(stub_uv_source(), dir / "uv");
  }
  std::string path() const { return (bin / "uv").string(); }
  // Every logged call except version probes, oldest first.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      auto call = nlohmann::json::parse(line);
      if (call["argv"] != nlohmann::json::array({"--version"})) out.push_back(std::move(call));
    }
    return out;
  }
  std::vector<std::vector<std::string>> argvs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : calls()) out.push_back(c["argv"].get<std::vector<std::string>>());
    return out;
  }
  std::filesystem::path bin;
  std::filesystem::path log;
};

}  // namespace quorvane::tools::runtime_testing

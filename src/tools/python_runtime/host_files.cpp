#include "tools/python_runtime/host_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/hash.hpp"
#include "tools/python_runtime/fs_util.hpp"
#include "tools/python_runtime/host.hpp"
#include "tools/util/path.hpp"

namespace quorvane::tools::python_runtime {

namespace stdfs = std::filesystem;
namespace bfs = ::quorvane::base::fs;
using detail::text_of;
using stdfs::path;

namespace {

constexpr std::string_view kRecordDirName = "runtime-created";

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::string no_follow_error_text(const path& p, const std::error_code& ec) {
  if (ec.value() == ELOOP) return text_of(p) + " is a symbolic link";
  return bfs::io_error_text(ec);
}

std::expected<OpenDir, std::error_code> open_dir(const path& dir) {
  base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  return OpenDir{dir, std::move(fd)};
}

std::expected<OpenDir, std::error_code> open_subdir(const OpenDir& parent, const std::string& name,
                                                    std::optional<mode_t> create_mode) {
  auto fd = bfs::open_dir_at(parent.fd.get(), name, create_mode);
  if (!fd) return std::unexpected(fd.error());
  return OpenDir{parent.path / name, std::move(*fd)};
}

std::expected<std::string, std::error_code> read_file_in(const OpenDir& dir, const std::string& name) {
  return bfs::read_regular_file_at(dir.fd.get(), name);
}

std::expected<bool, std::string> write_if_changed_in(const OpenDir& dir, const std::string& name, std::string_view text,
                                                     mode_t new_file_mode) {
  if (auto current = read_file_in(dir, name); current && *current == text) return false;
  if (auto w = bfs::write_atomic_at(dir.fd.get(), name, text, new_file_mode); !w) {
    return std::unexpected("failed to write " + text_of(dir.path / name) + ": " + bfs::io_error_text(w.error()));
  }
  return true;
}

std::optional<std::string> read_host_state_file(const path& host, const std::string& name) {
  auto h = open_dir(host);
  if (!h) return std::nullopt;
  auto state = open_subdir(*h, std::string(kStateDirName));
  if (!state) return std::nullopt;
  auto text = read_file_in(*state, name);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::expected<void, std::string> write_host_state_file(const path& host, const std::string& name,
                                                       std::string_view text) {
  if (auto made = bfs::create_dir_all_with_mode(host); !made) {
    return std::unexpected("failed to create parent dir: " + bfs::io_error_text(made.error()));
  }
  auto h = open_dir(host);
  if (!h) return std::unexpected("failed to create parent dir: " + bfs::io_error_text(h.error()));
  auto state = open_subdir(*h, std::string(kStateDirName), bfs::kPrivateDirMode);
  if (!state) {
    return std::unexpected("failed to create parent dir: " +
                           no_follow_error_text(h->path / std::string(kStateDirName), state.error()));
  }
  auto w = write_if_changed_in(*state, name, text, bfs::kPrivateFileMode);
  if (!w) return std::unexpected(std::move(w.error()));
  return {};
}

// ---- The record of created names -------------------------------------------------------------------

std::optional<path> CreatedRecord::file_for(const path& real_host) {
  std::optional<path> store = util::quorvane_user_dir(std::string(kRecordDirName));
  if (!store) {
    auto fallback = checked_temp_fallback_root(true);
    if (!fallback) return std::nullopt;
    store = *fallback / std::string(kRecordDirName);
  }
  return *store / (base::sha256_hex(real_host.native()) + ".json");
}

CreatedRecord CreatedRecord::load(const OpenDir& host) {
  CreatedRecord r;
  const path real = detail::canonical_or_same(host.path);
  r.host_ = text_of(real);
  struct stat st {};
  if (::fstat(host.fd.get(), &st) == 0) {
    r.device_ = static_cast<std::uint64_t>(st.st_dev);
    r.inode_ = static_cast<std::uint64_t>(st.st_ino);
  }
  r.file_ = file_for(real);
  if (!r.file_) return r;
  auto doc = read_json_document(*r.file_);
  if (!doc || !doc->is_object()) return r;
  const auto& d = *doc;
  auto same = [&](const char* key, const auto& value) {
    auto it = d.find(key);
    return it != d.end() && *it == value;
  };
  if (!same("host", r.host_) || !same("device", r.device_) || !same("inode", r.inode_)) return r;
  if (auto it = d.find("created"); it != d.end() && it->is_array()) {
    for (const auto& v : *it) {
      if (v.is_string()) r.names_.push_back(v.get<std::string>());
    }
  }
  return r;
}

bool CreatedRecord::has(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

std::expected<void, std::string> CreatedRecord::add(std::string_view name) {
  if (has(name)) return {};
  names_.emplace_back(name);
  if (!file_) return {};
  if (auto made = bfs::create_dir_all_with_mode(file_->parent_path()); !made) {
    return std::unexpected("failed to create parent dir: " + bfs::io_error_text(made.error()));
  }
  nlohmann::ordered_json doc;
  doc["host"] = host_;
  doc["device"] = device_;
  doc["inode"] = inode_;
  doc["created"] = names_;
  std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\n');
  if (auto w = bfs::write_atomic(*file_, text, bfs::kPrivateFileMode); !w) {
    return std::unexpected("failed to write " + text_of(*file_) + ": " + bfs::io_error_text(w.error()));
  }
  return {};
}

}  // namespace quorvane::tools::python_runtime

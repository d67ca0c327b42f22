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

namespace {

std::optional<std::uint64_t> unsigned_member(const nlohmann::ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::int64_t> integer_member(const nlohmann::ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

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
  // Only entries that carry their proof count; a list of bare names ("created") proves nothing.
  auto files = d.find("files");
  if (files == d.end() || !files->is_object()) return r;
  for (const auto& [name, value] : files->items()) {
    if (!value.is_object()) continue;
    Entry e{name, {}, std::nullopt};
    if (auto hashes = value.find("sha256"); hashes != value.end() && hashes->is_array()) {
      for (const auto& h : *hashes) {
        if (h.is_string()) e.sha256.push_back(h.get<std::string>());
      }
    }
    auto device = unsigned_member(value, "device");
    auto inode = unsigned_member(value, "inode");
    auto birth = integer_member(value, "birth_ns");
    auto change = integer_member(value, "change_ns");
    if (device && inode && (birth || change)) {
      bfs::FileIdentity id;
      id.device = *device;
      id.inode = *inode;
      id.type = S_IFDIR;
      id.birth_ns = birth;
      id.change_ns = change.value_or(0);
      e.dir = id;
    }
    if (!e.sha256.empty() || e.dir) r.entries_.push_back(std::move(e));
  }
  return r;
}

const CreatedRecord::Entry* CreatedRecord::find(const std::string& name) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  return it == entries_.end() ? nullptr : &*it;
}

CreatedRecord::Entry& CreatedRecord::entry(const std::string& name) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  if (it != entries_.end()) return *it;
  return entries_.emplace_back(Entry{name, {}, std::nullopt});
}

bool CreatedRecord::proves(const OpenDir& host, const std::string& name) const {
  const Entry* e = find(name);
  if (!e) return false;
  auto id = bfs::identity_at(host.fd.get(), name);
  if (!id) return false;
  if (id->type == S_IFREG && !e->sha256.empty()) {
    auto text = read_file_in(host, name);
    if (!text) return false;
    const std::string hash = base::sha256_hex(*text);
    return std::find(e->sha256.begin(), e->sha256.end(), hash) != e->sha256.end();
  }
  if (id->type == S_IFDIR && e->dir) {
    if (id->device != e->dir->device || id->inode != e->dir->inode) return false;
    if (e->dir->birth_ns) return id->birth_ns == e->dir->birth_ns;
    return id->change_ns == e->dir->change_ns;
  }
  return false;
}

std::expected<void, std::string> CreatedRecord::expect_content(const std::string& name, std::string_view text) {
  Entry& e = entry(name);
  const std::string hash = base::sha256_hex(text);
  e.dir.reset();
  if (std::find(e.sha256.begin(), e.sha256.end(), hash) != e.sha256.end()) return {};
  e.sha256.push_back(hash);
  return save();
}

std::expected<void, std::string> CreatedRecord::settle_content(const std::string& name, std::string_view text) {
  Entry& e = entry(name);
  std::vector<std::string> only{base::sha256_hex(text)};
  if (e.sha256 == only && !e.dir) return {};
  e.sha256 = std::move(only);
  e.dir.reset();
  return save();
}

std::expected<void, std::string> CreatedRecord::settle(const OpenDir& host, const std::string& name) {
  auto id = bfs::identity_at(host.fd.get(), name);
  std::optional<std::string> text;
  if (id && id->type == S_IFREG) {
    if (auto t = read_file_in(host, name)) text = std::move(*t);
  }
  if (text) return settle_content(name, *text);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; }),
                 entries_.end());
  if (id && id->type == S_IFDIR) entries_.push_back(Entry{name, {}, *id});
  return save();
}

std::expected<void, std::string> CreatedRecord::save() const {
  if (!file_) return {};
  if (auto made = bfs::create_dir_all_with_mode(file_->parent_path()); !made) {
    return std::unexpected("failed to create parent dir: " + bfs::io_error_text(made.error()));
  }
  nlohmann::ordered_json doc;
  doc["host"] = host_;
  doc["device"] = device_;
  doc["inode"] = inode_;
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const Entry& e : entries_) {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    if (e.dir) {
      v["device"] = e.dir->device;
      v["inode"] = e.dir->inode;
      if (e.dir->birth_ns) {
        v["birth_ns"] = *e.dir->birth_ns;
      } else {
        v["change_ns"] = e.dir->change_ns;
      }
    } else {
      v["sha256"] = e.sha256;
    }
    files[e.name] = std::move(v);
  }
  doc["files"] = std::move(files);
  std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\n');
  if (auto w = bfs::write_atomic(*file_, text, bfs::kPrivateFileMode); !w) {
    return std::unexpected("failed to write " + text_of(*file_) + ": " + bfs::io_error_text(w.error()));
  }
  return {};
}

}  // namespace quorvane::tools::python_runtime

#include "tools/python_runtime/host_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/hash.hpp"
#include "base/json_strict.hpp"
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

namespace {

constexpr std::string_view kClaimsFileName = "runtime-created.json";

// The file holding the record of `real_host` under ~/.quorvane; none without a home directory.
std::optional<path> home_store(const path& real_host) {
  auto home = util::quorvane_user_dir(std::string(kRecordDirName));
  if (!home) return std::nullopt;
  return *home / (base::sha256_hex(real_host.native()) + ".json");
}

// The same under the private temporary fallback (used when there is no home directory, or when the
// home's state cannot be written), which is made only when asked to (`create`).
std::optional<path> fallback_store(const path& real_host, bool create) {
  auto root = checked_temp_fallback_root(create);
  if (!root) return std::nullopt;
  return *root / std::string(kRecordDirName) / (base::sha256_hex(real_host.native()) + ".json");
}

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

std::optional<std::string> string_member(const nlohmann::ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The claims file of the host's state directory: its host id and names; none when it is missing, a
// link, or holds no host id.
std::optional<std::pair<std::string, std::vector<std::string>>> read_claims(const OpenDir& host) {
  auto state = open_subdir(host, std::string(kStateDirName));
  if (!state) return std::nullopt;
  auto text = read_file_in(*state, std::string(kClaimsFileName));
  if (!text) return std::nullopt;
  auto doc = base::json::parse_doc(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto id = string_member(*doc, "host_id");
  if (!id || id->empty()) return std::nullopt;
  std::vector<std::string> names;
  if (auto created = doc->find("created"); created != doc->end() && created->is_array()) {
    for (const auto& n : *created) {
      if (n.is_string()) names.push_back(n.get<std::string>());
    }
  }
  return std::make_pair(std::move(*id), std::move(names));
}

}  // namespace

std::optional<path> CreatedRecord::file_for(const path& real_host) {
  if (auto home = home_store(real_host)) return home;
  return fallback_store(real_host, true);
}

CreatedRecord CreatedRecord::load(const OpenDir& host, bool scratch) {
  CreatedRecord r;
  r.scratch_ = scratch;
  const path real = detail::canonical_or_same(host.path);
  r.host_ = text_of(real);
  struct stat st {};
  if (::fstat(host.fd.get(), &st) == 0) {
    r.device_ = static_cast<std::uint64_t>(st.st_dev);
    r.inode_ = static_cast<std::uint64_t>(st.st_ino);
  }
  const auto claims = read_claims(host);
  for (const auto& store : {home_store(real), fallback_store(real, false)}) {
    if (!store) continue;
    auto doc = read_json_document(*store);
    if (!doc || !doc->is_object()) continue;
    const auto& d = *doc;
    auto same = [&](const char* key, const auto& value) {
      auto it = d.find(key);
      return it != d.end() && *it == value;
    };
    if (!same("host", r.host_)) continue;
    // The host id vouches for the claims of the folder at this path whatever its device and inode
    // numbers now are (a volume mounted again gets another device number).
    if (claims && !r.host_id_ && same("host_id", claims->first)) {
      r.host_id_ = claims->first;
      r.claimed_ = claims->second;
    }
    if (!same("device", r.device_) || !same("inode", r.inode_)) continue;
    // Only entries that carry their proof count; a list of bare names ("created") proves nothing. The
    // entries of both stores are taken together: each one only holds what preparation made.
    auto files = d.find("files");
    if (files == d.end() || !files->is_object()) continue;
    for (const auto& [name, value] : files->items()) {
      if (!value.is_object()) continue;
      Entry& e = r.entry(name);
      if (auto hashes = value.find("sha256"); hashes != value.end() && hashes->is_array()) {
        for (const auto& h : *hashes) {
          if (h.is_string() && std::find(e.sha256.begin(), e.sha256.end(), h.get<std::string>()) == e.sha256.end()) {
            e.sha256.push_back(h.get<std::string>());
          }
        }
      }
      auto device = unsigned_member(value, "device");
      auto inode = unsigned_member(value, "inode");
      auto birth = integer_member(value, "birth_ns");
      auto change = integer_member(value, "change_ns");
      if (!e.dir && device && inode && (birth || change)) {
        bfs::FileIdentity id;
        id.device = *device;
        id.inode = *inode;
        id.type = S_IFDIR;
        id.birth_ns = birth;
        id.change_ns = change.value_or(0);
        e.dir = id;
      }
    }
  }
  r.entries_.erase(
      std::remove_if(r.entries_.begin(), r.entries_.end(), [](const Entry& e) { return e.sha256.empty() && !e.dir; }),
      r.entries_.end());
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
  if (host_id_ && std::find(claimed_.begin(), claimed_.end(), name) != claimed_.end()) return true;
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

std::expected<void, std::string> CreatedRecord::claim(const OpenDir& host, const std::string& name) {
  if (host_id_ && std::find(claimed_.begin(), claimed_.end(), name) != claimed_.end()) return {};
  if (!host_id_) {
    // No claims this record vouches for: whatever claims file the folder holds (planted, copied from
    // elsewhere, or of an earlier folder of this path) is replaced by one of a new id. The user's record
    // takes the id first, so that a claims file on disk is never ahead of it.
    claimed_.clear();
    host_id_ = base::uuid_v4();
    if (auto saved = save(); !saved) {
      host_id_.reset();
      return std::unexpected(saved.error());
    }
  }
  claimed_.push_back(name);
  return save_claims(host);
}

std::expected<void, std::string> CreatedRecord::unclaim(const OpenDir& host, const std::string& name) {
  auto it = std::find(claimed_.begin(), claimed_.end(), name);
  if (!host_id_ || it == claimed_.end()) return {};
  claimed_.erase(it);
  return save_claims(host);
}

std::expected<void, std::string> CreatedRecord::save_claims(const OpenDir& host) const {
  nlohmann::ordered_json doc;
  doc["host_id"] = *host_id_;
  doc["created"] = claimed_;
  std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\n');
  const path state_path = host.path / std::string(kStateDirName);
  auto state = open_subdir(host, std::string(kStateDirName), 0777);
  if (!state) {
    if (scratch_) return {};
    return std::unexpected("failed to create workspace state dir: " + no_follow_error_text(state_path, state.error()));
  }
  if (auto w = write_if_changed_in(*state, std::string(kClaimsFileName), text, bfs::kPrivateFileMode); !w) {
    if (scratch_) return {};
    return std::unexpected(std::move(w.error()));
  }
  return {};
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

std::expected<void, std::string> CreatedRecord::save() {
  nlohmann::ordered_json doc;
  doc["host"] = host_;
  doc["device"] = device_;
  doc["inode"] = inode_;
  if (host_id_) doc["host_id"] = *host_id_;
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

  // The home's store first; the private temporary fallback takes the record when that one fails.
  std::optional<std::string> first_error;
  for (int i = 0; i < 2; ++i) {
    const auto store = i == 0 ? home_store(path(host_)) : fallback_store(path(host_), true);
    if (!store) continue;
    const path dir = store->parent_path();
    if (auto made = bfs::create_dir_all_with_mode(dir); !made) {
      if (!first_error) {
        first_error = "failed to create parent dir: " + text_of(dir) + ": " + bfs::io_error_text(made.error());
      }
      continue;
    }
    if (auto w = bfs::write_atomic(*store, text, bfs::kPrivateFileMode); !w) {
      if (!first_error) first_error = "failed to write " + text_of(*store) + ": " + bfs::io_error_text(w.error());
      continue;
    }
    return {};
  }
  // Without a per-user state directory nothing can be saved, and the entries stay unproven to later
  // preparations. A session-scratch host is prepared all the same.
  if (!first_error || scratch_) return {};
  return std::unexpected(std::move(*first_error));
}

}  // namespace quorvane::tools::python_runtime

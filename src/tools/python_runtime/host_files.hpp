#pragma once
// The one way the managed runtime reads, writes and deletes its files inside a runtime host directory,
// and the record of which of them preparation created.
//
// A host directory is often a cloned repository, so its content is not trusted. Every name is reached
// from the opened host directory and never through a symbolic link: a file is written as a new file
// renamed over its name (a link planted there is replaced, its target left alone), a directory on the
// way that is a link is refused, and a removal never descends through a link. Whether preparation may
// replace or delete a file is decided by a record kept in the user's own state, and by claims in the
// host's state directory only as far as that record vouches for them (CreatedRecord).

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/fd.hpp"
#include "base/fs.hpp"

namespace quorvane::tools::python_runtime {

// The name of the host's state directory.
inline constexpr std::string_view kStateDirName = ".quorvane";

// An open directory and the path it was opened by (for messages).
struct OpenDir {
  std::filesystem::path path;
  base::Fd fd;
};

// The system error text, or "{path} is a symbolic link" for the refusal to follow a link.
std::string no_follow_error_text(const std::filesystem::path& path, const std::error_code& ec);

// Opens the existing directory `dir` by its path (links on the path followed: it was chosen by the
// caller, not found in the host's content).
std::expected<OpenDir, std::error_code> open_dir(const std::filesystem::path& dir);

// Opens the directory `name` inside `parent` without following a link; with `create_mode`, a missing
// one is created first.
std::expected<OpenDir, std::error_code> open_subdir(const OpenDir& parent, const std::string& name,
                                                    std::optional<mode_t> create_mode = std::nullopt);

// The bytes of the regular file `name` inside `dir`: a link gives ELOOP, another kind of file EINVAL.
std::expected<std::string, std::error_code> read_file_in(const OpenDir& dir, const std::string& name);

// Writes `text` to `name` inside `dir` unless it is a regular file that already holds exactly these
// bytes; returns whether it wrote. The write goes through a temporary file renamed over the name.
// Error: "failed to write {dir/name}: {system error}".
std::expected<bool, std::string> write_if_changed_in(const OpenDir& dir, const std::string& name, std::string_view text,
                                                     mode_t new_file_mode);

// A file of the host's state directory: its text, none when the directory or the file is missing, a
// link, not a regular file or unreadable.
std::optional<std::string> read_host_state_file(const std::filesystem::path& host, const std::string& name);

// Writes a file of the host's state directory unless it already holds exactly `text`, creating the
// state directory (mode 0700) when missing. Errors: "failed to create parent dir: {}",
// "failed to write {}: {}".
std::expected<void, std::string> write_host_state_file(const std::filesystem::path& host, const std::string& name,
                                                       std::string_view text);

// What preparation made in a host directory. Two kinds of proof, both of which a host's own content
// cannot forge:
//
// - The content record, kept in the user's own state (`runtime-created/<SHA-256 of the host's real
//   path>.json` under ~/.quorvane, or under the private temporary fallback when there is no home
//   directory or it cannot be written): an entry is preparation's while it provably still is what
//   preparation made, a file by the SHA-256 of the content written, a directory (the venv) by its own
//   identity when it was made. A folder made later under the same path, even one that got the old
//   folder's inode number, holds files of its own: none of them matches. A record without this proof
//   (as earlier versions wrote them, names only) proves nothing.
// - The claims, kept in the host's own state directory (`.quorvane/runtime-created.json`): the names
//   preparation created in this very folder, or is about to have uv create. They travel with the
//   folder, and a new folder never has them. They count only when the user's record of the host's real
//   path holds the same random host id as the claims file: a claims file planted in a cloned project, or
//   copied or moved along with a folder to another path, names an id the user's record of that path
//   never held. In a session-scratch host a claimed entry is the runtime's whatever happened to it
//   since (the model's uv commands rewrite these files); in a workspace host a name is claimed only
//   while a uv run of preparation is under way, so that what an interrupted run left is preparation's
//   to replace, and the content record decides otherwise.
class CreatedRecord {
 public:
  // The record of the opened host directory `host` (its real path); empty when there is none or it
  // belongs to an earlier directory of that path. `scratch`: a session-scratch host, whose preparation
  // goes on when the user's state cannot be written (its entries then stay unproven to later
  // preparations).
  static CreatedRecord load(const OpenDir& host, bool scratch);

  // Whether `name` inside `host` is, at this moment, preparation's to replace or delete: a claimed name
  // (see above), a regular file whose content hash is recorded, or the directory whose identity is
  // recorded. An unclaimed link never is.
  bool proves(const OpenDir& host, const std::string& name) const;

  // Before preparation creates `name` (writes it, or starts the uv run that makes it): claims the name
  // in the host's state directory, with the host id recorded in the user's state first.
  std::expected<void, std::string> claim(const OpenDir& host, const std::string& name);

  // Ends the claim of `name` (in a workspace host, once its uv run ended and `settle` recorded it).
  std::expected<void, std::string> unclaim(const OpenDir& host, const std::string& name);

  // Before `name` is written with `text`: the hash of `text` is accepted besides the ones already
  // recorded, so that a crash between the two steps leaves a file the record still proves.
  std::expected<void, std::string> expect_content(const std::string& name, std::string_view text);

  // After `name` was written with `text`: only that content is accepted from then on.
  std::expected<void, std::string> settle_content(const std::string& name, std::string_view text);

  // After preparation made `name` (or a tool it ran made it): records what `name` now is, a regular
  // file by its content hash (the only one accepted from then on), a directory by its identity. An
  // entry that is missing, a link or another kind of file is forgotten.
  std::expected<void, std::string> settle(const OpenDir& host, const std::string& name);

  // Where the record of `real_host` is kept; none without a per-user state directory.
  static std::optional<std::filesystem::path> file_for(const std::filesystem::path& real_host);

 private:
  struct Entry {
    std::string name;
    std::vector<std::string> sha256;            // a file: the hashes of accepted contents
    std::optional<base::fs::FileIdentity> dir;  // a directory: its identity when made
  };
  Entry& entry(const std::string& name);
  const Entry* find(const std::string& name) const;
  // Writes the record to the first store that takes it (the home directory's, else the private
  // temporary fallback). Without any, nothing can be saved: in a workspace host that is an error naming
  // the path, in a session-scratch host preparation goes on.
  std::expected<void, std::string> save();
  // Writes the claims file of the host's state directory.
  std::expected<void, std::string> save_claims(const OpenDir& host) const;

  bool scratch_ = false;
  std::string host_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  std::vector<Entry> entries_;
  // The host id of the claims file when the user's record vouches for it, or the one a new claim made.
  std::optional<std::string> host_id_;
  std::vector<std::string> claimed_;
};

}  // namespace quorvane::tools::python_runtime

// The record of one turn's changes, file "manifest.json" in the turn directory.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::tools::backup {

enum class ChangeOp {
  Modify,  // the file existed before the turn; its earlier content is in the copy
  Create,  // the file did not exist before the turn; there is no copy
};

struct Change {
  ChangeOp op = ChangeOp::Modify;
  std::string path;                   // the file's path as recorded
  std::optional<std::string> backup;  // "originals/<name>" relative to the turn directory, when a copy exists

  bool operator==(const Change&) const = default;
};

struct Manifest {
  std::string turn_id;
  std::string started_at;  // Unix seconds as decimal digits
  std::vector<Change> changes;

  bool operator==(const Manifest&) const = default;
};

// Pretty form with two-space indent, members in declaration order, no newline after the closing brace.
std::string serialize_manifest(const Manifest& manifest);

// Strict read: every required key present, no key repeated, "op" one of its two values; unknown keys are
// ignored and a null "backup" means no copy. The error is the JSON reader's message.
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

}  // namespace quorvane::tools::backup

#pragma once
// Path helpers shared by the tools and the stores: argument paths and the per-user state directory.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::tools::util {

// `path` as given when absolute, otherwise `base` joined with it (one separator). Nothing is
// normalised, "~" is not expanded, the disk is not touched. An empty path gives `base` + "/".
std::filesystem::path resolve_path(const std::filesystem::path& path, const std::filesystem::path& base);

// The path parameter `name` of a tool call, resolved as by `resolve_path`. The system takes a path cut
// at its first NUL, where it would name another file, so a value holding one is refused with
// "Parameter {name} must not contain NUL" before anything is read, written, saved or run.
std::expected<std::filesystem::path, std::string> resolve_path_param(std::string_view name, std::string_view given,
                                                                     const std::filesystem::path& base);

// $HOME (else $USERPROFILE) / ".quorvane" / sub; nothing when neither variable is set.
// A variable that is set but empty counts as set. Nothing is created on disk.
std::optional<std::filesystem::path> quorvane_user_dir(const std::filesystem::path& sub);

}  // namespace quorvane::tools::util

/*
 * Resolves tool path arguments and finds the per-user directory by joining text alone; NUL is
 * refused before any joining, and the disk is never consulted.
 */
#include "tools/util/path.hpp"

#include <cstdlib>

#include "tools/util/params.hpp"

namespace quorvane::tools::util {

std::filesystem::path resolve_path(const std::filesystem::path& path, const std::filesystem::path& base) {
  if (path.is_absolute()) return path;
  return base / path;
}

std::expected<std::filesystem::path, std::string> resolve_path_param(std::string_view name, std::string_view given,
                                                                     const std::filesystem::path& base) {
  if (auto refused = nul_in_text_param(name, given)) return std::unexpected(std::move(*refused));
  return resolve_path(std::filesystem::path(given), base);
}

std::optional<std::filesystem::path> quorvane_user_dir(const std::filesystem::path& sub) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return std::nullopt;
  // The join drops everything to its left when `sub` is absolute, so `sub` must be relative to
  // land under .quorvane.
  return std::filesystem::path(home) / ".quorvane" / sub;
}

}  // namespace quorvane::tools::util

#include "tools/util/path.hpp"

#include <cstdlib>

namespace quorvane::tools::util {

std::filesystem::path resolve_path(const std::filesystem::path& path, const std::filesystem::path& base) {
  if (path.is_absolute()) return path;
  return base / path;
}

std::optional<std::filesystem::path> quorvane_user_dir(const std::filesystem::path& sub) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return std::nullopt;
  return std::filesystem::path(home) / ".quorvane" / sub;
}

}  // namespace quorvane::tools::util

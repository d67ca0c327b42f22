#pragma once
// Small path helpers shared by the managed-runtime sources.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/unicode.hpp"

namespace quorvane::tools::python_runtime::detail {

// The path can be stat'ed (links followed).
inline bool exists_followed(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The canonical form, or the path itself when it cannot be canonicalised.
inline std::filesystem::path canonical_or_same(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path c = std::filesystem::canonical(p, ec);
  return ec ? p : c;
}

// The path as text, invalid UTF-8 replaced.
inline std::string text_of(const std::filesystem::path& p) { return base::unicode::from_utf8_lossy(p.native()); }

}  // namespace quorvane::tools::python_runtime::detail

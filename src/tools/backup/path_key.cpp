/*
 * Derives the names and comparison keys of the backup store from paths. PathKey and path_hash both
 * start from the lossy UTF-8 text, while workspace_key hashes the native bytes.
 * canonicalize_or_normalize and volume_is_case_insensitive ask the file system; the rest work on
 * the text alone.
 */
#include "tools/backup/path_key.hpp"

#include "base/fd.hpp"
#include "base/hash.hpp"
#include "base/unicode.hpp"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

namespace quorvane::tools::backup {

std::string path_text(const std::filesystem::path& path) { return base::unicode::from_utf8_lossy(path.native()); }

std::string fold_case(const std::string& text) { return base::unicode::to_lower(text); }

std::string workspace_key(const std::filesystem::path& workspace) {
  const std::string& s = workspace.native();
  std::string bytes;
  bytes.reserve(s.size() + 8);
  std::uint64_t counter = 0;
  std::size_t i = 0;
  while (i <= s.size()) {
    const std::size_t end = std::min(s.find('/', i), s.size());
    const std::string_view component(s.data() + i, end - i);
    const bool after_slash = i > 0;
    const bool skip = component.empty() || (component == "." && after_slash);
    if (!skip) {
      bytes.append(component);
      counter += component.size();
      // Rotating after each length makes the total depend on where the components split: "/tmp/ws"
      // ends at 0xB000000000000000 and "/tm/pws" at 0xE000000000000000, though both append
      // "tmpws".
      counter = (counter >> 2) | (counter << 62);
    }
    i = end + 1;
  }
  // Lowest byte first, so the hashed bytes do not depend on the machine's byte order.
  for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>((counter >> (8 * b)) & 0xFF));
  return base::hex_u64_padded(base::siphash13(bytes));
}

PathKey::PathKey(const std::filesystem::path& path, bool case_insensitive)
    : text_(case_insensitive ? fold_case(path_text(path)) : path_text(path)) {}

std::size_t PathKeyHash::operator()(const PathKey& key) const noexcept { return std::hash<std::string>{}(key.text()); }

std::string path_hash(const std::filesystem::path& path) {
  // Case is folded here whatever the volume, unlike in PathKey.
  std::string bytes = fold_case(path_text(path));
  bytes.push_back('\xFF');
  return base::hex_u64(base::siphash13(bytes));
}

std::filesystem::path canonicalize_or_normalize(const std::filesystem::path& path) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free below. It fails
  // for a file that does not exist yet, which then keeps its spelling, ".." included.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

bool volume_is_case_insensitive(const std::filesystem::path& dir) {
#if defined(_PC_CASE_SENSITIVE)
  const long r = ::pathconf(dir.c_str(), _PC_CASE_SENSITIVE);
  // An error gives -1 and so counts as case-sensitive.
  return r == 0;
#elif defined(__linux__) && defined(FS_CASEFOLD_FL)
  const base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  int flags = 0;
  // The flag is read from dir itself; failing to open it or to read its flags gives false.
  return ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
#else
  (void)dir;
  return false;
#endif
}

}  // namespace quorvane::tools::backup

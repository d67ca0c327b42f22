#include "tools/util/file_write.hpp"

#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include <spdlog/spdlog.h>

#include "base/fs.hpp"
#include "tools/backup/backup_manager.hpp"

namespace quorvane::tools::util {
namespace {

// The process umask, read without changing it where the system allows that.
mode_t process_umask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0) {
        try {
          return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        } catch (...) {
          break;
        }
      }
    }
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

std::expected<void, std::string> replace_file_content(const std::filesystem::path& path, std::string_view data) {
  // Only a regular file is replaced: the rename would otherwise swap a FIFO, a device or a socket
  // for a file. The check looks at the very path the rename lands on.
  auto target = base::fs::resolve_links(path);
  if (!target) return std::unexpected(base::fs::io_error_text(target.error()));
  struct stat st {};
  if (::lstat(target->c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return std::unexpected(std::string(kNotRegularFileText));
  }
  auto written = base::fs::write_atomic(path, data, static_cast<mode_t>(0666 & ~process_umask()));
  if (!written) return std::unexpected(base::fs::io_error_text(written.error()));
  return {};
}

void save_before_write(const std::shared_ptr<backup::BackupManager>& backup, const std::filesystem::path& path) {
  if (!backup) return;
  auto saved = backup->save_before_write(path);
  if (!saved) spdlog::warn("backup failed for {}: {}", path.string(), saved.error().message);
}

}  // namespace quorvane::tools::util

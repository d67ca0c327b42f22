// Error value of the backup store: a kind and a message (the message is what callers print).
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace quorvane::tools::backup {

enum class IoErrorKind { NotFound, InvalidInput, InvalidData, Other };

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;

  // The error of a failed system call: the system's own text, the kind derived from errno.
  static IoError from_errno(int err);
  static IoError from_error_code(const std::error_code& ec);
};

}  // namespace quorvane::tools::backup

#include "base/channel.hpp"

#include <cerrno>
#include <unistd.h>

namespace quorvane::base {

const char* to_string(RecvError error) noexcept {
  switch (error) {
    case RecvError::Closed: return "channel closed";
    case RecvError::Empty: return "channel empty";
    case RecvError::Timeout: return "timed out";
    case RecvError::Cancelled: return "cancelled";
  }
  return "unknown";
}

bool write_all(int fd, std::string_view data) noexcept {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

LineWriter::LineWriter(LineReceiver receiver, int fd) : receiver_(std::move(receiver)) {
  thread_ = std::thread([this, fd] {
    // Everything queued when the writer wakes goes out in one write: each line stays whole and in
    // order, and lines that were already waiting reach the reader no later than one by one.
    std::deque<std::string> batch;
    std::string buffer;
    while (receiver_.recv_all(batch)) {
      buffer.clear();
      for (auto& line : batch) {
        buffer += line;
        buffer += '\n';
      }
      batch.clear();
      (void)write_all(fd, buffer);  // a broken stdout loses the lines; the writer goes on
      if (buffer.capacity() > (1u << 20)) std::string().swap(buffer);
    }
  });
}

LineWriter::~LineWriter() { join(); }

void LineWriter::close() { receiver_.close(); }

void LineWriter::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace quorvane::base

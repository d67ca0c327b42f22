#include "base/channel.hpp"

#include "base/fs.hpp"

namespace quorvane::base {

const char* to_string(RecvError error) noexcept {
  switch (error) {
    case RecvError::Closed:
      return "channel closed";
    case RecvError::Empty:
      return "channel empty";
    case RecvError::Timeout:
      return "timed out";
    case RecvError::Cancelled:
      return "cancelled";
  }
  return "unknown";
}

namespace {

constexpr std::size_t kLargeLine = 1 << 16;

}  // namespace

LineWriter::LineWriter(LineReceiver receiver, int fd) : receiver_(std::move(receiver)) {
  thread_ = std::thread([this, fd] {
    // Everything queued when the writer wakes goes out in one write: each line stays whole and in
    // order, and lines that were already waiting reach the reader no later than one by one.
    std::deque<std::string> batch;
    std::string buffer;
    while (receiver_.recv_all(batch)) {
      // A broken stdout loses the lines; the writer goes on. A large line (a whole session's answer) is
      // written from where it lies rather than copied into the batch's buffer first.
      buffer.clear();
      for (auto& line : batch) {
        if (line.size() >= kLargeLine) {
          if (!buffer.empty()) (void)fs::write_all(fd, buffer);
          buffer.clear();
          line += '\n';
          (void)fs::write_all(fd, line);
          std::string().swap(line);
          continue;
        }
        buffer += line;
        buffer += '\n';
      }
      batch.clear();
      if (!buffer.empty()) (void)fs::write_all(fd, buffer);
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

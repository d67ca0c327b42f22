// Error values of the session store: the image store's, the deletion module's and the store's own.
// Each `display()` is the text callers put into their responses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace quorvane::session {

// Text of an operating-system error, e.g. "No such file or directory (os error 2)".
std::string io_error_text(int err);
std::string io_error_text(const std::error_code& ec);

struct ImageStoreError {
  enum class Kind { Io, Base64, InvalidRef };
  Kind kind;
  std::string message;  // the I/O text, the decoder's text, or the whole reference

  std::string display() const;
  static ImageStoreError io(int err) { return {Kind::Io, io_error_text(err)}; }
  static ImageStoreError io(const std::error_code& ec) { return {Kind::Io, io_error_text(ec)}; }
};

struct DeleteError {
  enum class Kind { Io, Serialize, Join, InvalidIntent };
  Kind kind;
  std::string message;

  std::string display() const;
  static DeleteError io(int err) { return {Kind::Io, io_error_text(err)}; }
  static DeleteError io(const std::error_code& ec) { return {Kind::Io, io_error_text(ec)}; }
  static DeleteError serialize(std::string m) { return {Kind::Serialize, std::move(m)}; }
};

struct SessionError {
  enum class Kind { Io, Delete, Image, Serialize, Deserialize, IndexOutOfBounds, PendingDeletion };
  Kind kind;
  std::string message;  // the wrapped error's text, or the session id of PendingDeletion
  std::uint64_t index = 0;
  std::uint64_t len = 0;
  std::optional<DeleteError> delete_error;
  std::optional<ImageStoreError> image_error;

  std::string display() const;

  static SessionError io(int err) { return {Kind::Io, io_error_text(err)}; }
  static SessionError io(const std::error_code& ec) { return {Kind::Io, io_error_text(ec)}; }
  static SessionError io_text(std::string m) { return {Kind::Io, std::move(m)}; }
  static SessionError serialize(std::string m) { return {Kind::Serialize, std::move(m)}; }
  static SessionError deserialize(std::string m) { return {Kind::Deserialize, std::move(m)}; }
  static SessionError out_of_bounds(std::uint64_t index, std::uint64_t len) {
    SessionError e{Kind::IndexOutOfBounds, {}};
    e.index = index;
    e.len = len;
    return e;
  }
  static SessionError pending_deletion(std::string session_id) {
    return {Kind::PendingDeletion, std::move(session_id)};
  }
  static SessionError from(DeleteError e) {
    SessionError s{Kind::Delete, e.display()};
    s.delete_error = std::move(e);
    return s;
  }
  static SessionError from(ImageStoreError e) {
    SessionError s{Kind::Image, e.display()};
    s.image_error = std::move(e);
    return s;
  }
};

}  // namespace quorvane::session

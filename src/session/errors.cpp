/*
 * Turns the session store's error values into the text callers see. Operating-system errors become
 * text when an error value is built, and display() then only puts a prefix for the kind before the
 * stored message. Wrapped errors therefore carry both prefixes, as in "Delete error: IO error:
 * ...".
 */
#include "session/errors.hpp"

#include "base/fs.hpp"

namespace quorvane::session {

std::string io_error_text(int err) { return base::fs::io_error_text(std::error_code(err, std::system_category())); }

std::string io_error_text(const std::error_code& ec) {
  // Generic-category codes carry errno values, so they are rewrapped in the system category to
  // read the same as a raw errno.
  if (ec.category() == std::generic_category()) return io_error_text(ec.value());
  return base::fs::io_error_text(ec);
}

std::string ImageStoreError::display() const {
  switch (kind) {
    case Kind::Io:
      return "IO error: " + message;
    case Kind::Base64:
      return "Base64 decode error: " + message;
    case Kind::InvalidRef:
      return "Invalid image ref: " + message;
  }
  return message;
}

std::string DeleteError::display() const {
  switch (kind) {
    case Kind::Io:
      return "IO error: " + message;
    case Kind::Serialize:
      return "Serialize error: " + message;
    case Kind::Join:
      return "Join error: " + message;
    case Kind::InvalidIntent:
      return "invalid delete intent: " + message;
  }
  return message;
}

std::string SessionError::display() const {
  switch (kind) {
    case Kind::Io:
      return "IO error: " + message;
    case Kind::Delete:
      return "Delete error: " + message;
    case Kind::Image:
      return "Image store error: " + message;
    case Kind::Serialize:
      return "Serialize error: " + message;
    case Kind::Deserialize:
      return "Deserialize error: " + message;
    case Kind::IndexOutOfBounds:
      return "Index " + std::to_string(index) + " out of bounds (len=" + std::to_string(len) + ")";
    case Kind::PendingDeletion:
      return "Session '" + message + "' is pending deletion";
  }
  // Reached only when kind holds none of the listed values.
  return message;
}

}  // namespace quorvane::session

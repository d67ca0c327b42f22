// The image store: pasted images kept as files, one directory per conversation, each file named by the
// SHA-256 of its bytes, and referred to as "quorvane-image://<conversation>/<file>".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "session/errors.hpp"

namespace quorvane::session {

inline constexpr std::string_view kImageRefPrefix = "quorvane-image://";

class ImageStore {
 public:
  // Root: the given path, else QUORVANE_IMAGES_DIR when set and not blank, else ~/.quorvane/images.
  // Creates nothing on disk.
  static ImageStore create(std::optional<std::filesystem::path> root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path conversation_dir(std::string_view conversation_id) const;

  // Decodes the strict base64 data, stores the bytes and returns the image reference.
  std::expected<std::string, ImageStoreError> save(std::string_view conversation_id, std::string_view media_type,
                                                   std::string_view base64_data) const;
  // Removes the conversation's directory with everything below it; a missing directory is fine.
  std::expected<void, ImageStoreError> delete_conversation(std::string_view conversation_id) const;
  // A managed reference becomes root/conversation/file; any other text is a plain path, returned as is.
  // Touches no file.
  std::expected<std::filesystem::path, ImageStoreError> resolve_ref(std::string_view ref) const;

 private:
  explicit ImageStore(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

namespace image_store {

std::string sanitize_conversation_id(std::string_view id);
std::string sha256_hex(std::string_view bytes);
std::string_view ext_for_media_type(std::string_view media_type);
std::string build_image_ref(std::string_view sanitized_conversation_id, std::string_view file_name);

}  // namespace image_store

// The user's home directory: HOME when set and not empty, else the account's home, else "/tmp".
std::filesystem::path home_dir();

}  // namespace quorvane::session

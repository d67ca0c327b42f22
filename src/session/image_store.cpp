/*
 * Maps images to files under one root directory and back. `save` turns a conversation id and
 * base64 text into a directory, a file named by content and a reference; `resolve_ref` turns such
 * a reference into the same path again. The root is chosen once in `create` and is the only state,
 * so the methods share nothing but the file system. Writing and deleting both go through the
 * sanitized id and refuse one that comes out empty.
 */
#include "session/image_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fs.hpp"
#include "base/hash.hpp"
#include "base/unicode.hpp"
#include "session/file_names.hpp"

namespace quorvane::session {

std::filesystem::path home_dir() { return base::fs::home_dir().value_or("/tmp"); }

namespace image_store {

std::string sanitize_conversation_id(std::string_view id) { return session::sanitize_session_id(id); }

std::string sha256_hex(std::string_view bytes) { return base::sha256_hex(bytes); }

// Goes by the declared type alone and never fails: an unknown, empty or differently cased type
// gets ".png".
std::string_view ext_for_media_type(std::string_view media_type) {
  if (media_type == "image/gif") return ".gif";
  if (media_type == "image/jpeg") return ".jpg";
  if (media_type == "image/webp") return ".webp";
  return ".png";
}

// Joins the parts unchecked. They must consist of characters `resolve_ref` accepts, or the
// reference cannot be resolved later.
std::string build_image_ref(std::string_view sanitized_conversation_id, std::string_view file_name) {
  std::string out(kImageRefPrefix);
  out.append(sanitized_conversation_id);
  out.push_back('/');
  out.append(file_name);
  return out;
}

}  // namespace image_store

ImageStore ImageStore::create(std::optional<std::filesystem::path> root) {
  if (root) return ImageStore(std::move(*root));
  if (const char* env = std::getenv("QUORVANE_IMAGES_DIR"); env != nullptr) {
    const std::string_view value(env);
    // A blank or non-UTF-8 value counts as unset. An accepted value is used untrimmed, leading
    // spaces included.
    if (base::unicode::is_valid_utf8(value) && !base::unicode::is_blank(value))
      return ImageStore(std::filesystem::path(value));
  }
  return ImageStore(home_dir() / ".quorvane" / "images");
}

std::filesystem::path ImageStore::conversation_dir(std::string_view conversation_id) const {
  return root_ / image_store::sanitize_conversation_id(conversation_id);
}

std::expected<std::string, ImageStoreError> ImageStore::save(std::string_view conversation_id,
                                                             std::string_view media_type,
                                                             std::string_view base64_data) const {
  // An id with an empty directory name would write into the root, under a reference that
  // `resolve_ref` refuses.
  if (image_store::sanitize_conversation_id(conversation_id).empty()) {
    return std::unexpected(ImageStoreError::io(EINVAL));
  }
  const auto dir = conversation_dir(conversation_id);
  // The directory is made before the data is decoded, so bad base64 still leaves an empty
  // conversation directory behind.
  if (auto r = base::fs::create_dir_all_with_mode(dir); !r) return std::unexpected(ImageStoreError::io(r.error()));
  auto bytes = base::base64_decode(base64_data);
  if (!bytes) return std::unexpected(ImageStoreError{ImageStoreError::Kind::Base64, bytes.error().message()});
  // The hash covers the decoded bytes, so saving the same image twice gives one name, while the
  // same bytes under another media type may get a second file with a different extension.
  const std::string file_name =
      image_store::sha256_hex(*bytes) + std::string(image_store::ext_for_media_type(media_type));
  const auto path = dir / file_name;
  if (auto written = base::fs::write_file_with_mode(path, *bytes, base::fs::kPrivateFileMode); !written) {
    return std::unexpected(ImageStoreError::io(written.error()));
  }
  return image_store::build_image_ref(image_store::sanitize_conversation_id(conversation_id), file_name);
}

std::expected<void, ImageStoreError> ImageStore::delete_conversation(std::string_view conversation_id) const {
  // An id with an empty directory name would name the root, i.e. every conversation's images.
  const std::string name = image_store::sanitize_conversation_id(conversation_id);
  if (name.empty()) return std::unexpected(ImageStoreError::io(EINVAL));
  const auto dir = root_ / name;
  // Only a conversation directory is removed: a symbolic link in its place is removed itself, never
  // followed, and any other kind of file is left alone and reported.
  struct stat st {};
  // `lstat` reports on a link itself, where `stat` would report on its target.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(ImageStoreError::io(errno));
  }
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return std::unexpected(ImageStoreError::io(ENOTDIR));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // The directory may vanish between the `lstat` and the removal; that counts as success, as a
  // missing one does above.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(ImageStoreError{ImageStoreError::Kind::Io, io_error_text(ec)});
  }
  return {};
}

std::expected<std::filesystem::path, ImageStoreError> ImageStore::resolve_ref(std::string_view ref) const {
  if (!ref.starts_with(kImageRefPrefix)) return std::filesystem::path(ref);
  const std::string_view rest = ref.substr(kImageRefPrefix.size());
  auto invalid = [&] { return std::unexpected(ImageStoreError{ImageStoreError::Kind::InvalidRef, std::string(ref)}); };
  // Splits at the first slash. In "a/b/c.png" the file part is "b/c.png", which is then refused
  // for its slash.
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return invalid();
  const std::string_view conversation = rest.substr(0, slash);
  const std::string_view file = rest.substr(slash + 1);
  auto valid_part = [](std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;  // dot parts would leave the root
    for (char c : part) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
      if (!ok) return false;
    }
    return true;
  };
  if (!valid_part(conversation) || !valid_part(file)) return invalid();
  // Neither part can hold a slash here, so neither is an absolute path, which `operator/` would
  // put in place of the root.
  return root_ / conversation / file;
}

}  // namespace quorvane::session

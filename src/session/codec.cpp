/*
 * Forwards the store's id, digest and base64 needs to the base helpers, passing results through
 * unchanged except for decoding errors, which base64_decode reduces to their message text.
 */
#include "session/codec.hpp"

#include "base/hash.hpp"

namespace quorvane::session::ids {

std::string new_uuid_v4() { return base::uuid_v4(); }

std::string sha256_hex(std::string_view bytes) { return base::sha256_hex(bytes); }

std::string base64_encode(std::string_view bytes) { return base::base64_encode(bytes); }

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  auto decoded = base::base64_decode(text);
  if (!decoded) return std::unexpected(decoded.error().message());
  return std::move(*decoded);
}

}  // namespace quorvane::session::ids

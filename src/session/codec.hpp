// Random ids, digests and base64 used by the store (thin layer over the base helpers).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvane::session::ids {

// Random UUID version 4, 36 lower-case characters in the 8-4-4-4-12 form.
std::string new_uuid_v4();
// 64 lower-case hex digits of the SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);
// Standard alphabet with '=' padding.
std::string base64_encode(std::string_view bytes);
// Standard alphabet, canonical padding, no white space; the error is the decoder's message.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace quorvane::session::ids

// Image references in stored messages: inline image data is dropped for blocks that carry a reference
// before a message is stored (dehydration) and read back from the referenced file on load (hydration).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "session/errors.hpp"
#include "session/image_store.hpp"

namespace quorvane::session::store {

// Every image block whose source has a non-blank "ref" becomes a "file_ref" source without "data".
void dehydrate_image_refs(nlohmann::json& value);

// JSON Pointers of every image block, in pre-order (block before its contents, members in key order).
void collect_image_block_pointers(const nlohmann::json& value, const std::string& pointer,
                                  std::vector<std::string>& out);

// Puts the referenced file's bytes back as base64 into one "file_ref" image block.
std::expected<void, SessionError> hydrate_image_block(const ImageStore& images, nlohmann::json& block);
// Hydrates every image block of a message value, stopping at the first failure.
std::expected<void, SessionError> hydrate_image_refs(const ImageStore& images, nlohmann::json& message);
// As `hydrate_image_refs`, with the same failures, but without reading the images: each referenced file is
// only opened, and its block gets empty data (for a record that is checked, not returned).
std::expected<void, SessionError> check_image_refs(const ImageStore& images, nlohmann::json& message);

}  // namespace quorvane::session::store

// The "images." request methods: saving a pasted image under a conversation, removing a conversation's
// images and turning an image reference into the path of its file.
#pragma once

#include <optional>

#include "base/cancel.hpp"
#include "cli_core/protocol.hpp"
#include "session/image_store.hpp"

namespace quorvane::cli_core::handler::images {

// Answers one "images." request. `cancel` is present for "images.save" and "images.delete-conversation";
// they then answer -3 "request cancelled" when the token fires before the store operation ends.
Response handle(Request request, std::optional<base::CancellationToken> cancel);

// The image store of the request: params.images_dir when it is a string (used unchanged), else
// QUORVANE_IMAGES_DIR when set and not blank, else ~/.quorvane/images. Touches no file.
::quorvane::session::ImageStore resolve_store(const Request& request);

}  // namespace quorvane::cli_core::handler::images

// Builders of the outgoing bot API calls: text and media messages (ilink/bot/sendmessage) and upload
// addresses (ilink/bot/getuploadurl). Pure; they copy what they get, the calling methods check it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli_core/handler/weixin/types.hpp"

namespace quorvane::cli_core::handler::weixin::send {

inline constexpr std::string_view kSendMessageEndpoint = "ilink/bot/sendmessage";
inline constexpr std::string_view kUploadUrlEndpoint = "ilink/bot/getuploadurl";
inline constexpr std::uint64_t kSendTimeoutMs = 15000;

// "weixin-" followed by a new random UUID v4 (hyphenated, lower case): the id of one outgoing message.
std::string new_client_id();

// {"msg": {client_id, [context_token], from_user_id "", item_list [{"type": 1, "text_item": {"text"}}],
// message_state 2, message_type 2, to_user_id}}; no context_token member when there is none.
WeixinTransportRequest build_text_message_request(const WeixinConfig& config, const std::string& to,
                                                  const std::string& text,
                                                  const std::optional<std::string>& context_token,
                                                  const std::string& client_id);

// As the text message, with `item` (any value) as the only element of item_list.
WeixinTransportRequest build_media_message_request(const WeixinConfig& config, const std::string& to,
                                                   nlohmann::json item, const std::optional<std::string>& context_token,
                                                   const std::string& client_id);

// The eight upload members read from `upload`, each with its fallback: filekey, to_user_id, rawfilemd5,
// aeskey (trimmed strings, ""), media_type (integer, 3), rawsize and filesize (non-negative integers, 0),
// no_need_thumb (boolean, true).
WeixinTransportRequest build_upload_url_request(const WeixinConfig& config, const nlohmann::json& upload);

}  // namespace quorvane::cli_core::handler::weixin::send

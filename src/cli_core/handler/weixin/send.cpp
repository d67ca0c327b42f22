/*
 * Packs values into WeixinTransportRequest objects that a transport can post later; nothing is
 * sent here. Text and media sends share one message builder and differ only in the item they hand
 * it, while upload-address requests fill a flat payload of their own. Both kinds take the token
 * from the config and use the same time-out.
 */
#include "cli_core/handler/weixin/send.hpp"

#include <nlohmann/json.hpp>

#include "base/hash.hpp"
#include "cli_core/handler/weixin/config.hpp"
#include "cli_core/handler/weixin/values.hpp"

namespace quorvane::cli_core::handler::weixin::send {

using nlohmann::json;

namespace {

WeixinTransportRequest message_request(const WeixinConfig& config, const std::string& to, json item,
                                       const std::optional<std::string>& context_token, const std::string& client_id) {
  // json::array keeps item_list an array with one element whatever kind of value the item is.
  json msg = {
      {"from_user_id", ""}, {"to_user_id", to},   {"client_id", client_id},
      {"message_type", 2},  {"message_state", 2}, {"item_list", json::array({std::move(item)})},
  };
  // Only an absent token drops the member; a present but empty string is still sent as "".
  if (context_token) msg["context_token"] = *context_token;
  WeixinTransportRequest r;
  r.endpoint = kSendMessageEndpoint;
  r.timeout_ms = kSendTimeoutMs;
  r.token = config.token;
  r.payload = json{{"msg", std::move(msg)}};
  return r;
}

}  // namespace

std::string new_client_id() { return "weixin-" + base::uuid_v4(); }

WeixinTransportRequest build_text_message_request(const WeixinConfig& config, const std::string& to,
                                                  const std::string& text,
                                                  const std::optional<std::string>& context_token,
                                                  const std::string& client_id) {
  // The doubled braces make text_item an object: "hi" gives {"text_item":{"text":"hi"},"type":1}.
  // With single braces the inner pair would become the array ["text","hi"].
  json item = {{"type", 1}, {"text_item", {{"text", text}}}};
  return message_request(config, to, std::move(item), context_token, client_id);
}

WeixinTransportRequest build_media_message_request(const WeixinConfig& config, const std::string& to, json item,
                                                   const std::optional<std::string>& context_token,
                                                   const std::string& client_id) {
  return message_request(config, to, std::move(item), context_token, client_id);
}

WeixinTransportRequest build_upload_url_request(const WeixinConfig& config, const json& upload) {
  const json* no_need_thumb = member(upload, "no_need_thumb");
  // Missing or mistyped members fall back instead of failing. For no_need_thumb only a real
  // boolean counts, so the string "false" or the number 0 still yields true.
  json payload = {
      {"filekey", config::string_field(upload, "filekey")},
      {"media_type", i64_member(upload, "media_type").value_or(3)},
      {"to_user_id", config::string_field(upload, "to_user_id")},
      {"rawsize", u64_member(upload, "rawsize").value_or(0)},
      {"rawfilemd5", config::string_field(upload, "rawfilemd5")},
      {"filesize", u64_member(upload, "filesize").value_or(0)},
      {"no_need_thumb", no_need_thumb != nullptr && no_need_thumb->is_boolean() ? no_need_thumb->get<bool>() : true},
      {"aeskey", config::string_field(upload, "aeskey")},
  };
  WeixinTransportRequest r;
  r.endpoint = kUploadUrlEndpoint;
  r.timeout_ms = kSendTimeoutMs;
  r.token = config.token;
  r.payload = std::move(payload);
  return r;
}

}  // namespace quorvane::cli_core::handler::weixin::send

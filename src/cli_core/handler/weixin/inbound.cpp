/*
 * Classifies one delivered message and folds accepted ones into batches. normalize_inbound works
 * out sender, chat, text and media first and asks the policies last, so a refused message object
 * still yields a filled envelope with its reason. plan_batch is a separate step that takes the
 * pending batch by value of its contents and returns the new batch with the timer to set; no state
 * is kept between calls.
 */
#include "cli_core/handler/weixin/inbound.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "cli_core/handler/weixin/config.hpp"
#include "cli_core/handler/weixin/values.hpp"

namespace quorvane::cli_core::handler::weixin::inbound {

using nlohmann::json;

namespace {

// The non-blank `text` of item[holder], trimmed.
std::optional<std::string> item_text(const json& item, std::string_view holder) {
  // A missing holder gives none, which lets the caller try the next item.
  const json* h = member(item, holder);
  if (h == nullptr || !h->is_object()) return std::nullopt;
  return config::optional_string_field(*h, "text");
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<std::string> policy_skip_reason(const WeixinInboundEnvelope& e, const WeixinConfig& config) {
  // The blank sender is tested first; otherwise it would equal an unset account_id and be reported
  // as "self_message".
  if (e.sender_id.empty()) return "missing_sender_id";
  if (e.sender_id == config.account_id) return "self_message";
  if (e.chat_type == WeixinChatType::Group) {
    switch (config.group_policy) {
      case GroupPolicy::Open:
        return std::nullopt;
      case GroupPolicy::Allowlist:
        // Groups are allowed by their chat id, never by who speaks in them.
        if (contains(config.group_allow_from, e.effective_chat_id)) return std::nullopt;
        return "group_not_in_allowlist";
      case GroupPolicy::Disabled:
        return "group_policy_disabled";
    }
    // Reached only for a value outside the enumerators, which is refused.
    return "group_policy_disabled";
  }
  switch (config.dm_policy) {
    case DmPolicy::Open:
    case DmPolicy::Pairing:
      return std::nullopt;
    case DmPolicy::Allowlist:
      if (contains(config.allow_from, e.sender_id)) return std::nullopt;
      return "dm_not_in_allowlist";
    case DmPolicy::Disabled:
      return "dm_policy_disabled";
  }
  return "dm_policy_disabled";
}

}  // namespace

WeixinInboundEnvelope normalize_inbound(const json& message, const WeixinConfig& config) {
  WeixinInboundEnvelope e;
  // Kept before the checks, so even an invalid message comes back to the caller.
  e.raw_message = message;
  if (!message.is_object()) {
    e.skip_reason = "invalid_message";
    return e;
  }

  e.sender_id = config::string_field(message, "from_user_id");
  // Only a string id is accepted. Messages without one share the same placeholder, so it does not
  // identify a message.
  e.message_id = config::optional_string_field(message, "message_id").value_or(std::string(kGeneratedMessageId));

  std::string room_id = config::string_field(message, "room_id");
  std::string to_user_id = config::string_field(message, "to_user_id");
  std::string chat_id;
  // A room id wins over the addressee. With account "bot", `msg_type` 1 and addressee "g1" the
  // chat is group "g1"; with addressee "bot" it is a direct chat keyed by the sender. Without an
  // account id the addressee cannot be told from the bot, so the message counts as direct.
  if (!room_id.empty()) {
    e.chat_type = WeixinChatType::Group;
    chat_id = std::move(room_id);
  } else if (!to_user_id.empty() && !config.account_id.empty() && to_user_id != config.account_id &&
             i64_member(message, "msg_type") == 1) {
    // Addressed to someone other than the bot itself: the addressee is the group.
    e.chat_type = WeixinChatType::Group;
    chat_id = std::move(to_user_id);
  } else {
    e.chat_type = WeixinChatType::Dm;
    chat_id = e.sender_id;
  }
  e.effective_chat_id = chat_id;
  e.conversation_key = chat_id;
  // The chat id is empty only for a direct message with a blank sender; channel_ref then stays
  // unset.
  if (!chat_id.empty()) e.channel_ref = "weixin:" + chat_id;
  e.context_token = config::optional_string_field(message, "context_token");

  if (const json* items = member(message, "item_list"); items != nullptr && items->is_array()) {
    bool have_text = false;
    for (const json& item : *items) {
      if (!item.is_object()) continue;
      std::optional<std::int64_t> type = i64_member(item, "type");
      if (!type) continue;
      // The first non-blank text wins. A blank item does not set have_text, so a later one can
      // still supply it.
      if (!have_text && (*type == 1 || *type == 3)) {
        if (auto t = item_text(item, *type == 1 ? "text_item" : "voice_item")) {
          e.text = std::move(*t);
          have_text = true;
        }
      }
      // Tested apart from the text, because a type 3 item can give text and count as media as
      // well.
      if (*type >= 2 && *type <= 5) e.has_media_items = true;
    }
  }

  // Must follow the fields above: the policies read the sender, chat type and chat id from the
  // envelope.
  e.skip_reason = policy_skip_reason(e, config);
  e.allow = !e.skip_reason.has_value();
  return e;
}

WeixinBatchPlan plan_batch(const std::optional<WeixinBatchState>& current, const WeixinBatchEntry& entry,
                           const WeixinBatchPolicy& policy) {
  WeixinBatchPlan plan;
  WeixinBatchState& state = plan.state;
  if (current) state = *current;

  std::string_view text = base::unicode::trim(entry.text);
  if (!text.empty()) {
    // The separator is added only between texts: "a" followed by " b " becomes two lines, "a" and
    // "b".
    if (!state.text.empty()) state.text += '\n';
    state.text += text;
  }
  state.has_media = state.has_media || entry.has_media;
  // The id is stored untrimmed, and repeated ids are kept.
  if (!base::unicode::trim(entry.message_id).empty()) state.message_ids.push_back(entry.message_id);
  state.is_new_conv = state.is_new_conv || entry.is_new_conv;

  // Only a batch with media and no text is held. An image alone waits media_only_hold_ms; when
  // "hi" joins it, has_media stays set but the batch now flushes after delay_ms.
  if (!state.text.empty() || !state.has_media) {
    plan.action = WeixinBatchAction::ScheduleFlush;
    plan.delay_ms = policy.delay_ms;
    plan.emit_pending_media = false;
  } else {
    plan.delay_ms = policy.media_only_hold_ms;
    plan.action = policy.flush_media_only ? WeixinBatchAction::ScheduleFlush : WeixinBatchAction::ScheduleExpire;
    plan.emit_pending_media = !policy.flush_media_only;
  }
  return plan;
}

}  // namespace quorvane::cli_core::handler::weixin::inbound

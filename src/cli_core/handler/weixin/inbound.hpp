// Inbound messages: normalisation of one delivered bot message with the channel's direct-message and
// group policies, and the batch planning that merges allowed messages arriving close together. Pure;
// nothing here fails.
#pragma once

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "cli_core/handler/weixin/types.hpp"

namespace quorvane::cli_core::handler::weixin::inbound {

// Stands in for a message without a usable `message_id`.
inline constexpr std::string_view kGeneratedMessageId = "generated-message-id";

// The envelope of one element of a getupdates `msgs` array (any JSON value). A value that is not an
// object, or that the policies refuse, gives an envelope with `allow` false and the first matching
// skip reason: "invalid_message", "missing_sender_id", "self_message", "group_not_in_allowlist",
// "group_policy_disabled", "dm_not_in_allowlist", "dm_policy_disabled".
WeixinInboundEnvelope normalize_inbound(const nlohmann::json& message, const WeixinConfig& config);

// Merges `entry` into the pending batch (`current`, or the empty batch) and decides the timer: a batch
// with text, or without media, is flushed after policy.delay_ms; a media-only batch waits
// policy.media_only_hold_ms and is then flushed or expires (emitting its pending media) by
// policy.flush_media_only.
WeixinBatchPlan plan_batch(const std::optional<WeixinBatchState>& current, const WeixinBatchEntry& entry,
                           const WeixinBatchPolicy& policy);

}  // namespace quorvane::cli_core::handler::weixin::inbound

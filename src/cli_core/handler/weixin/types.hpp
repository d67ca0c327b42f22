// Records of the WeChat channel. The back end keeps no channel state: the front end owns the poll state,
// the pending batches and the timers and passes them in with every `weixin.*` call. Every record here is
// written out as a JSON value (`to_json`), so object keys leave the back end in sorted order and optional
// fields are written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json_strict.hpp"

namespace quorvane::cli_core::handler::weixin {

using base::json::JsonBox;

// ---- Configuration -----------------------------------------------------------------------------------

// Default address of the bot API and of its media CDN (both https, no trailing "/").
inline constexpr std::string_view kDefaultBaseUrl = "https://ilinkai.weixin.qq.com";
inline constexpr std::string_view kDefaultCdnBaseUrl = "https://novac2c.cdn.weixin.qq.com/c2c";

enum class DmPolicy { Open, Allowlist, Disabled, Pairing };
enum class GroupPolicy { Open, Allowlist, Disabled };

// The channel settings, always produced by `config::normalize_config_value` from the front end's
// camelCase `config` object. A default-constructed record is the default configuration.
struct WeixinConfig {
  std::string account_id;  // the bot's own account id
  std::string token;       // bot token; sent as the bearer token
  std::string base_url{kDefaultBaseUrl};
  std::string cdn_base_url{kDefaultCdnBaseUrl};  // kept for the front end
  DmPolicy dm_policy = DmPolicy::Open;
  GroupPolicy group_policy = GroupPolicy::Disabled;
  std::vector<std::string> allow_from;        // senders allowed under DmPolicy::Allowlist
  std::vector<std::string> group_allow_from;  // chat ids allowed under GroupPolicy::Allowlist
  bool split_multiline_messages = false;      // kept for the front end
  bool enabled = false;                       // kept for the front end
  std::string default_agent_id;               // kept for the front end
};

// ---- Transport ---------------------------------------------------------------------------------------

// One bot API call before it is posted. The transport adds `base_info` to an object payload.
struct WeixinTransportRequest {
  std::string endpoint;  // below the base address, without a leading "/"
  std::uint64_t timeout_ms = 0;
  std::string token;  // empty: no Authorization header
  JsonBox payload;
};

// A request and the service's answer (`weixin.get-upload-url-live`).
struct WeixinTransportResponse {
  WeixinTransportRequest request;
  JsonBox response;
};

// ---- Inbound messages ----------------------------------------------------------------------------------

enum class WeixinChatType { Dm, Group };

// One delivered message, normalised, with the policy's decision.
struct WeixinInboundEnvelope {
  std::string sender_id;
  std::string message_id;
  WeixinChatType chat_type = WeixinChatType::Dm;
  std::string effective_chat_id;
  std::string conversation_key;
  std::string channel_ref;  // "weixin:" + conversation_key, or empty
  std::optional<std::string> context_token;
  std::string text;
  bool has_media_items = false;
  bool allow = false;
  std::optional<std::string> skip_reason;
  JsonBox raw_message;
};

// ---- Batching ------------------------------------------------------------------------------------------

struct WeixinBatchPolicy {
  std::uint64_t delay_ms = 600;
  std::uint64_t media_only_hold_ms = 60000;
  bool flush_media_only = false;
};

struct WeixinBatchEntry {
  std::string text;
  bool has_media = false;
  std::string message_id;
  bool is_new_conv = false;
};

struct WeixinBatchState {
  std::string text;
  bool has_media = false;
  std::vector<std::string> message_ids;
  bool is_new_conv = false;
};

enum class WeixinBatchAction { ScheduleFlush, ScheduleExpire };

struct WeixinBatchPlan {
  WeixinBatchState state;
  WeixinBatchAction action = WeixinBatchAction::ScheduleFlush;
  std::uint64_t delay_ms = 0;
  bool emit_pending_media = false;
};

// ---- Long-poll runtime ---------------------------------------------------------------------------------

enum class RuntimeStatus { Connecting, Connected, Reconnecting, Degraded };
enum class UpdatesStatus { Ok, SessionExpired, RetryableError };
enum class RuntimeEventKind { StatusChanged, MessageReceived, SessionExpired, RetryScheduled, TransportRequested };

// The poll state the front end keeps between calls. A default-constructed one is the initial state.
struct WeixinRuntimeState {
  RuntimeStatus status = RuntimeStatus::Connecting;
  std::string cursor;
  std::uint64_t timeout_ms = 35000;
  std::uint32_t consecutive_failures = 0;

  friend bool operator==(const WeixinRuntimeState&, const WeixinRuntimeState&) = default;
};

struct WeixinUpdatesResult {
  UpdatesStatus status = UpdatesStatus::Ok;
  std::string next_cursor;
  std::optional<std::uint64_t> timeout_ms;
  std::vector<WeixinInboundEnvelope> messages;
  std::optional<std::int64_t> error_code;
};

// One instruction to the front end, with the state after the step.
struct WeixinRuntimeEvent {
  RuntimeEventKind kind = RuntimeEventKind::StatusChanged;
  RuntimeStatus status = RuntimeStatus::Connecting;
  std::string action;
  std::optional<WeixinInboundEnvelope> message;
  std::string cursor;
  std::uint64_t timeout_ms = 0;
  std::uint32_t consecutive_failures = 0;
};

struct WeixinPollOnceResult {
  WeixinRuntimeState state;
  std::vector<WeixinRuntimeEvent> events;
};

struct WeixinRuntimeStep {
  std::uint64_t index = 0;
  RuntimeStatus status = RuntimeStatus::Connecting;
  std::string cursor;
  std::uint64_t timeout_ms = 0;
  std::uint32_t consecutive_failures = 0;
  std::uint64_t emitted_messages = 0;
  std::string action;
};

struct WeixinRuntimeSimulation {
  WeixinRuntimeState initial;
  std::vector<WeixinRuntimeStep> steps;
  WeixinRuntimeState final_state;
};

// The outcome of the login poll.
struct WeixinPollResult {
  std::string status;
  std::optional<std::string> account_id;
  std::optional<std::string> token;
  std::optional<std::string> base_url;
  std::optional<std::string> user_id;
  std::optional<std::string> redirect_host;
  std::optional<std::string> message;
};

// ---- Results of the transport-backed methods -----------------------------------------------------------

struct WeixinLivePollOnceResult {
  WeixinTransportRequest request;
  WeixinRuntimeState state;
  std::vector<WeixinRuntimeEvent> events;
};

struct WeixinRuntimeRunResult {
  WeixinRuntimeState initial;
  std::vector<WeixinTransportRequest> requests;
  std::vector<WeixinRuntimeEvent> events;
  WeixinRuntimeState final_state;
};

struct WeixinSendMediaResult {
  std::string message_id;  // the client id of the message
  WeixinTransportRequest request;
  JsonBox response;
};

// ---- Names and JSON forms ------------------------------------------------------------------------------

std::string_view to_string(DmPolicy v);
std::string_view to_string(GroupPolicy v);
std::string_view to_string(WeixinChatType v);
std::string_view to_string(WeixinBatchAction v);
std::string_view to_string(RuntimeStatus v);
std::string_view to_string(UpdatesStatus v);
std::string_view to_string(RuntimeEventKind v);

void to_json(nlohmann::json& j, const WeixinConfig& v);
void to_json(nlohmann::json& j, const WeixinTransportRequest& v);
void to_json(nlohmann::json& j, const WeixinTransportResponse& v);
void to_json(nlohmann::json& j, const WeixinInboundEnvelope& v);
void to_json(nlohmann::json& j, const WeixinBatchState& v);
void to_json(nlohmann::json& j, const WeixinBatchPlan& v);
void to_json(nlohmann::json& j, const WeixinRuntimeState& v);
void to_json(nlohmann::json& j, const WeixinUpdatesResult& v);
void to_json(nlohmann::json& j, const WeixinRuntimeEvent& v);
void to_json(nlohmann::json& j, const WeixinPollOnceResult& v);
void to_json(nlohmann::json& j, const WeixinRuntimeStep& v);
void to_json(nlohmann::json& j, const WeixinRuntimeSimulation& v);
void to_json(nlohmann::json& j, const WeixinPollResult& v);
void to_json(nlohmann::json& j, const WeixinLivePollOnceResult& v);
void to_json(nlohmann::json& j, const WeixinRuntimeRunResult& v);
void to_json(nlohmann::json& j, const WeixinSendMediaResult& v);

// ---- Typed readers of request parameters ---------------------------------------------------------------
// Each reads an object (unknown keys ignored, every field required) or an array of the field values in
// declaration order; the error is the reader's text ("missing field `cursor`", "invalid type: null,
// expected struct WeixinRuntimeState", "unknown variant `x`, expected one of ...").

base::json::Result<WeixinRuntimeState> read_runtime_state(const nlohmann::json& v);
base::json::Result<WeixinBatchState> read_batch_state(const nlohmann::json& v);
base::json::Result<WeixinBatchEntry> read_batch_entry(const nlohmann::json& v);
base::json::Result<WeixinBatchPolicy> read_batch_policy(const nlohmann::json& v);

}  // namespace quorvane::cli_core::handler::weixin

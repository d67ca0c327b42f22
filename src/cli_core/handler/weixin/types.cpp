/*
 * Converts the channel's records and enums to JSON for the front end, and reads the records a
 * request passes in back into typed form. Enums get their wire names from the to_string overloads,
 * and the to_json overloads nest: a result writes its requests, states and events through their
 * own overloads, which nlohmann finds by argument-dependent lookup. Runtime and batch state travel
 * both ways, so writer and reader must agree on keys. A reader returns either a complete record or
 * an error.
 */
#include "cli_core/handler/weixin/types.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace quorvane::cli_core::handler::weixin {

namespace strict = base::json;
using nlohmann::json;

namespace {

// Position i names the RuntimeStatus enumerator with value i, in both directions: to_string
// indexes the table and read_runtime_state casts a found index back. "reconnecting" is at 2, which
// is RuntimeStatus::Reconnecting. A new enumerator needs its name at the matching position.
constexpr std::array<std::string_view, 4> kRuntimeStatusNames = {"connecting", "connected", "reconnecting", "degraded"};

template <class T>
json optional_json(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Starts from an explicit array, so an empty vector is written as [] and not as null, which an
// untouched json value would be.
template <class T>
json list_json(const std::vector<T>& items) {
  json out = json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace

std::string_view to_string(DmPolicy v) {
  switch (v) {
    case DmPolicy::Open:
      return "open";
    case DmPolicy::Allowlist:
      return "allowlist";
    case DmPolicy::Disabled:
      return "disabled";
    case DmPolicy::Pairing:
      return "pairing";
  }
  // Reached only by a value that is no enumerator, such as one made by a cast; it reads as
  // WeixinConfig's default, as does the "disabled" fallback for GroupPolicy.
  return "open";
}

std::string_view to_string(GroupPolicy v) {
  switch (v) {
    case GroupPolicy::Open:
      return "open";
    case GroupPolicy::Allowlist:
      return "allowlist";
    case GroupPolicy::Disabled:
      return "disabled";
  }
  return "disabled";
}

std::string_view to_string(WeixinChatType v) { return v == WeixinChatType::Group ? "group" : "dm"; }

std::string_view to_string(WeixinBatchAction v) {
  return v == WeixinBatchAction::ScheduleExpire ? "schedule_expire" : "schedule_flush";
}

// The value is used as an index without a range check, so it must be one of the four enumerators.
std::string_view to_string(RuntimeStatus v) { return kRuntimeStatusNames[static_cast<std::size_t>(v)]; }

std::string_view to_string(UpdatesStatus v) {
  switch (v) {
    case UpdatesStatus::Ok:
      return "ok";
    case UpdatesStatus::SessionExpired:
      return "session_expired";
    case UpdatesStatus::RetryableError:
      return "retryable_error";
  }
  return "ok";
}

std::string_view to_string(RuntimeEventKind v) {
  switch (v) {
    case RuntimeEventKind::StatusChanged:
      return "status_changed";
    case RuntimeEventKind::MessageReceived:
      return "message_received";
    case RuntimeEventKind::SessionExpired:
      return "session_expired";
    case RuntimeEventKind::RetryScheduled:
      return "retry_scheduled";
    case RuntimeEventKind::TransportRequested:
      return "transport_requested";
  }
  return "status_changed";
}

// nlohmann makes an object of a brace list when every element is a pair that starts with a string;
// one entry of another shape would turn the whole list into an array. The keys are the snake_case
// member names, not the camelCase ones of the incoming config object.
void to_json(json& j, const WeixinConfig& v) {
  j = json{{"account_id", v.account_id},
           {"token", v.token},
           {"base_url", v.base_url},
           {"cdn_base_url", v.cdn_base_url},
           {"dm_policy", to_string(v.dm_policy)},
           {"group_policy", to_string(v.group_policy)},
           {"allow_from", v.allow_from},
           {"group_allow_from", v.group_allow_from},
           {"split_multiline_messages", v.split_multiline_messages},
           {"enabled", v.enabled},
           {"default_agent_id", v.default_agent_id}};
}

// Dereferencing the box embeds the payload as a nested JSON value, not as a string holding JSON
// text.
void to_json(json& j, const WeixinTransportRequest& v) {
  j = json{{"endpoint", v.endpoint}, {"timeout_ms", v.timeout_ms}, {"token", v.token}, {"payload", *v.payload}};
}

void to_json(json& j, const WeixinTransportResponse& v) { j = json{{"request", v.request}, {"response", *v.response}}; }

void to_json(json& j, const WeixinInboundEnvelope& v) {
  j = json{{"sender_id", v.sender_id},
           {"message_id", v.message_id},
           {"chat_type", to_string(v.chat_type)},
           {"effective_chat_id", v.effective_chat_id},
           {"conversation_key", v.conversation_key},
           {"channel_ref", v.channel_ref},
           {"context_token", optional_json(v.context_token)},
           {"text", v.text},
           {"has_media_items", v.has_media_items},
           {"allow", v.allow},
           {"skip_reason", optional_json(v.skip_reason)},
           {"raw_message", *v.raw_message}};
}

// Writes the same four keys that read_batch_state requires; renaming one here breaks the next call
// that passes the state back.
void to_json(json& j, const WeixinBatchState& v) {
  j = json{
      {"text", v.text}, {"has_media", v.has_media}, {"message_ids", v.message_ids}, {"is_new_conv", v.is_new_conv}};
}

void to_json(json& j, const WeixinBatchPlan& v) {
  j = json{{"state", v.state},
           {"action", to_string(v.action)},
           {"delay_ms", v.delay_ms},
           {"emit_pending_media", v.emit_pending_media}};
}

// The output can be passed straight to read_runtime_state, which asks for the same keys and looks
// the status up in the same name table.
void to_json(json& j, const WeixinRuntimeState& v) {
  j = json{{"status", to_string(v.status)},
           {"cursor", v.cursor},
           {"timeout_ms", v.timeout_ms},
           {"consecutive_failures", v.consecutive_failures}};
}

// timeout_ms is null when the result carries none, unlike in WeixinRuntimeState, where it is a
// plain number.
void to_json(json& j, const WeixinUpdatesResult& v) {
  j = json{{"status", to_string(v.status)},
           {"next_cursor", v.next_cursor},
           {"timeout_ms", optional_json(v.timeout_ms)},
           {"messages", list_json(v.messages)},
           {"error_code", optional_json(v.error_code)}};
}

void to_json(json& j, const WeixinRuntimeEvent& v) {
  j = json{{"kind", to_string(v.kind)},
           {"status", to_string(v.status)},
           {"action", v.action},
           {"message", v.message ? json(*v.message) : json(nullptr)},
           {"cursor", v.cursor},
           {"timeout_ms", v.timeout_ms},
           {"consecutive_failures", v.consecutive_failures}};
}

void to_json(json& j, const WeixinPollOnceResult& v) { j = json{{"state", v.state}, {"events", list_json(v.events)}}; }

void to_json(json& j, const WeixinRuntimeStep& v) {
  j = json{{"index", v.index},
           {"status", to_string(v.status)},
           {"cursor", v.cursor},
           {"timeout_ms", v.timeout_ms},
           {"consecutive_failures", v.consecutive_failures},
           {"emitted_messages", v.emitted_messages},
           {"action", v.action}};
}

void to_json(json& j, const WeixinRuntimeSimulation& v) {
  j = json{{"initial", v.initial}, {"steps", list_json(v.steps)}, {"final_state", v.final_state}};
}

void to_json(json& j, const WeixinPollResult& v) {
  j = json{{"status", v.status},
           {"account_id", optional_json(v.account_id)},
           {"token", optional_json(v.token)},
           {"base_url", optional_json(v.base_url)},
           {"user_id", optional_json(v.user_id)},
           {"redirect_host", optional_json(v.redirect_host)},
           {"message", optional_json(v.message)}};
}

void to_json(json& j, const WeixinLivePollOnceResult& v) {
  j = json{{"request", v.request}, {"state", v.state}, {"events", list_json(v.events)}};
}

void to_json(json& j, const WeixinRuntimeRunResult& v) {
  j = json{{"initial", v.initial},
           {"requests", list_json(v.requests)},
           {"events", list_json(v.events)},
           {"final_state", v.final_state}};
}

void to_json(json& j, const WeixinSendMediaResult& v) {
  j = json{{"message_id", v.message_id}, {"request", v.request}, {"response", *v.response}};
}

// The record is filled in place through pointers to its members and returned only if the whole
// read succeeds, so a half-read state never reaches the caller.
strict::Result<WeixinRuntimeState> read_runtime_state(const nlohmann::json& v) {
  WeixinRuntimeState s;
  // The status arrives as a name, so it needs its own reader. read_unit_variant gives the position
  // in kRuntimeStatusNames: "connected" gives 1, which is cast to RuntimeStatus::Connected.
  auto read_status = [&](const json& value) -> strict::Status {
    auto index = strict::read_unit_variant(value, std::span<const std::string_view>(kRuntimeStatusNames));
    if (!index) return std::unexpected(index.error());
    s.status = static_cast<RuntimeStatus>(*index);
    return {};
  };
  // The order of this list is the order of the array form: ["connected", "c1", 35000, 2] sets
  // status Connected, cursor "c1", timeout_ms 35000 and consecutive_failures 2. Reordering the
  // entries changes what array input means.
  auto status = strict::read_record<json>(v, {.expected = "struct WeixinRuntimeState"},
                                          {
                                              {"status", strict::Field<json>::Custom(read_status)},
                                              {"cursor", &s.cursor},
                                              {"timeout_ms", &s.timeout_ms},
                                              {"consecutive_failures", &s.consecutive_failures},
                                          });
  if (!status) return std::unexpected(status.error());
  return s;
}

strict::Result<WeixinBatchState> read_batch_state(const nlohmann::json& v) {
  WeixinBatchState s;
  auto status = strict::read_record<json>(v, {.expected = "struct WeixinBatchState"},
                                          {
                                              {"text", &s.text},
                                              {"has_media", &s.has_media},
                                              {"message_ids", &s.message_ids},
                                              {"is_new_conv", &s.is_new_conv},
                                          });
  if (!status) return std::unexpected(status.error());
  return s;
}

// An entry carries one message_id string where the batch state has the list message_ids, so
// neither record can be passed in place of the other.
strict::Result<WeixinBatchEntry> read_batch_entry(const nlohmann::json& v) {
  WeixinBatchEntry e;
  auto status = strict::read_record<json>(v, {.expected = "struct WeixinBatchEntry"},
                                          {
                                              {"text", &e.text},
                                              {"has_media", &e.has_media},
                                              {"message_id", &e.message_id},
                                              {"is_new_conv", &e.is_new_conv},
                                          });
  if (!status) return std::unexpected(status.error());
  return e;
}

// The struct's defaults do not stand in for absent keys: an object with just delay_ms is refused,
// not completed with 60000 and false.
strict::Result<WeixinBatchPolicy> read_batch_policy(const nlohmann::json& v) {
  WeixinBatchPolicy p;
  auto status = strict::read_record<json>(v, {.expected = "struct WeixinBatchPolicy"},
                                          {
                                              {"delay_ms", &p.delay_ms},
                                              {"media_only_hold_ms", &p.media_only_hold_ms},
                                              {"flush_media_only", &p.flush_media_only},
                                          });
  if (!status) return std::unexpected(status.error());
  return p;
}

}  // namespace quorvane::cli_core::handler::weixin

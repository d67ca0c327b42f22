/*
 * Answers the weixin requests: handle picks a method by name, the method reads its parameters
 * through Params, calls the normalisation, polling or sending code, and wraps the outcome with ok
 * or fail. Parameters are checked one after another and the first problem is the one reported,
 * before anything is posted. Poll state comes in with the request and goes back in the answer, so
 * the caller has to send the returned state with its next poll. Live methods build a transport for
 * the configured base address and drop it when they return.
 */
#include "cli_core/handler/weixin/methods.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "cli_core/handler/weixin/config.hpp"
#include "cli_core/handler/weixin/inbound.hpp"
#include "cli_core/handler/weixin/runtime.hpp"
#include "cli_core/handler/weixin/send.hpp"
#include "cli_core/handler/weixin/transport.hpp"
#include "cli_core/handler/weixin/values.hpp"

namespace quorvane::cli_core::handler::weixin {

using nlohmann::json;

namespace {

// A method's parameters: the members of an object params value. A params value that is not an object
// has no members; absent or null params are refused by `require_params`.
class Params {
 public:
  explicit Params(const Request& request) : request_(request) {}

  // A params value of the wrong type still counts as present; the method then fails at its first
  // required member, with a message such as "missing params.to".
  bool present() const { return request_.params != nullptr; }

  // The member `key` (JSON null included), or nullptr.
  const json* get(std::string_view key) const { return present() ? member(*request_.params, key) : nullptr; }

  // `config` through the normalisation, the default configuration when absent.
  WeixinConfig config() const {
    // An explicit null takes the normalisation path and ends with the same defaults as an absent
    // member.
    const json* c = get("config");
    return c != nullptr ? config::normalize_config_value(*c) : WeixinConfig{};
  }

  // A string member trimmed; none when absent, not a string or blank.
  std::optional<std::string> trimmed_text(std::string_view key) const {
    const json* v = get(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    std::string_view t = base::unicode::trim(v->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }

 private:
  // Held by reference, so a Params must not outlive its request; the methods keep it as a local.
  const Request& request_;
};

// Parameter, parse and post failures share this one code, so callers can tell them apart only by
// the message.
Response fail(const Request& request, std::string_view message) {
  return Response::err(request.id, kErrorParams, message);
}

template <class T>
Response ok(const Request& request, const T& result) {
  // Needs a JSON conversion for T. The lambda refers to `result`, so it is valid only while this
  // call runs.
  return Response::ok_with(request.id, [&] { return json(result); });
}

// `state` when present, the initial state when absent.
std::expected<WeixinRuntimeState, std::string> state_param(const Params& params) {
  // An explicit null is a present member: it goes to read_runtime_state and does not select the
  // initial state.
  const json* s = params.get("state");
  if (s == nullptr) return WeixinRuntimeState{};
  auto state = read_runtime_state(*s);
  if (!state) return std::unexpected("invalid params.state: " + state.error().message);
  return *state;
}

// Shared by text and media sends; `media` decides whether `item` or `text` is required. The order
// of the checks shows in the answer: with nothing but a config, a media call reports the missing
// item, a text call the missing recipient.
Response send_message(const Request& request, bool media) {
  Params params(request);
  if (!params.present()) return fail(request, "missing params");
  WeixinConfig config = params.config();
  const json* item = nullptr;
  if (media) {
    // Only the presence of the item is checked here; its content goes to the builder as given.
    item = params.get("item");
    if (item == nullptr) return fail(request, "missing params.item");
  }
  auto to = params.trimmed_text("to");
  if (!to) return fail(request, "missing params.to");
  std::optional<std::string> text;
  if (!media) {
    text = params.trimmed_text("text");
    if (!text) return fail(request, "missing params.text");
  }
  auto context_token = params.trimmed_text("context_token");

  // Generated once per call, because the same id has to appear in the build and in the result. A
  // repeated call gets a new one.
  std::string client_id = send::new_client_id();
  // `text` is empty for media, so it may be dereferenced only in the text branch.
  WeixinTransportRequest built = media ? send::build_media_message_request(config, *to, *item, context_token, client_id)
                                       : send::build_text_message_request(config, *to, *text, context_token, client_id);
  HttpWeixinTransport transport(config.base_url);
  auto answer = transport.post(built);
  if (!answer) return fail(request, answer.error());
  // The moves come last: the post above still needs the built request. Text sends use the media
  // result type as well.
  return ok(request, WeixinSendMediaResult{std::move(client_id), std::move(built), std::move(*answer)});
}

}  // namespace

// There is no check for present params here: missing params or a missing config give the default
// configuration, not an error.
Response cmd_normalize_config(const Request& request) {
  Params params(request);
  const json* c = params.get("config");
  return ok(request, config::normalize_config_value(c != nullptr ? *c : json()));
}

Response cmd_parse_poll_result(const Request& request) {
  Params params(request);
  if (!params.present()) return fail(request, "missing params");
  const json* response = params.get("response");
  if (response == nullptr) return fail(request, "missing params.response");
  const json* base_url = params.get("base_url");
  // A base_url that is not a string is treated as absent. A given one is passed on without
  // trimming, and is used only where the response has no address of its own.
  std::string fallback =
      base_url != nullptr && base_url->is_string() ? base_url->get<std::string>() : std::string(kDefaultBaseUrl);
  auto result = runtime::parse_poll_result(*response, fallback);
  if (!result) return fail(request, result.error());
  return ok(request, *result);
}

Response cmd_build_updates_request(const Request& request) {
  Params params(request);
  if (!params.present()) return fail(request, "missing params");
  WeixinConfig config = params.config();
  // Without a state the request is built from the initial one, as for a first poll.
  auto state = state_param(params);
  if (!state) return fail(request, state.error());
  return ok(request, runtime::build_updates_request(*state, config));
}

Response cmd_parse_updates_response(const Request& request) {
  Params params(request);
  if (!params.present()) return fail(request, "missing params");
  const json* response = params.get("response");
  if (response == nullptr) return fail(request, "missing params.response");
  // The config matters here because the messages of the response pass the direct-message and group
  // policies.
  auto result = runtime::parse_updates_response(*response, params.config());
  if (!result) return fail(request, result.error());
  return ok(request, *result);
}

Response cmd_poll_once(const Request& request) {
  Params params(request);
  if (!params.present()) return fail(request, "missing params");
  WeixinConfig config = params.config();
  const json* response = params.get("response");
  if (response == nullptr) return fail(request, "missing params.response");
  auto state = state_param(params);
  if (!state) return fail(request, state.error());
  // The state is handed over, since the caller gets the updated one inside the result.
  auto result = runtime::poll_once(std::move(*state), *response, config);
  if (!result) return fail(request, result.error());
  return ok(request, *result);
}

Response cmd_simulate_runtime(const Request& request) {
  Params params(request);
  if (!params.present()) return fail(request, "missing params");
  WeixinConfig config = params.config();
  const json* responses = params.get("responses");
  // An absent value and one that is not an array get the same message.
  if (responses == nullptr || !responses->is_array()) return fail(request, "missing params.responses");
  // get_ref lends the array without copying the responses.
  auto result = runtime::simulate_runtime(responses->get_ref<const json::array_t&>(), config);
  if (!result) return fail(request, result.error());
  return ok(request, *result);
}

Response cmd_normalize_inbound(const Request& request) {
  Params params(request);
  if (!params.present()) return fail(request, "missing params");
  const json* message = params.get("message");
  if (message == nullptr) return fail(request, "missing params.message");
  // A message of the wrong type is not an error of the method; it comes back as an envelope with a
  // skip reason.
  return ok(request, inbound::normalize_inbound(*message, params.config()));
}

// Only `entry` is required. Without `current` a new batch is started, and without `policy` the
// defaults of WeixinBatchPolicy apply. An explicit null for either goes through its reader like
// another value.
Response cmd_plan_batch(const Request& request) {
  Params params(request);
  if (!params.present()) return fail(request, "missing params");
  std::optional<WeixinBatchState> current;
  if (const json* c = params.get("current")) {
    auto state = read_batch_state(*c);
    if (!state) return fail(request, "invalid params.current: " + state.error().message);
    current = std::move(*state);
  }
  const json* e = params.get("entry");
  if (e == nullptr) return fail(request, "missing params.entry");
  auto entry = read_batch_entry(*e);
  if (!entry) return fail(request, "invalid params.entry: " + entry.error().message);
  WeixinBatchPolicy policy;
  if (const json* p = params.get("policy")) {
    auto read = read_batch_policy(*p);
    if (!read) return fail(request, "invalid params.policy: " + read.error().message);
    policy = *read;
  }
  return ok(request, inbound::plan_batch(current, *entry, policy));
}

Response cmd_poll_live_once(const Request& request) {
  Params params(request);
  if (!params.present()) return fail(request, "missing params");
  WeixinConfig config = params.config();
  auto state = state_param(params);
  if (!state) return fail(request, state.error());
  // The config is copied, not moved, because its base_url is still needed for the transport below.
  WeixinRuntime runtime{std::move(*state), config};
  WeixinTransportRequest built = runtime.build_request();
  HttpWeixinTransport transport(config.base_url);
  // A failed post is not an error of the method: it comes back as a retry event.
  auto result = runtime.poll_once_with_transport_for_request(transport, built);
  // runtime.state is read after the poll, which writes the new state back, also when the post
  // failed. The caller gets the request as it was posted.
  return ok(request, WeixinLivePollOnceResult{std::move(built), std::move(runtime.state), std::move(result.events)});
}

Response cmd_send_text_live(const Request& request) { return send_message(request, false); }

Response cmd_send_media_live(const Request& request) { return send_message(request, true); }

Response cmd_get_upload_url_live(const Request& request) {
  Params params(request);
  if (!params.present()) return fail(request, "missing params");
  WeixinConfig config = params.config();
  const json* upload = params.get("upload");
  // Unlike the media item, the upload description must be an object.
  if (upload == nullptr || !upload->is_object()) return fail(request, "missing params.upload");
  WeixinTransportRequest built = send::build_upload_url_request(config, *upload);
  HttpWeixinTransport transport(config.base_url);
  auto answer = transport.post(built);
  if (!answer) return fail(request, answer.error());
  return ok(request, WeixinTransportResponse{std::move(built), std::move(*answer)});
}

Response cmd_run_transport_sequence(const Request& request) {
  Params params(request);
  if (!params.present()) return fail(request, "missing params");
  WeixinConfig config = params.config();
  auto state = state_param(params);
  if (!state) return fail(request, state.error());
  const json* sequence = params.get("sequence");
  if (sequence == nullptr || !sequence->is_array()) return fail(request, "missing params.sequence");
  // The script is parsed completely before the first poll, so a bad step fails the call without
  // running part of it.
  auto steps = transport::parse_transport_sequence(*sequence);
  if (!steps) return fail(request, steps.error());

  SequenceTransport transport(std::move(*steps));
  // The state is copied, because the original becomes `initial` just below; the config has no
  // later use and can be moved.
  WeixinRuntime runtime{*state, std::move(config)};
  WeixinRuntimeRunResult result;
  result.initial = std::move(*state);
  // The run has to come before the next two lines, which collect the requests it made and the
  // state it left behind.
  result.events = runtime.run_sequence(transport);
  result.requests = transport.requests();
  result.final_state = std::move(runtime.state);
  return ok(request, result);
}

Response handle(const Request& request) {
  using Handler = Response (*)(const Request&);
  struct Route {
    std::string_view name;
    Handler handler;
  };
  // A method can be reached only through its entry here, so a new one needs a row as well as a
  // function.
  static constexpr Route kRoutes[] = {
      {"weixin.normalize-config", &cmd_normalize_config},
      {"weixin.parse-poll-result", &cmd_parse_poll_result},
      {"weixin.build-updates-request", &cmd_build_updates_request},
      {"weixin.parse-updates-response", &cmd_parse_updates_response},
      {"weixin.poll-once", &cmd_poll_once},
      {"weixin.simulate-runtime", &cmd_simulate_runtime},
      {"weixin.normalize-inbound", &cmd_normalize_inbound},
      {"weixin.plan-batch", &cmd_plan_batch},
      {"weixin.poll-live-once", &cmd_poll_live_once},
      {"weixin.send-text-live", &cmd_send_text_live},
      {"weixin.send-media-live", &cmd_send_media_live},
      {"weixin.get-upload-url-live", &cmd_get_upload_url_live},
      {"weixin.run-transport-sequence", &cmd_run_transport_sequence},
  };
  for (const auto& route : kRoutes) {
    // The full name including its prefix is compared and case counts; the first match answers.
    if (request.method == route.name) return route.handler(request);
  }
  return Response::err(request.id, kErrorMethod, "unknown weixin method: " + request.method);
}

}  // namespace quorvane::cli_core::handler::weixin

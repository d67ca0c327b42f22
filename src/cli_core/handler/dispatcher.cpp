/*
 * Turns one request into one response by a fixed series of tests on the method name. The profile's
 * allow-list comes first, then the two built-in answers, then the permission methods by whole
 * name, and last the family prefixes, each of which hands the request to its own handler.
 * Permission and backup methods need the shared security context and are refused here when it is
 * null. A name that matches nothing falls through to the unknown-method error.
 */
#include "cli_core/handler/dispatcher.hpp"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli_core/handler/backup.hpp"
#include "cli_core/handler/config.hpp"
#include "cli_core/handler/hook_methods.hpp"
#include "cli_core/handler/images.hpp"
#include "cli_core/handler/ocr.hpp"
#include "cli_core/handler/permission.hpp"
#include "cli_core/handler/python_runtime.hpp"
#include "cli_core/handler/session.hpp"
#include "cli_core/handler/skills.hpp"
#include "cli_core/handler/temporal.hpp"
#include "cli_core/handler/tool.hpp"
#include "cli_core/handler/weixin/methods.hpp"

namespace quorvane::cli_core::handler {

namespace {

// Echoes the name exactly as received, so a stray space or wrong case shows in the message.
Response unknown_method(const Request& request) {
  return Response::err(request.id, kErrorMethod, "unknown method: " + request.method);
}

}  // namespace

Response handle_with_profile(Request request, std::shared_ptr<SecurityContext> security,
                             std::optional<base::CancellationToken> cancel, RuntimeProfile profile) {
  // This is a reference into request, so it must not be read once request has been moved; each
  // branch below that moves the request returns in the same statement.
  const std::string& method = request.method;

  // Runs before everything else, so under a restricted profile a misspelled name gets this text
  // and not "unknown method".
  if (!allows_method(profile, method)) {
    return Response::err(request.id, kErrorMethod, "method is not allowed in cloud profile: " + method);
  }

  if (method == "ping") return Response::ok(request.id, "pong");
  if (method == "version") return Response::ok(request.id, kVersion);

  // The permission methods check for the security context before anything else.
  if (method == "permission.respond" || method == "permission.set_hold") {
    if (!security) return Response::err(request.id, kErrorFailed, "permission broker not available");
    if (method == "permission.respond") return permission::handle_respond(request, security);
    return permission::handle_set_hold(request, security);
  }
  // A permission name outside these two groups, such as "permission.other", matches no prefix
  // below and ends as an unknown method.
  if (method == "permission.set_yolo_mode" || method == "permission.grant_session" ||
      method == "permission.get_yolo_mode") {
    if (!security) return Response::err(request.id, kErrorFailed, "security context not available");
    if (method == "permission.set_yolo_mode") return permission::handle_set_yolo_mode(request, security);
    if (method == "permission.grant_session") return permission::handle_grant_session(request, security);
    return permission::handle_get_yolo_mode(request, security);
  }

  // The prefixes include the dot, so "ocr" alone is not routed to the OCR family while "ocr." is.
  auto has = [&](std::string_view prefix) { return method.starts_with(prefix); };
  if (has("backup.")) {
    // The check precedes the dereference below and any look at the rest of the name, so even an
    // unknown backup method gets this error without a context.
    if (!security) return Response::err(request.id, kErrorFailed, "security context not available");
    return backup::handle(std::move(request), *security);
  }
  if (has("config.")) return config::handle(std::move(request));
  if (has("hooks.")) return hook_methods::handle_hooks(std::move(request));
  if (has("images.")) return images::handle(std::move(request), std::move(cancel));
  if (has("ocr.")) return ocr::handle(request, cancel);
  if (has("python-runtime.")) return python_runtime::handle(request);
  // security may be null here: the session and tool families receive it unchecked.
  if (has("session.")) return session::handle(std::move(request), std::move(cancel), std::move(security));
  if (has("skills.")) return skills::handle(request);
  if (has("temporal.")) return temporal::handle(request);
  if (has("tool.")) return tool::handle_with_profile(request, profile, std::move(cancel), std::move(security));
  if (has("weixin.")) return weixin::handle(request);
  return unknown_method(request);
}

Response handle(Request request, std::shared_ptr<SecurityContext> security,
                std::optional<base::CancellationToken> cancel) {
  return handle_with_profile(std::move(request), std::move(security), std::move(cancel), RuntimeProfile::Local);
}

}  // namespace quorvane::cli_core::handler

/*
 * Routes requests by name and answers most families without running them. After the profile gate,
 * the built-in answers and the security checks, a family either goes to a small routing function,
 * which separates known names from unknown ones, or is answered at once with the general
 * unknown-method text. Only the hooks family is passed to a handler that does work. The routing
 * functions exist to keep the error wording right: a known name gets the general text, an unknown
 * one its family's text.
 */
#include "cli_core/handler/mod.hpp"

#include <algorithm>
#include <iterator>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli_core/handler/hooks.hpp"

namespace quorvane::cli_core::handler {

namespace {

// text must end with its own separator, since the method name is appended directly: "unknown OCR
// method: " and "ocr.x" give "unknown OCR method: ocr.x".
Response unknown_with(const Request& request, std::string_view text) {
  return Response::err(request.id, kErrorMethod, std::string(text) + request.method);
}

Response unknown_method(const Request& request) { return unknown_with(request, "unknown method: "); }

// A method whose family handler is not part of this build: answered like any unknown method.
Response not_built(const Request& request) { return unknown_method(request); }

// Takes a named array of names. The overload below is needed for braced lists, from which a
// template parameter cannot be deduced.
template <class Names>
bool one_of(std::string_view method, const Names& names) {
  return std::find(std::begin(names), std::end(names), method) != std::end(names);
}

bool one_of(std::string_view method, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), method) != names.end();
}

// "config.load" is in the list and answers "unknown method: config.load"; "config.nope" is not and
// answers "unknown config method: config.nope". Both use the same error code, so only the text
// tells them apart.
Response route_config(const Request& request) {
  static constexpr std::string_view kMethods[] = {
      "config.load",          "config.save",           "config.path",
      "config.get-default",   "config.set-default",    "config.get-channel",
      "config.set-channel",   "config.get-provider",   "config.add-provider",
      "config.get-language",  "config.set-language",   "config.edit-provider",
      "config.remove-provider", "config.get-skills-root", "config.set-skills-root",
      "config.get-system-prompt", "config.set-system-prompt", "config.get-default-system-prompt",
  };
  if (one_of(request.method, kMethods)) return not_built(request);
  return unknown_with(request, "unknown config method: ");
}

// Neither the token nor the params influence the answer, so ocr.recognize without a path gets the
// same text as with one.
Response route_ocr(const Request& request, const std::optional<base::CancellationToken>&) {
  if (one_of(request.method, {"ocr.check", "ocr.status", "ocr.install", "ocr.recognize"})) return not_built(request);
  return unknown_with(request, "unknown OCR method: ");
}

Response route_python_runtime(const Request& request) {
  if (one_of(request.method, {"python-runtime.status", "python-runtime.prepare", "python-runtime.abandon"})) {
    return not_built(request);
  }
  return unknown_with(request, "unknown python-runtime method: ");
}

// Whole-name comparison: "temporal.resolv" gets the family text.
Response route_temporal(const Request& request) {
  if (request.method == "temporal.resolve") return not_built(request);
  return unknown_with(request, "unknown temporal method: ");
}

// Only the two listed names count as known; "tool.update" gets the family text even though the
// cloud gate can let it through.
Response route_tool(const Request& request, RuntimeProfile, const std::optional<base::CancellationToken>&,
                    const std::shared_ptr<SecurityContext>&) {
  if (request.method == "tool.list") return not_built(request);
  if (request.method == "tool.execute") return not_built(request);
  return unknown_with(request, "unknown tool method: ");
}

}  // namespace

Response handle_with_profile(Request request, std::shared_ptr<SecurityContext> security,
                             std::optional<base::CancellationToken> cancel, RuntimeProfile profile) {
  // Refers into request, so it must not be read after the hooks branch has moved the request away.
  const std::string& method = request.method;

  // Comes before the built-in answers, so the allow-list has to admit "ping" and "version" for
  // them to be answered.
  if (!allows_method(profile, method)) {
    return Response::err(request.id, kErrorMethod, "method is not allowed in cloud profile: " + method);
  }

  if (method == "ping") return Response::ok(request.id, "pong");
  if (method == "version") return Response::ok(request.id, kVersion);

  // The permission methods check for the security context before anything else.
  if (method == "permission.respond" || method == "permission.set_hold") {
    // A missing context is reported with a different code from an unknown method, so callers can
    // tell the two apart even though neither runs anything.
    if (!security) return Response::err(request.id, kErrorFailed, "permission broker not available");
    return not_built(request);
  }
  if (method == "permission.set_yolo_mode" || method == "permission.grant_session" ||
      method == "permission.get_yolo_mode") {
    if (!security) return Response::err(request.id, kErrorFailed, "security context not available");
    return not_built(request);
  }

  auto has = [&](std::string_view prefix) { return method.starts_with(prefix); };
  // The context check covers the whole prefix: without a context "backup.nope" is a failure, with
  // one it is an unknown method.
  if (has("backup.")) {
    if (!security) return Response::err(request.id, kErrorFailed, "security context not available");
    return not_built(request);
  }
  if (has("config.")) return route_config(request);
  if (has("hooks.")) return hooks::handle_hooks(std::move(request));
  // Families answered this way have no wording of their own, so "images.nope" and "images.save"
  // both get the general text.
  if (has("images.")) return not_built(request);
  if (has("ocr.")) return route_ocr(request, cancel);
  if (has("python-runtime.")) return route_python_runtime(request);
  if (has("session.")) return not_built(request);
  if (has("skills.")) return not_built(request);
  if (has("temporal.")) return route_temporal(request);
  if (has("tool.")) return route_tool(request, profile, cancel, security);
  if (has("weixin.")) return not_built(request);
  return unknown_method(request);
}

// Fixes the profile to local; the security context and the token are moved on unchanged and may be
// empty.
Response handle(Request request, std::shared_ptr<SecurityContext> security,
                std::optional<base::CancellationToken> cancel) {
  return handle_with_profile(std::move(request), std::move(security), std::move(cancel), RuntimeProfile::Local);
}

}  // namespace quorvane::cli_core::handler

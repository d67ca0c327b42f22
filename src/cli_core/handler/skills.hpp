// The skills request methods: "skills.discover" lists every skill of the requested roots, "skills.get"
// reads one skill with its body. Stateless; safe to run for any number of requests at once.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "cli_core/protocol.hpp"
#include "skills/types.hpp"

namespace quorvane::cli_core::handler::skills {

// A failed request: the error code and message of its response.
struct HandlerError {
  int code = 0;
  std::string message;
};

// The request's one response: its id with the result of handle(method, params) or its error.
Response handle(const Request& request);

// Routes by the exact method name; `params` is the request's params (null when absent). Returns the
// result value or the error: -1 "unknown skills method: {}", -2 "missing params.name",
// -2 "skill not found: {}".
std::expected<nlohmann::json, HandlerError> handle(std::string_view method, const nlohmann::json& params);

std::expected<nlohmann::json, HandlerError> cmd_discover(const nlohmann::json& params);
std::expected<nlohmann::json, HandlerError> cmd_get(const nlohmann::json& params);

// The roots of one request, read leniently: a value of the wrong type counts as absent.
quorvane::skills::types::SkillDiscoveryOptions resolve_options(const nlohmann::json& params);

// {"scripts": [{"name", "path", "requirements"}...], "tools": [{"executable", "package"}...]}.
nlohmann::json skill_python_runtime_json(const quorvane::skills::types::Skill& skill);

// The summary object of a skill; with `with_content` also its "content".
nlohmann::json skill_json(const quorvane::skills::types::Skill& skill, bool with_content);

}  // namespace quorvane::cli_core::handler::skills

// The method dispatcher: every non-streaming request reaches its handler through `handle_with_profile`,
// which always answers with exactly one `Response`.
#pragma once

#include <memory>
#include <optional>

#include "base/cancel.hpp"
#include "cli_core/handler/profile.hpp"
#include "cli_core/protocol.hpp"

namespace quorvane::cli_core::handler {

// The version that "version" answers and the command line prints.
inline constexpr const char* kVersion = "0.2.1";

// The process-wide policy engine, permission broker and per-workspace backup sessions, shared by
// every plain request of a stdio session. Defined with the permission handlers; one-shot commands
// have none.
struct SecurityContext;

// Applies the profile's method allow-list, answers "ping" and "version", runs the permission methods
// and routes every other method by its family prefix. `security` and `cancel` are handed on only to
// the handlers that use them; the token is never cancelled here.
Response handle_with_profile(Request request, std::shared_ptr<SecurityContext> security,
                             std::optional<base::CancellationToken> cancel, RuntimeProfile profile);

// handle_with_profile under the local profile.
Response handle(Request request, std::shared_ptr<SecurityContext> security,
                std::optional<base::CancellationToken> cancel);

}  // namespace quorvane::cli_core::handler

// The "session." request methods: listing, loading, editing, forking and deleting stored sessions,
// prompt history and the migration of a legacy store, over the session store of the request's
// directories.
//
// Every request builds its own `SessionStore` and keeps nothing once answered; the only state shared
// between requests is the store's process-wide list cache. Parameters are read leniently: a text
// parameter counts only when it is a JSON string, a count only when it is a JSON integer that fits
// an unsigned 64-bit number; anything else counts as absent.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.hpp"
#include "base/channel.hpp"
#include "base/tasks.hpp"
#include "cli_core/handler/dispatcher.hpp"
#include "cli_core/protocol.hpp"
#include "session/errors.hpp"
#include "session/store.hpp"
#include "session/types.hpp"

namespace quorvane::cli_core::handler::session {

// How a cancellable operation lost its race: the token fired first, or the operation ended without a
// result (it threw, or no thread could run it).
enum class RaceLoss { Cancelled, Failed };

// True or false with equal odds; decides races where both sides are ready.
bool coin_flip();

// Runs `op` under the request's token. Without a token it simply runs `op`. With one, `op` runs on the
// blocking pool while the caller waits for whichever ends first, the operation or the token; when both
// are ready neither has priority. A lost race abandons the operation where it stands: it may still
// finish on its thread, and nothing it did is undone.
template <class T>
std::expected<T, RaceLoss> run_cancellable(const std::optional<base::CancellationToken>& cancel,
                                           std::move_only_function<T()> op) {
  if (!cancel) return op();
  if (cancel->is_cancelled()) return std::unexpected(RaceLoss::Cancelled);
  auto receiver = base::spawn_blocking(std::move(op));
  auto outcome = receiver.wait(*cancel);
  if (outcome) {
    if (cancel->is_cancelled() && coin_flip()) return std::unexpected(RaceLoss::Cancelled);
    return std::move(*outcome);
  }
  if (outcome.error() == base::RecvError::Cancelled) {
    if (auto late = receiver.try_recv(); late && coin_flip()) return std::move(*late);
    return std::unexpected(RaceLoss::Cancelled);
  }
  return std::unexpected(RaceLoss::Failed);
}

// The texts of a lost race: "request cancelled" and "background task failed".
std::string_view race_loss_text(RaceLoss loss);

// Answers one "session." request. `cancel` is present only for the methods the runtime treats as
// cancellable; the writing and deleting methods then race their store operation against it and answer
// -3 "request cancelled" when the token fires first (what the operation already wrote stays). `security`
// is present in stdio mode; the deletion methods clear the deleted sessions' permission state through it.
Response handle(Request request, std::optional<base::CancellationToken> cancel,
                std::shared_ptr<SecurityContext> security);

// The store for the request's "sessions_dir" and "images_dir" (each used only when a JSON string).
::quorvane::session::SessionStore resolve_store(const Request& request);

// The entries of page `page` (1-based) with `per_page` entries per page. Saturates: a page or page size
// too large to address gives an empty range, never a wrapped one.
struct PageRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};
PageRange page_range(std::uint64_t page, std::uint64_t per_page, std::size_t total);

// The window [offset, offset + limit) of `total` entries, clipped to the entries that exist.
PageRange window(std::uint64_t offset, std::uint64_t limit, std::size_t total);

// Clears the permission state (grants, YOLO mode) that the security context keeps for a session.
// The one place where the deletion methods reach into the security context.
void clear_permission_state(const std::shared_ptr<SecurityContext>& security, const std::string& session_id);

}  // namespace quorvane::cli_core::handler::session

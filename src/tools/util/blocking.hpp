#pragma once
// Running file-system work of a tool on the blocking pool and waiting for it.

#include <optional>
#include <type_traits>
#include <utility>

#include "base/cancel.hpp"
#include "base/tasks.hpp"

namespace quorvane::tools::util {

// The text a tool reports when its blocking job could not complete.
inline constexpr const char* kBackgroundTaskFailed = "background task failed";

// Runs `fn` on the blocking pool and waits until it is done (the work is a bounded local file
// operation that the calls do not cancel). Nothing when the job threw or could not be started.
template <class F>
auto run_blocking(F&& fn) -> std::optional<base::BlockingResult<std::invoke_result_t<std::decay_t<F>&>>> {
    auto rx = base::spawn_blocking(std::forward<F>(fn));
    auto r = rx.wait(base::CancellationToken{});
    if (!r) return std::nullopt;
    return std::move(*r);
}

}  // namespace quorvane::tools::util

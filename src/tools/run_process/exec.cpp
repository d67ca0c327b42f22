/*
 * Runs a process request in two layers. The outer layer repairs and rewrites the program and its
 * arguments, then chooses between one plain run and, for package commands under an index policy,
 * runs against one package index after another. The inner layer resolves the target, starts it,
 * collects both output streams through callbacks and turns the outcome into a ToolResult. Failures
 * travel as error results, so the outer layer decides on a retry by classifying the text of the
 * inner result.
 */
#include "tools/run_process/exec.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/deadline.hpp"
#include "base/process.hpp"
#include "tools/run_process/output.hpp"
#include "tools/run_process/repair.hpp"
#include "tools/run_process/services.hpp"
#include "tools/run_process/target.hpp"

namespace quorvane::tools::run_process {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Each item is redacted on its own, since arguments may be index URLs that carry credentials.
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += redact_url_userinfo(items[i]);
  }
  return out + "]";
}

// Lists the names only, which keeps the values of environment variables out of this log field.
std::string keys_text(const EnvPairs& env) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : env) keys.push_back(k);
  return list_text(keys);
}

// The time-out as a duration of at least 1 ms; a value too large for one saturates (the runner's
// deadline saturates too), which is practically unbounded.
std::chrono::milliseconds timeout_duration(double seconds) {
  using std::chrono::milliseconds;
  // For example, 0.0004 s comes to 0 whole milliseconds, and the max lifts it to 1.
  return std::max(base::saturating_duration_cast<milliseconds>(std::chrono::duration<double>(seconds)),
                  milliseconds(1));
}

// On Linux, 2 gives "No such file or directory (os error 2)".
std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Skips items that are not text. The flag, rather than a test for empty output, decides on the
// separator, so the texts "" and "x" join to "\nx".
std::string joined_text(const ToolResult& result) {
  std::string out;
  bool first = true;
  for (const auto& item : result.content) {
    if (const auto* t = std::get_if<ToolContent::Text>(&item.value)) {
      if (!first) out += "\n";
      out += t->text;
      first = false;
    }
  }
  return out;
}

}  // namespace

std::string redact_url_userinfo(std::string_view text) { return services::redact_url_userinfo(text); }

// Works in phases: resolve and check the target, set up the options and callbacks, run, then read
// what the callbacks gathered. The outcome is tested in a fixed order: failure to start, then
// cancellation or time-out, then the exit code.
ToolResult execute_run_process_once(const ProcessRequest& request) {
  const auto started = Clock::now();
  const bool terminal = request.mode == ProcessMode::Terminal;
  // In terminal mode the request's program is only the placeholder "terminal", so the resolver is
  // given none.
  std::optional<std::string> program;
  if (!terminal) program = request.program;
  // Without a token from the caller a fresh one is used, so the code below needs no special case.
  const base::CancellationToken token = request.cancel.value_or(base::CancellationToken{});
  auto target = resolve_process_target(request.mode, program, request.args, request.cwd, request.workspace,
                                       request.runtime_cwd, request.env, request.verbatim_python_args, token);
  // A cancellation that ended a wait for the managed runtime ends the call like one of the process.
  if (!target) return ToolResult::error(token.is_cancelled() ? std::string("Command cancelled") : target.error());
  // This check needs the resolved program, so it can't come before the resolution.
  if (auto refused = validate_python_process_target(target->program, request.cwd)) return ToolResult::error(*refused);

  const std::string& prog = target->program;
  spdlog::info(
      "run_process command spawn start phase=spawn_start program={} cwd={} timeout_secs={} "
      "environment_keys={} environment_summary={}",
      prog, request.cwd.string(), format_seconds(request.timeout_secs), keys_text(target->env),
      redact_url_userinfo(summarize_environment(target->env)));
  spdlog::debug("run_process command args program={} args={}", prog, list_text(target->args));

  base::process::Options options;
  options.argv.reserve(target->args.size() + 1);
  options.argv.push_back(prog);
  options.argv.insert(options.argv.end(), target->args.begin(), target->args.end());
  // Starts from this process's own environment and applies the target's entries in order, so the
  // last of several equal names wins: A=1 followed by A=2 leaves A=2.
  auto env = base::process::current_environment();
  for (const auto& [k, v] : target->env) env.insert_or_assign(k, v);
  options.env = std::move(env);
  options.cwd = request.cwd;
  // The output is collected by on_output below and nothing is read from the runner's own buffers,
  // hence caps of 0.
  options.stdout_cap = 0;
  options.stderr_cap = 0;
  options.timeout = timeout_duration(request.timeout_secs);
  // Output restarts the time-out, so a process that prints every 0.3 s can outlive a limit of 2 s.
  options.timeout_counts_from_output = true;
  options.kill_grace = std::chrono::milliseconds(0);
  // A background child can hold the pipes open after the main process has exited; this bounds the
  // wait for it, so "sleep 3 & echo started" returns early.
  options.linger_after_exit = std::chrono::milliseconds(500);

  OutputTail out, err;
  std::optional<std::uint64_t> first_stdout_ms, first_stderr_ms;
  std::optional<int> pid;
  // Counting from here means that output in the first 100 ms does not yet trigger a snapshot.
  auto last_snapshot = Clock::now();
  // Both the pointer and the function behind it may be empty. The time is taken after the callback
  // returns, so a slow receiver still gets a pause between snapshots.
  auto snapshot = [&] {
    if (request.on_update && *request.on_update) (*request.on_update)(ToolResult::text(cut_output(out, err)));
    last_snapshot = Clock::now();
  };
  // The callbacks hold references to locals of this function, so they must not be called after it
  // returns.
  options.on_spawn = [&](int child) {
    pid = child;
    spdlog::info("run_process command spawn done phase=spawn_done program={} pid={} elapsed_ms={}", prog, child,
                 ms_since(started));
  };
  options.on_output = [&](bool is_stderr, std::string_view data) {
    if (is_stderr) {
      if (!first_stderr_ms) first_stderr_ms = ms_since(started);
      err.append(data);
    } else {
      if (!first_stdout_ms) first_stdout_ms = ms_since(started);
      out.append(data);
    }
    // Snapshots are driven by arriving output, not by a timer: a silent process causes none until
    // the final one after the run.
    if (request.on_update && Clock::now() - last_snapshot > std::chrono::milliseconds(100)) snapshot();
  };

  auto ran = base::process::run(options, token);
  if (!ran) {
    spdlog::warn("run_process command failed to start phase=spawn_error program={} elapsed_ms={} error={}", prog,
                 ms_since(started), ran.error().message);
    // An error number of 0 means that there is no system error to translate, so the runner's own
    // message is used.
    std::string text = ran.error().os_error != 0 ? os_error_text(ran.error().os_error) : ran.error().message;
    return ToolResult::error("Error: " + text);
  }
  // Sent regardless of the 100 ms spacing, so that the last output is not lost to the receiver. It
  // also comes before a time-out or cancellation is reported.
  if (request.on_update) snapshot();
  const std::string pid_text = pid ? std::to_string(*pid) : "none";
  if (ran->timed_out || ran->cancelled) {
    spdlog::warn("run_process command interrupted phase={} program={} pid={} elapsed_ms={} timeout_secs={}",
                 ran->cancelled ? "cancelled" : "timeout", prog, pid_text, ms_since(started),
                 format_seconds(request.timeout_secs));
    spdlog::warn(
        "run_process command interrupt cleanup done phase=interrupt_cleanup_done program={} pid={} "
        "elapsed_ms={}",
        prog, pid_text, ms_since(started));
    // Cancellation takes precedence when both flags are set. Neither message includes the output
    // gathered so far.
    if (ran->cancelled) return ToolResult::error("Command cancelled");
    return ToolResult::error("Command timed out after " + format_seconds(request.timeout_secs) + "s");
  }
  const std::optional<int> code = ran->exit_code;
  // A process ended by a signal has no exit code and so counts as failed.
  const bool success = code && *code == 0;
  std::string stderr_text = decode_process_output(err.bytes());
  auto opt_ms = [](const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : std::string("none"); };
  spdlog::info(
      "run_process command wait done phase=wait_done program={} pid={} elapsed_ms={} status={} "
      "stdout_len={} stderr_len={} first_stdout_ms={} first_stderr_ms={}",
      prog, pid_text, ms_since(started), code ? std::to_string(*code) : std::string("none"), out.total(), err.total(),
      opt_ms(first_stdout_ms), opt_ms(first_stderr_ms));
  if (!success) {
    spdlog::warn(
        "run_process command exited with error phase=process_error program={} pid={} elapsed_ms={} "
        "status={} message={}",
        prog, pid_text, ms_since(started), code ? std::to_string(*code) : std::string("none"),
        redact_url_userinfo(process_error_message(code, stderr_text)));
  }
  return finalize_output(out, err, code, success);
}

// The order of the steps matters: inference first settles the program, the rewrites work on its
// result, and the duplicated executable is stripped last, against the final program name. The
// rewritten form goes into the copy, while the original request still supplies the program name
// for the index logs.
ToolResult execute_run_process(const ProcessRequest& request) {
  ProcessRequest run = request;
  std::optional<std::string> note;
  std::string program;
  std::vector<std::string> args;
  if (request.mode == ProcessMode::Terminal) {
    if (auto bad = validate_terminal_args(request.args)) return ToolResult::error(*bad);
    program = "terminal";
    args = request.args;
  } else {
    auto inferred = infer_direct_program_and_args(request.program, request.args);
    if (!inferred) return ToolResult::error(inferred.error());
    program = std::move(inferred->program);
    args = std::move(inferred->args);
    if (auto bun = rewrite_direct_command_to_bun(program, args)) {
      program = std::move(bun->program);
      args = std::move(bun->args);
      note = std::move(bun->note);
    }
  }
  if (!request.verbatim_python_args) {
    auto pip = rewrite_direct_pip_like_command(program, args);
    // Takes the output of the pip rewrite as its input, so the two can't be swapped.
    auto uv_run = rewrite_direct_uv_run_python_command(pip.program, pip.args);
    program = std::move(uv_run.program);
    args = std::move(uv_run.args);
  }
  auto normalized = normalized_run_process_args(program, args);
  // The comparison only decides on logging; the normalized list is used either way.
  if (normalized != args) {
    spdlog::warn("run_process stripped duplicated executable from args program={}", program);
    spdlog::debug(
        "run_process stripped duplicated executable from args program={} original_args={} "
        "normalized_args={}",
        program, list_text(args), list_text(normalized));
  }
  run.program = program;
  run.args = std::move(normalized);

  // Applies the rewrite note, if there is one, to successes and failures alike.
  auto finish = [&](ToolResult result) { return note ? prepend_run_process_note(std::move(result), *note) : result; };

  if (request.mode == ProcessMode::Direct) {
    // A RuntimeExec command skips the index attempts and goes to the plain run at the end.
    if (auto kind = services::classify_python_package_process(run.program.value_or(""), run.args);
        kind && *kind != services::PackageKind::RuntimeExec) {
      if (auto policy = services::resolve_python_package_policy(run.cwd, run.workspace, *kind,
                                                                request.cancel.value_or(base::CancellationToken{}))) {
        std::vector<services::IndexAttempt> attempts;
        // The primary index is tried first, then the fallbacks in the policy's order.
        if (policy->primary_index_url) {
          attempts.push_back({policy->primary_source_id.value_or("unknown"), *policy->primary_index_url});
        }
        attempts.insert(attempts.end(), policy->fallbacks.begin(), policy->fallbacks.end());
        // Only an install may move on to further indexes. With a primary and two fallbacks it has
        // 3 attempts, any other kind 1. With no index at all the loop is skipped and the plain run
        // follows.
        const std::size_t max_attempts =
            *kind == services::PackageKind::Install ? attempts.size() : (attempts.empty() ? 0 : 1);
        const std::string kind_name(services::package_kind_name(*kind));
        for (std::size_t i = 0; i < attempts.size() && i < std::max<std::size_t>(max_attempts, 1); ++i) {
          const auto& attempt = attempts[i];
          spdlog::info(
              "python-package:index-selected program={} cwd={} kind={} source_id={} index_url={} "
              "attempt={} max_attempts={}",
              request.program.value_or("none"), run.cwd.string(), kind_name, attempt.source_id,
              redact_url_userinfo(attempt.index_url), i + 1, max_attempts);
          // A fresh copy for each attempt keeps the index settings of earlier attempts from piling
          // up in the environment.
          ProcessRequest one = run;
          one.env.emplace_back("UV_DEFAULT_INDEX", attempt.index_url);
          if (request.cancel) one.cancel = request.cancel->child();
          ToolResult result = execute_run_process_once(one);
          if (!result.is_error) {
            services::record_python_package_command_result(run.cwd, run.workspace, *kind, attempt.source_id,
                                                           attempt.index_url, true, std::nullopt);
            return finish(std::move(result));
          }
          auto failure_class = services::classify_uv_failure(joined_text(result));
          spdlog::warn(
              "python-package:index-result program={} cwd={} kind={} source_id={} index_url={} "
              "attempt={} max_attempts={} failure_class={}",
              request.program.value_or("none"), run.cwd.string(), kind_name, attempt.source_id,
              redact_url_userinfo(attempt.index_url), i + 1, max_attempts, failure_class.value_or("none"));
          services::record_python_package_command_result(run.cwd, run.workspace, *kind, attempt.source_id,
                                                         attempt.index_url, false, failure_class);
          // Another index is tried only after these classes of failure. With three indexes, "dns"
          // at the first leads to the second; an unclassified failure there is returned at once
          // and the third is not tried.
          const bool retryable = failure_class && (*failure_class == "dns" || *failure_class == "tls" ||
                                                   *failure_class == "server" || *failure_class == "timeout");
          if (*kind == services::PackageKind::Install && i + 1 < max_attempts && retryable) continue;
          return finish(std::move(result));
        }
      }
    }
  }
  // Reached by terminal commands, by direct commands that are no package command, and by package
  // commands without a policy or an index.
  return finish(execute_run_process_once(run));
}

}  // namespace quorvane::tools::run_process

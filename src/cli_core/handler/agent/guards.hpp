// The gates around an agent run's tool calls: the runtime profile's argument checks on every tool, the
// capability block of the request's blocked tool names, and the user's and project's tool hooks.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "agent/types.hpp"
#include "cli_core/handler/agent/hook_points.hpp"
#include "cli_core/handler/profile.hpp"
#include "tools/types.hpp"

namespace quorvane::cli_core::handler::agent {

// A tool whose calls first pass the runtime profile's guard; a refused call is a failed result with
// the guard's text and the inner tool does not run.
class ProfileGuardedTool : public tools::Tool {
 public:
  ProfileGuardedTool(tools::ToolPtr inner, std::filesystem::path cwd, std::filesystem::path workspace,
                     RuntimeProfile profile)
      : inner_(std::move(inner)), guard_(std::move(cwd), std::move(workspace), profile) {}

  std::string_view name() const override { return inner_->name(); }
  std::string_view description() const override { return inner_->description(); }
  nlohmann::json parameters() const override { return inner_->parameters(); }
  bool deferred() const override { return inner_->deferred(); }
  std::vector<std::string_view> tags() const override { return inner_->tags(); }
  std::optional<std::string_view> prompt_snippet() const override { return inner_->prompt_snippet(); }
  std::optional<std::vector<std::string_view>> prompt_guidelines() const override {
    return inner_->prompt_guidelines();
  }
  tools::ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                            const tools::UpdateCallback* on_update) const override;

 private:
  tools::ToolPtr inner_;
  ToolExecutionGuard guard_;
};

// Blocks (policy_deny) every call whose tool name is in `blocked`, with the reason
// 'Tool "{name}" is disabled by the {profile} session capability profile.'.
quorvane::agent::PreToolHook build_capability_block_hook(std::set<std::string> blocked, std::string profile_name);

// Runs the "PreToolUse" hook commands: a block becomes a policy_deny block; a replaced input is passed on.
// `cancel` is the run's token: cancelling the run kills a hook command that is running.
quorvane::agent::PreToolHook build_runtime_pre_tool_hook(HookEntries entries, std::string cwd, HookNotifier notifier,
                                                         std::string session_id, std::string model,
                                                         base::CancellationToken cancel = {});

// Runs the "PostToolUse" hook commands; they observe the result and never change it.
quorvane::agent::PostToolHook build_runtime_post_tool_hook(HookEntries entries, std::string cwd, HookNotifier notifier,
                                                           std::string session_id, std::string model,
                                                           base::CancellationToken cancel = {});

}  // namespace quorvane::cli_core::handler::agent

/*
 * Holds the constant table of permission rules that PolicyEngine compiles and evaluates. Small
 * helpers build path, command and catch-all entries from shared tool lists and regular
 * expressions, and builtin_rules() hands the table out as a span. Order carries meaning: the
 * engine takes the deny rules in a pass of their own, and within a pass the first matching rule
 * decides, so a specific rule has to stand above the catch-all for the same tools.
 */
#include "tools/policy/defaults.hpp"

#include <array>
#include <string_view>

namespace quorvane::tools::policy {

namespace {

using namespace std::string_view_literals;

constexpr std::array kWriteEdit = {"write"sv, "edit"sv};
constexpr std::array kRead = {"read"sv};
constexpr std::array kUtility = {"glob"sv,      "grep"sv,          "ls"sv,         "web_fetch"sv, "web_search"sv,
                                 "render_ui"sv, "preview_media"sv, "tool_search"sv};
constexpr std::array kTerminal = {"run_process_terminal"sv};
constexpr std::array kDirect = {"run_process_direct"sv};
constexpr std::array kPython = {"run_process_python"sv};

// The name has to open the text and be followed by white space or the end, so "rm -rf x" matches
// while "removed x" and "rmdir-x" do not. A command later in a chain is reached because the engine
// also tries each segment by itself.
constexpr std::string_view kDestructive =
    R"((?i)^\s*(rm|delete|unlink|shred|dd|truncate|kill|chmod|del|erase|rd|rmdir|ri|remove-item|mv|copy|xcopy|cpi|copy-item|mi|move|move-item|set-content|out-file)(\s|$))";
constexpr std::string_view kMkfs = R"((?i)^\s*mkfs\S*(\s|$))";
// Case is ignored, so -D and -d are the same flag here, and the closing \b demands that the word
// ends: "--force" matches, "--forced" does not.
constexpr std::string_view kGitForce = R"((?i)^\s*git\b.*(\s(-f|-D|-d)\b|\s--(hard|force|fd|delete)\b))";
constexpr std::string_view kGitRewrite = R"((?i)^\s*git\b.*\b(filter-branch|filter-repo|rebase)\b)";
// Needs a database client at the start and one of the verbs as a whole word after it. In
// "redis-cli get flushall_key" the underscore is a word character, so flushall does not count.
constexpr std::string_view kDatabase =
    R"((?i)^\s*(mysql\w*|psql|pg_\w*|sqlplus|sqlcmd|mssql-cli|mongo\w*|redis-cli|hbase|cqlsh)\b.*\b(alter|delete|drop|truncate|remove|del|destroy|purge|clear|flush|unlink|flushdb|flushall|hdel|srem|zrem)\b)";

constexpr auto A = PolicyDecision::Allow;
constexpr auto D = PolicyDecision::Deny;
constexpr auto Q = PolicyDecision::Ask;

constexpr PolicyRule path(std::string_view pattern, std::span<const std::string_view> tools,
                          std::string_view description, PolicyDecision::Kind effect) {
  return PolicyRule{RuleKind::Path, pattern, tools, description, effect};
}
// Command rules are built as Deny without a choice of effect; for a process subject the engine
// reports such a hit as AskDangerous.
constexpr PolicyRule command(std::string_view pattern, std::span<const std::string_view> tools,
                             std::string_view description) {
  return PolicyRule{RuleKind::Command, pattern, tools, description, D};
}
constexpr PolicyRule any(std::span<const std::string_view> tools, std::string_view description,
                         PolicyDecision::Kind effect) {
  return PolicyRule{RuleKind::Any, "", tools, description, effect};
}

// The workspace entry stands above the shell config entries, so with the home directory as
// workspace a write to ~/.zshrc is allowed without a question, while ~/.ssh stays denied because
// of the separate deny pass. The last four command patterns carry no ^ and no (?i): "sudo rm -rf
// /" is caught in mid-text, but they are case-sensitive.
const std::array kRules = {
    path("${workspace}/**", kWriteEdit, "Allow writes inside the workspace", A),
    path("~/.ssh/**", kWriteEdit, "Protect SSH keys and config", D),
    path("~/.aws/**", kWriteEdit, "Protect AWS credentials", D),
    path("~/.gnupg/**", kWriteEdit, "Protect GPG keys", D),
    path("~/.config/gcloud/**", kWriteEdit, "Protect GCP credentials", D),
    path("~/.kube/**", kWriteEdit, "Protect Kubernetes config", D),
    path("~/.docker/**", kWriteEdit, "Protect Docker credentials", D),
    path("/etc/**", kWriteEdit, "Protect system configuration", D),
    path("/private/etc/**", kWriteEdit, "Protect system configuration (macOS canonical path)", D),
    path("/System/**", kWriteEdit, "Protect macOS system files", D),
    path("/usr/**", kWriteEdit, "Protect system binaries", D),
    path("C:/Windows/**", kWriteEdit, "Protect Windows system directory", D),
    path("~/.zshrc", kWriteEdit, "Shell config — confirm before modifying", Q),
    path("~/.bashrc", kWriteEdit, "Shell config — confirm before modifying", Q),
    path("~/.bash_profile", kWriteEdit, "Shell config — confirm before modifying", Q),
    path("~/.gitconfig", kWriteEdit, "Git global config — confirm before modifying", Q),
    path("~/.npmrc", kWriteEdit, "npm config (may contain tokens) — confirm before modifying", Q),
    any(kWriteEdit, "File outside workspace — confirm before modifying", Q),
    path("~/.ssh/id_*", kRead, "Reading SSH private keys — confirm first", Q),
    path("~/.aws/credentials", kRead, "Reading AWS credentials — confirm first", Q),
    any(kRead, "Allow reading files by default", A),
    any(kUtility, "Allow low-risk utility tools by default", A),
    command(kDestructive, kTerminal, "Block destructive file and process commands"),
    command(kDestructive, kDirect, "Block destructive file and process commands"),
    command(kMkfs, kTerminal, "Block filesystem formatting"),
    command(kMkfs, kDirect, "Block filesystem formatting"),
    command(kGitForce, kTerminal, "Block forced git history and ref deletion commands"),
    command(kGitForce, kDirect, "Block forced git history and ref deletion commands"),
    command(kGitRewrite, kTerminal, "Block destructive git history rewrite commands"),
    command(kGitRewrite, kDirect, "Block destructive git history rewrite commands"),
    command(kDatabase, kTerminal, "Block destructive database commands"),
    command(kDatabase, kDirect, "Block destructive database commands"),
    command(R"((curl|wget)\s+.*\|\s*(ba)?sh)", kTerminal, "Block piping remote content into shell"),
    command(R"(>\s*/dev/sd)", kTerminal, "Block writes to block devices"),
    command(R"(rm\s+(-\w*)?r\w*f\w*\s+/)", kTerminal, "Block recursive forced deletion from root"),
    command(R"(chmod\s+(-\w*)?R\w*\s+777\s+/)", kTerminal, "Block recursive world-writable from root"),
    any(kTerminal, "Shell-style process execution — confirm before running", Q),
    any(kDirect, "Structured process execution — confirm before running", Q),
    any(kPython, "Managed Python process execution — confirm before running", Q),
};

// A rule added, removed or moved also has to be followed in the tests, which address rules by
// position.
static_assert(kRules.size() == 39);

}  // namespace

std::span<const PolicyRule> builtin_rules() { return kRules; }

}  // namespace quorvane::tools::policy

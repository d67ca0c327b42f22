#pragma once
// What quorvane-python-shim runs when started through an entry-point link of a per-owner runtime:
// the link lives in <runtime>/bin/<entry name> and <runtime>/manifest.json describes the entry.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvane::python_shim {

struct ShimCommand {
  std::string program;                     // the runtime's interpreter
  std::vector<std::string> argv;           // argv[0] is the program
  std::map<std::string, std::string> env;  // set on top of the inherited environment
};

// The command for the entry named by `link`'s file name, with `args` appended. Errors name the problem
// ("no entry named ..." and the like).
std::expected<ShimCommand, std::string> plan_shim_command(const std::filesystem::path& link,
                                                          const std::vector<std::string>& args);

// The link path the shim was started through: argv[0] when it holds a "/", else its PATH match.
std::filesystem::path invoked_path(const std::string& argv0);

}  // namespace quorvane::python_shim

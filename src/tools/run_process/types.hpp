#pragma once
// Value types shared by the parts of the process runner: environment pairs, the two modes and the
// argument lists handed between repair, resolution and execution.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::tools::run_process {

// Environment pairs: set one by one, in list order, on top of the inherited environment (a later pair
// of the same name wins).
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

enum class ProcessMode { Direct, Terminal };

// A program with its arguments (argv without argv[0]).
struct ProgramArgs {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const ProgramArgs&) const = default;
};

}  // namespace quorvane::tools::run_process

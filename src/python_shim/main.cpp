// quorvane-python-shim: started through an entry-point link <runtime>/bin/<name> of a per-owner Python
// runtime, it reads <runtime>/manifest.json and replaces itself with the runtime's interpreter running
// that entry (a script or a module) with the entry's environment and the caller's arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "python_shim/shim.hpp"

int main(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return 127;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto cmd = quorvane::python_shim::plan_shim_command(quorvane::python_shim::invoked_path(argv[0]), args);
  if (!cmd) {
    std::fprintf(stderr, "quorvane-python-shim: %s\n", cmd.error().c_str());
    return 127;
  }
  for (const auto& [k, v] : cmd->env) ::setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> cargv;
  for (auto& a : cmd->argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  ::execv(cmd->program.c_str(), cargv.data());
  std::perror(("quorvane-python-shim: " + cmd->program).c_str());
  return 127;
}

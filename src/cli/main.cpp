// quorvane: the back end of a desktop AI assistant. `quorvane stdio` serves a front end over JSON Lines.
#include <CLI/CLI.hpp>

#include <cstdio>

int main(int argc, char** argv) {
  CLI::App app{"Quorvane CLI — AI agent runtime", "quorvane"};
  app.require_subcommand(1);
  app.add_subcommand("version", "Print the version")->callback([] { std::puts("0.2.1"); });
  CLI11_PARSE(app, argc, argv);
  return 0;
}

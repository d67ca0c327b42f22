// The "pretty" TOML writer: renders a JSON-shaped tree (objects in their own member order) as a TOML
// document. Objects become tables, arrays of objects arrays of tables, everything else inline values.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace quorvane::config::toml {

struct WriteError {
  // "unsupported unit type" for a JSON null anywhere in the tree, "nesting too deep" for a table or
  // array deeper than the reader takes (kMaxNesting), whichever the depth-first walk meets first.
  std::string message;
};

// Renders `root` (an object) as a whole document. Tables follow depth-first in member order, each
// printed table separated from the previous one by one empty line; arrays of two or more elements are
// spread over one line per element, indented by four spaces. The text reads back to the same tree.
std::expected<std::string, WriteError> write_document(const nlohmann::ordered_json& root);

// The text of a string value, chosen among TOML's four string forms (see writer.cpp).
std::string format_string(std::string_view text);
// A key: bare when possible, else a literal or basic string.
std::string format_key(std::string_view key);
// The shortest decimal text that reads back to `value`, without exponent, ".0" appended when whole
// (finite values only).
std::string format_float(double value);

}  // namespace quorvane::config::toml

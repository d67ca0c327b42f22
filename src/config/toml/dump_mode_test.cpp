// A test-only mode of the config_test binary, used by the differential test against python's tomllib:
// with QV_TOML_DUMP=1 in the environment the binary reads one TOML document from stdin, prints it as
// tagged JSON ({"type", "value"} for scalars) on stdout and exits 0, or prints the error display on
// stderr and exits 1. With QV_TOML_DUMP=many it reads documents separated by a line holding only
// "\x1e" and prints one JSON line per document ({"ok": tree} or {"error": display}).
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "config/json_config.hpp"
#include "config/toml/reader.hpp"
#include "config/toml/writer.hpp"
#include "config/toml_config.hpp"

namespace quorvane::config::toml {
namespace {

nlohmann::ordered_json tagged(const Value& v) {
  using nlohmann::ordered_json;
  const auto scalar = [](const char* type, std::string value) {
    return ordered_json{{"type", type}, {"value", std::move(value)}};
  };
  switch (v.kind) {
    case Kind::String:
      return scalar("string", v.text);
    case Kind::Integer:
      return v.integer.overflow ? scalar("integer-overflow", "") : scalar("integer", v.integer.decimal());
    case Kind::Float:
      if (v.float_overflow) return scalar("float-overflow", "");
      if (std::isnan(v.number)) return scalar("float", "nan");
      if (std::isinf(v.number)) return scalar("float", v.number < 0 ? "-inf" : "inf");
      return scalar("float", format_float(v.number));
    case Kind::Boolean:
      return scalar("bool", v.boolean ? "true" : "false");
    case Kind::Datetime:
      return scalar("datetime", v.text);
    case Kind::Array: {
      ordered_json out = ordered_json::array();
      for (const Value& e : v.array) out.push_back(tagged(e));
      return out;
    }
    case Kind::Table: {
      ordered_json out = ordered_json::object();
      for (const auto& [k, e] : v.table) out[k] = tagged(e);
      return out;
    }
  }
  return nullptr;
}

int run_one(const std::string& text) {
  auto doc = parse(text);
  if (!doc) {
    std::cerr << render_error(text, doc.error().span(), doc.error().message());
    return 1;
  }
  std::cout << tagged(*doc).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}

void run_many(const std::string& input) {
  std::size_t pos = 0;
  const std::string sep = "\n\x1e\n";
  while (pos <= input.size()) {
    std::size_t next = input.find(sep, pos);
    const bool last = next == std::string::npos;
    const std::string text = input.substr(pos, last ? std::string::npos : next - pos);
    nlohmann::ordered_json line;
    auto doc = parse(text);
    if (doc) {
      line["ok"] = tagged(*doc);
    } else {
      line["error"] = render_error(text, doc.error().span(), doc.error().message());
    }
    std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    if (last) break;
    pos = next + sep.size();
  }
}

struct DumpMode {
  DumpMode() {
    const char* mode = std::getenv("QV_TOML_DUMP");
    if (mode == nullptr) return;
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    int rc = 0;
    if (std::string(mode) == "config") {
      auto cfg = config::parse_app_config(input);
      if (cfg) {
        std::cout << config::serialize(*cfg).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
      } else {
        std::cout << cfg.error().display();
        rc = 1;
      }
    } else if (std::string(mode) == "many") {
      run_many(input);
    } else {
      rc = run_one(input);
    }
    std::cout.flush();
    std::exit(rc);
  }
};

const DumpMode dump_mode;

}  // namespace
}  // namespace quorvane::config::toml

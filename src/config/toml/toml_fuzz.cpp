// Fuzz target: the configuration file's TOML reader and writer. Any text reads or fails with an error,
// without crashing or recursing past the nesting bound. A document that reads is written back (which
// must succeed: nothing the reader builds is beyond the writer), and the text written reads to the same
// tree and writes again to the same text. The configuration read from the text likewise renders and
// reads back to the same configuration, unless a channel holds a non-finite float (read as null, which
// the writer refuses).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "config/toml/reader.hpp"
#include "config/toml/writer.hpp"
#include "config/toml_config.hpp"

namespace {

using quorvane::config::toml::Integer;
using quorvane::config::toml::Kind;
using quorvane::config::toml::Value;
using ojson = nlohmann::ordered_json;

// The tree as the writer takes it: a date-time as the one-entry table every reader sees, integers and
// floats that JSON cannot hold as marked strings (they then round-trip as strings).
ojson tree(const Value& v) {
  switch (v.kind) {
    case Kind::String:
      return v.text;
    case Kind::Boolean:
      return v.boolean;
    case Kind::Integer:
      switch (v.integer.width()) {
        case Integer::Width::I64:
          return v.integer.as_i64();
        case Integer::Width::U64:
          return v.integer.as_u64();
        case Integer::Width::Overflow:
          return "integer overflow";
        default:
          return "integer " + v.integer.decimal();
      }
    case Kind::Float:
      if (v.float_overflow) return "float overflow";
      return v.number;
    case Kind::Datetime:
      return ojson{{"$__toml_private_datetime", v.text}};
    case Kind::Array: {
      ojson out = ojson::array();
      for (const Value& e : v.array) out.push_back(tree(e));
      return out;
    }
    case Kind::Table: {
      ojson out = ojson::object();
      for (const auto& [k, e] : v.table) out[k] = tree(e);
      return out;
    }
  }
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace toml = quorvane::config::toml;
  namespace config = quorvane::config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto doc = toml::parse(text)) {
    const ojson first = tree(*doc);
    auto written = toml::write_document(first);
    if (!written) __builtin_trap();
    auto again = toml::parse(*written);
    if (!again) __builtin_trap();
    const ojson second = tree(*again);
    // Compared as text: NaN is unequal to itself, and both dump as null.
    if (first.dump() != second.dump()) __builtin_trap();
    auto rewritten = toml::write_document(second);
    if (!rewritten || *rewritten != *written) __builtin_trap();
  } else if (doc.error().message().empty()) {
    __builtin_trap();
  }

  if (auto cfg = config::parse_app_config(text)) {
    auto rendered = config::render_app_config(*cfg);
    if (!rendered) {
      if (rendered.error().message != "unsupported unit type") __builtin_trap();
      return 0;
    }
    auto back = config::parse_app_config(*rendered);
    if (!back || !(*back == *cfg)) __builtin_trap();
  } else {
    (void)cfg.error().display();
  }
  return 0;
}

/*
 * Renders a JSON tree as TOML in one depth-first walk that appends to a single string. write_table
 * prints a table's plain values right under its header and recurses into sub-tables afterwards,
 * because in TOML a key belongs to the header last seen. Other values go through write_inline,
 * which calls itself through arrays and inline tables. The level is passed down the whole way and
 * checked at each table and array, and both kinds of failure travel as exceptions that
 * write_document turns into a WriteError.
 */
#include "config/toml/writer.hpp"

#include "config/toml/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

namespace quorvane::config::toml {

namespace {

using ojson = nlohmann::ordered_json;

// Both are thrown from deep inside the recursion, so the functions between need no error results
// of their own.
struct Unsupported {};
struct TooDeep {};

// A table or array that stands at `level` below the root; the reader would refuse it deeper down.
void check_level(std::size_t level) {
  // The bound itself is still allowed: level 125 passes, 126 throws.
  if (level > kMaxNesting) throw TooDeep{};
}

// Control characters for the string rule: U+0000..U+001F except tab and line feed, and U+007F.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }

// A key that fails here has to be quoted. A dot is the important case: left bare, "a.b" would read
// as key b inside table a.
bool is_bare(std::string_view key) {
  if (key.empty()) return false;
  for (const char ch : key) {
    const bool ok =
        (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

// Appends `c` escaped for a basic string. In a multi-line string line feeds stay as they are.
void escape_char(std::string& out, char c, bool multiline) {
  // The double quote is not handled here, because the two callers treat it differently.
  switch (c) {
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += multiline ? "\n" : "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative and would pass for
  // control characters without this cast.
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
    out += buf;
    return;
  }
  out.push_back(c);
}

std::string basic_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') {
      out += "\\\"";
    } else {
      escape_char(out, c, false);
    }
  }
  out += '"';
  return out;
}

// A multi-line basic string; up to two consecutive double quotes stay, the third is escaped.
std::string ml_basic_string(std::string_view text) {
  std::string out = "\"\"\"";
  // TOML drops a line feed that directly follows the opening quotes. The extra one is there to be
  // dropped, so that a text starting with its own line feed keeps it.
  if (text.find('\n') != std::string_view::npos) out += '\n';
  int run = 0;
  for (const char c : text) {
    if (c == '"') {
      if (++run == 3) {
        out += "\\\"";
        // The escaped quote breaks the run, so counting starts again: of five quotes in a row the
        // third is escaped and the other four stay.
        run = 0;
      } else {
        out += '"';
      }
      continue;
    }
    run = 0;
    escape_char(out, c, true);
  }
  out += "\"\"\"";
  return out;
}

// Literal strings know no escapes, so the caller must have ruled out single quotes, line feeds and
// control characters other than tab.
std::string single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  out += text;
  out += '\'';
  return out;
}

// Length of the longest unbroken sequence of `q`; three in a row would close a multi-line string
// early.
std::size_t longest_run(std::string_view text, char q) {
  std::size_t best = 0;
  std::size_t cur = 0;
  for (const char c : text) {
    cur = c == q ? cur + 1 : 0;
    best = std::max(best, cur);
  }
  return best;
}

// Declared ahead because arrays and inline tables contain values that are written by this same
// function.
void write_inline(std::string& out, const ojson& v, std::size_t level);

void write_array(std::string& out, const ojson& arr, std::size_t level) {
  // Checked before the empty case, since an empty array counts as a level too.
  check_level(level);
  if (arr.empty()) {
    out += "[]";
    return;
  }
  if (arr.size() == 1) {
    out += '[';
    write_inline(out, arr.front(), level + 1);
    out += ']';
    return;
  }
  out += "[\n";
  for (const ojson& e : arr) {
    out += "    ";
    write_inline(out, e, level + 1);
    // TOML arrays may end in a comma, so the last element needs no special case.
    out += ",\n";
  }
  out += ']';
}

void write_inline_table(std::string& out, const ojson& obj, std::size_t level) {
  check_level(level);
  if (obj.empty()) {
    out += "{}";
    return;
  }
  out += "{ ";
  bool first = true;
  for (const auto& [k, v] : obj.items()) {
    // Unlike in arrays, the separator goes before each entry but the first, as TOML 1.0 forbids a
    // trailing comma in an inline table.
    if (!first) out += ", ";
    first = false;
    out += format_key(k);
    out += " = ";
    write_inline(out, v, level + 1);
  }
  out += " }";
}

// `v` stands at `level` below the root.
void write_inline(std::string& out, const ojson& v, std::size_t level) {
  switch (v.type()) {
    case ojson::value_t::string:
      out += format_string(v.get_ref<const std::string&>());
      return;
    case ojson::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case ojson::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case ojson::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case ojson::value_t::number_float: {
      const double d = v.get<double>();
      // format_float takes finite values only, so these two cases are split off first.
      if (std::isnan(d)) {
        out += "nan";
      } else if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
      } else {
        out += format_float(d);
      }
      return;
    }
    case ojson::value_t::array:
      write_array(out, v, level);
      return;
    case ojson::value_t::object:
      write_inline_table(out, v, level);
      return;
    default:
      // Null ends up here, as TOML has no way to write it.
      throw Unsupported{};
  }
}

bool is_array_of_tables(const ojson& v) {
  // An empty array has no element to carry a [[header]], so it must be written inline as [] or it
  // would vanish. One element that is not an object also sends the whole array inline.
  if (!v.is_array() || v.empty()) return false;
  for (const ojson& e : v) {
    if (!e.is_object()) return false;
  }
  return true;
}

bool is_sub_table(const ojson& v) { return v.is_object() || is_array_of_tables(v); }

// `obj` stands at `level` below the root (the root at 0).
void write_table(std::string& out, const std::string& path, const ojson& obj, std::size_t level, bool element) {
  check_level(level);
  const bool root = level == 0;
  // Collected apart from `out`, because whether a header is needed depends on whether there are
  // any plain values.
  std::string body;
  bool has_sub = false;
  for (const auto& [k, v] : obj.items()) {
    if (is_sub_table(v)) {
      has_sub = true;
      continue;
    }
    body += format_key(k);
    body += " = ";
    write_inline(body, v, level + 1);
    body += '\n';
  }
  // A table holding nothing but sub-tables gets no header, since their longer headers imply it. An
  // empty table is printed or it would be lost, and an element always is, because its [[header]]
  // is what creates it.
  const bool print = root ? !body.empty() : (element || !body.empty() || !has_sub);
  if (print) {
    if (!out.empty()) out += '\n';
    if (!root) {
      out += element ? "[[" : "[";
      out += path;
      out += element ? "]]\n" : "]\n";
    }
    out += body;
  }
  for (const auto& [k, v] : obj.items()) {
    if (!is_sub_table(v)) continue;
    // Each component is quoted on its own before joining: key "b.c" under path a gives a."b.c".
    const std::string sub = root ? format_key(k) : path + "." + format_key(k);
    if (v.is_object()) {
      write_table(out, sub, v, level + 1, false);
    } else {
      // An element of an array of tables stands one level below its array.
      check_level(level + 1);
      // All elements repeat the same path. For an array directly in the root, the array is at
      // level 1 and its elements at level 2.
      for (const ojson& e : v) write_table(out, sub, e, level + 2, true);
    }
  }
}

}  // namespace

// A quoted key normally becomes a basic string. The literal form is used when it saves escapes, so
// a"b becomes 'a"b', unless the key also holds something a literal cannot, such as a single quote.
std::string format_key(std::string_view key) {
  if (is_bare(key)) return std::string(key);
  bool special = false;
  bool forbidden = false;
  for (const char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') special = true;
    if (c == '\'' || (u < 0x20 && c != '\t') || u == 0x7F) forbidden = true;
  }
  if (special && !forbidden) return single_quoted(key);
  return basic_string(key);
}

std::string format_string(std::string_view text) {
  bool dq = false;
  bool bs = false;
  bool lf = false;
  bool ctrl = false;
  bool sq = false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"') dq = true;
    if (c == '\\') bs = true;
    if (c == '\n') lf = true;
    if (c == '\'') sq = true;
    if (is_control(u)) ctrl = true;
  }
  if (!dq && !bs && !lf && !ctrl) return basic_string(text);
  // Quotes or backslashes alone read best unescaped: C:\dir becomes 'C:\dir'.
  if (!ctrl && !lf && !sq) return single_quoted(text);
  if (!ctrl && !bs && longest_run(text, '"') < 3) return ml_basic_string(text);
  // Control characters need escapes, which literal strings lack, and three single quotes would end
  // the multi-line literal. Both cases fall back to a basic form with escapes.
  if (ctrl || longest_run(text, '\'') >= 3) return lf ? ml_basic_string(text) : basic_string(text);
  std::string out = "'''";
  if (lf) out += '\n';
  out += text;
  out += "'''";
  return out;
}

std::string format_float(double value) {
  char buf[64];
  // Without a precision argument to_chars gives the fewest digits that read back to the same
  // double. The sign is left out here and added below.
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars rejects a leading plus sign but accepts a minus, so only the plus is skipped.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  // Drop trailing zeros of the mantissa (to_chars gives none, except for zero itself).
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // signbit also catches negative zero, which is written as -0.0.
  std::string out = std::signbit(value) ? "-" : "";
  // Places the point by shifting the digits. 1500 is 1.5e+03: digits "15", point 4, two zeros
  // added, "1500.0". 0.025 is 2.5e-02: digits "25", point -1, one zero in front, "0.025". 12.5 has
  // digits "125" and point 2, so it is split.
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const long n = static_cast<long>(digits.size());
  if (digits == "0") {
    out += "0.0";
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::expected<std::string, WriteError> write_document(const nlohmann::ordered_json& root) {
  std::string out;
  // On failure the text built so far is dropped, so a caller gets a whole document or an error.
  try {
    write_table(out, "", root, 0, false);
  } catch (const Unsupported&) {
    return std::unexpected(WriteError{"unsupported unit type"});
  } catch (const TooDeep&) {
    return std::unexpected(WriteError{"nesting too deep"});
  }
  return out;
}

}  // namespace quorvane::config::toml

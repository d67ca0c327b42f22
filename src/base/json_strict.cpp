/*
 * Parses JSON text into a tree and reads typed values out of that tree, reporting bad input as
 * returned errors with a readable text. `parse_impl` feeds parser events to `Builder`, which grows
 * the tree and words syntax errors with line and column; `parse` yields a `Json` in which repeated
 * keys have collapsed, `parse_doc` a `Doc` that keeps them. `read_record` matches an object or
 * array against a field list and passes the values through `read_field` and `read_into` to the
 * scalar readers. Those readers are templates, instantiated at the end for both tree types. Apart
 * from one constant null, no state outlives a call.
 */
#include "base/json_strict.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/unicode.hpp"

namespace quorvane::base::json {
namespace {

// ---- syntax errors --------------------------------------------------------------------------------

std::string position_suffix(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, pos - line_start);
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Kind of an open container, kept by `Builder` so that an error at the end of input can say
// whether a list or an object was left open.
enum class Frame : unsigned char { Array, Object };

// Offset of the bracket that opens nesting level kMaxDepth + 1, for the position of the depth error.
std::size_t depth_error_offset(std::string_view text) {
  // Rescans the text because the start events of the parser carry no position. Brackets inside
  // strings do not count, so string state is tracked along with the depth.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that `\"` does not end the string and `\\` does not
        // escape the quote after it.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // One past the bracket, because `position_suffix` expects a count of consumed bytes that
      // includes the offending one.
      if (++depth > kMaxDepth) return i + 1;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return text.size();
}

// Builds a J from SAX events. With KeepDuplicates (ordered_json), every member is appended in
// document order; otherwise a repeated key overwrites the earlier value in place.
template <class J, bool KeepDuplicates>
class Builder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  // Keeps only a view, so the text must outlive the builder. It is used for error positions alone;
  // the values come from the events.
  explicit Builder(std::string_view text) : text_(text) {}

  bool null() { return place(J(nullptr)) != nullptr; }
  bool boolean(bool v) { return place(J(v)) != nullptr; }
  // Non-negative integers arrive as unsigned, so a signed zero can only be the text "-0". It is read as the
  // floating-point -0.0, so a reader that wants an integer sees a float, not the integer 0.
  bool number_integer(number_integer_t v) { return place(v == 0 ? J(-0.0) : J(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return place(J(v)) != nullptr; }
  // The second argument is the number as written; it is dropped, so the tree keeps just the
  // double.
  bool number_float(number_float_t v, const string_t&) { return place(J(v)) != nullptr; }
  bool string(string_t& v) { return place(J(std::move(v))) != nullptr; }
  // The event interface asks for this handler, but JSON text has no binary values.
  bool binary(binary_t&) { return place(J(nullptr)) != nullptr; }

  // The size argument is ignored: JSON text does not announce how many elements follow.
  bool start_object(std::size_t) { return open(nlohmann::json::value_t::object, Frame::Object); }
  bool start_array(std::size_t) { return open(nlohmann::json::value_t::array, Frame::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Leaves `slot_` pointing at the member that the next value event fills. The member exists from
  // here on, holding null until `place` or `open` supplies its value.
  bool key(string_t& k) {
    auto& obj = stack_.back()->template get_ref<typename J::object_t&>();
    if constexpr (KeepDuplicates) {
      // `ordered_json` stores members in a vector. Appending to it directly goes round the
      // map-like insertion, which would look for an existing key and drop the repeat.
      obj.emplace_back(std::move(k), nullptr);
      slot_ = &obj.back().second;
    } else {
      // Returns the existing member for a repeated key, so {"a":1,"a":2} ends with a = 2.
      slot_ = &obj[std::move(k)];
    }
    return true;
  }

  // Translates the parser's message into this module's wording by searching it for known phrases.
  // The order of the tests matters: a message names both the context and the cause, as in an
  // unclosed quote while parsing an object key, so causes inside a token are tested before the
  // context, and the narrower "while parsing object key" before "while parsing object".
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    std::string_view msg;
    bool at_eof = position > text_.size() || (position == text_.size() && contains(what, "end of input"));
    if (contains(what, "; expected end of input")) {
      msg = "trailing characters";
    } else if (contains(what, "missing closing quote")) {
      msg = "EOF while parsing a string";
    } else if (contains(what, "ill-formed UTF-8")) {
      msg = "invalid unicode code point";
    } else if (contains(what, "control character")) {
      msg = "control character (\\u0000-\\u001F) found while parsing a string";
    } else if (contains(what, "surrogate")) {
      msg = "lone leading surrogate in hex escape";
    } else if (contains(what, "must be followed by 4 hex digits") ||
               contains(what, "forbidden character after backslash")) {
      msg = "invalid escape";
    } else if (contains(what, "number overflow")) {
      msg = "number out of range";
    } else if (contains(what, "unexpected end of input") || at_eof) {
      // A pending `slot_` means a key was read but its value was not, so `{"a":` ends in a value,
      // while `{"a":1` ends in an object and `[1` in a list.
      if (frames_.empty() || slot_ != nullptr) {
        msg = "EOF while parsing a value";
      } else if (frames_.back() == Frame::Array) {
        msg = "EOF while parsing a list";
      } else {
        msg = "EOF while parsing an object";
      }
    } else if (contains(what, "invalid number")) {
      msg = "invalid number";
    } else if (contains(what, "while parsing object key")) {
      msg = "key must be a string";
    } else if (contains(what, "while parsing object separator")) {
      msg = "expected `:`";
    } else if (contains(what, "while parsing object") && !contains(what, "parsing value")) {
      msg = "expected `,` or `}`";
    } else if (contains(what, "while parsing array") && !contains(what, "parsing value")) {
      msg = "expected `,` or `]`";
    } else if (contains(what, "invalid literal") && !last_token.empty() &&
               (last_token[0] == 't' || last_token[0] == 'f' || last_token[0] == 'n')) {
      msg = "expected ident";
    } else {
      msg = "expected value";
    }
    // The parser's own position may lie past the end, so at the end of input the text size is used
    // instead.
    error_ = std::string(msg) + position_suffix(text_, at_eof ? text_.size() : position);
    // Returning false stops the parse; `parse_impl` then picks up `error_`.
    return false;
  }

  J root;
  std::string error_;

 private:
  // Stores a finished value where the document has it: as the root when nothing is open, at the
  // end of the innermost array, or in the member that `key` prepared. In an object `slot_` must
  // therefore be set, which the key event before each member value ensures. The returned pointer
  // lets `open` push a new container.
  J* place(J&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    J* top = stack_.back();
    if (top->is_array()) {
      auto& arr = top->template get_ref<typename J::array_t&>();
      arr.emplace_back(std::move(v));
      return &arr.back();
    }
    *slot_ = std::move(v);
    J* r = slot_;
    // Clearing the slot also tells `parse_error` that the member has its value.
    slot_ = nullptr;
    return r;
  }

  bool open(nlohmann::json::value_t t, Frame f) {
    // Checked before the container is placed: with kMaxDepth containers open, one more is refused.
    // Returning false from a start event ends the parse without a call to `parse_error`, so the
    // text set here is the one reported.
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded" + position_suffix(text_, depth_error_offset(text_));
      return false;
    }
    J* node = place(J(t));
    // `stack_` and `frames_` are pushed and popped together, so their tops describe the same
    // container.
    stack_.push_back(node);
    frames_.push_back(f);
    return true;
  }

  bool close() {
    stack_.pop_back();
    frames_.pop_back();
    return true;
  }

  std::string_view text_;
  // Pointers into the tree under `root`, outermost first. New elements go only into the innermost
  // open container, so a growing array or member list can move its own closed children but not a
  // container that is still on the stack. Appending to an outer container while an inner one is
  // open would leave dangling pointers here.
  std::vector<J*> stack_;
  std::vector<Frame> frames_;
  // Target of the next member value; null when no key is waiting for one.
  J* slot_ = nullptr;
};

template <class J, bool KeepDuplicates>
Result<J> parse_impl(std::string_view text) {
  // A byte order mark is not JSON: refuse it where the parser below would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(Error{"expected value" + position_suffix(text, 1)});
  // The parser below takes a NUL byte outside a string for the end of the input, which would
  // accept "{}\0garbage". Such a NUL is read as a byte that no JSON token starts with or contains
  // (same position, same errors: "trailing characters" after a value, "expected value" where one
  // is due); a NUL inside a string stays and is refused there as a control character.
  std::string without_nul;
  // The copy is made only when a NUL is present; other input is parsed in place.
  if (text.find('\0') != std::string_view::npos) {
    without_nul.assign(text);
    bool in_string = false;
    for (std::size_t i = 0; i < without_nul.size(); ++i) {
      char c = without_nul[i];
      if (in_string) {
        // String state is tracked as in `depth_error_offset`: an escape takes its following byte
        // with it, so an escaped quote does not end the string.
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '\0') {
        // One byte replaces one byte, so offsets in the copy match those in the original text.
        without_nul[i] = '#';
      }
    }
  }
  // An empty copy reliably means that no NUL was found, since text containing one is not empty.
  const std::string_view input = without_nul.empty() ? text : std::string_view(without_nul);
  // Gets the original text rather than the copy; both have the same length and the same newlines,
  // so positions agree.
  Builder<J, KeepDuplicates> b(text);
  bool ok = false;
  try {
    // The `true` makes anything after the first value an error, and the `false` keeps comments
    // from being accepted.
    ok = J::sax_parse(input.begin(), input.end(), &b, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    // sax_parse reports through the handler; this is only reached on allocation failure and the like.
    return std::unexpected(Error{e.what()});
  }
  if (!ok) {
    // Makes sure a failed parse has some text even if no handler recorded one.
    if (b.error_.empty()) b.error_ = "expected value" + position_suffix(text, 0);
    return std::unexpected(Error{std::move(b.error_)});
  }
  return std::move(b.root);
}

// ---- value descriptions ---------------------------------------------------------------------------

// The shortest text that reads back as `d`, written without an exponent for decimal exponents from
// -5 to 16 and always with a fraction or an exponent ("1.0", "0.001", "1e20", "1.5e-7").
std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision argument `to_chars` writes the shortest digits that read back as the same
  // double. The scientific form has one digit before the point, which makes it easy to take apart:
  // 1500 becomes "1.5e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  // The sign is handled as text, so negative zero keeps it and comes out as "-0.0".
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto epos = sci.find('e');
  std::string digits;
  // Collects the mantissa digits without the point: "1.5e+03" gives "15".
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::string_view es = sci.substr(epos + 1);
  // `from_chars` does not accept a leading plus sign, which `to_chars` writes for exponents of
  // zero and above.
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int n = static_cast<int>(digits.size());
  int kk = exp + 1;  // position of the decimal point relative to the first digit
  // All digits lie before the point: 1500 has digits "15", n = 2 and kk = 4, so two zeros are
  // added for "1500.0". 1e15 has kk = 16 and is still written out; 1e16 has kk = 17 and gets an
  // exponent.
  if (n <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls among the digits: 12.5 has digits "125" and kk = 2, giving "12" and "5".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // The point falls before the digits: 0.001 has digit "1" and kk = -2, so two zeros go between
    // "0." and the digit.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (n == 1) {
    // A single digit takes no point: 1e20 has kk = 21 and is written with exponent kk - 1 = 20.
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    // Several digits put the point after the first: 1.5e-7 has digits "15" and kk = -6, giving
    // "1.5" and "e-7".
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string elements(std::size_t n) { return n == 1 ? std::string("1 element") : fmt::format("{} elements", n); }

// Gives the generic readers one way to obtain a `Json`: a `Json` is copied, a `Doc` is converted
// and loses its repeated keys. The branch is chosen at compile time because each one is valid for
// its own type only.
template <class J>
Json to_json(const J& v) {
  if constexpr (std::is_same_v<J, Json>) {
    return v;
  } else {
    return to_value(v);
  }
}

// Returns `variants.size()` when nothing matches; callers must test for that before using the
// index. The comparison is exact, including case.
std::size_t find_variant(std::string_view s, std::span<const std::string_view> variants) {
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == s) return i;
  }
  return variants.size();
}

}  // namespace

// ---- parsing & writing ----------------------------------------------------------------------------

Result<Json> parse(std::string_view text) { return parse_impl<Json, false>(text); }

// Keeps repeated members, which is what lets `read_record` report a duplicate field; in the result
// of `parse` the repeat is already gone.
Result<Doc> parse_doc(std::string_view text) { return parse_impl<Doc, true>(text); }

// Copies recursively, one call level per nesting level. A `Doc` from `parse_doc` is at most
// kMaxDepth deep; one built in code has no such bound here.
Json to_value(const Doc& doc) {
  switch (doc.type()) {
    case nlohmann::json::value_t::object: {
      Json out = Json::object();
      auto& obj = out.get_ref<Json::object_t&>();
      for (const auto& [k, v] : doc.get_ref<const Doc::object_t&>()) {
        // The last of several equal keys wins, the same outcome as reading the text with `parse`.
        obj.insert_or_assign(k, to_value(v));
      }
      return out;
    }
    case nlohmann::json::value_t::array: {
      Json out = Json::array();
      auto& arr = out.get_ref<Json::array_t&>();
      const auto& src = doc.get_ref<const Doc::array_t&>();
      arr.reserve(src.size());
      for (const auto& v : src) arr.push_back(to_value(v));
      return out;
    }
    case nlohmann::json::value_t::string:
      return Json(doc.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
      return Json(doc.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Json(doc.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return Json(doc.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return Json(doc.get<double>());
    // Null lands here, and so do binary and discarded values, which have no counterpart in JSON
    // text.
    default:
      return Json(nullptr);
  }
}

// An indent of -1 writes everything on one line. With the `replace` handler, invalid UTF-8 in a
// string becomes U+FFFD; the library's default handler would throw instead.
std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump_compact(const Doc& value) { return value.dump(-1, ' ', false, Doc::error_handler_t::replace); }
std::string dump_pretty(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}
std::string dump_pretty(const Doc& value, int indent) {
  return value.dump(indent, ' ', false, Doc::error_handler_t::replace);
}

// ---- JsonBox --------------------------------------------------------------------------------------

namespace {
// One shared null for empty boxes, so that the const `get` can return a reference without
// allocating.
const Json& null_json() {
  static const Json kNull;
  return kNull;
}
}  // namespace

// An empty box has no allocation and reads as JSON null.
JsonBox::JsonBox() noexcept = default;
JsonBox::JsonBox(const Json& v) : v_(std::make_unique<Json>(v)) {}
JsonBox::JsonBox(Json&& v) : v_(std::make_unique<Json>(std::move(v))) {}
// Copies the value itself, so two boxes never share a tree; an empty box stays empty.
JsonBox::JsonBox(const JsonBox& other) : v_(other.v_ ? std::make_unique<Json>(*other.v_) : nullptr) {}
// Moves the pointer alone, which leaves the source empty and thus reading as null.
JsonBox::JsonBox(JsonBox&& other) noexcept = default;
JsonBox& JsonBox::operator=(const JsonBox& other) {
  // The new copy is complete before the old value is released, so a failed allocation leaves this
  // box unchanged.
  if (this != &other) v_ = other.v_ ? std::make_unique<Json>(*other.v_) : nullptr;
  return *this;
}
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept = default;
JsonBox::~JsonBox() = default;
const Json& JsonBox::get() const { return v_ ? *v_ : null_json(); }
// Gives an empty box its own null to write to. A reference taken earlier through the const `get`
// of an empty box still points at the shared null and will not show what is written here.
Json& JsonBox::get() {
  if (!v_) v_ = std::make_unique<Json>();
  return *v_;
}
// Compares what the boxes read as, so an empty box equals one that holds an explicit null.
bool operator==(const JsonBox& a, const JsonBox& b) { return a.get() == b.get(); }

// ---- error texts ----------------------------------------------------------------------------------

template <class J>
std::string describe(const J& v) {
  // Names the value for the "invalid type" and "invalid value" texts. Scalars show their content,
  // as in "integer `7`" or "floating point `1.5`"; arrays and maps give only their kind, which
  // keeps the message short.
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "null";
    case nlohmann::json::value_t::boolean:
      return v.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return "floating point `" + format_float(v.template get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + unicode::quoted_literal(v.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
  }
  return "null";
}

Error missing_field(std::string_view field) { return {fmt::format("missing field `{}`", field)}; }
Error duplicate_field(std::string_view field) { return {fmt::format("duplicate field `{}`", field)}; }
Error invalid_length(std::size_t found, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", found, expected)};
}
// Takes a ready description, for callers with no value to describe or a fixed wording;
// `invalid_type` builds it with `describe`. Reading 7 as a string gives "invalid type: integer
// `7`, expected a string".
Error invalid_type_text(std::string_view found, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", found, expected)};
}
Error invalid_value_text(std::string_view found, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", found, expected)};
}
template <class J>
Error invalid_type(const J& found, std::string_view expected) {
  return invalid_type_text(describe(found), expected);
}
// For a value of an acceptable type whose content does not fit: -1 read as u32 gives "invalid
// value: integer `-1`, expected u32".
template <class J>
Error invalid_value(const J& found, std::string_view expected) {
  return invalid_value_text(describe(found), expected);
}

// The wording depends on the count: "`a`" for one, "`a` or `b`" for two, "one of `a`, `b`, `c`"
// from three on.
std::string expected_variants(std::span<const std::string_view> variants) {
  switch (variants.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return fmt::format("`{}`", variants[0]);
    case 2:
      return fmt::format("`{}` or `{}`", variants[0], variants[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += variants[i];
        out += '`';
      }
      return out;
    }
  }
}

Error unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
  return {fmt::format("unknown variant `{}`, expected {}", found, expected_variants(variants))};
}

// ---- scalars --------------------------------------------------------------------------------------

template <class J>
Result<std::string> read_string(const J& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.template get_ref<const std::string&>();
}

template <class J>
Result<bool> read_bool(const J& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.template get<bool>();
}

namespace {
// Accepts either integer representation, since parsed non-negative numbers are unsigned while
// values built in code may be signed. Out of range is an invalid value, so 4294967296 fails for
// u32; a float such as 1.0 is an invalid type, even though it is whole.
template <class J, class T>
Result<T> read_unsigned(const J& v, std::string_view expected) {
  if (v.is_number_unsigned()) {
    auto u = v.template get<std::uint64_t>();
    if (u > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(v, expected));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.template get<std::int64_t>();
    // The sign is tested first, because the cast would turn -1 into the largest 64-bit value.
    if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) {
      return std::unexpected(invalid_value(v, expected));
    }
    return static_cast<T>(i);
  }
  return std::unexpected(invalid_type(v, expected));
}
}  // namespace

template <class J>
Result<std::uint32_t> read_u32(const J& v) {
  return read_unsigned<J, std::uint32_t>(v, "u32");
}
template <class J>
Result<std::uint64_t> read_u64(const J& v) {
  return read_unsigned<J, std::uint64_t>(v, "u64");
}
template <class J>
Result<std::int64_t> read_i64(const J& v) {
  if (v.is_number_unsigned()) {
    auto u = v.template get<std::uint64_t>();
    // The upper half of the unsigned range has no signed counterpart, and casting it would yield a
    // negative number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(invalid_value(v, "i64"));
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.template get<std::int64_t>();
  return std::unexpected(invalid_type(v, "i64"));
}
template <class J>
Result<double> read_f64(const J& v) {
  // Integers are accepted too. Beyond 2^53 the conversion may round: 9007199254740993 reads as
  // 9007199254740992.
  if (v.is_number()) return v.template get<double>();
  return std::unexpected(invalid_type(v, "f64"));
}

template <class J>
Result<std::vector<std::string>> read_string_list(const J& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  // Stops at the first element that is not a string; its error does not say which index failed.
  for (const auto& e : v) {
    auto s = read_string(e);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

template <class J>
Result<std::size_t> read_unit_variant(const J& v, std::span<const std::string_view> variants) {
  // Accepts the bare name or a map of that name to null, `"a"` or `{"a": null}`, and returns the
  // index in `variants`. Callers must therefore keep that list in the order they interpret.
  if (v.is_string()) {
    const auto& s = v.template get_ref<const std::string&>();
    auto i = find_variant(s, variants);
    if (i == variants.size()) return std::unexpected(unknown_variant(s, variants));
    return i;
  }
  if (v.is_object()) {
    // Also refuses the empty map, so `begin()` below refers to a real member. A `Doc` counts
    // repeated keys separately and fails here where a `Json` would have one member.
    if (v.size() != 1) return std::unexpected(invalid_value_text("map", "map with a single key"));
    auto it = v.begin();
    auto i = find_variant(it.key(), variants);
    if (i == variants.size()) return std::unexpected(unknown_variant(it.key(), variants));
    if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit"));
    return i;
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

template <class J>
Result<std::size_t> read_variant_tag(const J& v, std::span<const std::string_view> variants, bool allow_index) {
  if (v.is_string()) {
    const auto& s = v.template get_ref<const std::string&>();
    auto i = find_variant(s, variants);
    if (i == variants.size()) return std::unexpected(unknown_variant(s, variants));
    return i;
  }
  // A negative integer fails this test and ends as an invalid type, whereas an index that is too
  // large is an invalid value.
  if (allow_index && (v.is_number_unsigned() || (v.is_number_integer() && v.template get<std::int64_t>() >= 0))) {
    auto u = v.template get<std::uint64_t>();
    // With three variants, index 3 gives "invalid value: integer `3`, expected variant index 0 <=
    // i < 3".
    if (u >= variants.size()) {
      return std::unexpected(invalid_value(v, fmt::format("variant index 0 <= i < {}", variants.size())));
    }
    return static_cast<std::size_t>(u);
  }
  return std::unexpected(invalid_type(v, "variant identifier"));
}

// ---- records --------------------------------------------------------------------------------------

namespace {

// The `read_into` overloads tie a target's pointer type to its reader. They write the target only
// after the read succeeded, so a failed read leaves its old value.
template <class J>
Status read_into(const J& v, std::string* t) {
  auto r = read_string(v);
  if (!r) return std::unexpected(std::move(r.error()));
  *t = std::move(*r);
  return {};
}
template <class J>
Status read_into(const J& v, bool* t) {
  auto r = read_bool(v);
  if (!r) return std::unexpected(std::move(r.error()));
  *t = *r;
  return {};
}
template <class J>
Status read_into(const J& v, std::uint32_t* t) {
  auto r = read_u32(v);
  if (!r) return std::unexpected(std::move(r.error()));
  *t = *r;
  return {};
}
template <class J>
Status read_into(const J& v, std::uint64_t* t) {
  auto r = read_u64(v);
  if (!r) return std::unexpected(std::move(r.error()));
  *t = *r;
  return {};
}
template <class J>
Status read_into(const J& v, std::int64_t* t) {
  auto r = read_i64(v);
  if (!r) return std::unexpected(std::move(r.error()));
  *t = *r;
  return {};
}
template <class J>
Status read_into(const J& v, double* t) {
  auto r = read_f64(v);
  if (!r) return std::unexpected(std::move(r.error()));
  *t = *r;
  return {};
}
template <class J>
Status read_into(const J& v, std::vector<std::string>* t) {
  auto r = read_string_list(v);
  if (!r) return std::unexpected(std::move(r.error()));
  *t = std::move(*r);
  return {};
}
// Takes a value of any type, null included, and has no failure of its own.
template <class J>
Status read_into(const J& v, Json* t) {
  *t = to_json(v);
  return {};
}
// An explicit null clears the target. Otherwise the value is read into a temporary by the overload
// for T, so T must be default constructible and an error leaves the optional as it was. A missing
// key does not come through here; `read_record` decides that case.
template <class J, class T>
Status read_into(const J& v, std::optional<T>* t) {
  if (v.is_null()) {
    t->reset();
    return {};
  }
  T inner{};
  auto s = read_into(v, &inner);
  if (!s) return s;
  *t = std::move(inner);
  return {};
}

// A custom target is called with the value and its status is passed on; the other alternatives are
// pointers, for which overload resolution picks the matching `read_into`.
template <class J>
Status read_field(const Field<J>& f, const J& v) {
  return std::visit(
      [&](auto target) -> Status {
        if constexpr (std::is_same_v<decltype(target), typename Field<J>::Custom>) {
          return target(v);
        } else {
          return read_into(v, target);
        }
      },
      f.target);
}

}  // namespace

template <class J>
Status read_record(const J& v, const RecordOptions& options, std::span<const Field<J>> fields) {
  if (v.is_object() && options.allow_object) {
    // Bit i records that field i was read. The mask has 64 bits and a shift by 64 is undefined, so
    // just the first 64 fields take part in the object form.
    std::uint64_t seen = 0;
    // Goes in the order of the members, so the first bad one decides the error. A key that matches
    // no field is passed over. Fields read before the error keep their new values, so the targets
    // should not be used after a failure.
    for (auto it = v.begin(); it != v.end(); ++it) {
      const auto& key = it.key();
      for (std::size_t i = 0; i < fields.size() && i < 64; ++i) {
        if (fields[i].name != key) continue;
        std::uint64_t bit = std::uint64_t{1} << i;
        // Tested before the repeat is read, so a duplicate is reported even when its value is also
        // wrong.
        if (seen & bit) return std::unexpected(duplicate_field(fields[i].name));
        seen |= bit;
        if (auto s = read_field(fields[i], it.value()); !s) return s;
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size() && i < 64; ++i) {
      // Other `absent` settings leave the target untouched, so it must already hold its default.
      if (!(seen & (std::uint64_t{1} << i)) && fields[i].absent == Absent::Error) {
        return std::unexpected(missing_field(fields[i].name));
      }
    }
    return {};
  }
  if (v.is_array() && options.allow_array) {
    const auto& arr = v.template get_ref<const typename J::array_t&>();
    // Counts the elements after the skipped leading ones. The comparison keeps the unsigned
    // subtraction from wrapping: size 1 with skip 2 gives 0.
    std::size_t n = arr.size() > options.skip ? arr.size() - options.skip : 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < n) {
        // Elements match fields by position: with skip 1, field 0 reads element 1.
        if (auto s = read_field(fields[i], arr[options.skip + i]); !s) return s;
      } else if (fields[i].absent != Absent::Default) {
        // A missing position is an error for anything but `Absent::Default`, while the object form
        // fails only for `Absent::Error`. Without a text of its own, the message combines
        // `expected` with the field count: one element for two fields gives "invalid length 1,
        // expected ... with 2 elements".
        if (options.too_short.empty()) {
          return std::unexpected(
              invalid_length(n, fmt::format("{} with {}", options.expected, elements(fields.size()))));
        }
        return std::unexpected(invalid_length(n, options.too_short));
      }
    }
    // Checked after the fields, so a bad element is reported before the surplus length.
    if (n > fields.size()) return std::unexpected(invalid_length(n, options.too_long));
    return {};
  }
  // Also reached by an object or array that the options do not allow.
  return std::unexpected(invalid_type(v, options.expected));
}

template <class J>
Status read_record(const J& v, const RecordOptions& options, std::initializer_list<Field<J>> fields) {
  // The span points into the caller's list, which lives until the call returns; nothing may keep
  // it longer.
  return read_record<J>(v, options, std::span<const Field<J>>(fields.begin(), fields.size()));
}

template <class J>
Status read_sequence(const J& v, FnRef<Status(const J&)> element) {
  // An empty array succeeds without calling `element`; otherwise the first failing status ends the
  // walk, and effects of earlier calls remain.
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  for (const auto& e : v) {
    if (auto s = element(e); !s) return s;
  }
  return {};
}

// The template bodies are in this source file, so other files can link only against the
// instantiations listed here. A new public reader needs a line in this list, and a further tree
// type needs its own use of the macro.
#define QV_JSON_INSTANTIATE(J)                                                                         \
  template std::string describe<J>(const J&);                                                          \
  template Error invalid_type<J>(const J&, std::string_view);                                          \
  template Error invalid_value<J>(const J&, std::string_view);                                         \
  template Result<std::string> read_string<J>(const J&);                                               \
  template Result<bool> read_bool<J>(const J&);                                                        \
  template Result<std::uint32_t> read_u32<J>(const J&);                                                \
  template Result<std::uint64_t> read_u64<J>(const J&);                                                \
  template Result<std::int64_t> read_i64<J>(const J&);                                                 \
  template Result<double> read_f64<J>(const J&);                                                       \
  template Result<std::vector<std::string>> read_string_list<J>(const J&);                             \
  template Result<std::size_t> read_unit_variant<J>(const J&, std::span<const std::string_view>);      \
  template Result<std::size_t> read_variant_tag<J>(const J&, std::span<const std::string_view>, bool); \
  template Status read_record<J>(const J&, const RecordOptions&, std::span<const Field<J>>);           \
  template Status read_record<J>(const J&, const RecordOptions&, std::initializer_list<Field<J>>);     \
  template Status read_sequence<J>(const J&, FnRef<Status(const J&)>);

QV_JSON_INSTANTIATE(Json)
QV_JSON_INSTANTIATE(Doc)

#undef QV_JSON_INSTANTIATE

}  // namespace quorvane::base::json

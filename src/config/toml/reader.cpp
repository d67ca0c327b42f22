/*
 * Turns TOML text into a tree of Values, and an error position into a message that quotes the
 * source line with carets. parse() runs a Parser over the text in one forward pass; its grammar
 * methods start with p_ on their first byte and leave it just past what they consumed. header()
 * selects the current table and keyval() adds pairs to it. The origin and section stored with
 * tables record how they came about, which decides whether later lines may extend them. A syntax
 * error is thrown from any depth and becomes an Error in parse().
 */
#include "config/toml/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/unicode.hpp"

namespace quorvane::config::toml {

// ---------------------------------------------------------------------------------------------------
// Error display

std::string render_error(std::string_view text, Span span, std::string_view message) {
  std::size_t line_no = 1;
  std::size_t column = 0;
  std::string_view line_text;
  std::size_t remaining = 0;  // bytes of the line from the position on
  const std::size_t s = span.start;
  if (text.empty()) {
    column = s + 1;
  } else {
    // A position at the end of the text has no byte to look at, so the last byte is used and the
    // distance added to the column afterwards: for "a = " and position 4, column 4 + 1 = 5. After
    // a final newline this names the line which that newline ends.
    const std::size_t safe = std::min(s, text.size() - 1);
    const std::size_t moved = s - safe;
    std::size_t line_start = 0;
    if (safe > 0) {
      const std::size_t nl = text.substr(0, safe).rfind('\n');
      if (nl != std::string_view::npos) line_start = nl + 1;
    }
    line_no = 1 + static_cast<std::size_t>(
                      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    // Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), and includes the byte at
    // the position, which makes columns start at 1. In "é = x" the x is byte 5 and column 5, as é
    // takes two bytes.
    for (std::size_t i = line_start; i <= safe; ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    }
    column += moved;
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    line_text = text.substr(line_start, line_end - line_start);
    remaining = s < line_end ? line_end - s : 0;
  }
  const std::string line_label = std::to_string(line_no);
  // One blank wider than the line number, so the bars of the three rows line up under the one in
  // "12 | ".
  const std::string gutter(line_label.size() + 1, ' ');
  std::size_t carets = span.end > span.start ? span.end - span.start : 0;
  // A span that runs over several lines is cut at the end of its first line, and an empty one, as
  // at the end of the text, still gets one caret.
  carets = std::max<std::size_t>(1, std::min(carets, remaining));

  std::string out;
  out.reserve(64 + line_text.size() + column + carets + message.size());
  out += "TOML parse error at line ";
  out += line_label;
  out += ", column ";
  out += std::to_string(column);
  out += '\n';
  out += gutter;
  out += "|\n";
  out += line_label;
  out += " | ";
  out += line_text;
  out += '\n';
  out += gutter;
  out += '|';
  // The quoted line has one blank after its bar, so `column` blanks put the first caret right
  // under the character at that column.
  out.append(column, ' ');
  out.append(carets, '^');
  out += '\n';
  out += message;
  out += '\n';
  return out;
}

std::string Error::display() const {
  // Without the source text there is no line to quote, so the position is left out.
  if (!text_) return message_ + "\n";
  return render_error(*text_, span_, message_);
}

// ---------------------------------------------------------------------------------------------------
// Parser

namespace {

// peek() returns bytes as 0 to 255, so -1 can't be confused with one.
constexpr int kEof = -1;

// Thrown by Parser::fail and caught in parse(), so the grammar methods can return plain values
// without passing errors up.
struct SyntaxError {
  std::string message;
  Span span;
};

bool is_bare_key_char(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex first: other characters give meaningless numbers, such as 16
// for 'G'.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// Control characters that may not appear raw in strings and comments (tab is allowed).
bool is_forbidden_control(int c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7F; }

using base::unicode::append_utf8;

// The name is decoded, without quotes and with escapes resolved, while the span covers the key as
// written, so errors can point at it.
struct KeyPart {
  std::string name;
  Span span;
};

// Good for one run() only, since that moves the finished tree out. The text is viewed, not copied,
// and must outlive the parser. cur_ points into root_, so the object must stay where it is while
// parsing.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Value run() {
    // Done once up front so the string readers can copy bytes above 0x7F without looking at them
    // again.
    check_utf8();
    root_.kind = Kind::Table;
    root_.origin = Origin::Root;
    root_.span = {0, s_.size()};
    cur_ = &root_;
    // Skips a byte order mark. Spans still count its three bytes, as they are offsets into the
    // whole text.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
    while (true) {
      skip_ws();
      const int c = peek();
      if (c == kEof) break;
      if (c == '#') {
        comment();
        line_end();
      } else if (c == '\n' || c == '\r') {
        // A CR without an LF also comes here, and line_end() refuses it.
        line_end();
      } else if (c == '[') {
        header();
      } else {
        keyval(*cur_, cur_level_);
        line_end();
      }
    }
    return std::move(root_);
  }

 private:
  std::string_view s_;
  std::size_t p_ = 0;
  Value root_;
  // Points into the tree, possibly at an element of a vector. header() sets it anew after growing
  // such a vector and before further pairs are added, so it doesn't dangle.
  Value* cur_ = nullptr;
  std::size_t cur_level_ = 0;  // the level of *cur_ (see kMaxNesting)
  // Number of the header or inline table being read, 0 before the first header. insert() compares
  // it to tell whether a dotted table was opened in the same place.
  std::uint32_t section_ = 0;
  // Only ever counts up, so a section number isn't used twice, even after an inline table has put
  // the old one back.
  std::uint32_t next_section_ = 0;

  int peek(std::size_t ahead = 0) const {
    // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would equal kEof.
    return p_ + ahead < s_.size() ? static_cast<unsigned char>(s_[p_ + ahead]) : kEof;
  }

  [[noreturn]] void fail(std::string message, std::size_t start, std::size_t end) const {
    throw SyntaxError{std::move(message), Span{start, end}};
  }
  // Fails at the byte at `at` (an empty span at the end of the text).
  [[noreturn]] void fail_at(std::string message, std::size_t at) const {
    fail(std::move(message), at, at < s_.size() ? at + 1 : at);
  }
  [[noreturn]] void fail_here(std::string message) const { fail_at(std::move(message), p_); }

  // Fails at the first byte that does not start a valid UTF-8 sequence.
  void check_utf8() const {
    if (auto valid = base::unicode::validate_utf8(s_); !valid) {
      const std::size_t at = valid.error().valid_up_to;
      fail("invalid UTF-8", at, at + 1);
    }
  }

  void skip_ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }

  // A comment from "#" up to (not including) the end of the line.
  void comment() {
    ++p_;  // '#'
    while (p_ < s_.size()) {
      const int c = peek();
      if (c == '\n') return;
      // Only a CR that belongs to a CR LF ends the comment; a lone one fails as a control
      // character below.
      if (c == '\r' && peek(1) == '\n') return;
      if (is_forbidden_control(c)) fail_here("invalid character in comment");
      ++p_;
    }
  }

  // Optional blanks and comment, then a line feed (or CR LF) or the end of the text.
  void line_end() {
    skip_ws();
    if (peek() == '#') comment();
    const int c = peek();
    // The last line needs no line feed.
    if (c == kEof) return;
    if (c == '\n') {
      ++p_;
      return;
    }
    if (c == '\r' && peek(1) == '\n') {
      p_ += 2;
      return;
    }
    fail_here("expected newline, `#`");
  }

  // Blanks, comments and line ends, as allowed inside arrays and inline tables.
  void skip_ws_comments_newlines() {
    while (true) {
      skip_ws();
      const int c = peek();
      if (c == '#') {
        comment();
      } else if (c == '\n') {
        ++p_;
      } else if (c == '\r' && peek(1) == '\n') {
        p_ += 2;
      } else {
        // Whatever stopped the skipping, a lone CR or the end of the text included, is left for
        // the caller to judge.
        return;
      }
    }
  }

  // ----- keys

  KeyPart key_part() {
    const std::size_t start = p_;
    const int c = peek();
    KeyPart part;
    if (c == '"') {
      // Two quotes alone are a valid empty key, so it takes the third to tell a multi-line string.
      if (peek(1) == '"' && peek(2) == '"') fail_here("multi-line strings are not allowed as keys");
      part.name = basic_string();
    } else if (c == '\'') {
      if (peek(1) == '\'' && peek(2) == '\'') fail_here("multi-line strings are not allowed as keys");
      part.name = literal_string();
    } else {
      while (is_bare_key_char(peek())) ++p_;
      // A bare key can't be empty. It may be all digits, though: `1.2 = 0` has the two parts "1"
      // and "2".
      if (p_ == start) fail_here("invalid key");
      part.name.assign(s_.substr(start, p_ - start));
    }
    part.span = {start, p_};
    return part;
  }

  std::vector<KeyPart> key() {
    std::vector<KeyPart> parts;
    parts.push_back(key_part());
    while (true) {
      // Blanks may surround a dot, but those after the last part are given back, so p_ ends right
      // behind the key.
      const std::size_t save = p_;
      skip_ws();
      if (peek() != '.') {
        p_ = save;
        break;
      }
      ++p_;
      skip_ws();
      parts.push_back(key_part());
    }
    return parts;
  }

  // ----- key/value pairs and tables

  // Refuses a table, array or date-time that would stand at `level` below the root.
  void check_level(std::size_t level, std::size_t start, std::size_t end) const {
    // Arrays and inline tables are parsed by recursion, so this limit also bounds the stack depth.
    // It must run before descending.
    if (level > kMaxNesting) fail("nesting too deep", start, end);
  }

  // A key/value pair of `table`, which stands at `level`: every component of a dotted key but the
  // last is a table one level further down, and the value stands below the last of them.
  void keyval(Value& table, std::size_t level) {
    std::vector<KeyPart> parts = key();
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      check_level(level + 1 + i, parts[i].span.start, parts[i].span.end);
    }
    skip_ws();
    if (peek() != '=') fail_here("expected `.`, `=`");
    ++p_;
    skip_ws();
    // For `a.b.c = [1]` at level 0, a stands at 1, b at 2 and the array at 3. The value is read
    // before the key is inserted, so a syntax error in it is reported ahead of a duplicate key.
    Value value = parse_value(level + parts.size());
    insert(table, parts, std::move(value));
  }

  // Walks from `table` through all parts but the last, creating missing tables on the way, and
  // puts the value under the last one. The names are moved out of `parts`, but the spans remain
  // usable for errors.
  void insert(Value& table, std::vector<KeyPart>& parts, Value value) {
    Value* t = &table;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      auto it = t->table.find(parts[i].name);
      if (it == t->table.end()) {
        Value sub;
        sub.kind = Kind::Table;
        sub.origin = Origin::Dotted;
        sub.section = section_;
        sub.span = parts[i].span;
        it = t->table.emplace(std::move(parts[i].name), std::move(sub)).first;
      } else {
        Value& v = it->second;
        // An inline table is complete once closed: after `a = {}`, the line `a.b = 1` fails here.
        if (v.kind != Kind::Table || v.origin == Origin::Inline) {
          fail(std::string("cannot extend value of type ") + Value::kind_name(v) + " with a dotted key",
               parts[i].span.start, parts[i].span.end);
        }
        // A table that only came about as part of a longer header path may be taken over by dotted
        // keys. One made by dotted keys accepts more only within the same section. One with its
        // own header accepts none: after `[t.a]`, the line `a.c = 1` under `[t]` is a duplicate
        // key.
        if (v.origin == Origin::Implicit) {
          v.origin = Origin::Dotted;
          v.section = section_;
        } else if (v.origin != Origin::Dotted || v.section != section_) {
          fail("duplicate key", parts[i].span.start, parts[i].span.end);
        }
      }
      t = &it->second;
    }
    KeyPart& last = parts.back();
    if (t->table.contains(last.name)) fail("duplicate key", last.span.start, last.span.end);
    t->table.emplace(std::move(last.name), std::move(value));
  }

  void header() {
    const std::size_t start = p_;
    // The two brackets must touch. In `[ [a]]` the second one is read as the start of a key and
    // fails as invalid.
    const bool array = peek(1) == '[';
    p_ += array ? 2 : 1;
    skip_ws();
    std::vector<KeyPart> parts = key();
    skip_ws();
    if (peek() != ']') fail_here(array ? "expected `.`, `]]`" : "expected `.`, `]`");
    ++p_;
    if (array) {
      if (peek() != ']') fail_here("expected `.`, `]]`");
      ++p_;
    }
    const Span span{start, p_};
    // A header always opens a new section, even when it names a table that already exists.
    section_ = ++next_section_;

    // Each component goes one level down, and one more when it passes through an array of tables to
    // its last element.
    Value* t = &root_;
    std::size_t level = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      auto it = t->table.find(parts[i].name);
      const bool through_array =
          it != t->table.end() && it->second.kind == Kind::Array && it->second.origin == Origin::ArrayOfTables;
      // After `[[a]]`, the header `[a.b]` passes through a's last element at level 2 and puts b at
      // level 3; `[[a.b]]` puts its new element at level 4.
      level += through_array ? 2 : 1;
      check_level(level, parts[i].span.start, parts[i].span.end);
      if (it == t->table.end()) {
        Value sub;
        sub.kind = Kind::Table;
        // Marks a table that was only passed through, such as a in `[a.b]`, so that one later
        // `[a]` may still define it.
        sub.origin = Origin::Implicit;
        sub.span = span;
        it = t->table.emplace(std::move(parts[i].name), std::move(sub)).first;
        t = &it->second;
        continue;
      }
      Value& v = it->second;
      if (v.kind == Kind::Table && v.origin != Origin::Inline) {
        t = &v;
      } else if (v.kind == Kind::Array && v.origin == Origin::ArrayOfTables) {
        // There is a last element to take, because the header that creates such an array adds its
        // first element at once.
        t = &v.array.back();
      } else {
        fail(std::string("cannot extend value of type ") + Value::kind_name(v) + " with a table header",
             parts[i].span.start, parts[i].span.end);
      }
    }
    KeyPart& last = parts.back();
    level += array ? 2 : 1;
    check_level(level, last.span.start, last.span.end);
    cur_level_ = level;
    auto it = t->table.find(last.name);
    if (!array) {
      if (it == t->table.end()) {
        Value sub;
        sub.kind = Kind::Table;
        sub.origin = Origin::Header;
        sub.span = span;
        it = t->table.emplace(std::move(last.name), std::move(sub)).first;
      } else if (it->second.kind == Kind::Table && it->second.origin == Origin::Implicit) {
        // Now the table has its own header, so a second `[a]` ends in the duplicate key branch.
        it->second.origin = Origin::Header;
        it->second.span = span;
      } else {
        fail("duplicate key", last.span.start, last.span.end);
      }
      cur_ = &it->second;
    } else {
      if (it == t->table.end()) {
        Value arr;
        arr.kind = Kind::Array;
        arr.origin = Origin::ArrayOfTables;
        arr.span = span;
        it = t->table.emplace(std::move(last.name), std::move(arr)).first;
      } else if (it->second.kind != Kind::Array || it->second.origin != Origin::ArrayOfTables) {
        // An array written as a value can't grow this way: `a = []` followed by `[[a]]` fails.
        fail("duplicate key", last.span.start, last.span.end);
      }
      Value element;
      element.kind = Kind::Table;
      element.origin = Origin::ArrayOfTables;
      element.span = span;
      it->second.array.push_back(std::move(element));
      // Taken after the push_back, which may have moved the earlier elements.
      cur_ = &it->second.array.back();
    }
    line_end();
  }

  // ----- values

  // A value that stands at `level` below the root.
  Value parse_value(std::size_t level) {
    const int c = peek();
    switch (c) {
      case '"':
      case '\'': {
        Value v;
        v.kind = Kind::String;
        const std::size_t start = p_;
        // Two quotes without a third are an empty single-line string and are left to the plain
        // readers.
        if (peek(1) == c && peek(2) == c) {
          v.text = c == '"' ? ml_basic_string() : ml_literal_string();
        } else {
          v.text = c == '"' ? basic_string() : literal_string();
        }
        v.span = {start, p_};
        return v;
      }
      case 't':
      case 'f':
        return boolean();
      case '[':
        return array(level);
      case '{':
        return inline_table(level);
      case kEof:
        fail_here("expected a value");
      default:
        break;
    }
    if (is_digit(c)) {
      // A date-time reaches every reader as a table of one entry, so it takes a level like one.
      if (looks_like_date() || looks_like_time()) {
        check_level(level, p_, p_ + 1);
        return datetime();
      }
      return number();
    }
    // i and n can only begin inf and nan here; number() rejects other words.
    if (c == '+' || c == '-' || c == 'i' || c == 'n') return number();
    fail_here("expected a value");
  }

  Value boolean() {
    const std::size_t start = p_;
    Value v;
    v.kind = Kind::Boolean;
    if (s_.substr(p_, 4) == "true") {
      v.boolean = true;
      p_ += 4;
    } else if (s_.substr(p_, 5) == "false") {
      p_ += 5;
    } else {
      fail_here("expected a value");
    }
    // Refuses a longer word such as `truest`, whose first four letters match.
    if (is_bare_key_char(peek())) fail_here("expected newline, `#`");
    v.span = {start, p_};
    return v;
  }

  Value array(std::size_t level) {
    const std::size_t start = p_;
    check_level(level, p_, p_ + 1);
    ++p_;
    Value v;
    v.kind = Kind::Array;
    // Closes the array to later headers: both the path walk and `[[name]]` in header() ask for
    // ArrayOfTables.
    v.origin = Origin::Inline;
    while (true) {
      skip_ws_comments_newlines();
      // Tested before each element, which allows both `[]` and a trailing comma as in `[1,]`. A
      // comma with no element before it fails in parse_value.
      if (peek() == ']') {
        ++p_;
        break;
      }
      v.array.push_back(parse_value(level + 1));
      skip_ws_comments_newlines();
      if (peek() == ',') {
        ++p_;
        continue;
      }
      if (peek() == ']') {
        ++p_;
        break;
      }
      fail_here("expected `,`, `]`");
    }
    v.span = {start, p_};
    return v;
  }

  Value inline_table(std::size_t level) {
    const std::size_t start = p_;
    check_level(level, p_, p_ + 1);
    ++p_;
    Value v;
    v.kind = Kind::Table;
    v.origin = Origin::Inline;
    const std::uint32_t saved = section_;
    // Gives the inline table a section of its own, so `{a.b = 1, a.c = 2}` may extend its a while
    // it is open.
    section_ = ++next_section_;
    while (true) {
      skip_ws_comments_newlines();
      if (peek() == '}') {
        ++p_;
        break;
      }
      keyval(v, level);
      skip_ws_comments_newlines();
      if (peek() == ',') {
        ++p_;
        continue;
      }
      if (peek() == '}') {
        ++p_;
        break;
      }
      fail_here("expected `,`, `}`");
    }
    // The enclosing pair is inserted after this returns and must see its own section. Otherwise
    // `x.a = 1` followed by `x.b = {}` would find x under a different number and fail as a
    // duplicate key.
    section_ = saved;
    v.span = {start, p_};
    return v;
  }

  // ----- strings

  std::uint32_t hex_escape(std::size_t digits, std::size_t esc_start) {
    // Eight hex digits are the most asked for and exactly fill 32 bits, so the sum can't overflow.
    std::uint32_t cp = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const int c = peek();
      if (!is_hex(c)) fail("invalid unicode escape", esc_start, p_ + (c == kEof ? 0 : 1));
      cp = cp * 16 + static_cast<std::uint32_t>(hex_value(c));
      ++p_;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("invalid unicode escape", esc_start, p_);
    return cp;
  }

  // An escape sequence after its backslash (p_ at the backslash).
  void escape(std::string& out) {
    const std::size_t start = p_;
    ++p_;
    const int c = peek();
    ++p_;
    switch (c) {
      case 'b':
        out.push_back('\b');
        return;
      case 't':
        out.push_back('\t');
        return;
      case 'n':
        out.push_back('\n');
        return;
      case 'f':
        out.push_back('\f');
        return;
      case 'r':
        out.push_back('\r');
        return;
      case 'e':
        out.push_back('\x1B');
        return;
      case '"':
        out.push_back('"');
        return;
      case '\\':
        out.push_back('\\');
        return;
      case 'x':
        // The digits name a code point, not a raw byte: `\xE9` appends the two bytes C3 A9.
        append_utf8(out, hex_escape(2, start));
        return;
      case 'u':
        append_utf8(out, hex_escape(4, start));
        return;
      case 'U':
        append_utf8(out, hex_escape(8, start));
        return;
      default:
        p_ = start;
        // Points at the character after the backslash, or at the backslash itself when the text
        // ends there.
        fail_at("invalid escape sequence", start + 1 < s_.size() ? start + 1 : start);
    }
  }

  std::string basic_string() {
    const std::size_t start = p_;
    ++p_;
    std::string out;
    while (true) {
      const int c = peek();
      if (c == '"') {
        ++p_;
        return out;
      }
      // Tested before the control characters, so a line that ends too early is reported as an
      // unterminated string from its opening quote.
      if (c == kEof || c == '\n' || (c == '\r' && peek(1) == '\n')) {
        fail("unterminated string", start, p_);
      }
      if (c == '\\') {
        escape(out);
        continue;
      }
      if (is_forbidden_control(c)) fail_here("invalid character in string");
      // Copy a run of plain characters at once.
      const std::size_t run = p_;
      // Line feeds and CRs count as forbidden controls and so also end the run. The byte at its
      // start has passed the checks above, so at least one byte is taken each time.
      while (p_ < s_.size()) {
        const int d = peek();
        if (d == '"' || d == '\\' || is_forbidden_control(d)) break;
        ++p_;
      }
      out.append(s_.substr(run, p_ - run));
    }
  }

  std::string literal_string() {
    const std::size_t start = p_;
    ++p_;
    const std::size_t begin = p_;
    while (true) {
      const int c = peek();
      if (c == '\'') {
        ++p_;
        // No escapes exist here, so the text is one slice. For `'ab'`, p_ is 4 bytes past the
        // start and the length is 4 - 1 - 1 = 2.
        return std::string(s_.substr(begin, p_ - 1 - begin));
      }
      if (c == kEof || c == '\n' || (c == '\r' && peek(1) == '\n')) fail("unterminated string", start, p_);
      if (is_forbidden_control(c)) fail_here("invalid character in string");
      ++p_;
    }
  }

  // Skips the line feed (or CR LF) that may directly follow the opening delimiter.
  void skip_first_newline() {
    if (peek() == '\n') {
      ++p_;
    } else if (peek() == '\r' && peek(1) == '\n') {
      p_ += 2;
    }
  }

  // At a run of at least three closing quotes: consumes it and appends the one or two quotes that belong
  // to the text; fails on a run of six or more.
  void closing_run(std::string& out, char q) {
    // Three of the quotes close the string: a run of four leaves one quote as text, five leave
    // two. With six or more, the error starts at the sixth.
    std::size_t n = 0;
    while (peek(n) == q) ++n;
    if (n > 5) fail("too many quotes", p_ + 5, p_ + n);
    out.append(n - 3, q);
    p_ += n;
  }

  std::string ml_basic_string() {
    const std::size_t start = p_;
    p_ += 3;
    skip_first_newline();
    std::string out;
    while (true) {
      const int c = peek();
      if (c == kEof) fail("unterminated string", start, p_);
      if (c == '"' && peek(1) == '"' && peek(2) == '"') {
        closing_run(out, '"');
        return out;
      }
      if (c == '\\') {
        // A backslash that ends its line trims the line end and every blank and line end after it.
        std::size_t q = p_ + 1;
        while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t')) ++q;
        // Blanks may stand between the backslash and the line end. If something else follows them,
        // it is an ordinary escape, and a blank after a backslash is an invalid one. Text "a \", a
        // line end and "  b" becomes "a b".
        if (q < s_.size() && (s_[q] == '\n' || (s_[q] == '\r' && q + 1 < s_.size() && s_[q + 1] == '\n'))) {
          p_ = q;
          while (true) {
            const int d = peek();
            if (d == ' ' || d == '\t' || d == '\n') {
              ++p_;
            } else if (d == '\r' && peek(1) == '\n') {
              p_ += 2;
            } else {
              break;
            }
          }
          continue;
        }
        escape(out);
        continue;
      }
      if (c == '\n') {
        out.push_back('\n');
        ++p_;
        continue;
      }
      if (c == '\r' && peek(1) == '\n') {
        // CR LF becomes a plain LF, so the value doesn't depend on the file's line ends.
        out.push_back('\n');
        p_ += 2;
        continue;
      }
      if (is_forbidden_control(c)) fail_here("invalid character in string");
      out.push_back(static_cast<char>(c));
      ++p_;
    }
  }

  std::string ml_literal_string() {
    const std::size_t start = p_;
    p_ += 3;
    skip_first_newline();
    std::string out;
    while (true) {
      const int c = peek();
      if (c == kEof) fail("unterminated string", start, p_);
      if (c == '\'' && peek(1) == '\'' && peek(2) == '\'') {
        closing_run(out, '\'');
        return out;
      }
      if (c == '\n') {
        // Line ends are unified as in the basic form, but a backslash is plain text here.
        out.push_back('\n');
        ++p_;
        continue;
      }
      if (c == '\r' && peek(1) == '\n') {
        out.push_back('\n');
        p_ += 2;
        continue;
      }
      if (is_forbidden_control(c)) fail_here("invalid character in string");
      out.push_back(static_cast<char>(c));
      ++p_;
    }
  }

  // ----- numbers

  bool looks_like_date() const {
    // No valid number has four digits directly followed by a minus, so choosing the date form
    // takes nothing from number().
    return is_digit(peek()) && is_digit(peek(1)) && is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-';
  }
  bool looks_like_time() const { return is_digit(peek()) && is_digit(peek(1)) && peek(2) == ':'; }

  // Reads digits of `base` with single underscores between them into a 128-bit magnitude.
  // Returns false on a malformed digit sequence; sets `overflow` when the value exceeds 128 bits.
  static bool accumulate(std::string_view digits, unsigned base, u128& out, bool& overflow) {
    if (digits.empty() || digits.front() == '_' || digits.back() == '_') return false;
    out = 0;
    overflow = false;
    const u128 max = ~static_cast<u128>(0);
    bool prev_underscore = false;
    for (const char ch : digits) {
      if (ch == '_') {
        if (prev_underscore) return false;
        prev_underscore = true;
        continue;
      }
      prev_underscore = false;
      unsigned d;
      if (ch >= '0' && ch <= '9') {
        d = static_cast<unsigned>(ch - '0');
      } else if (ch >= 'a' && ch <= 'f') {
        d = static_cast<unsigned>(ch - 'a' + 10);
      } else if (ch >= 'A' && ch <= 'F') {
        d = static_cast<unsigned>(ch - 'A' + 10);
      } else {
        return false;
      }
      // The letters above are accepted for any base, so this is what refuses `a` in a decimal and
      // `8` in an octal number.
      if (d >= base) return false;
      if (!overflow) {
        // Tests whether out * base + d would exceed the maximum without computing it. With a
        // maximum of 15 and base 10, after a 1 the digit 5 passes, as (15 - 5) / 10 = 1, but 6
        // doesn't, as (15 - 6) / 10 = 0. After an overflow the remaining digits are still checked
        // for validity.
        if (out > (max - d) / base) {
          overflow = true;
        } else {
          out = out * base + d;
        }
      }
    }
    return true;
  }

  // Digits 0-9 with single underscores between them.
  static bool valid_decimal_digits(std::string_view digits) {
    if (digits.empty() || digits.front() == '_' || digits.back() == '_') return false;
    bool prev_underscore = false;
    for (const char ch : digits) {
      if (ch == '_') {
        if (prev_underscore) return false;
        prev_underscore = true;
      } else if (ch >= '0' && ch <= '9') {
        prev_underscore = false;
      } else {
        return false;
      }
    }
    return true;
  }

  Value number() {
    const std::size_t start = p_;
    // Takes the longest run of characters that could belong to a number and judges it as a whole,
    // so `12abc` is one invalid number and not 12 followed by rubbish.
    while (p_ < s_.size()) {
      const char ch = s_[p_];
      if (is_bare_key_char(ch) || ch == '.' || ch == '+') {
        ++p_;
      } else {
        break;
      }
    }
    const std::string_view tok = s_.substr(start, p_ - start);
    // fail() throws, so nothing after a call to bad() runs.
    const auto bad = [&]() { fail("invalid number", start, p_); };
    if (tok.empty()) bad();
    Value v;
    v.span = {start, p_};
    bool negative = false;
    std::string_view rest = tok;
    const bool has_sign = rest.front() == '+' || rest.front() == '-';
    if (has_sign) {
      negative = rest.front() == '-';
      rest.remove_prefix(1);
    }
    if (rest == "inf" || rest == "nan") {
      v.kind = Kind::Float;
      v.number = rest == "inf" ? HUGE_VAL : std::nan("");
      if (negative) v.number = -v.number;
      return v;
    }
    // Must come before the search for an exponent, because the E in `0xE1` is a digit. A prefix
    // without digits, as in `0x`, falls through and is refused as a decimal.
    if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'o' || rest[1] == 'b')) {
      if (has_sign) bad();
      const unsigned base = rest[1] == 'x' ? 16 : rest[1] == 'o' ? 8 : 2;
      v.kind = Kind::Integer;
      if (!accumulate(rest.substr(2), base, v.integer.magnitude, v.integer.overflow)) bad();
      return v;
    }
    const std::size_t exp_pos = rest.find_first_of("eE");
    const std::size_t dot_pos = rest.find('.');
    if (exp_pos == std::string_view::npos && dot_pos == std::string_view::npos) {
      v.kind = Kind::Integer;
      v.integer.negative = negative;
      // A value beyond 128 bits isn't a syntax error: it is returned with its overflow flag set.
      if (!accumulate(rest, 10, v.integer.magnitude, v.integer.overflow)) bad();
      if (rest.size() > 1 && rest[0] == '0') fail("leading zeros are not allowed", start, p_);
      // -0 is stored as plain 0, so integers have one zero.
      if (negative && v.integer.magnitude == 0) v.integer.negative = false;
      // The magnitude can fit in 128 bits while width() finds the negative value too large; the
      // flag then records that as well.
      if (negative && !v.integer.overflow && v.integer.width() == Integer::Width::Overflow) {
        v.integer.overflow = true;
      }
      return v;
    }
    // Float: integer part, optional fraction, optional exponent.
    std::string_view int_part = rest.substr(0, std::min(dot_pos, exp_pos));
    std::string_view frac_part;
    std::string_view exp_part;
    if (dot_pos != std::string_view::npos && (exp_pos == std::string_view::npos || dot_pos < exp_pos)) {
      frac_part = rest.substr(dot_pos + 1, (exp_pos == std::string_view::npos ? rest.size() : exp_pos) - dot_pos - 1);
      if (!valid_decimal_digits(frac_part)) bad();
    } else if (dot_pos != std::string_view::npos) {
      bad();  // a point inside the exponent
    }
    if (!valid_decimal_digits(int_part)) bad();
    // Applies to the integer part only; an exponent such as the one in `1e05` may start with
    // zeros.
    if (int_part.size() > 1 && int_part[0] == '0') fail("leading zeros are not allowed", start, p_);
    if (exp_pos != std::string_view::npos) {
      exp_part = rest.substr(exp_pos + 1);
      if (!exp_part.empty() && (exp_part[0] == '+' || exp_part[0] == '-')) exp_part.remove_prefix(1);
      if (!valid_decimal_digits(exp_part)) bad();
    }
    std::string clean;
    clean.reserve(tok.size());
    // from_chars accepts neither underscores nor a leading plus: `+1_0.5e+3` is passed as
    // "10.5e3".
    for (const char ch : tok) {
      if (ch != '_' && ch != '+') clean.push_back(ch);
    }
    v.kind = Kind::Float;
    double d = 0;
    const char* first = clean.data();
    const char* last = clean.data() + clean.size();
    const auto res = std::from_chars(first, last, d);
    // from_chars reports values that are too large and too small with the same code and leaves d
    // alone, so the two are told apart by hand.
    if (res.ec == std::errc::result_out_of_range) {
      // Decide between overflow and underflow from the decimal exponent of the leading digit.
      long exponent = 0;
      if (exp_pos != std::string_view::npos) {
        std::string e;
        std::string_view raw = rest.substr(exp_pos + 1);
        for (const char ch : raw) {
          if (ch != '_' && ch != '+') e.push_back(ch);
        }
        // Clamp absurd exponents without overflowing.
        if (e.size() > 9) e = (e[0] == '-') ? "-999999999" : "999999999";
        exponent = std::stol(e);
      }
      // The power of ten of the first nonzero digit: 2 for 123.4, -3 for 0.004. Underscores don't
      // count as places.
      long lead = -1;
      std::string_view digits_int = int_part;
      long int_digits = 0;
      bool seen = false;
      for (const char ch : digits_int) {
        if (ch == '_') continue;
        if (!seen && ch != '0') {
          seen = true;
        }
        if (seen) ++int_digits;
      }
      if (seen) {
        lead = int_digits - 1;
      } else {
        long pos = 0;
        for (const char ch : frac_part) {
          if (ch == '_') continue;
          --pos;
          if (ch != '0') {
            lead = pos;
            seen = true;
            break;
          }
        }
      }
      // Values out of range lie far from 1, so the sign of the sum is enough. `1e400` gives 0 +
      // 400 and becomes a flagged infinity; `0.001e-400` gives -3 - 400 and becomes zero.
      if (seen && lead + exponent > 0) {
        v.number = negative ? -HUGE_VAL : HUGE_VAL;
        v.float_overflow = true;
      } else {
        // A number too small to represent isn't an error; it becomes zero and keeps its sign.
        v.number = negative ? -0.0 : 0.0;
      }
    } else if (res.ec != std::errc() || res.ptr != last) {
      bad();
    } else {
      v.number = d;
    }
    return v;
  }

  // ----- dates and times

  // Two decimal digits of a value 0..99.
  static void append2(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
  }

  // Century years count only when divisible by 400: 2000 is a leap year, 1900 isn't.
  static bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

  int two_digits(std::size_t start) {
    if (!is_digit(peek()) || !is_digit(peek(1))) fail("invalid datetime", start, p_ + 1);
    const int v = (peek() - '0') * 10 + (peek(1) - '0');
    p_ += 2;
    return v;
  }

  void expect_char(char c, std::size_t start) {
    if (peek() != c) fail("invalid datetime", start, p_ + 1);
    ++p_;
  }

  // HH:MM[:SS[.fraction]], appended to `text` in its normalised form.
  void time_part(std::string& text, std::size_t start) {
    const int hour = two_digits(start);
    expect_char(':', start);
    const int minute = two_digits(start);
    if (hour > 23 || minute > 59) fail("invalid datetime", start, p_);
    append2(text, hour);
    text += ':';
    append2(text, minute);
    // Seconds may be left out and aren't filled in, so `07:32` stays "07:32".
    if (peek() != ':') return;
    ++p_;
    const int second = two_digits(start);
    // 60 is let through for leap seconds.
    if (second > 60) fail("invalid datetime", start, p_);
    text += ':';
    append2(text, second);
    if (peek() != '.') return;
    ++p_;
    const std::size_t frac = p_;
    while (is_digit(peek())) ++p_;
    if (p_ == frac) fail("invalid datetime", start, p_ + 1);
    // The fraction is cut to nine digits, not rounded, and then loses its trailing zeros: `.500`
    // becomes ".5", and `.000` disappears together with its point.
    std::string digits(s_.substr(frac, std::min<std::size_t>(p_ - frac, 9)));
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (!digits.empty()) {
      text += '.';
      text += digits;
    }
  }

  Value datetime() {
    const std::size_t start = p_;
    Value v;
    v.kind = Kind::Datetime;
    std::string text;
    if (looks_like_date()) {
      int year = 0;
      for (int i = 0; i < 4; ++i) year = year * 10 + (peek(static_cast<std::size_t>(i)) - '0');
      p_ += 4;
      expect_char('-', start);
      const int month = two_digits(start);
      expect_char('-', start);
      const int day = two_digits(start);
      static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      // The month is checked first, since it indexes the table of days; February gets its extra
      // day in leap years.
      if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + ((month == 2 && leap(year)) ? 1 : 0)) {
        fail("invalid datetime", start, p_);
      }
      // At this point the first ten bytes are known to have the form YYYY-MM-DD, so they can be
      // copied as they stand.
      text.assign(s_.substr(start, 10));
      const int c = peek();
      // A blank separates date and time only if a time follows, so `2024-01-02 # note` remains a
      // date with a comment.
      const bool time_follows =
          c == 'T' || c == 't' || (c == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':');
      if (time_follows) {
        ++p_;
        // A blank or a lower-case t becomes T, so equal times have equal text.
        text += 'T';
        time_part(text, start);
        const int o = peek();
        if (o == 'Z' || o == 'z') {
          ++p_;
          text += 'Z';
        } else if (o == '+' || o == '-') {
          ++p_;
          const int oh = two_digits(start);
          expect_char(':', start);
          const int om = two_digits(start);
          if (oh > 23 || om > 59) fail("invalid datetime", start, p_);
          text += static_cast<char>(o);
          append2(text, oh);
          text += ':';
          append2(text, om);
        }
      }
    } else {
      // A time without a date takes no offset: in `07:32Z` the Z is left over and refused below.
      time_part(text, start);
    }
    // Without this, leftovers glued to the value, such as a third digit in the day, would be
    // reported later as a missing line end.
    if (is_bare_key_char(peek()) || peek() == '.' || peek() == ':' || peek() == '+') {
      fail("invalid datetime", start, p_ + 1);
    }
    v.text = std::move(text);
    v.span = {start, p_};
    return v;
  }
};

}  // namespace

// Only SyntaxError is turned into a result; other exceptions, such as a failed allocation, pass
// through to the caller.
std::expected<Value, Error> parse(std::string_view text) {
  try {
    Parser parser(text);
    return parser.run();
  } catch (const SyntaxError& e) {
    return std::unexpected(Error(e.message, e.span));
  }
}

}  // namespace quorvane::config::toml

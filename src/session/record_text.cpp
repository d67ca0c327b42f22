#include "session/record_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/unicode.hpp"

namespace quorvane::session::store {
namespace {

enum class TokenKind : std::uint8_t { Object, Array, String, Integer, True, False, Null };

// One value of a line, in document order (a container before its contents, an object's key before its
// value). Strings hold the offsets of their text between the quotes, other scalars those of their text;
// containers their member or element count in `end`. `next` is the index just past the value's last
// descendant, so a value is skipped in one step.
struct Token {
  TokenKind kind;
  bool escaped;  // a string holding a backslash escape
  std::uint32_t begin;
  std::uint32_t end;
  std::uint32_t next;
};

// Deeper nesting is left to the general path (the strict reader's own limit is higher).
constexpr std::size_t kMaxDepth = 64;
// A tape grown past this by a very long line is let go afterwards, so an idle pool thread does not keep it.
constexpr std::size_t kKeptTokens = 1 << 16;
constexpr std::uint32_t kAbsent = UINT32_MAX;

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Whether any of the eight bytes is '"', '\\', a control character or not ASCII.
inline bool has_special_byte(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  const std::uint64_t bits = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w) | w;
  return (bits & kHighs) != 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[i..i+4) as a number; false when there are not four.
bool hex4(const char* s, std::size_t n, std::size_t i, std::uint32_t& out) {
  if (i + 4 > n) return false;
  out = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int v = hex_value(s[i + k]);
    if (v < 0) return false;
    out = out * 16 + static_cast<std::uint32_t>(v);
  }
  return true;
}

// Length of the well-formed UTF-8 sequence whose lead byte (>= 0x80) is s[i]; 0 when it is ill-formed
// (overlong forms, surrogates and code points above U+10FFFF are).
std::size_t utf8_length(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char c = s[i];
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Whether the decimal digits fit below or at `max` (both without sign or leading zeros).
bool fits(std::string_view digits, std::string_view max) {
  return digits.size() < max.size() || (digits.size() == max.size() && digits <= max);
}

// Decodes the escapes of a string's text (already checked well-formed) and hands each piece to `plain`
// (bytes as they stand) or `code` (one decoded code point).
template <class Plain, class Code>
void decode_escapes(std::string_view text, Plain&& plain, Code&& code) {
  const char* s = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const void* at = std::memchr(s + i, '\\', n - i);
    const std::size_t stop = at == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(at) - s);
    if (stop > i) plain(std::string_view(s + i, stop - i));
    if (stop == n) break;
    const char e = s[stop + 1];
    i = stop + 2;
    switch (e) {
      case 'b':
        code(0x08);
        break;
      case 'f':
        code(0x0C);
        break;
      case 'n':
        code(0x0A);
        break;
      case 'r':
        code(0x0D);
        break;
      case 't':
        code(0x09);
        break;
      case 'u': {
        std::uint32_t cp = 0;
        hex4(s, n, i, cp);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          hex4(s, n, i + 2, low);
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        code(cp);
        break;
      }
      default:
        code(static_cast<unsigned char>(e));
        break;  // '"', '\\', '/'
    }
  }
}

// Code points reach here from escapes the scanner accepted: never a lone surrogate, never above U+10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) { base::unicode::append_utf8(out, static_cast<char32_t>(cp)); }

// One code point as the JSON writer puts it inside a string: the two-character escapes for '"', '\\' and
// the usual controls, "\u00xx" (lower-case hex) for the other controls, every other character as UTF-8.
void append_escaped(std::string& out, std::uint32_t cp) {
  switch (cp) {
    case 0x22:
      out += "\\\"";
      return;
    case 0x5C:
      out += "\\\\";
      return;
    case 0x08:
      out += "\\b";
      return;
    case 0x09:
      out += "\\t";
      return;
    case 0x0A:
      out += "\\n";
      return;
    case 0x0C:
      out += "\\f";
      return;
    case 0x0D:
      out += "\\r";
      return;
    default:
      break;
  }
  if (cp < 0x20) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out.push_back(kHex[cp >> 4]);
    out.push_back(kHex[cp & 0xF]);
    return;
  }
  append_utf8(out, cp);
}

// Builds the tape of one line: checks that it is exactly one JSON value the strict reader accepts and that
// every number in it is an integer that reads back as written.
class Scanner {
 public:
  // `decline_image_refs`: a string value "file_ref" declines the line (for the answer text, which would
  // need the image re-inlined).
  Scanner(std::string_view text, std::vector<Token>& tape, bool decline_image_refs)
      : s_(text.data()), n_(text.size()), tape_(tape), decline_image_refs_(decline_image_refs) {}

  bool scan() {
    tape_.clear();
    if (n_ >= kAbsent) return false;
    skip_space();
    if (!value(1)) return false;
    skip_space();
    return i_ == n_;
  }

 private:
  void skip_space() {
    while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  std::uint32_t here() const { return static_cast<std::uint32_t>(tape_.size()); }

  bool value(std::size_t depth) {
    if (i_ >= n_) return false;
    switch (s_[i_]) {
      case '{':
        return container(depth, TokenKind::Object, '}');
      case '[':
        return container(depth, TokenKind::Array, ']');
      case '"':
        return string() && !(decline_image_refs_ && names_file_ref(tape_.back()));
      case 't':
        return literal("true", TokenKind::True);
      case 'f':
        return literal("false", TokenKind::False);
      case 'n':
        return literal("null", TokenKind::Null);
      default:
        return integer();
    }
  }

  // An image reference is re-inlined from the image store on load: such lines take the general path.
  bool names_file_ref(const Token& t) const {
    const std::string_view text(s_ + t.begin, t.end - t.begin);
    if (!t.escaped) return text == "file_ref";
    if (text.size() > 8 * 6) return false;
    std::string decoded;
    decode_escapes(
        text, [&](std::string_view plain) { decoded += plain; }, [&](std::uint32_t cp) { append_utf8(decoded, cp); });
    return decoded == "file_ref";
  }

  bool container(std::size_t depth, TokenKind kind, char close) {
    if (depth > kMaxDepth) return false;
    const std::uint32_t at = here();
    tape_.push_back(Token{kind, false, 0, 0, 0});
    ++i_;
    skip_space();
    std::uint32_t count = 0;
    if (i_ < n_ && s_[i_] == close) {
      ++i_;
    } else {
      for (;;) {
        if (kind == TokenKind::Object) {
          if (i_ >= n_ || s_[i_] != '"' || !string()) return false;
          skip_space();
          if (i_ >= n_ || s_[i_] != ':') return false;
          ++i_;
          skip_space();
        }
        if (!value(depth + 1)) return false;
        ++count;
        skip_space();
        if (i_ >= n_) return false;
        if (s_[i_] == ',') {
          ++i_;
          skip_space();
          continue;
        }
        if (s_[i_] != close) return false;
        ++i_;
        break;
      }
    }
    tape_[at].end = count;
    tape_[at].next = here();
    return true;
  }

  bool string() {
    const std::size_t begin = ++i_;
    bool escaped = false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(s_);
    for (;;) {
      while (i_ + 8 <= n_) {
        std::uint64_t w;
        std::memcpy(&w, s_ + i_, 8);
        if (has_special_byte(w)) break;
        i_ += 8;
      }
      if (i_ >= n_) return false;
      const unsigned char c = bytes[i_];
      if (c == '"') break;
      if (c == '\\') {
        if (!escape()) return false;
        escaped = true;
      } else if (c < 0x20) {
        return false;
      } else if (c >= 0x80) {
        const std::size_t len = utf8_length(bytes, n_, i_);
        if (len == 0) return false;
        i_ += len;
      } else {
        ++i_;
      }
    }
    tape_.push_back(Token{TokenKind::String, escaped, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(i_),
                          here() + 1});
    ++i_;
    return true;
  }

  // At a backslash: a well-formed escape, surrogates only as a leading and trailing pair.
  bool escape() {
    if (i_ + 1 >= n_) return false;
    switch (s_[i_ + 1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        i_ += 2;
        return true;
      case 'u': {
        std::uint32_t u = 0;
        if (!hex4(s_, n_, i_ + 2, u)) return false;
        i_ += 6;
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
          std::uint32_t low = 0;
          if (i_ + 1 >= n_ || s_[i_] != '\\' || s_[i_ + 1] != 'u' || !hex4(s_, n_, i_ + 2, low) || low < 0xDC00 ||
              low > 0xDFFF) {
            return false;
          }
          i_ += 6;
        }
        return true;
      }
      default:
        return false;
    }
  }

  bool literal(std::string_view word, TokenKind kind) {
    if (n_ - i_ < word.size() || std::string_view(s_ + i_, word.size()) != word) return false;
    tape_.push_back(
        Token{kind, false, static_cast<std::uint32_t>(i_), static_cast<std::uint32_t>(i_ + word.size()), here() + 1});
    i_ += word.size();
    return true;
  }

  // An integer that the reader keeps as written: unsigned 64-bit, or negative and signed 64-bit. "-0" (read
  // as a floating-point zero), larger magnitudes and numbers with a fraction or an exponent (read as floating
  // point) are declined.
  bool integer() {
    const std::size_t begin = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    const std::size_t digits = i_;
    if (i_ >= n_ || s_[i_] < '0' || s_[i_] > '9') return false;
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < n_ && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
    const std::string_view text(s_ + digits, i_ - digits);
    if (negative ? (text == "0" || !fits(text, "9223372036854775808")) : !fits(text, "18446744073709551615")) {
      return false;
    }
    tape_.push_back(Token{TokenKind::Integer, false, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(i_),
                          here() + 1});
    return true;
  }

  const char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  std::vector<Token>& tape_;
  bool decline_image_refs_;
};

// The value indices of a scanned record's members (`id` kAbsent when there is none).
struct RecordMembers {
  std::uint32_t id = kAbsent;
  std::uint32_t ts = kAbsent;
  std::uint32_t message = kAbsent;
};

// Finds the record_id, ts and message of the object at the tape's start (line text `s`), passing over other
// members as the typed reader ignores unknown keys. False for what the fast readers leave to the strict
// reader: not an object, an escaped key (which could name one of these), one of these given twice, a
// record_id neither a string nor null, a ts missing or not a string, a missing message.
bool find_record_members(const char* s, const std::vector<Token>& tape, RecordMembers& found) {
  if (tape[0].kind != TokenKind::Object) return false;
  std::uint32_t key = 1;
  for (std::uint32_t k = 0; k < tape[0].end; ++k) {
    const Token& name = tape[key];
    const std::uint32_t value = key + 1;
    if (name.escaped) return false;
    const std::string_view text(s + name.begin, name.end - name.begin);
    std::uint32_t* slot = text == "record_id" ? &found.id
                          : text == "ts"      ? &found.ts
                          : text == "message" ? &found.message
                                              : nullptr;
    if (slot != nullptr) {
      if (*slot != kAbsent) return false;
      *slot = value;
    }
    key = tape[value].next;
  }
  if (found.id != kAbsent && tape[found.id].kind != TokenKind::String && tape[found.id].kind != TokenKind::Null) {
    return false;
  }
  return found.ts != kAbsent && tape[found.ts].kind == TokenKind::String && found.message != kAbsent;
}

// The output of a writer that only checks a line's shape: it writes nothing.
struct NoText {
  void operator+=(char) {}
  void operator+=(std::string_view) {}
  void append(std::string_view) {}
};

// Writes the answer text of a scanned line, reading the record and its message as the typed readers do.
// Every method returns false for a shape it does not reproduce exactly; the caller then drops what was
// written. Over `NoText` the same walk only checks the shape: strings and tool inputs (any value the
// scanner accepted) are passed over.
template <class Out>
class Writer {
  static constexpr bool kChecking = std::is_same_v<Out, NoText>;

 public:
  Writer(std::string_view text, const std::vector<Token>& tape, Out& out) : s_(text.data()), t_(tape), out_(out) {}

  bool record(RecordText form) {
    RecordMembers f;
    if (!find_record_members(s_, t_, f)) return false;
    const std::uint32_t id = f.id;
    const std::uint32_t ts = f.ts;
    const std::uint32_t message = f.message;
    if (form == RecordText::Message) return write_message(message);
    out_ += "{\"message\":";
    if (!write_message(message)) return false;
    if (id != kAbsent && is(id, TokenKind::String)) {
      out_ += ",\"record_id\":";
      write_string(id);
    }
    out_ += ",\"ts\":";
    write_string(ts);
    out_ += '}';
    return true;
  }

 private:
  std::string_view text(std::uint32_t i) const { return {s_ + t_[i].begin, t_[i].end - t_[i].begin}; }
  bool is(std::uint32_t i, TokenKind kind) const { return t_[i].kind == kind; }
  // A string naming `name` without escapes.
  bool names(std::uint32_t i, std::string_view name) const {
    return is(i, TokenKind::String) && !t_[i].escaped && text(i) == name;
  }

  // The value indices of the members named in `wanted` of object `i` (kAbsent when missing). Other members
  // are passed over, as the typed readers ignore unknown keys. False for a wanted key given twice and for
  // an escaped key (which could name a wanted one).
  template <std::size_t N>
  bool fields(std::uint32_t i, const std::array<std::string_view, N>& wanted,
              std::array<std::uint32_t, N>& found) const {
    if (!is(i, TokenKind::Object)) return false;
    found.fill(kAbsent);
    std::uint32_t key = i + 1;
    for (std::uint32_t m = 0; m < t_[i].end; ++m) {
      if (t_[key].escaped) return false;
      const std::string_view k = text(key);
      for (std::size_t w = 0; w < N; ++w) {
        if (k == wanted[w]) {
          if (found[w] != kAbsent) return false;
          found[w] = key + 1;
          break;
        }
      }
      key = t_[key + 1].next;
    }
    return true;
  }

  void write_string(std::uint32_t i) {
    if constexpr (!kChecking) {
      out_ += '"';
      if (!t_[i].escaped) {
        out_.append(text(i));
      } else {
        decode_escapes(
            text(i), [&](std::string_view plain) { out_.append(plain); },
            [&](std::uint32_t cp) { append_escaped(out_, cp); });
      }
      out_ += '"';
    }
  }

  bool write_u32(std::uint32_t i) {
    if (!is(i, TokenKind::Integer) || s_[t_[i].begin] == '-' || !fits(text(i), "4294967295")) return false;
    out_.append(text(i));
    return true;
  }

  // Any value as the JSON value type writes it: object keys in ascending byte order.
  bool write_value(std::uint32_t i) {
    if constexpr (kChecking) return true;
    switch (t_[i].kind) {
      case TokenKind::String:
        write_string(i);
        return true;
      case TokenKind::Integer:
      case TokenKind::True:
      case TokenKind::False:
      case TokenKind::Null:
        out_.append(text(i));
        return true;
      case TokenKind::Array:
        return write_blocks(i, &Writer::write_value);
      case TokenKind::Object:
        return write_object(i);
    }
    return false;
  }

  bool write_object(std::uint32_t i) {
    // Members as (key, value) token pairs; keys with escapes are declined (their order is that of the
    // decoded text).
    std::vector<std::uint32_t> keys;
    keys.reserve(t_[i].end);
    bool sorted = true;
    std::uint32_t key = i + 1;
    for (std::uint32_t m = 0; m < t_[i].end; ++m) {
      if (t_[key].escaped) return false;
      if (!keys.empty() && !(text(keys.back()) < text(key))) sorted = false;
      keys.push_back(key);
      key = t_[key + 1].next;
    }
    if (!sorted) {
      std::stable_sort(keys.begin(), keys.end(), [&](std::uint32_t a, std::uint32_t b) { return text(a) < text(b); });
      for (std::size_t k = 1; k < keys.size(); ++k) {
        if (text(keys[k - 1]) == text(keys[k])) return false;  // a repeated key
      }
    }
    out_ += '{';
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k > 0) out_ += ',';
      write_string(keys[k]);
      out_ += ':';
      if (!write_value(keys[k] + 1)) return false;
    }
    out_ += '}';
    return true;
  }

  bool write_message(std::uint32_t i) {
    std::array<std::uint32_t, 4> f{};
    if (!fields<4>(i, {"role", "content", "stop_reason", "usage"}, f)) return false;
    const std::uint32_t role = f[0];
    const std::uint32_t content = f[1];
    if (role == kAbsent || content == kAbsent) return false;
    if (names(role, "user")) {
      out_ += "{\"content\":";
      if (is(content, TokenKind::String)) {
        write_string(content);
      } else if (!write_blocks(content, &Writer::write_user_block)) {
        return false;
      }
      out_ += ",\"role\":\"user\"}";
      return true;
    }
    if (!names(role, "assistant")) return false;
    const std::uint32_t stop = f[2];
    const std::uint32_t usage = f[3];
    out_ += "{\"content\":";
    if (!write_blocks(content, &Writer::write_content_block)) return false;
    out_ += ",\"role\":\"assistant\",\"stop_reason\":";
    if (stop == kAbsent || is(stop, TokenKind::Null)) {
      out_ += "null";
    } else if (names(stop, "end_turn") || names(stop, "tool_use") || names(stop, "max_tokens") ||
               names(stop, "stop_sequence")) {
      write_string(stop);
    } else {
      return false;
    }
    if (usage != kAbsent && !is(usage, TokenKind::Null)) {
      out_ += ",\"usage\":";
      if (!write_usage(usage)) return false;
    }
    out_ += '}';
    return true;
  }

  bool write_blocks(std::uint32_t i, bool (Writer::*block)(std::uint32_t)) {
    if (!is(i, TokenKind::Array)) return false;
    out_ += '[';
    std::uint32_t e = i + 1;
    for (std::uint32_t k = 0; k < t_[i].end; ++k) {
      if (k > 0) out_ += ',';
      if (!(this->*block)(e)) return false;
      e = t_[e].next;
    }
    out_ += ']';
    return true;
  }

  // {"text":…,"type":"text"} from a block whose `text` member is a string.
  bool write_text_block(std::uint32_t text_value) {
    if (text_value == kAbsent || !is(text_value, TokenKind::String)) return false;
    out_ += "{\"text\":";
    write_string(text_value);
    out_ += ",\"type\":\"text\"}";
    return true;
  }

  bool write_user_block(std::uint32_t i) {
    std::array<std::uint32_t, 5> f{};
    if (!fields<5>(i, {"type", "text", "tool_use_id", "content", "is_error"}, f)) return false;
    if (f[0] == kAbsent) return false;
    if (names(f[0], "text")) return write_text_block(f[1]);
    if (!names(f[0], "tool_result")) return false;
    const std::uint32_t id = f[2];
    const std::uint32_t content = f[3];
    const std::uint32_t is_error = f[4];
    if (id == kAbsent || !is(id, TokenKind::String) || content == kAbsent) return false;
    if (is_error != kAbsent && !is(is_error, TokenKind::True) && !is(is_error, TokenKind::False)) return false;
    out_ += "{\"content\":";
    if (is(content, TokenKind::String)) {
      write_string(content);
    } else if (!write_blocks(content, &Writer::write_result_block)) {
      return false;
    }
    if (is_error != kAbsent && is(is_error, TokenKind::True)) out_ += ",\"is_error\":true";
    out_ += ",\"tool_use_id\":";
    write_string(id);
    out_ += ",\"type\":\"tool_result\"}";
    return true;
  }

  bool write_result_block(std::uint32_t i) {
    std::array<std::uint32_t, 2> f{};
    if (!fields<2>(i, {"type", "text"}, f)) return false;
    return f[0] != kAbsent && names(f[0], "text") && write_text_block(f[1]);
  }

  bool write_content_block(std::uint32_t i) {
    std::array<std::uint32_t, 7> f{};
    if (!fields<7>(i, {"type", "text", "id", "name", "input", "thinking", "data"}, f)) return false;
    const std::uint32_t type = f[0];
    if (type == kAbsent) return false;
    if (names(type, "text")) return write_text_block(f[1]);
    if (names(type, "tool_use")) {
      const std::uint32_t id = f[2];
      const std::uint32_t name = f[3];
      const std::uint32_t input = f[4];
      if (id == kAbsent || !is(id, TokenKind::String) || name == kAbsent || !is(name, TokenKind::String) ||
          input == kAbsent) {
        return false;
      }
      out_ += "{\"id\":";
      write_string(id);
      out_ += ",\"input\":";
      if (!write_value(input)) return false;
      out_ += ",\"name\":";
      write_string(name);
      out_ += ",\"type\":\"tool_use\"}";
      return true;
    }
    if (names(type, "thinking")) {
      const std::uint32_t thinking = f[5];
      if (thinking == kAbsent || !is(thinking, TokenKind::String)) return false;
      out_ += "{\"thinking\":";
      write_string(thinking);
      out_ += ",\"type\":\"thinking\"}";
      return true;
    }
    if (names(type, "redacted_thinking")) {
      const std::uint32_t data = f[6];
      if (data != kAbsent && !is(data, TokenKind::String)) return false;
      out_ += "{\"data\":";
      if (data == kAbsent) {
        out_ += "\"\"";
      } else {
        write_string(data);
      }
      out_ += ",\"type\":\"redacted_thinking\"}";
      return true;
    }
    return false;
  }

  bool write_usage(std::uint32_t i) {
    std::array<std::uint32_t, 4> f{};
    if (!fields<4>(i, {"cache_creation_input_tokens", "cache_read_input_tokens", "input_tokens", "output_tokens"}, f)) {
      return false;
    }
    if (f[2] == kAbsent || f[3] == kAbsent) return false;
    out_ += '{';
    for (std::size_t k = 0; k < 2; ++k) {
      if (f[k] == kAbsent || is(f[k], TokenKind::Null)) continue;
      out_ += k == 0 ? "\"cache_creation_input_tokens\":" : "\"cache_read_input_tokens\":";
      if (!write_u32(f[k])) return false;
      out_ += ',';
    }
    out_ += "\"input_tokens\":";
    if (!write_u32(f[2])) return false;
    out_ += ",\"output_tokens\":";
    if (!write_u32(f[3])) return false;
    out_ += '}';
    return true;
  }

  const char* s_;
  const std::vector<Token>& t_;
  Out& out_;
};

// The JSON value of a scanned value, as the strict reader builds it: non-negative integers unsigned,
// objects with sorted keys, a repeated key keeping its last value.
class ValueBuilder {
 public:
  ValueBuilder(std::string_view text, const std::vector<Token>& tape) : s_(text.data()), t_(tape) {}

  std::string string(std::uint32_t i) const {
    const std::string_view raw(s_ + t_[i].begin, t_[i].end - t_[i].begin);
    if (!t_[i].escaped) return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    decode_escapes(
        raw, [&](std::string_view plain) { out.append(plain); }, [&](std::uint32_t cp) { append_utf8(out, cp); });
    return out;
  }

  nlohmann::json value(std::uint32_t i) const {
    const Token& t = t_[i];
    switch (t.kind) {
      case TokenKind::String:
        return string(i);
      case TokenKind::Integer: {
        const char* first = s_ + t.begin;
        const char* last = s_ + t.end;
        if (*first == '-') {
          std::int64_t v = 0;
          std::from_chars(first, last, v);
          return v;
        }
        std::uint64_t v = 0;
        std::from_chars(first, last, v);
        return v;
      }
      case TokenKind::True:
        return true;
      case TokenKind::False:
        return false;
      case TokenKind::Null:
        return nullptr;
      case TokenKind::Array: {
        nlohmann::json out = nlohmann::json::array();
        auto& items = out.get_ref<nlohmann::json::array_t&>();
        items.reserve(t.end);
        std::uint32_t e = i + 1;
        for (std::uint32_t k = 0; k < t.end; ++k) {
          items.push_back(value(e));
          e = t_[e].next;
        }
        return out;
      }
      case TokenKind::Object: {
        nlohmann::json out = nlohmann::json::object();
        auto& members = out.get_ref<nlohmann::json::object_t&>();
        std::uint32_t key = i + 1;
        for (std::uint32_t k = 0; k < t.end; ++k) {
          members.insert_or_assign(string(key), value(key + 1));
          key = t_[key + 1].next;
        }
        return out;
      }
    }
    return nullptr;
  }

 private:
  const char* s_;
  const std::vector<Token>& t_;
};

std::vector<Token>& thread_tape() {
  thread_local std::vector<Token> tape;
  return tape;
}

// Lets a tape grown by a very long line go afterwards.
struct TapeRelease {
  std::vector<Token>& tape;
  ~TapeRelease() {
    if (tape.capacity() > kKeptTokens) std::vector<Token>().swap(tape);
  }
};

}  // namespace

bool read_record_line(std::string_view line, StoredSessionRecord& out) {
  std::vector<Token>& tape = thread_tape();
  const TapeRelease release{tape};
  RecordMembers f;
  if (!Scanner(line, tape, false).scan() || !find_record_members(line.data(), tape, f)) return false;
  const ValueBuilder build(line, tape);
  if (f.id != kAbsent && tape[f.id].kind == TokenKind::String) out.record_id = build.string(f.id);
  out.ts = build.string(f.ts);
  out.message = build.value(f.message);
  return true;
}

bool scans_as_record_line(std::string_view line) {
  std::vector<Token>& tape = thread_tape();
  const TapeRelease release{tape};
  RecordMembers f;
  return Scanner(line, tape, false).scan() && find_record_members(line.data(), tape, f);
}

bool scans_as_typed_record_line(std::string_view line) {
  std::vector<Token>& tape = thread_tape();
  const TapeRelease release{tape};
  NoText none;
  return Scanner(line, tape, true).scan() && Writer<NoText>(line, tape, none).record(RecordText::Message);
}

bool append_record_text(std::string_view line, RecordText form, std::string& out) {
  std::vector<Token>& tape = thread_tape();
  const TapeRelease release{tape};
  if (!Scanner(line, tape, true).scan()) return false;
  const std::size_t mark = out.size();
  if (!Writer<std::string>(line, tape, out).record(form)) {
    out.resize(mark);
    return false;
  }
  return true;
}

}  // namespace quorvane::session::store

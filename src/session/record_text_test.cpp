/*
 * Checks the direct record writer, reader and shape check against the slower parse-and-serialize
 * path, which serves as the reference. Each line goes through `same_or_declined`, which accepts
 * either an equal result or a refusal, so tests that need a line to be written or declined assert
 * that separately. Lines come from two fixed lists and from a seeded `Generator` that mixes valid
 * and broken pieces. The last test moves up to the store: it writes a session file, then compares
 * the page text with records visited one by one from that same file, errors included.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "session/record_text.hpp"
#include "session/store.hpp"
#include "session/test_support.hpp"

namespace quorvane::session {
namespace {

using store::RecordText;
using testing::TempDir;

// The text of a line the general way: strict read of the record, typed message, written back.
std::optional<std::string> general_text(std::string_view line, RecordText form) {
  // Decoding the record and typing its message can each fail, and both failures become nullopt.
  // Callers therefore learn that the general path refuses the line but not why.
  auto record = store::decode_record_line(line);
  if (!record) return std::nullopt;
  auto message = ai::deserialize_message(record->message.get());
  if (!message) return std::nullopt;
  const SessionRecord typed{record->record_id, record->ts, std::move(*message)};
  // The Message form serializes the typed message alone, so `record_id` and `ts` have no effect on
  // it beyond having to decode.
  const nlohmann::json value = form == RecordText::Message ? ai::serialize(typed.message) : typed.to_json();
  // An indent of -1 gives compact output, false leaves non-ASCII characters unescaped, and
  // `replace` substitutes invalid UTF-8 where the default handler would throw. The expected text
  // depends on these arguments, and `visited_text` below repeats them.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Starts from a non-empty string to prove two things at once: a written line is appended after the
// existing text, and a declined line leaves that text untouched. The six characters of "prefix"
// are cut off before the result is returned, so the 6 must change if the word does.
std::optional<std::string> fast_text(std::string_view line, RecordText form) {
  std::string out = "prefix";
  if (!store::append_record_text(line, form, out)) {
    EXPECT_EQ(out, "prefix") << "a declined line leaves the text as it was: " << line;
    return std::nullopt;
  }
  EXPECT_EQ(out.rfind("prefix", 0), 0u);
  return out.substr(6);
}

// The record as the strict reader alone reads it.
std::optional<StoredSessionRecord> strict_record(std::string_view line) {
  // Goes around `decode_record_line` and drops the error text, so only the record or its absence
  // is compared.
  auto record = store::decode_record_line_strict(line);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Equal values of the same kinds throughout (an unsigned 5 and a signed 5 compare equal as values).
bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type() || a != b) return false;
  if (a.is_array()) {
    // The comparison above has already shown both arrays to be equal, so they have the same length
    // and `b[i]` is in range. The recursion adds only the check of kinds at deeper levels.
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
  }
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      // `at` throws on an absent key, but equal objects have the same keys, so the lookup cannot
      // fail here.
      if (!same_value(it.value(), b.at(it.key()))) return false;
    }
  }
  return true;
}

// Either the fast text equals the general one, or the line was declined; the same for the record read
// from the scan against the strict reader, and for the shape check against the typed reader (which it must
// never pass a line that the typed reader refuses). Returns whether the text was written.
bool same_or_declined(const std::string& line) {
  // A refusal by `read_record_line` skips this block, because declining is always allowed. Only a
  // line it claims to have read is held against the strict reader, field by field.
  if (StoredSessionRecord fast; store::read_record_line(line, fast)) {
    const auto strict = strict_record(line);
    EXPECT_TRUE(strict) << "read, but the strict reader refuses: " << line;
    if (strict) {
      EXPECT_EQ(fast.record_id, strict->record_id) << line;
      EXPECT_EQ(fast.ts, strict->ts) << line;
      EXPECT_TRUE(same_value(fast.message.get(), strict->message.get())) << line;
    }
  }
  // Becomes true when at least one of the two forms is written. Each form that is written gets its
  // own comparison with the general text.
  bool written = false;
  for (const RecordText form : {RecordText::Message, RecordText::Record}) {
    const auto fast = fast_text(line, form);
    const auto slow = general_text(line, form);
    if (fast) {
      EXPECT_TRUE(slow) << "written, but the general path refuses: " << line;
      if (slow) {
        EXPECT_EQ(*fast, *slow) << line;
      }
      written = true;
    }
  }
  // The checks form a chain: a line that is written must pass the shape check, and a line that
  // passes must be accepted by the general path. The reverse is not required, so a line may pass
  // the check without being written.
  const bool checked = store::scans_as_typed_record_line(line);
  if (checked) {
    EXPECT_TRUE(general_text(line, RecordText::Message)) << "checked, but the general path refuses: " << line;
  }
  if (written) {
    EXPECT_TRUE(checked) << "written, but the check declines: " << line;
  }
  return written;
}

// Equality alone would also hold for a writer that declined everything, so this test requires the
// direct path to take each of these lines. Several are out of key order, spaced or escaped, which
// means the expected text differs from the input bytes.
TEST(RecordText, WritesTheStoresOwnShapesExactly) {
  const std::string lines[] = {
      R"({"record_id":"r1","ts":"2026-03-01T08:05:09.042Z","message":{"content":"hi","role":"user"}})",
      R"({"ts":"t","message":{"content":"no id","role":"user"}})",
      R"({"record_id":null,"ts":"t","message":{"content":"null id","role":"user"}})",
      R"(  {"message":{"role":"user","content":"keys in any order"},"ts":"t","record_id":"x"}  )",
      R"({ "ts" : "t" , "message" : { "content" : [ ] , "role" : "user" } , "extra" : [1,{"a":null}] })",
      // Escapes: the two-character forms, \/ and \u forms of printable characters, controls, surrogate pairs.
      R"({"ts":"t","message":{"content":"q\" b\\ s\/ \b\f\n\r\t \u0000\u001f\u007f \u00e9\u20AC \ud83d\ude00\uD83D\uDE00 \u0022\u005c\u002F","role":"user"}})",
      "{\"ts\":\"t\",\"message\":{\"content\":\"raw \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\",\"role\":\"user\"}}",
      R"({"ts":"t\n","record_id":"i\"d","message":{"content":[{"type":"text","text":"a"},{"text":"b\u0001","type":"text","x":1}],"role":"user"}})",
      R"({"ts":"t","message":{"content":[{"type":"tool_result","tool_use_id":"c1","content":"out"},{"type":"tool_result","tool_use_id":"c2","content":[{"type":"text","text":"x"}],"is_error":true},{"type":"tool_result","tool_use_id":"c3","content":[],"is_error":false}],"role":"user"}})",
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"text","text":"ok"}]}})",
      R"({"ts":"t","message":{"role":"assistant","content":[],"stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":4294967295}}})",
      R"({"ts":"t","message":{"role":"assistant","content":[],"stop_reason":null,"usage":{"output_tokens":2,"input_tokens":1,"cache_read_input_tokens":3,"cache_creation_input_tokens":null}}})",
      R"({"ts":"t","message":{"role":"assistant","content":[],"stop_reason":"max_tokens","usage":null}})",
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"thinking","thinking":"hm"},{"type":"redacted_thinking"},{"type":"redacted_thinking","data":"zz"}],"stop_reason":"tool_use"}})",
      // Tool input: any value, keys sorted, integers at their limits, nested arrays.
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"read","input":{"z":1,"a":[true,false,null,-9223372036854775808,18446744073709551615,0,-1],"m":{"y":"\u00e9","b":{}},"":""}}],"stop_reason":"tool_use"}})",
      R"({"ts":"t","message":{"role":"assistant","content":[{"input":null,"name":"n","id":"i","type":"tool_use"}]}})",
  };
  for (const auto& line : lines) EXPECT_TRUE(same_or_declined(line)) << "declined: " << line;
}

TEST(RecordText, DeclinesWhatItDoesNotReproduce) {
  // The two long integers lie one step outside the 64-bit limits that the previous test expects to
  // be written: 18446744073709551616 follows the unsigned maximum, and -9223372036854775809
  // precedes the signed minimum.
  const std::string lines[] = {
      // Numbers the reader keeps as floating point.
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"tool_use","id":"i","name":"n","input":{"a":1.5}}]}})",
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"tool_use","id":"i","name":"n","input":-0}]}})",
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"tool_use","id":"i","name":"n","input":1e3}]}})",
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"tool_use","id":"i","name":"n","input":18446744073709551616}]}})",
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"tool_use","id":"i","name":"n","input":-9223372036854775809}]}})",
      // Images, image references anywhere, records and blocks as arrays, tags by index.
      R"({"ts":"t","message":{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA=="}}]}})",
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"tool_use","id":"i","name":"n","input":{"t":"file_ref"}}]}})",
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"tool_use","id":"i","name":"n","input":{"t":"file\u005fref"}}]}})",
      R"(["id","t",{"role":"user","content":"x"}])",
      R"({"ts":"t","message":["user","x"]})",
      R"({"ts":"t","message":{"role":"user","content":[{"type":0,"text":"x"}]}})",
      // Escaped keys and tags, repeated keys.
      R"({"ts":"t","message":{"role":"user","cont\u0065nt":"x"}})",
      R"({"ts":"t","message":{"role":"us\u0065r","content":"x"}})",
      R"({"ts":"a","ts":"b","message":{"role":"user","content":"x"}})",
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"tool_use","id":"i","name":"n","input":{"a":1,"a":2}}]}})",
      // Lines the strict reader refuses.
      R"({"ts":"t","message":{"role":"user","content":"\ud800"}})",
      R"({"ts":"t","message":{"role":"user","content":"\udc00\ud800"}})",
      R"({"ts":"t","message":{"role":"user","content":"\x"}})",
      "{\"ts\":\"t\",\"message\":{\"role\":\"user\",\"content\":\"\x01\"}}",
      "{\"ts\":\"t\",\"message\":{\"role\":\"user\",\"content\":\"\xC0\x80\"}}",
      "{\"ts\":\"t\",\"message\":{\"role\":\"user\",\"content\":\"\xED\xA0\x80\"}}",
      R"({"ts":"t","message":{"role":"user","content":"x"}} x)",
      R"({"ts":"t","message":{"role":"user","content":"x"})",
      R"({"ts":"t","message":{"role":"user","content":"x",}})",
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"tool_use","id":"i","name":"n","input":01}]}})",
      // Records and messages the typed readers refuse.
      R"({"message":{"role":"user","content":"x"}})",
      R"({"ts":5,"message":{"role":"user","content":"x"}})",
      R"({"record_id":5,"ts":"t","message":{"role":"user","content":"x"}})",
      R"({"ts":"t","message":{"role":"robot","content":"x"}})",
      R"({"ts":"t","message":{"role":"user"}})",
      R"({"ts":"t","message":{"role":"user","content":5}})",
      R"({"ts":"t","message":{"role":"assistant","content":"x"}})",
      R"({"ts":"t","message":{"role":"assistant","content":[],"stop_reason":"later"}})",
      R"({"ts":"t","message":{"role":"assistant","content":[],"usage":{"input_tokens":-1,"output_tokens":0}}})",
      R"({"ts":"t","message":{"role":"assistant","content":[],"usage":{"input_tokens":4294967296,"output_tokens":0}}})",
      R"({"ts":"t","message":{"role":"assistant","content":[],"usage":{"input_tokens":1}}})",
      R"({"ts":"t","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"c","content":"x","is_error":null}]}})",
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"redacted_thinking","data":null}]}})",
  };
  for (const auto& line : lines) {
    EXPECT_FALSE(fast_text(line, RecordText::Message)) << line;
    EXPECT_FALSE(fast_text(line, RecordText::Record)) << line;
    // Runs for its internal expectations, so the return value is ignored. `read_record_line` and
    // the shape check decide for themselves on these lines, and whatever they accept must still
    // agree with the strict and general readers.
    same_or_declined(line);
  }
  // Nesting the general path handles but this writer leaves to it.
  std::string deep =
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"tool_use","id":"i","name":"n","input":)";
  // Opens and closes 80 arrays as the tool input; the tail then closes the block, the content
  // array, the message and the record. The general path must succeed on the same line, which shows
  // that the text is valid and that depth is what makes the writer decline.
  deep += std::string(80, '[') + std::string(80, ']') + "}]}}";
  EXPECT_FALSE(fast_text(deep, RecordText::Message));
  EXPECT_TRUE(general_text(deep, RecordText::Message));
}

// Random records built from tricky pieces, in both forms: whatever the writer writes is what the general
// path writes, and it writes most of the plain ones.
class Generator {
 public:
  // A fixed seed gives the same stream of numbers on each run, so a failing record comes back when
  // the same build is run again.
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string record() {
    std::vector<std::string> members;
    // Cases 3 to 5 fall to the default, so half of the records get a string id. The rest have
    // none, a null or a number, one sixth each.
    switch (pick(6)) {
      case 0:
        break;
      case 1:
        members.push_back(R"("record_id":null)");
        break;
      case 2:
        members.push_back(R"("record_id":5)");
        break;
      default:
        members.push_back("\"record_id\":" + string());
        break;
    }
    if (pick(30) != 0) members.push_back("\"ts\":" + string());
    if (pick(30) != 0) members.push_back("\"message\":" + message());
    if (pick(5) == 0) members.push_back("\"extra\":" + value(0));
    // Usually this repeats a `ts` that is already present. The members are shuffled afterwards, so
    // the repeat can come before or after the first one; when the earlier draw left `ts` out, this
    // is the only one.
    if (pick(40) == 0) members.push_back(R"("ts":"again")");
    return object(members);
  }

 private:
  // Returns 0 to n - 1, both ends included, so `pick(6)` gives 0 to 5 and `pick(30) != 0` fails
  // once in thirty draws. `n` must be at least 1, since 0 - 1 wraps to the largest `std::size_t`.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string space() {
    static const char* const kSpace[] = {"", "", "", "", " ", "\t", "\r\n "};
    return kSpace[pick(7)];
  }

  // Members in shuffled order, with white space sprinkled between tokens.
  std::string object(std::vector<std::string> members) {
    // The vector is taken by value, so shuffling leaves the caller's list alone. The order matters
    // to the tests because the writer must sort keys however they arrive.
    std::shuffle(members.begin(), members.end(), rng_);
    std::string out = "{" + space();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out += "," + space();
      out += members[i] + space();
    }
    return out + "}";
  }

  std::string string() {
    static const char* const kPieces[] = {"plain words", "x", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\b", "\\f", "\\r",
                                          "\\u0000", "\\u001f", "\\u007f", "\\u00e9", "\\u20AC", "\\uD83D\\uDE00",
                                          "\\ud83d\\ude00", "\\u0022", "\\u005c", "\\u002F", "\xC3\xA9",
                                          "\xF0\x9F\x98\x80", "\x7F", "\xE2\x80\xA8", "-0", "1.5", "file_",
                                          // Refused by the reader.
                                          "\\uD800", "\\uDC00", "\x01", "\\x", "\xC0\x80", "\xED\xA0\x80"};
    std::string out = "\"";
    const std::size_t n = pick(5);
    for (std::size_t i = 0; i < n; ++i) {
      // Weights the draw so that refused pieces stay rare. The table has 33 entries, the first 27
      // accepted and the last 6 refused, and the draw runs from 0 to 659. A draw of 30 picks the
      // refused "\\x", while 57 becomes 57 % 27 = 3, an escaped backslash. Each refused piece thus
      // turns up once in 660 draws. New accepted pieces must go before the refused ones, and the
      // 27 must grow with them.
      const std::size_t piece = pick(std::size(kPieces) * 20);
      out += piece < std::size(kPieces) ? kPieces[piece] : kPieces[piece % 27];
    }
    return out + "\"";
  }

  std::string number() {
    // Pairs values on each side of the 32-bit and 64-bit limits, and adds fractions, exponents and
    // two entries, "01" and "-", that are not JSON numbers. One of those two makes the whole
    // record unreadable.
    static const char* const kNumbers[] = {"0",
                                           "7",
                                           "-1",
                                           "123456",
                                           "4294967295",
                                           "4294967296",
                                           "18446744073709551615",
                                           "18446744073709551616",
                                           "-9223372036854775808",
                                           "-9223372036854775809",
                                           "-0",
                                           "1.5",
                                           "1e3",
                                           "-2.0E-2",
                                           "01",
                                           "-"};
    return kNumbers[pick(std::size(kNumbers))];
  }

  std::string value(std::size_t depth) {
    // Past depth 3 only cases 0 to 5 can be drawn, and those are scalars, so the recursion ends.
    // Starting from depth 0, containers can sit at depths 0 to 3, and whatever is at depth 4 is a
    // plain value.
    switch (pick(depth > 3 ? 6 : 8)) {
      case 0:
        return string();
      case 1:
        return number();
      case 2:
        return "true";
      case 3:
        return "false";
      case 4:
        return "null";
      case 5:
        return pick(2) ? "\"file_ref\"" : string();
      case 6: {
        std::string out = "[" + space();
        const std::size_t n = pick(4);
        for (std::size_t i = 0; i < n; ++i) out += (i > 0 ? "," : "") + value(depth + 1) + space();
        return out + "]";
      }
      default: {
        static const char* const kKeys[] = {"a", "b", "zz", "A", "", "\xC3\xA9", "k\\u0065y", "type", "source"};
        std::vector<std::string> members;
        const std::size_t n = pick(5);
        // Keys are drawn with replacement, so one object can hold the same key twice. Together
        // with the escaped key, this reaches the shapes the writer has to decline.
        for (std::size_t i = 0; i < n; ++i)
          members.push_back("\"" + std::string(kKeys[pick(std::size(kKeys))]) + "\":" + value(depth + 1));
        return object(members);
      }
    }
  }

  std::string text_block(const char* key) {
    // One block in twenty carries a number where the text string belongs, so the writer also meets
    // a member of the wrong kind.
    return object({R"("type":"text")", std::string("\"") + key + "\":" + (pick(20) ? string() : number())});
  }

  std::string content_block() {
    switch (pick(7)) {
      case 0:
      case 1:
        return text_block("text");
      case 2:
        return object({R"("type":"tool_use")", "\"id\":" + string(), "\"name\":" + string(), "\"input\":" + value(0)});
      case 3:
        return object({R"("type":"thinking")", "\"thinking\":" + string()});
      case 4:
        return pick(2) ? object({R"("type":"redacted_thinking")"})
                       : object({R"("type":"redacted_thinking")", "\"data\":" + string()});
      case 5:
        return object({R"("type":"image")", R"("source":{"type":"base64","media_type":"image/png","data":"AA=="})"});
      default:
        // Builds a block whose tag is a random string or number, to exercise unknown tags and tags
        // that are not strings.
        return object({"\"type\":" + (pick(2) ? string() : number()), "\"text\":" + string()});
    }
  }

  std::string user_block() {
    switch (pick(4)) {
      case 0:
      case 1:
        return text_block("text");
      case 2: {
        std::vector<std::string> m = {R"("type":"tool_result")", "\"tool_use_id\":" + string()};
        if (pick(2)) {
          m.push_back("\"content\":" + string());
        } else {
          std::string blocks = "[";
          const std::size_t n = pick(3);
          for (std::size_t i = 0; i < n; ++i) blocks += (i > 0 ? "," : "") + text_block("text");
          m.push_back("\"content\":" + blocks + "]");
        }
        static const char* const kFlags[] = {"", "true", "false", "null"};
        // An entry with no characters leaves `is_error` out altogether, which is a different case
        // from a null value.
        if (const char* flag = kFlags[pick(4)]; *flag != '\0') m.push_back(std::string("\"is_error\":") + flag);
        return object(m);
      }
      default:
        return object({R"("type":"text")", "\"text\":" + string(), "\"extra\":" + value(0)});
    }
  }

  template <class Block>
  std::string blocks(Block block) {
    std::string out = "[";
    const std::size_t n = pick(4);
    // `block` is a pointer to a member function, so one loop serves both user and assistant
    // blocks. It is called afresh for each element, and a count of 0 gives an empty array.
    for (std::size_t i = 0; i < n; ++i) out += (i > 0 ? "," : "") + (this->*block)();
    return out + "]";
  }

  std::string usage() {
    std::vector<std::string> m;
    // Each required count is missing once in twenty draws. A quarter of the input counts that are
    // present come from `number()`, which can be negative, fractional or above 4294967295.
    if (pick(20)) m.push_back("\"input_tokens\":" + (pick(4) ? std::to_string(pick(100000)) : number()));
    if (pick(20)) m.push_back("\"output_tokens\":" + std::to_string(pick(100000)));
    if (pick(3) == 0)
      m.push_back("\"cache_read_input_tokens\":" + (pick(3) ? std::to_string(pick(100)) : std::string("null")));
    if (pick(3) == 0) m.push_back("\"cache_creation_input_tokens\":" + std::to_string(pick(100)));
    return object(m);
  }

  std::string message() {
    // Once in thirty draws the message is an arbitrary value, which may not be an object at all.
    if (pick(30) == 0) return value(0);
    std::vector<std::string> m;
    if (pick(2)) {
      m.push_back(pick(40) ? R"("role":"user")" : R"("role":"robot")");
      m.push_back("\"content\":" + (pick(2) ? string() : blocks(&Generator::user_block)));
    } else {
      m.push_back(R"("role":"assistant")");
      m.push_back("\"content\":" + blocks(&Generator::content_block));
      static const char* const kStops[] = {
          "", "null", "\"end_turn\"", "\"tool_use\"", "\"max_tokens\"", "\"stop_sequence\"", "\"later\""};
      // The bound of 7 must match the length of `kStops`. As with `is_error`, an entry with no
      // characters omits the member.
      if (const char* stop = kStops[pick(7)]; *stop != '\0') m.push_back(std::string("\"stop_reason\":") + stop);
      if (pick(3) == 0) m.push_back("\"usage\":" + (pick(10) ? usage() : std::string("null")));
    }
    if (pick(6) == 0) m.push_back("\"unknown\":" + value(0));
    return object(m);
  }

  // Every choice advances this one engine, so adding or removing a single `pick` changes all the
  // records that follow it.
  std::mt19937 rng_;
};

TEST(RecordText, RandomRecordsMatchTheGeneralPath) {
  Generator generator(20260301);
  int written = 0;
  constexpr int kRecords = 6000;
  for (int i = 0; i < kRecords; ++i) {
    if (same_or_declined(generator.record())) ++written;
    // Stops at the first record that fails, so the log holds that record's messages and not
    // thousands of repeats.
    if (HasFailure()) break;
  }
  // The pieces above are mostly ones the reader takes; a good share of the records must be written directly.
  EXPECT_GT(written, kRecords / 10);
  RecordProperty("written", written);
}

// The page text of a session equals the general path's record by record, and its errors are those of a
// whole load (a line that does not decode is reported before an earlier record that cannot be typed).
TEST(RecordText, PageTextOfTheStore) {
  TempDir dir;
  const auto store = SessionStore::create(dir / "sessions", dir / "images");
  ASSERT_TRUE(store.ensure_dir());
  // The image has to be saved before any page is read, because `with_image` embeds the returned
  // reference. The reference "nope" in `missing_image` is never saved, so reading that record
  // fails.
  const std::string ref = *store.image_store().save("s", "image/png", "iVBORw0KGgo=");
  const std::string plain = R"({"record_id":"a","ts":"t","message":{"content":"hi \u00e9","role":"user"}})";
  const std::string with_float =
      R"({"ts":"t","message":{"role":"assistant","content":[{"type":"tool_use","id":"i","name":"n","input":{"x":0.5}}]}})";
  const std::string with_image =
      R"({"ts":"t","message":{"role":"user","content":[{"type":"image","source":{"type":"file_ref","media_type":"image/png","ref":")" +
      ref + R"("}}]}})";
  const std::string missing_image =
      R"({"ts":"t","message":{"role":"user","content":[{"type":"image","source":{"type":"file_ref","media_type":"image/png","ref":"nope"}}]}})";
  const std::string robot = R"({"ts":"t","message":{"role":"robot","content":"x"}})";
  const std::string no_ts = R"({"message":{"role":"user","content":"x"}})";

  auto page_text = [&](const std::string& content, RecordText form, std::uint64_t offset,
                       std::optional<std::uint64_t> limit) -> std::expected<std::string, std::string> {
    // Replaces the session file on each call. `visited_text` writes nothing and reads whatever is
    // there, so `page_text` must run first with the content to be compared.
    testing::write_file(store.file_path("s"), content);
    std::string out;
    std::uint64_t seen_total = 0;
    auto total = store.append_ui_records_text(
        "s", offset, limit, form, [&](std::uint64_t t, std::size_t) { seen_total = t; }, out);
    if (!total) return std::unexpected(total.error().display());
    // The total passed to the callback and the total returned at the end must agree.
    EXPECT_EQ(seen_total, *total);
    return out;
  };
  auto visited_text = [&](RecordText form, std::uint64_t offset,
                          std::optional<std::uint64_t> limit) -> std::expected<std::string, std::string> {
    std::string out;
    auto total = store.visit_ui_records("s", offset, limit, [&](SessionRecord&& r) {
      // A record's text is never empty, so a non-empty `out` means a record came before this one
      // and a comma is due.
      if (!out.empty()) out += ',';
      const nlohmann::json v = form == RecordText::Message ? ai::serialize(r.message) : r.to_json();
      out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
    if (!total) return std::unexpected(total.error().display());
    return out;
  };

  // Holds four records: the blank line is not counted, and the spaces and carriage return around
  // the image line are trimmed. Offset 1 with limit 2 therefore covers the float and image
  // records, offset 3 with limit 5 asks past the end, and offset 4 starts exactly at the end.
  const std::string mixed = plain + "\n" + with_float + "\n\n  " + with_image + " \r\n" + plain + "\n";
  for (const RecordText form : {RecordText::Message, RecordText::Record}) {
    for (const auto& [offset, limit] : std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>{
             {0, std::nullopt}, {1, 2}, {3, 5}, {4, std::nullopt}, {0, 0}}) {
      const auto fast = page_text(mixed, form, offset, limit);
      ASSERT_TRUE(fast) << fast.error();
      // If the visit fails, "?" stands in for its text. No page text equals that, so the failure
      // shows up as a mismatch.
      EXPECT_EQ(*fast, visited_text(form, offset, limit).value_or("?")) << offset;
    }
  }
  // A torn last line is no record; an unterminated whole one is.
  for (const std::string& content : {mixed + R"({"ts":"t","mess)", mixed + plain, mixed + "\xC3"}) {
    const auto fast = page_text(content, RecordText::Record, 0, std::nullopt);
    ASSERT_TRUE(fast) << fast.error();
    EXPECT_EQ(*fast, visited_text(RecordText::Record, 0, std::nullopt).value_or("?"));
  }

  // Lines across the reader's blocks, and one longer than a block.
  std::string large;
  // Makes 15001 records: indexes 0 to 2999 mix float and plain lines, index 3000 is the 1.5
  // million character line, and 12000 plain lines follow. Offset 2990 with limit 20 spans the long
  // line, offset 14990 returns the last 11 records, and offset 15001 starts just past the end.
  for (int i = 0; i < 3000; ++i) large += (i % 3 == 0 ? with_float : plain) + "\n";
  large += R"({"ts":"t","message":{"content":")" + std::string(1500000, 'x') + R"(","role":"user"}})" + "\n";
  for (int i = 0; i < 12000; ++i) large += plain + "\n";
  for (const auto& [offset, limit] : std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>{
           {0, std::nullopt}, {2990, 20}, {14990, std::nullopt}, {15001, 5}}) {
    const auto fast = page_text(large, RecordText::Record, offset, limit);
    ASSERT_TRUE(fast) << fast.error();
    // Comparing to a bool keeps a mismatch from printing both texts, which can exceed a megabyte
    // each.
    EXPECT_TRUE(*fast == visited_text(RecordText::Record, offset, limit).value_or("?")) << offset;
  }

  // Index 2 is the image record. Its stored line holds only a reference, so finding the base64
  // data in the answer proves the image was put back inline.
  const auto hydrated = page_text(mixed, RecordText::Message, 2, 1);
  ASSERT_TRUE(hydrated);
  EXPECT_NE(hydrated->find("iVBORw0KGgo="), std::string::npos);

  struct Case {
    std::string content;
    std::string error;
  } errors[] = {
      {plain + "\n" + robot + "\n" + plain + "\n",
       "Deserialize error: unknown variant `robot`, expected `user` or `assistant`"},
      {robot + "\n" + plain + "\n" + no_ts + "\n", "Deserialize error: missing field `ts`"},
      {missing_image + "\n" + plain + "\n", ""},
      {missing_image + "\n" + "{\"ts\":\n", "Deserialize error: EOF while parsing a value"},
      {plain + "\n\xC3(\n", "IO error: stream did not contain valid UTF-8"},
  };
  // The second case shows the order of errors: the robot line comes first, yet the missing `ts`
  // two lines later is what gets reported, because all lines are decoded before any message is
  // typed.
  for (const auto& c : errors) {
    const auto fast = page_text(c.content, RecordText::Message, 0, std::nullopt);
    ASSERT_FALSE(fast) << c.content;
    const auto visited = visited_text(RecordText::Message, 0, std::nullopt);
    ASSERT_FALSE(visited);
    EXPECT_EQ(fast.error(), visited.error()) << c.content;
    // Equal errors could still both be wrong, so the start of the text is compared with the
    // expected one too. Only the start is fixed, which leaves room for details such as a position
    // after it.
    EXPECT_EQ(fast.error().rfind(c.error, 0), 0u) << fast.error();
  }
}

}  // namespace
}  // namespace quorvane::session

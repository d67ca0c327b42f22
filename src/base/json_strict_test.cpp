/*
 * Checks the JSON readers and writers through their public functions, mostly by exact comparison
 * of error texts. Request and stored-record cases go from text through `parse_doc` to
 * `read_record<Doc>`, so repeated keys are still visible when fields are read; the configuration
 * cases start from `Json` values instead. Table-driven tests pair an input with its expected
 * error, where an empty error means the read must succeed. Later tests cover scalar and variant
 * readers, then repeated keys, nesting depth and output text. The tests share no state, though
 * some reuse one target across several reads.
 */
#include "base/json_strict.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvane::base::json {
namespace {

using namespace std::string_view_literals;

// A record with the shape of a protocol request: optional id, required method, optional params.
struct Request {
  // A null or a missing key both leave this empty, but the array form still needs an element in
  // this position.
  std::optional<std::string> id;
  std::string method;
  std::optional<Json> params;
};

Result<Request> read_request(std::string_view text) {
  // Keeping document order and repeats matters here: `parse` would merge two `method` members into
  // one, and the duplicate error could not arise.
  auto doc = parse_doc(text);
  if (!doc) return std::unexpected(doc.error());
  Request r;
  // List order gives the array positions: id, method, params. `Absent::Default` on params lets
  // `["a","ping"]` read with two elements, while `["a"]` stops at the required method. The length
  // error still names all 3 fields, not the 2 that would suffice.
  auto st = read_record<Doc>(*doc, {.expected = "struct Request"},
                             {{"id", &r.id}, {"method", &r.method}, {"params", &r.params, Absent::Default}});
  if (!st) return std::unexpected(st.error());
  return r;
}

TEST(JsonStrict, RequestShapedRecordErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads
  };
  // Columns count bytes from 1, and an EOF error gives the number of bytes consumed: empty text
  // gives column 0 and the ten bytes of `{"method":` give column 10. Inputs with an embedded NUL
  // need the `sv` suffix, because conversion from a plain literal would stop at the first NUL and
  // drop the bytes under test.
  const Case cases[] = {
      {R"({"method":"ping"})", ""},
      {R"({"id":"1","method":"a","extra":[1,{"x":2}]})", ""},
      {R"(["a","ping"])", ""},
      {R"([null,"ping",{"x":1}])", ""},
      {R"({"id":"1","method":"a","method":"b"})", "duplicate field `method`"},
      {R"({"id":"1"})", "missing field `method`"},
      {R"({"id":1,"method":"ping"})", "invalid type: integer `1`, expected a string"},
      // the first failing member in document order wins over a later missing key
      {R"({"id":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"method":5,"method":"x"})", "invalid type: integer `5`, expected a string"},
      {R"(["a"])", "invalid length 1, expected struct Request with 3 elements"},
      {R"([])", "invalid length 0, expected struct Request with 3 elements"},
      {R"(["a","ping",{},1])", "invalid length 4, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Request"},
      {R"(null)", "invalid type: null, expected struct Request"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct Request"},
      {R"(-7)", "invalid type: integer `-7`, expected struct Request"},
      {R"(false)", "invalid type: boolean `false`, expected struct Request"},
      {R"({"id":"1","method":"a"} x)", "trailing characters at line 1 column 25"},
      {R"({"id":"1","method":"a"} )", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"method\":", "EOF while parsing a value at line 1 column 10"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{\"id\":\"1\",\"method\":\"a\"}", "expected value at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      // A NUL byte is a byte like any other: it neither ends the text nor hides what follows it.
      {"{\"id\":\"n1\",\"method\":\"ping\"}\0garbage"sv, "trailing characters at line 1 column 28"},
      {"{\"id\":\"n1\",\"method\":\"ping\"}\0"sv, "trailing characters at line 1 column 28"},
      {"\0{\"method\":\"ping\"}"sv, "expected value at line 1 column 1"},
      {"\0"sv, "expected value at line 1 column 1"},
      {"{\"method\":\0}"sv, "expected value at line 1 column 11"},
      {"[1\0]"sv, "expected `,` or `]` at line 1 column 3"},
      {"{\"method\":\"a\0\"}"sv,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto r = read_request(c.text);
    if (c.error.empty()) {
      // The conditional reads `error()` only when the read failed; calling it on a successful
      // result is undefined.
      EXPECT_TRUE(r.has_value()) << c.text << " -> " << (r ? "" : r.error().message);
    } else {
      // ASSERT rather than EXPECT, so the test ends here if the read succeeded and the next line
      // never asks a success for its error.
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

// A stored line: optional record_id, required ts, required message of any JSON value (null too).
TEST(JsonStrict, StoredRecordShape) {
  struct Line {
    std::optional<std::string> record_id;
    std::string ts;
    // A plain `Json` target takes null as a real value but must be present, unlike
    // `std::optional<Json>`, for which null means none.
    Json message;
  };
  auto read = [](std::string_view text) -> Result<Line> {
    auto doc = parse_doc(text);
    if (!doc) return std::unexpected(doc.error());
    Line l;
    auto st = read_record<Doc>(*doc, {.expected = "struct StoredSessionRecord"},
                               {{"record_id", &l.record_id}, {"ts", &l.ts}, {"message", &l.message}});
    if (!st) return std::unexpected(st.error());
    return l;
  };
  // The repeated `content` sits one level below the record, so the duplicate check does not see
  // it. Converting the member to `Json` keeps "b" and sorts the keys, which puts `content` before
  // `role`.
  auto ok = read(R"({"ts":"t","message":{"role":"user","content":"a","content":"b"},"x":1})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->record_id.has_value());
  // A repeated key inside the free value is not a record error: the last value stays.
  EXPECT_EQ(dump_compact(ok->message), R"({"content":"b","role":"user"})");
  // The two nulls end differently: the first means no record_id, the last is stored as the message
  // itself.
  ok = read(R"([null,"t",null])");
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->message.is_null());
  EXPECT_EQ(read(R"(["r","t"])").error().message,
            "invalid length 2, expected struct StoredSessionRecord with 3 elements");
  EXPECT_EQ(read(R"(["r","t",{},4])").error().message, "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(read(R"({"ts":"t"})").error().message, "missing field `message`");
  // Both required fields have been read by the time record_id fails; an optional field may be
  // absent, but a present value must still have the right type.
  EXPECT_EQ(read(R"({"ts":"t","message":1,"record_id":5})").error().message,
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read(R"({"ts":"t","ts":"u","message":1})").error().message, "duplicate field `ts`");
  // Unknown keys may repeat freely.
  EXPECT_TRUE(read(R"({"ts":"t","message":1,"z":1,"z":2})").has_value());
  EXPECT_EQ(read(R"(3)").error().message, "invalid type: integer `3`, expected struct StoredSessionRecord");
}

// Fields with defaults may be left off the end of the array form; a plain optional may not.
TEST(JsonStrict, ArrayFormDefaultsAndNestedRecords) {
  struct Model {
    std::string name;
    std::optional<std::string> display_name;
    bool enabled = true;
    std::optional<std::uint32_t> context_window;
    std::vector<std::string> tags;
  };
  auto read = [](const Json& v, Model& m) {
    // `display_name` and `context_window` are optional targets, so without an explicit
    // `Absent::Default` they would count as `OptionalKey` and the array form would demand them.
    // With it, only `name` is required.
    return read_record<Json>(v, {.expected = "struct ModelConfig"},
                             {{"name", &m.name},
                              {"display_name", &m.display_name, Absent::Default},
                              {"enabled", &m.enabled, Absent::Default},
                              {"context_window", &m.context_window, Absent::Default},
                              {"tags", &m.tags, Absent::Default}});
  };
  // One target serves all the reads below and is not reset between them. Its fields are checked
  // only after the first read, while they still hold either defaults or values from that read.
  Model m;
  // The single element fills `name`; the four trailing fields are left alone, so `enabled` stays
  // true.
  ASSERT_TRUE(read(Json::parse(R"(["gpt"])"), m).has_value());
  EXPECT_EQ(m.name, "gpt");
  EXPECT_TRUE(m.enabled);
  EXPECT_EQ(read(Json::parse("[]"), m).error().message,
            "invalid length 0, expected struct ModelConfig with 5 elements");
  EXPECT_EQ(read(Json::parse(R"(["a",null,true,null,[],1])"), m).error().message,
            "invalid length 6, expected fewer elements in array");
  // The list reader accepts "x" and then fails on the second element, so the message describes the
  // element and not the list or its key.
  EXPECT_EQ(read(Json::parse(R"({"name":"a","tags":["x",1]})"), m).error().message,
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read(Json::parse(R"({"name":"a","tags":{}})"), m).error().message,
            "invalid type: map, expected a sequence");
  // The fraction makes this a floating-point value even though 128000 is whole and would fit, so
  // the failure is about type and not range.
  EXPECT_EQ(read(Json::parse(R"({"name":"a","context_window":128000.0})"), m).error().message,
            "invalid type: floating point `128000.0`, expected u32");

  // A plain optional (no default) must be present in the array form, null allowed.
  struct Pair {
    std::string a;
    std::optional<std::string> b;
  } p;
  auto read_pair = [&](const Json& v) {
    // No presence is given for `b`, so its optional target selects `OptionalKey`. That is why
    // `{"a":"x"}` reads but `["x"]` fails with length 1.
    return read_record<Json>(v, {.expected = "struct Pair"}, {{"a", &p.a}, {"b", &p.b}});
  };
  EXPECT_TRUE(read_pair(Json::parse(R"({"a":"x"})")).has_value());
  EXPECT_TRUE(read_pair(Json::parse(R"(["x",null])")).has_value());
  EXPECT_EQ(read_pair(Json::parse(R"(["x"])")).error().message,
            "invalid length 1, expected struct Pair with 2 elements");

  // Nested record through a custom field; its error surfaces unchanged.
  Model inner;
  std::string id;
  auto outer = [&](const Json& v) {
    // The field holds only a reference to the inner lambda. The temporary lives until this full
    // expression ends, which covers the call; storing the field list in a variable first would
    // leave the reference dangling.
    return read_record<Json>(v, {.expected = "struct ProviderConfig"},
                             {{"id", &id}, {"model", [&](const Json& x) { return read(x, inner); }}});
  };
  // `name` is missing too, but `enabled` fails while members are still being read, and missing
  // fields are looked for only after the last one.
  EXPECT_EQ(outer(Json::parse(R"({"id":"p","model":{"enabled":1}})")).error().message,
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(outer(Json::parse(R"({"id":"p","model":{}})")).error().message, "missing field `name`");
  // The model reads successfully first; the absent `id` is reported afterwards, although it is
  // declared before `model`.
  EXPECT_EQ(outer(Json::parse(R"({"model":{"name":"m"}})")).error().message, "missing field `id`");
}

TEST(JsonStrict, DescribesValuesFound) {
  struct Case {
    std::string_view text;
    std::string_view described;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"1.5", "floating point `1.5`"},
      {"128000.0", "floating point `128000.0`"},
      {"1e3", "floating point `1000.0`"},
      {"1e20", "floating point `1e20`"},
      {"0.001", "floating point `0.001`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {R"("a\"b\n\u0001")", R"(string "a\"b\n\u{1}")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(describe(*v), c.described) << c.text;
  }
}

TEST(JsonStrict, IntegerReaders) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The largest accepted value is 4294967295, or 2^32 - 1. Integers outside the range give
  // "invalid value", while other kinds give "invalid type". `-0` belongs to the second group
  // because it parses as the double -0.0, which preserves the sign.
  const Case cases[] = {
      {"0", ""},
      {"4294967295", ""},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"-0", "invalid type: floating point `-0.0`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {"1e2", "invalid type: floating point `100.0`, expected u32"},
      {"\"5\"", "invalid type: string \"5\", expected u32"},
      {"null", "invalid type: null, expected u32"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value());
    auto r = read_u32(*v);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // This is 2^63, one above the largest signed 64-bit value, so it is still an integer but out of
  // range.
  EXPECT_EQ(read_i64(Json(9223372036854775808ULL)).error().message,
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(*read_f64(Json(3)), 3.0);
}

TEST(JsonStrict, Variants) {
  // The order of these names is part of the expectations, since the readers return positions:
  // "tool_use" is 1 and "max_tokens" is 2.
  constexpr std::string_view kStop[] = {"end_turn", "tool_use", "max_tokens", "stop_sequence"};
  constexpr std::string_view kRoles[] = {"user", "assistant"};
  EXPECT_EQ(*read_unit_variant(Json("tool_use"), kStop), 1u);
  EXPECT_EQ(*read_unit_variant(Json::parse(R"({"max_tokens":null})"), kStop), 2u);
  EXPECT_EQ(read_unit_variant(Json("x"), kStop).error().message,
            "unknown variant `x`, expected one of `end_turn`, `tool_use`, `max_tokens`, `stop_sequence`");
  // Neither key is a known variant, yet the error concerns the member count, so the count is
  // checked before the names.
  EXPECT_EQ(read_unit_variant(Json::parse(R"({"a":null,"b":null})"), kStop).error().message,
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_unit_variant(Json::parse(R"({})"), kStop).error().message,
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_unit_variant(Json::parse(R"({"end_turn":1})"), kStop).error().message,
            "invalid type: integer `1`, expected unit");
  EXPECT_EQ(read_unit_variant(Json(1), kStop).error().message, "invalid type: integer `1`, expected string or map");
  // Matching is case-sensitive, so "User" does not select "user".
  EXPECT_EQ(read_variant_tag(Json("User"), kRoles, false).error().message,
            "unknown variant `User`, expected `user` or `assistant`");
  EXPECT_EQ(*read_variant_tag(Json(1), kRoles, true), 1u);
  // With two roles the valid indexes are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(read_variant_tag(Json(2), kRoles, true).error().message,
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(read_variant_tag(Json(1), kRoles, false).error().message,
            "invalid type: integer `1`, expected variant identifier");
}

TEST(JsonStrict, DuplicatesKeptInDocLastWinsInValue) {
  // The repeated key surrounds `a`, so the outputs show both effects: the document form keeps all
  // three members in place, and the value form sorts them and keeps 3 for `b`.
  auto doc = parse_doc(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(dump_compact(*doc), R"({"b":1,"a":2,"b":3})");
  EXPECT_EQ(dump_compact(to_value(*doc)), R"({"a":2,"b":3})");
  auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(dump_compact(*v), R"({"a":2,"b":3})");
}

TEST(JsonStrict, DepthLimit) {
  // Exactly 128 open arrays is still accepted. The 129th bracket crosses the limit, which is why
  // the error below points at column 129.
  std::string deep(kMaxDepth, '[');
  deep += std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(deep).has_value());
  std::string deeper(kMaxDepth + 1, '[');
  deeper += std::string(kMaxDepth + 1, ']');
  auto r = parse(deeper);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "recursion limit exceeded at line 1 column 129");
  // Input this deep must come back as an ordinary failure; a reader that recursed once per bracket
  // could exhaust the stack.
  std::string huge(1'000'000, '[');
  EXPECT_FALSE(parse_doc(huge).has_value());
}

TEST(JsonStrict, WriterNeverThrows) {
  // Each inner pair starts with a string, so the library builds an object rather than an array of
  // arrays. The byte 0xFF can never occur in UTF-8 and comes out as EF BF BD, the encoding of
  // U+FFFD.
  Json v = {{"b", std::string("ok\xff")}, {"a", "\x01"}};
  EXPECT_EQ(dump_compact(v), "{\"a\":\"\\u0001\",\"b\":\"ok\xEF\xBF\xBD\"}");
  EXPECT_EQ(dump_pretty(Json::parse(R"({"a":[],"b":{},"c":[1]})")),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1\n  ]\n}");
}

}  // namespace
}  // namespace quorvane::base::json

/*
 * Checks request parsing and answer writing against exact expected values. The parsing tests run
 * tables of lines through parse_request and compare either the fields or the error text, with
 * SCOPED_TRACE naming the line that failed. The Response tests compare whole output lines, so key
 * order, escaping and null handling are all fixed by them. Most call to_line on a temporary, which
 * picks the && overload; it hands over to the const one because no answer here has a raw result.
 */
#include "cli_core/protocol.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvane::cli_core {
namespace {

using nlohmann::json;

TEST(ParseRequest, AcceptedForms) {
  struct Case {
    const char* line;
    std::optional<std::string> id;
    std::string method;
    // No value means the request must hold no params pointer, whether the key was missing or null.
    // The case with json(0) shows that a zero is still a value.
    std::optional<json> params;
  };
  const Case cases[] = {
      {R"({"id":"1","method":"ping"})", "1", "ping", std::nullopt},
      {R"({"method":"ping"})", std::nullopt, "ping", std::nullopt},
      {R"({"id":null,"method":"ping","params":null})", std::nullopt, "ping", std::nullopt},
      {R"({"params":{"b":1,"a":[2]},"method":"x","id":"7","other":{"id":5}})", "7", "x", json{{"a", {2}}, {"b", 1}}},
      {R"(["a","ping"])", "a", "ping", std::nullopt},
      {R"([null,"ping",{"x":1}])", std::nullopt, "ping", json{{"x", 1}}},
      {R"(["a","m",null])", "a", "m", std::nullopt},
      {R"(["a","m",0])", "a", "m", json(0)},
      {" \t{\"id\":\"s\",\"method\":\"ping\"}\r\n ", "s", "ping", std::nullopt},
      // A key repeated inside params is not a duplicate field of the request.
      {R"({"id":"d","method":"m","params":{"k":1,"k":2}})", "d", "m", json{{"k", 2}}},
      // Extra keys may repeat.
      {R"({"x":1,"x":2,"method":"m"})", std::nullopt, "m", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = parse_request(c.line);
    // ASSERT ends the test here, since the checks below dereference `r`.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->id, c.id);
    EXPECT_EQ(r->method, c.method);
    if (c.params) {
      ASSERT_TRUE(r->params);
      EXPECT_EQ(*r->params, *c.params);
    } else {
      EXPECT_FALSE(r->params);
    }
  }
}

// A null id is accepted elsewhere but still counts as a seen key, so "1" followed by null is a
// duplicate. A null method is refused. The length errors name 3 elements although two are enough,
// because the optional params element is counted.
TEST(ParseRequest, RejectedFormsAndTheirTexts) {
  struct Case {
    const char* line;
    const char* message;  // exact, or nullptr when only the failure matters
  };
  const Case cases[] = {
      {R"({"id":"1","method":"a","method":"b"})", "duplicate field `method`"},
      {R"({"id":"1","id":null,"method":"a"})", "duplicate field `id`"},
      {R"({"method":"a","params":1,"params":2})", "duplicate field `params`"},
      {R"({"id":"1"})", "missing field `method`"},
      {R"({})", "missing field `method`"},
      {R"(["a"])", "invalid length 1, expected struct Request with 3 elements"},
      {R"([])", "invalid length 0, expected struct Request with 3 elements"},
      {R"("ping")", "invalid type: string \"ping\", expected struct Request"},
      {"true", "invalid type: boolean `true`, expected struct Request"},
      {"null", "invalid type: null, expected struct Request"},
      {"12", "invalid type: integer `12`, expected struct Request"},
      {R"(["a","ping",{},1])", nullptr},
      {R"({"id":1,"method":"ping"})", nullptr},
      {R"({"id":1.5,"method":"ping"})", nullptr},
      {R"({"id":false,"method":"ping"})", nullptr},
      {R"({"id":["1"],"method":"ping"})", nullptr},
      {R"([1,"ping"])", nullptr},
      {R"({"id":"1","method":null})", nullptr},
      {R"({"id":"1","method":"ping"} x)", nullptr},
      {R"({"id":"1","method":"ping"}{})", nullptr},
      {"", nullptr},
      {"{", nullptr},
      {"nul", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = parse_request(c.line);
    // Must stop on an accepted line, because error() may not be read from a result that holds a
    // value.
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    if (c.message) {
      EXPECT_EQ(r.error(), c.message);
    }
  }
  // Only the start is compared; the rest of the text gives the position.
  EXPECT_TRUE(parse_request(R"({"id":"1","method":"ping"} x)").error().starts_with("trailing characters"));
}

TEST(ParseRequest, DeepNestingFailsInsteadOfCrashing) {
  // The 100000 opening brackets are matched by as many closing ones, so the line is well formed
  // and depth is the only reason to refuse it. A recursive reader without a depth limit could run
  // out of stack here.
  std::string deep = R"({"method":"m","params":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(parse_request(deep));
}

TEST(Response, LinesKeepTheEnvelopeOrderAndSortInsideResults) {
  EXPECT_EQ(Response::ok("7", "pong").to_line(), R"({"id":"7","result":"pong"})");
  const std::optional<std::string> no_id;
  EXPECT_EQ(Response::ok(no_id, "pong").to_line(), R"({"id":null,"result":"pong"})");
  EXPECT_EQ(Response::ok("1", std::optional<std::string>()).to_line(), R"({"id":"1","result":null})");
  // The keys go in as z, a and y, b and come out sorted at both levels, while "id" stays ahead of
  // "result" in the envelope.
  EXPECT_EQ(Response::ok("1", json::parse(R"({"z":1,"a":{"y":2,"b":3}})")).to_line(),
            R"({"id":"1","result":{"a":{"b":3,"y":2},"z":1}})");
  EXPECT_EQ(Response::err(std::nullopt, -2, "missing params").to_line(),
            R"({"id":null,"error":{"code":-2,"message":"missing params"}})");
  // Invalid UTF-8 never breaks a line.
  EXPECT_EQ(Response::err("\xff", -3, "bad \xfe").to_line(),
            "{\"id\":\"\xEF\xBF\xBD\",\"error\":{\"code\":-3,\"message\":\"bad \xEF\xBF\xBD\"}}");
  // The line break in the text must come out as a backslash and an n, or the answer would span two
  // lines.
  EXPECT_EQ(Response::ok("q", "line\nbreak \"quoted\"").to_line(), R"({"id":"q","result":"line\nbreak \"quoted\""})");
}

TEST(Response, FailedConversionBecomesMinusThree) {
  // The lambda needs its written return type, since a body that only throws would be deduced as
  // void. The id "5" survives into the error because ok_with passes a copy of it to ok and moves
  // it only in the handler.
  auto r = Response::ok_with("5", []() -> json { throw std::runtime_error("key must be a string"); });
  EXPECT_EQ(r.to_line(),
            R"({"id":"5","error":{"code":-3,"message":"failed to serialize response result: key must be a string"}})");
  // The error takes the place of the result, so no result may be set beside it.
  EXPECT_FALSE(r.result);
}

}  // namespace
}  // namespace quorvane::cli_core

/*
 * Pins the exact JSON line the dispatcher answers for names that need no working handler:
 * built-ins, misspelled names, methods refused for want of a security context, and methods the
 * cloud profile blocks. The helpers build a bare request and the expected error line, and the
 * tests compare whole strings, so a change in a code, a message or the key order fails them. No
 * request carries params, and the security context is null throughout.
 */
#include "cli_core/handler/dispatcher.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvane::cli_core::handler {
namespace {

// Uses the fixed id "1", which error_line repeats, and passes neither a security context nor a
// cancellation token.
std::string answer(const std::string& method, RuntimeProfile profile = RuntimeProfile::Local) {
  Request request;
  request.id = "1";
  request.method = method;
  return handle_with_profile(std::move(request), nullptr, std::nullopt, profile).to_line();
}

// The message is inserted without JSON escaping, so it must hold no quote, backslash or control
// character. For example, -1 and "x" give {"id":"1","error":{"code":-1,"message":"x"}}.
std::string error_line(int code, const std::string& message) {
  return R"({"id":"1","error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("}})";
}

TEST(Dispatcher, AnswersAndUnknownMethodTexts) {
  struct Case {
    std::string method;
    std::string line;
  };
  // Matching is exact: case and trailing spaces count. A known family answers with its own
  // wording, such as "unknown config method", while a name without a family prefix gets the
  // general one. Both backup rows expect -3, because the missing context is reported before the
  // name is examined.
  const Case cases[] = {
      {"ping", R"({"id":"1","result":"pong"})"},
      {"version", R"({"id":"1","result":"0.2.1"})"},
      {"Ping", error_line(-1, "unknown method: Ping")},
      {"ping ", error_line(-1, "unknown method: ping ")},
      {"", error_line(-1, "unknown method: ")},
      {"permission.respond", error_line(-3, "permission broker not available")},
      {"permission.set_hold", error_line(-3, "permission broker not available")},
      {"permission.get_yolo_mode", error_line(-3, "security context not available")},
      {"permission.set_yolo_mode", error_line(-3, "security context not available")},
      {"permission.grant_session", error_line(-3, "security context not available")},
      {"permission.other", error_line(-1, "unknown method: permission.other")},
      {"backup.list-turns", error_line(-3, "security context not available")},
      {"backup.nope", error_line(-3, "security context not available")},
      {"config.nope", error_line(-1, "unknown config method: config.nope")},
      {"config.load ", error_line(-1, "unknown config method: config.load ")},
      {"hooks.List", error_line(-1, "unknown hooks method: hooks.List")},
      {"ocr.", error_line(-1, "unknown OCR method: ocr.")},
      {"python-runtime.", error_line(-1, "unknown python-runtime method: python-runtime.")},
      {"temporal.resolv", error_line(-1, "unknown temporal method: temporal.resolv")},
      {"tool.", error_line(-1, "unknown tool method: tool.")},
      {"tool.update", error_line(-1, "unknown tool method: tool.update")},
      {"tool.respond", error_line(-1, "unknown tool method: tool.respond")},
      {"agent.chat", error_line(-1, "unknown method: agent.chat")},
      {"request.cancel", error_line(-1, "unknown method: request.cancel")},
      {"ocr", error_line(-1, "unknown method: ocr")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(answer(c.method), c.line);
  }
}

// The gate must answer before routing, so methods that exist locally, such as "config.load", get
// the same refusal as "Ping" or the bare word "session".
TEST(Dispatcher, CloudProfileGate) {
  for (std::string method :
       {"permission.set_hold", "config.load", "images.save", "backup.list-turns", "hooks.list", "skills.discover",
        "ocr.check", "python-runtime.status", "weixin.x", "session", "permission.get_yolo_mode", "Ping"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(answer(method, RuntimeProfile::Cloud),
              error_line(-1, "method is not allowed in cloud profile: " + method));
  }
  EXPECT_EQ(answer("ping", RuntimeProfile::Cloud), R"({"id":"1","result":"pong"})");
  // These two pass the gate and fail later, which shows that an allowed name still goes through
  // the usual checks.
  EXPECT_EQ(answer("permission.respond", RuntimeProfile::Cloud), error_line(-3, "permission broker not available"));
  EXPECT_EQ(answer("temporal.x", RuntimeProfile::Cloud), error_line(-1, "unknown temporal method: temporal.x"));
  // The gate judges names and not whether a handler exists: "tool.update" is allowed here although
  // the tool family answers it as unknown, while the cut-off "tool.lis" is refused.
  EXPECT_TRUE(allows_method(RuntimeProfile::Cloud, "agent."));
  EXPECT_TRUE(allows_method(RuntimeProfile::Cloud, "session.list"));
  EXPECT_TRUE(allows_method(RuntimeProfile::Cloud, "tool.update"));
  EXPECT_FALSE(allows_method(RuntimeProfile::Cloud, "tool.lis"));
  EXPECT_TRUE(allows_method(RuntimeProfile::Local, "anything at all"));
}

// The request has no id, so the answer must carry a JSON null there and not leave the key out.
TEST(Dispatcher, HandleUsesTheLocalProfileAndKeepsTheId) {
  Request request;
  request.method = "weixin.nothing";
  auto r = handle(request, nullptr, std::nullopt);
  EXPECT_EQ(r.to_line(), R"({"id":null,"error":{"code":-1,"message":"unknown weixin method: weixin.nothing"}})");
}

}  // namespace
}  // namespace quorvane::cli_core::handler

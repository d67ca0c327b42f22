// The wire records of the stdio protocol: one `Request` per input line, one `Response` per answer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvane::cli_core {

// The three error codes of the request layer.
inline constexpr std::int32_t kErrorMethod = -1;  // unknown method, or not allowed in the runtime profile
inline constexpr std::int32_t kErrorParams = -2;  // malformed request or params, unknown target id
inline constexpr std::int32_t kErrorFailed = -3;  // operation failed, state missing, cancelled

// One request line: {"id", "method", "params"} or [id, method(, params)].
struct Request {
  std::optional<std::string> id;  // none for a missing key and for JSON null
  std::string method;
  // The params value; nullptr for a missing key and for JSON null. Shared and immutable, so copies
  // of a request are cheap.
  std::shared_ptr<const nlohmann::json> params;

  // A request with the given method and no id; `params` JSON null means none.
  static Request make(std::optional<std::string> id, std::string method, const nlohmann::json& params);
};

struct ErrorBody {
  std::int32_t code = 0;
  std::string message;
};

// One answer. The constructors give exactly one of `result` and `error`.
struct Response {
  std::optional<std::string> id;
  // nullptr when absent; a present JSON null is written as "result":null.
  std::shared_ptr<const nlohmann::json> result;
  // A success result already written as compact JSON (keys sorted, as `result` would be written); set
  // instead of `result` for answers too large to hold twice (a large session load).
  std::shared_ptr<std::string> raw_result;
  std::optional<ErrorBody> error;

  // A success answer. Objects inside the result come out with their keys sorted.
  static Response ok(std::optional<std::string> id, nlohmann::json result);
  static Response ok(std::optional<std::string> id, std::string_view text);
  static Response ok(std::optional<std::string> id, const std::string& text) {
    return ok(std::move(id), std::string_view(text));
  }
  static Response ok(std::optional<std::string> id, const char* text) {
    return ok(std::move(id), std::string_view(text));
  }
  // An absent text becomes a null result.
  static Response ok(std::optional<std::string> id, const std::optional<std::string>& text);

  // A success answer whose result is produced by `to_json` (a typed record's conversion). A conversion
  // that throws becomes -3 "failed to serialize response result: {}".
  template <class F>
  static Response ok_with(std::optional<std::string> id, F&& to_json) {
    try {
      return ok(id, std::forward<F>(to_json)());
    } catch (const std::exception& e) {
      return serialize_failed(std::move(id), e.what());
    }
  }

  // A success answer whose result is given as its compact JSON text (see `raw_result`).
  static Response ok_raw(std::optional<std::string> id, std::string result_json);

  static Response err(std::optional<std::string> id, std::int32_t code, std::string_view message);

  // The compact one-line form: keys in the order id, result, error; never throws (invalid UTF-8 in
  // strings is replaced by U+FFFD).
  std::string to_line() const&;
  // The same; a `raw_result` held by this answer alone becomes the line in place (no second copy of a
  // large answer).
  std::string to_line() &&;

 private:
  static Response serialize_failed(std::optional<std::string> id, std::string_view what);
};

// Parses one (already trimmed) request line strictly. The error is the reader's description, e.g.
// "missing field `method`", "duplicate field `id`", "trailing characters at line 1 column 3".
std::expected<Request, std::string> parse_request(std::string_view line);

}  // namespace quorvane::cli_core

/*
 * Converts between protocol lines and the Request and Response records. Incoming text is parsed to
 * a document, then read into fields, and ends as a request or an error text. Answers are built by
 * the static functions and written by to_line, which joins the envelope by hand because a sorted
 * JSON object would put "error" before "id". JSON payloads sit behind shared pointers, so copying
 * a record does not copy them.
 */
#include "cli_core/protocol.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "base/json_strict.hpp"

namespace quorvane::cli_core {

namespace json = base::json;

namespace {

// Indent -1 keeps the text on one line, and non-ASCII characters stay unescaped. The default error
// handler would throw on invalid UTF-8.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Request Request::make(std::optional<std::string> id, std::string method, const nlohmann::json& params) {
  Request request;
  request.id = std::move(id);
  request.method = std::move(method);
  if (!params.is_null()) request.params = std::make_shared<const nlohmann::json>(params);
  return request;
}

Response Response::ok(std::optional<std::string> id, nlohmann::json result) {
  Response response;
  response.id = std::move(id);
  response.result = std::make_shared<const nlohmann::json>(std::move(result));
  return response;
}

// The text goes into the line unchecked, so it must already be valid JSON without line breaks.
Response Response::ok_raw(std::optional<std::string> id, std::string result_json) {
  Response response;
  response.id = std::move(id);
  response.raw_result = std::make_shared<std::string>(std::move(result_json));
  return response;
}

Response Response::ok(std::optional<std::string> id, std::string_view text) {
  return ok(std::move(id), nlohmann::json(std::string(text)));
}

Response Response::ok(std::optional<std::string> id, const std::optional<std::string>& text) {
  return ok(std::move(id), text ? nlohmann::json(*text) : nlohmann::json(nullptr));
}

Response Response::err(std::optional<std::string> id, std::int32_t code, std::string_view message) {
  Response response;
  response.id = std::move(id);
  response.error = ErrorBody{code, std::string(message)};
  return response;
}

Response Response::serialize_failed(std::optional<std::string> id, std::string_view what) {
  return err(std::move(id), kErrorFailed, "failed to serialize response result: " + std::string(what));
}

std::string Response::to_line() && {
  // Taking the string is allowed only for its sole owner; a copy of this answer sharing it would
  // otherwise be left with a moved-from result. An answer with an error also takes the copying
  // form, which writes that part.
  if (!raw_result || error || raw_result.use_count() != 1) return std::as_const(*this).to_line();
  std::string line = std::move(*raw_result);
  raw_result.reset();
  // The prefix goes in front of the existing text: id "7" with raw text [1] gives
  // {"id":"7","result":[1]}.
  line.insert(0, "{\"id\":" + (id ? dump(nlohmann::json(*id)) : std::string("null")) + ",\"result\":");
  line += '}';
  return line;
}

std::string Response::to_line() const& {
  std::string line;
  if (raw_result) line.reserve(raw_result->size() + 64);
  line += "{\"id\":";
  line += id ? dump(nlohmann::json(*id)) : "null";
  // A raw result wins if both kinds are set. With neither, the "result" key is left out.
  if (raw_result) {
    line += ",\"result\":";
    line += *raw_result;
  } else if (result) {
    line += ",\"result\":";
    line += dump(*result);
  }
  if (error) {
    line += ",\"error\":{\"code\":";
    line += std::to_string(error->code);
    line += ",\"message\":";
    line += dump(nlohmann::json(error->message));
    line += '}';
  }
  line += '}';
  return line;
}

std::expected<Request, std::string> parse_request(std::string_view line) {
  auto doc = json::parse_doc(line);
  if (!doc) return std::unexpected(std::move(doc.error().message));

  std::optional<std::string> id;
  std::string method;
  std::optional<json::Json> params;
  json::RecordOptions options{.expected = "struct Request"};
  auto status = json::read_record<json::Doc>(*doc, options,
                                             {
                                                 {"id", &id},
                                                 {"method", &method},
                                                 // A missing trailing element of the array form is no params.
                                                 {"params", &params, json::Absent::Default},
                                             });
  if (!status) return std::unexpected(std::move(status.error().message));

  Request request;
  request.id = std::move(id);
  request.method = std::move(method);
  // Only null and absent params leave the pointer empty; values such as 0 or false are kept.
  if (params && !params->is_null()) request.params = std::make_shared<const nlohmann::json>(std::move(*params));
  return request;
}

}  // namespace quorvane::cli_core

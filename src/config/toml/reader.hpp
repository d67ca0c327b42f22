// A TOML 1.1 reader that keeps byte spans, and the error display shared by everything that reads the
// configuration file ("TOML parse error at line L, column C", the offending line and carets).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "config/toml/value.hpp"

namespace quorvane::config::toml {

// An error found while reading a document or a value taken from it.
class Error {
 public:
  Error() = default;
  Error(std::string message, Span span) : message_(std::move(message)), span_(span) {}

  const std::string& message() const { return message_; }
  Span span() const { return span_; }

  // Attaches the text that was read, so that `display` can show the position as line and column.
  void set_text(std::shared_ptr<const std::string> text) { text_ = std::move(text); }

  // Five lines, each ended by "\n": the position, an empty gutter, the line, the carets, the message.
  // Without a text only the message (and its line feed) is shown.
  std::string display() const;

 private:
  std::string message_;
  Span span_;
  std::shared_ptr<const std::string> text_;
};

// The display of `message` at `span` of `text` (see Error::display).
std::string render_error(std::string_view text, Span span, std::string_view message);

// Parses one TOML document. The result is the root table (Kind::Table). The error carries no text;
// callers attach it. Nesting is bounded by kMaxNesting.
std::expected<Value, Error> parse(std::string_view text);

}  // namespace quorvane::config::toml

// web_fetch's page-to-text conversion: a fixed series of pattern replacements over the page (no
// document tree, any input tolerated), then per-line whitespace normalisation; and the cut of a
// page text to the output limit.

#include <re2/re2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "tools/util/html_text.hpp"
#include "tools/util/truncate.hpp"
#include "tools/web_fetch.hpp"

namespace quorvane::tools::web_fetch {

namespace {

RE2::Options html_re_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  return o;
}

struct HtmlPatterns {
  RE2 script{"(?is)<script[^>]*>.*?</script>", html_re_options()};
  RE2 style{"(?is)<style[^>]*>.*?</style>", html_re_options()};
  RE2 noscript{"(?is)<noscript[^>]*>.*?</noscript>", html_re_options()};
  RE2 comment{"(?s)<!--.*?-->", html_re_options()};
  RE2 br{"(?i)<" QV_UNICODE_WS_CLASS "*br" QV_UNICODE_WS_CLASS "*/?>", html_re_options()};
  RE2 block_end{"(?i)</" QV_UNICODE_WS_CLASS "*(?:p|div|li|tr|h[1-6]|section|article)" QV_UNICODE_WS_CLASS "*>",
                html_re_options()};

  HtmlPatterns() {
    for (const RE2* re : {&script, &style, &noscript, &comment, &br, &block_end}) {
      if (!re->ok()) {
        std::fprintf(stderr, "valid regex pattern failed to compile: %s: %s\n", re->pattern().c_str(),
                     re->error().c_str());
        std::abort();
      }
    }
  }
};

const HtmlPatterns& html_patterns() {
  static const HtmlPatterns patterns;
  return patterns;
}

}  // namespace

std::string html_to_text(std::string text) {
  const HtmlPatterns& p = html_patterns();
  util::replace_all_matches(text, p.script, " ");
  util::replace_all_matches(text, p.style, " ");
  util::replace_all_matches(text, p.noscript, " ");
  util::replace_all_matches(text, p.comment, "");
  util::replace_all_matches(text, p.br, "\n");
  util::replace_all_matches(text, p.block_end, "\n");
  util::replace_tags_with_blank(text);
  util::decode_html_entities_in_place(text);

  // Lines: the words of each joined by one blank; an empty line only after a non-empty one (the
  // line before the first counts as non-empty), so a run of empty lines becomes one.
  std::string out;
  out.reserve(text.size());
  bool have_line = false;
  bool previous_nonempty = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const std::size_t before = out.size();
    if (have_line) out.push_back('\n');
    const std::size_t mark = out.size();
    util::append_words(out, std::string_view(text).substr(start, nl - start));
    const bool empty = out.size() == mark;
    if (!empty || previous_nonempty) {
      have_line = true;
      previous_nonempty = !empty;
    } else {
      out.resize(before);
    }
    start = nl + 1;
  }
  std::string_view trimmed = base::unicode::trim(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

std::string truncate_text(std::string_view text, std::uint64_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  const std::size_t cut = base::unicode::floor_char_boundary(text, static_cast<std::size_t>(max_bytes));
  std::string_view kept = text.substr(0, cut);
  if (auto nl = kept.rfind('\n'); nl != std::string_view::npos && nl > (4 * max_bytes) / 5) kept = kept.substr(0, nl);
  std::string out(kept);
  out += "\n\n[Truncated: showing " + util::format_size(kept.size()) + " of " + util::format_size(text.size()) + "]";
  return out;
}

}  // namespace quorvane::tools::web_fetch

/*
 * Finds tool calls that a model wrote out as plain text and turns them into real tool-use blocks.
 * The message pass looks for wrapper tags in each text block and hands the inner text to a parser
 * that drops a surrounding code fence, tries the hash form and then falls back to invoke elements.
 * Both forms pass their argument values through the same decoding step, which picks between JSON
 * and plain string. Parsing is all or nothing: stray text between elements rejects the whole
 * wrapper, which then stays in the message as text. The shared state is the id counter and the
 * patterns, each compiled on first use.
 */
#include "agent/fallback_tool_calls.hpp"

#include <re2/re2.h>

#include <atomic>
#include <cstdint>

#include "base/json_strict.hpp"
#include "base/unicode.hpp"

namespace quorvane::agent::agent_loop {

namespace {

namespace uni = base::unicode;

// Shared by all threads of the process. Relaxed ordering is enough, since ids only need to differ
// and order no other memory.
std::atomic<std::uint64_t> FALLBACK_TOOL_USE_ID_COUNTER{0};

// RE2's \s is ASCII only; model text may hold any Unicode white space.
#define QV_WS_CHARS \
  "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
// The character list is kept apart from its brackets so that it can also be used inside negated
// classes, as in the patterns for bare values below.
#define QV_WS "[" QV_WS_CHARS "]"

RE2::Options re_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  return o;
}

// Both bodies are non-greedy, so an opening tag pairs with the nearest closing tag of its own
// kind. Only one of the two groups takes part in a match.
const RE2& wrapper_re() {
  static const RE2 re(
      "(?is)\\[TOOL_CALL\\]([\\s\\S]*?)\\[/TOOL_CALL\\]|<minimax:tool_call>([\\s\\S]*?)</minimax:tool_call>",
      re_options());
  return re;
}
// The anchors require the fence to enclose the whole text, and the closing backticks must start a
// line of their own. Text before or after the fence means no match.
const RE2& fence_re() {
  static const RE2 re("(?s)^```[a-zA-Z0-9_-]*" QV_WS "*\\n([\\s\\S]*?)\\n```$", re_options());
  return re;
}
// Matches a form such as {tool => "function", args => {--tool "read" --path "a.txt"}}. The args
// group is greedy, so it runs to the last pair of closing braces and braces inside an argument
// survive.
const RE2& hash_re() {
  static const RE2 re("(?s)^" QV_WS "*\\{" QV_WS "*tool" QV_WS "*=>" QV_WS
                      "*(\"(?:[^\"\\\\]|\\\\.)*\"|'(?:[^'\\\\]|\\\\.)*'|[^" QV_WS_CHARS ",}]+)" QV_WS "*," QV_WS
                      "*args" QV_WS "*=>" QV_WS "*\\{([\\s\\S]*)\\}" QV_WS "*\\}" QV_WS "*$",
                      re_options());
  return re;
}
const RE2& hash_arg_re() {
  static const RE2 re("--([a-zA-Z0-9_-]+)" QV_WS "+(\"(?:[^\"\\\\]|\\\\.)*\"|'(?:[^'\\\\]|\\\\.)*'|[^" QV_WS_CHARS
                      ",}]+)",
                      re_options());
  return re;
}
// The name may be in double quotes, single quotes or bare, and each spelling has its own group.
// Groups 0 to 2 hold the name and group 3 the body; parameter_re has the same layout.
const RE2& invoke_re() {
  static const RE2 re("(?is)<invoke" QV_WS "+name" QV_WS "*=" QV_WS "*(?:\"([^\"]+)\"|'([^']+)'|([^" QV_WS_CHARS
                      ">]+))" QV_WS "*>([\\s\\S]*?)</invoke>",
                      re_options());
  return re;
}
const RE2& parameter_re() {
  static const RE2 re("(?is)<parameter" QV_WS "+name" QV_WS "*=" QV_WS "*(?:\"([^\"]+)\"|'([^']+)'|([^" QV_WS_CHARS
                      ">]+))" QV_WS "*>([\\s\\S]*?)</parameter>",
                      re_options());
  return re;
}
// Accepts -3.5 but not 1e5, which therefore stays a string.
const RE2& number_re() {
  static const RE2 re("^-?\\p{Nd}+(?:\\.\\p{Nd}+)?$", re_options());
  return re;
}

// One match: the whole match and the groups (an empty optional for a group that took no part).
struct Match {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<std::optional<std::string_view>> groups;
};

// The returned views point into text, so text must outlive the Match. Positions are byte offsets
// from the start of text, not from pos.
std::optional<Match> find_at(const RE2& re, std::string_view text, std::size_t pos) {
  const int n = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n) + 1);
  if (!re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, sub.data(), n + 1)) {
    return std::nullopt;
  }
  Match m;
  m.begin = static_cast<std::size_t>(sub[0].data() - text.data());
  m.end = m.begin + sub[0].size();
  for (int i = 1; i <= n; ++i) {
    const auto& g = sub[static_cast<std::size_t>(i)];
    // A null data pointer marks a group that took no part, as opposed to one that matched an empty
    // string.
    if (g.data() == nullptr) {
      m.groups.emplace_back(std::nullopt);
    } else {
      m.groups.emplace_back(std::string_view(g.data(), g.size()));
    }
  }
  return m;
}

// Every non-overlapping match, left to right.
std::vector<Match> find_all(const RE2& re, std::string_view text) {
  std::vector<Match> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto m = find_at(re, text, pos);
    if (!m) break;
    // An empty match moves on by one byte, or the loop would find it again forever. At the end of
    // the text this makes pos larger than the size, which stops the loop.
    const std::size_t next = m->end > m->begin ? m->end : m->end + 1;
    out.push_back(std::move(*m));
    pos = next;
  }
  return out;
}

// Groups count from zero here: index 0 is the pattern's first capture group, not the whole match.
std::string_view group(const Match& m, std::size_t i) { return m.groups[i].value_or(std::string_view()); }

// The gap text, trimmed and with every ',' removed, is empty.
bool gap_is_only_commas(std::string_view gap) {
  for (char c : uni::trim(gap)) {
    if (c != ',') return false;
  }
  return true;
}

// A cheap test of whether JSON parsing is worth trying; passing it does not mean the text is
// valid. It looks at the first and last characters, so the text must be trimmed already.
bool is_json_candidate(std::string_view t) {
  if (t.empty()) return false;
  if (t.front() == '{' || t.front() == '[') return true;
  if (t.front() == '"' && t.back() == '"') return true;
  if (t == "true" || t == "false" || t == "null") return true;
  return RE2::FullMatch(re2::StringPiece(t.data(), t.size()), number_re());
}

std::optional<std::string> attribute_name(const Match& m) {
  return pick_attribute_value({m.groups[0], m.groups[1], m.groups[2]});
}

// An empty result stands for both "no elements" and "malformed", and the caller treats them alike.
// Ids drawn before a later element fails are not reused, so the numbering can have gaps.
std::vector<ai::ContentBlock> parse_invoke_elements(std::string_view body) {
  std::vector<ai::ContentBlock> out;
  std::size_t last_end = 0;
  for (const auto& inv : find_all(invoke_re(), body)) {
    // Only white space may stand between elements. Without this check, prose next to a call would
    // be lost from the message.
    if (!uni::trim(body.substr(last_end, inv.begin - last_end)).empty()) return {};
    auto raw_name = attribute_name(inv);
    if (!raw_name) return {};
    std::string name = decode_tool_call_text(uni::trim(*raw_name));
    nlohmann::json input = nlohmann::json::object();
    const std::string_view element_body = group(inv, 3);
    std::size_t param_end = 0;
    for (const auto& p : find_all(parameter_re(), element_body)) {
      if (!uni::trim(element_body.substr(param_end, p.begin - param_end)).empty()) return {};
      auto key = attribute_name(p);
      if (!key) return {};
      // A repeated parameter name overwrites the earlier value, so the last one wins.
      input[decode_tool_call_text(uni::trim(*key))] = parse_fallback_tool_value(group(p, 3));
      param_end = p.end;
    }
    // Also covers an element without parameters: a blank body gives the input {}, and any other
    // text rejects the call.
    if (!uni::trim(element_body.substr(param_end)).empty()) return {};
    out.push_back(ai::ContentBlock::tool_use(create_fallback_tool_use_id(), std::move(name), std::move(input)));
    last_end = inv.end;
  }
  if (!uni::trim(body.substr(last_end)).empty()) return {};
  return out;
}

}  // namespace

// fetch_add returns the old value, so adding 1 makes the first id fallback_tool_use_1.
std::string create_fallback_tool_use_id() {
  return "fallback_tool_use_" +
         std::to_string(FALLBACK_TOOL_USE_ID_COUNTER.fetch_add(1, std::memory_order_relaxed) + 1);
}

std::string decode_tool_call_text(std::string_view text) {
  auto replace_all = [](std::string s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t hit = s.find(from, pos);
      if (hit == std::string::npos) break;
      out.append(s, pos, hit - pos);
      out.append(to);
      pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    return out;
  };
  std::string s(text);
  s = replace_all(std::move(s), "&quot;", "\"");
  s = replace_all(std::move(s), "&apos;", "'");
  s = replace_all(std::move(s), "&lt;", "<");
  s = replace_all(std::move(s), "&gt;", ">");
  // This must come last. "&amp;lt;" then becomes "&lt;", whereas decoding the ampersand first
  // would let a later step turn it into "<".
  s = replace_all(std::move(s), "&amp;", "&");
  return s;
}

std::optional<std::string> pick_attribute_value(const std::array<std::optional<std::string_view>, 3>& groups) {
  for (const auto& g : groups) {
    if (g && !g->empty()) return std::string(*g);
  }
  return std::nullopt;
}

// Entities are decoded before the JSON test, so &quot;42&quot; gives the string 42, while a bare
// 42 gives a number. Text that is no candidate, or that the parser refuses, is kept as a trimmed
// string.
nlohmann::json parse_fallback_tool_value(std::string_view text) {
  const std::string decoded = decode_tool_call_text(text);
  const std::string_view trimmed = uni::trim(decoded);
  if (trimmed.empty()) return nlohmann::json("");
  if (is_json_candidate(trimmed)) {
    if (auto parsed = base::json::parse(trimmed)) return std::move(*parsed);
  }
  return nlohmann::json(std::string(trimmed));
}

std::optional<ParsedHashStyleToolCall> parse_hash_style_tool_call(std::string_view body) {
  auto m = find_at(hash_re(), body, 0);
  if (!m || m->begin != 0 || m->end != body.size()) return std::nullopt;
  const nlohmann::json tool_value = parse_fallback_tool_value(group(*m, 0));
  if (!tool_value.is_string()) return std::nullopt;
  const std::string_view tool_text = uni::trim(tool_value.get_ref<const std::string&>());
  // The outer tool value has to be the word function; the real tool name comes from the --tool
  // argument below.
  if (tool_text.empty() || tool_text != "function") return std::nullopt;

  const std::string_view args = group(*m, 1);
  std::optional<std::string> name;
  nlohmann::json input = nlohmann::json::object();
  std::size_t last_end = 0;
  // With the args --tool "read" --path "a.txt", the first pass sets name to read and the second
  // stores path in input, giving {"path":"a.txt"}. The key tool never reaches input, and a
  // repeated key keeps its last value.
  for (const auto& a : find_all(hash_arg_re(), args)) {
    if (!gap_is_only_commas(args.substr(last_end, a.begin - last_end))) return std::nullopt;
    nlohmann::json value = parse_fallback_tool_value(group(a, 1));
    const std::string key(group(a, 0));
    if (key == "tool") {
      if (!value.is_string()) return std::nullopt;
      const std::string_view n = uni::trim(value.get_ref<const std::string&>());
      if (n.empty()) return std::nullopt;
      name = std::string(n);
    } else {
      input[key] = std::move(value);
    }
    last_end = a.end;
  }
  if (!gap_is_only_commas(args.substr(last_end))) return std::nullopt;
  // Without a --tool argument there is nothing to call, so the body counts as not parsed.
  if (!name) return std::nullopt;
  return ParsedHashStyleToolCall{std::move(*name), std::move(input)};
}

std::vector<ai::ContentBlock> parse_fallback_tool_uses(std::string_view text) {
  std::string_view body = text;
  const std::string_view trimmed = uni::trim(text);
  // The fence is matched on trimmed text because its pattern is anchored. Without a fence the
  // untrimmed text is used, which both parsers accept, since they allow white space around the
  // calls.
  if (auto fence = find_at(fence_re(), trimmed, 0)) body = group(*fence, 0);
  if (auto hash = parse_hash_style_tool_call(body)) {
    std::vector<ai::ContentBlock> out;
    out.push_back(
        ai::ContentBlock::tool_use(create_fallback_tool_use_id(), std::move(hash->name), std::move(hash->input)));
    return out;
  }
  return parse_invoke_elements(body);
}

ai::Message normalize_assistant_tool_calls(ai::Message message) {
  auto* assistant = std::get_if<ai::Message::Assistant>(&message.value);
  if (assistant == nullptr) return message;
  for (const auto& b : assistant->content) {
    // One real tool call is enough to leave the whole message alone, so parsed calls are never
    // mixed with native ones.
    if (std::holds_alternative<ai::ContentBlock::ToolUse>(b.value)) return message;
  }
  std::vector<ai::ContentBlock> content;
  std::size_t found = 0;
  for (const auto& block : assistant->content) {
    const auto* t = std::get_if<ai::ContentBlock::Text>(&block.value);
    if (t == nullptr) {
      content.push_back(block);
      continue;
    }
    // The views made from this text stay valid through the loop because the new blocks go into a
    // separate vector, and assistant->content is replaced only after it.
    const std::string_view text = t->text;
    // The wrapper pattern can only match where an opening tag occurs (no character outside ASCII folds
    // to one of the tags' letters), so text without one skips the pattern and its first-use compile.
    if (!uni::contains_ascii_ci(text, "[tool_call]") && !uni::contains_ascii_ci(text, "<minimax:tool_call>")) {
      content.push_back(block);
      continue;
    }
    const std::size_t before = content.size();
    std::size_t last_end = 0;
    for (const auto& w : find_all(wrapper_re(), text)) {
      if (w.begin > last_end)
        content.push_back(ai::ContentBlock::text(std::string(text.substr(last_end, w.begin - last_end))));
      // Tests whether the first group took part, not whether it is empty, so an empty bracket
      // wrapper still counts as the bracket form.
      const std::string_view inner = w.groups[0] ? *w.groups[0] : group(w, 1);
      // "Hi [TOOL_CALL]...[/TOOL_CALL] bye" becomes the text "Hi ", the parsed calls and the text
      // " bye", in that order. If parsing fails, the middle part is put back as text with its
      // tags.
      auto calls = parse_fallback_tool_uses(inner);
      if (!calls.empty()) {
        found += calls.size();
        for (auto& c : calls) content.push_back(std::move(c));
      } else {
        content.push_back(ai::ContentBlock::text(std::string(text.substr(w.begin, w.end - w.begin))));
      }
      last_end = w.end;
    }
    if (last_end < text.size()) content.push_back(ai::ContentBlock::text(std::string(text.substr(last_end))));
    if (content.size() == before) content.push_back(block);
  }
  // With no call found, the rebuilt content is dropped, so the message keeps its original blocks
  // unsplit and its stop reason unchanged.
  if (found == 0) return message;
  assistant->content = std::move(content);
  // Keeps the stop reason in line with the content, which now holds tool calls.
  assistant->stop_reason = ai::StopReason::ToolUse;
  return message;
}

// Rebuilds arrays and objects recursively, keeping array order; other values are returned as
// copies. The recursion goes as deep as the value is nested.
nlohmann::json normalize_json_value(const nlohmann::json& value) {
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& v : value) out.push_back(normalize_json_value(v));
    return out;
  }
  if (value.is_object()) {
    // The system's JSON objects keep their keys in ascending byte order already; rebuilding them
    // normalises every nested value too.
    nlohmann::json out = nlohmann::json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = normalize_json_value(it.value());
    return out;
  }
  return value;
}

}  // namespace quorvane::agent::agent_loop

// The message cut once into clauses: runs of words between the marks that part them, each boundary kept with its
// kinds (see internal.hpp). The marks are read as the reader's tokens give them: a line feed is the full stop
// that tokens_of puts there, the noise inside a message the comma that trim_noise leaves in its place.
#include <string_view>
#include <vector>

#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

// Whether the text at byte `b` is a line feed or the carriage return before one.
bool line_break_at(std::string_view text, std::size_t b) {
  return b < text.size() && (text[b] == '\n' || text[b] == '\r');
}

// Whether the bytes between two tokens hold a blank line: two line feeds with nothing but white space between.
bool blank_line_in(std::string_view gap) {
  const std::size_t first = gap.find('\n');
  return first != std::string_view::npos && gap.find('\n', first + 1) != std::string_view::npos;
}

// The kinds of boundary that token `i` makes, 0 when it is a word of a clause.
std::uint16_t boundary_at(std::string_view text, const std::vector<Token>& toks, std::size_t i) {
  const Token& t = toks[i];
  const bool spaced = t.space_before && (i + 1 >= toks.size() || toks[i + 1].space_before);
  if (t.kind == TokKind::Other) {
    // "dinner · tuesday · 7pm", "Plan:\n• Friday": a bullet or a dot set apart is a bar.
    return (t.norm == "\u00b7" || t.norm == "\u2022") && (spaced || i == 0 || line_break_at(text, toks[i - 1].end)) ? kBoundBar
                                                                                                               : 0;
  }
  if (t.kind != TokKind::Punct || t.norm.size() != 1) return 0;
  const bool noise = t.noise_mark;
  switch (t.norm[0]) {
    case '.': {
      if (line_break_at(text, t.begin)) return kBoundLine;
      // A point inside a number or an abbreviation ("7.30", "a.m.") goes on with its words, and so does the point of
      // a short day name ("sat. 7pm", "thu. is my day off"); "。" and a point with a space after it end a sentence.
      const bool wide = t.end - t.begin > 1;
      if (!wide && i + 1 < toks.size() && !toks[i + 1].space_before && toks[i + 1].kind != TokKind::Punct) return 0;
      if (!wide && !t.space_before && point_after_day_goes_on(toks, i)) return 0;
      return kBoundSentence;
    }
    case '!':
      return kBoundExclaim;
    case '?':
      return kBoundQuestion;
    case ';':
      return kBoundSemicolon;
    case ',':
      if (noise) return kBoundNoise;
      // "1,000": a comma inside a number goes on with it.
      if (i > 0 && i + 1 < toks.size() && !t.space_before && !toks[i + 1].space_before &&
          toks[i - 1].kind == TokKind::Num && toks[i + 1].kind == TokKind::Num) {
        return 0;
      }
      // "September 12, 2025": the comma between a date's day and its year.
      if (i > 1 && i + 1 < toks.size() && toks[i - 1].kind == TokKind::Num && toks[i - 1].value <= 31 &&
          toks[i + 1].kind == TokKind::Num && toks[i + 1].norm.size() == 4 &&
          in_list(compiled(), compiled().lex_month, toks[i - 2])) {
        return 0;
      }
      return kBoundComma;
    case '|':
      return spaced ? kBoundBar : 0;
    case '~': {
      // Between Chinese words a tilde ends a clause as a comma does ("早晨～周六8点唱K", "吃年夜饭～昨天很累"), unless it
      // joins two times into a range ("周五～周日", "3~5点").
      if (spaced) return kBoundDash;
      if (i == 0 || i + 1 >= toks.size() || (toks[i - 1].kind != TokKind::Han && toks[i + 1].kind != TokKind::Han)) {
        return 0;
      }
      const auto numeral = [](const Token& k) { return k.kind == TokKind::Num || k.zh >= 0; };
      const bool ends_time = numeral(toks[i - 1]) || han_in(toks[i - 1], {"日", "天", "号", "點", "点", "分", "半", "末", "晚", "早", "午"});
      const bool starts_time = numeral(toks[i + 1]) || han_in(toks[i + 1], {"周", "星", "礼", "下", "明", "后", "今", "月", "中", "晚", "早", "凌"});
      return ends_time && starts_time ? 0 : kBoundComma;
    }
    case '-':
      // A dash set apart by spaces ("not 7 - 7:30"), not one that joins a range ("3-5pm").
      return spaced ? kBoundDash : 0;
    default:
      return 0;
  }
}

}  // namespace

void split_clauses(std::string_view text, const std::vector<Token>& toks, Clauses& out) {
  out.spans.clear();
  out.of.assign(toks.size(), 0);
  std::uint16_t pending = 0;  // the kinds of the marks since the last clause
  bool open = false;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    // Only a mark or a token of another kind (a bullet) parts clauses.
    const TokKind kind = toks[i].kind;
    std::uint16_t b = kind == TokKind::Punct || kind == TokKind::Other ? boundary_at(text, toks, i) : 0;
    if (b != 0) {
      if (open && i > 0 && blank_line_in(text.substr(toks[i - 1].end, toks[i].begin - toks[i - 1].end))) {
        b |= kBoundBlankLine;
      }
      // A comma right before a line feed ("sat,\n7pm") or a line feed after "\r" is one line feed.
      pending |= b;
      open = false;
      out.of[i] = static_cast<std::uint32_t>(out.spans.size());
      continue;
    }
    if (!open) {
      // A line break between two words that no mark reads (a line that ends in a clock's point) still parts them.
      if (i > 0 && pending == 0 && text.substr(toks[i - 1].end, toks[i].begin - toks[i - 1].end).find('\n') !=
                                       std::string_view::npos) {
        pending = kBoundLine;
      }
      out.spans.push_back(ClauseSpan{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i), pending});
      pending = 0;
      open = true;
    }
    out.spans.back().te = static_cast<std::uint32_t>(i + 1);
    out.of[i] = static_cast<std::uint32_t>(out.spans.size() - 1);
  }
  out.end_marks = pending;
  // Boundary tokens after the last clause belong to no clause: they point past the end.
  for (std::size_t i = toks.size(); i-- > 0;) {
    if (out.spans.empty() || i < out.spans.back().te) break;
    out.of[i] = static_cast<std::uint32_t>(out.spans.size());
  }
}

void map_clauses(const std::vector<Token>& said, const Clauses& base, const std::vector<Token>& toks, Clauses& out) {
  const auto none = static_cast<std::uint32_t>(base.spans.size());
  out.end_marks = base.end_marks;
  out.spans.assign(base.spans.size(), ClauseSpan{});
  for (std::size_t c = 0; c < base.spans.size(); ++c) out.spans[c].before = base.spans[c].before;
  out.of.assign(toks.size(), none);
  // Both token lists rise with their bytes, and a language's reading only drops a point or rewrites a token's text,
  // never moves one: each token lies in the clause of the message's token where it begins. A mark of the message (a
  // clause boundary) belongs to no clause's words.
  thread_local std::vector<std::uint8_t> seen;
  seen.assign(base.spans.size(), false);
  std::size_t j = 0;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    while (j + 1 < said.size() && said[j].end <= toks[i].begin) ++j;
    if (j >= said.size()) break;
    const std::uint32_t c = base.of[j];
    out.of[i] = c;
    if (c >= none || j < base.spans[c].tb || j >= base.spans[c].te) continue;
    if (!seen[c]) out.spans[c].tb = static_cast<std::uint32_t>(i);
    seen[c] = true;
    out.spans[c].te = static_cast<std::uint32_t>(i + 1);
  }
  // A clause whose words a reading dropped altogether keeps an empty span where the next one begins.
  auto at = static_cast<std::uint32_t>(toks.size());
  for (std::size_t c = base.spans.size(); c-- > 0;) {
    if (!seen[c]) out.spans[c].tb = out.spans[c].te = at;
    at = out.spans[c].tb;
  }
}

}  // namespace quorvane::temporal::extract::detail

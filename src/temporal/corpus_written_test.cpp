// The expression fixture written the ways people write the same message: every row that passes keeps its date,
// time and grain (or stays unmatched) when
//   mixed:    an English row gets a Chinese filler at an end (嗯 / 好的， before it, 哈哈 / 😂 after it), and a
//             Chinese row an English one (ok / lol before it, lol / ok after it); asked without a hint, so that
//             the filler's script can decide the reported language;
//   sentence: a sentence that holds no time, only a count, an event or a past verb, is put before or after the
//             row, in the row's language, with a line feed or a full stop between;
//   case:     an English row is written all in lower case or all in capitals.
//
// Rows whose meaning the change itself changes are skipped by these rules, each stated where it is applied:
//   - the Chinese nth-weekday calculation reads its phrase from the start of the message to the end of its line,
//     and the week-word guard reads the whole message (星期 with 第, 最后 or 最後): a sentence put beside such a
//     row, or an English word before it, changes its answer;
//   - an English question for a clock ("what time", "time is it", "which time") is one only in an English
//     message: a Chinese filler makes the message Chinese, and the question rule then no longer applies;
//   - a Chinese row whose text holds no Han character is Chinese only by its hint: asked without one, an English
//     filler leaves it an English message;
//   - case: the rows of kCaseIsTheName, where a capital letter is the only sign that a word is a name.
// Rows marked as known failures are left out, since their answer is not the expected one to begin with.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "temporal/corpus_fixture.hpp"

namespace quorvane::temporal {
namespace {

bool has_han(std::string_view s) {
  // Every code point from U+4E00 to U+9FFF is three bytes starting E4..E9.
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0xE4 && b <= 0xE9) return true;
  }
  return false;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A row the Chinese nth-weekday calculation or the week-word guard answers.
bool nth_weekday_row(const fixture::Row& row) {
  return row.grain == "cc" || (contains(row.text, "星期") && (contains(row.text, "第") || contains(row.text, "最后") ||
                                                              contains(row.text, "最後")));
}

bool english_clock_question(const std::string& text) {
  const std::string lower = lower_ascii(text);
  return contains(lower, "what time") || contains(lower, "time is it") || contains(lower, "which time");
}

struct Tally {
  int rows = 0;
  int variants = 0;
  int failures = 0;
  void check(const fixture::Row& row, std::string text, TemporalLanguage hint) {
    fixture::Row changed = row;
    changed.text = std::move(text);
    ++variants;
    const std::string why = fixture::check(changed, hint);
    if (why.empty()) return;
    if (++failures <= 40) ADD_FAILURE() << row.where() << ": \"" << changed.text << "\": " << why;
  }
};

std::vector<fixture::Row> passing_rows() {
  std::vector<std::string> errors;
  std::vector<fixture::Row> rows = fixture::load_default(errors);
  for (const std::string& e : errors) ADD_FAILURE() << e;
  std::erase_if(rows, [](const fixture::Row& r) { return r.known_failure; });
  return rows;
}

TEST(CorpusWritten, FillersOfTheOtherLanguageChangeNoAnswer) {
  static constexpr std::array<std::pair<const char*, const char*>, 4> kEnglish = {
      {{"嗯 ", ""}, {"好的，", ""}, {"", " 哈哈"}, {"", " 😂"}}};
  static constexpr std::array<std::pair<const char*, const char*>, 4> kChinese = {
      {{"ok ", ""}, {"lol ", ""}, {"", " lol"}, {"", " ok"}}};
  Tally t;
  for (const fixture::Row& row : passing_rows()) {
    const bool english = row.hint == "en";
    // An English clock question stops being one once the message is Chinese.
    if (english && english_clock_question(row.text)) continue;
    // A Chinese row without Han is Chinese by its hint only.
    if (!english && !has_han(row.text)) continue;
    ++t.rows;
    for (const auto& [before, after] : english ? std::span(kEnglish) : std::span(kChinese)) {
      // The calculation reads its phrase from the message's start: an English word before it is no noise to it.
      if (!english && nth_weekday_row(row) && before[0] != '\0') continue;
      t.check(row, before + row.text + after, TemporalLanguage::Unknown);
    }
  }
  EXPECT_EQ(t.failures, 0) << t.failures << " of " << t.variants << " variants changed their row's answer";
  EXPECT_GE(t.rows, 8000);
  std::printf("mixed: %d rows, %d variants\n", t.rows, t.variants);
}

TEST(CorpusWritten, ASentenceWithoutATimeChangesNoAnswer) {
  // Each holds a count, an event or a past verb, and no time.
  static constexpr std::array<const char*, 4> kEnglish = {"the concert was amazing", "we bought 2 tickets",
                                                          "there were 6 of us", "the party went great"};
  static constexpr std::array<const char*, 4> kChinese = {"演唱会太棒了", "我们买了两张票", "来了六个人",
                                                          "聚会很成功"};
  static constexpr std::array<const char*, 3> kSeparators = {"\n", ". ", "。"};
  Tally t;
  int k = 0;
  for (const fixture::Row& row : passing_rows()) {
    const bool english = row.hint == "en";
    ++t.rows;
    // The sentences take turns over the rows, so that each row is tried before and after, with every separator.
    const std::string sentence = english ? kEnglish[k % kEnglish.size()] : kChinese[k % kChinese.size()];
    ++k;
    const char last = row.text.empty() ? ' ' : row.text.back();
    const bool closed = last == '.' || last == '!' || last == '?' || row.text.ends_with("。") ||
                        row.text.ends_with("！") || row.text.ends_with("？");
    // The calculation reads its phrase from the message's start to the end of its line, the guard the whole
    // message.
    if (nth_weekday_row(row)) continue;
    for (const char* sep : kSeparators) {
      if (english && std::string_view(sep) == "。") continue;
      t.check(row, sentence + sep + row.text, fixture::hint_of(row.hint));
      // A row that closes with its own mark is followed by the sentence after a space.
      const std::string after = closed && std::string_view(sep) != "\n" ? " " : sep;
      t.check(row, row.text + after + sentence, fixture::hint_of(row.hint));
    }
  }
  EXPECT_EQ(t.failures, 0) << t.failures << " of " << t.variants << " variants changed their row's answer";
  EXPECT_GE(t.rows, 8000);
  std::printf("sentence: %d rows, %d variants\n", t.rows, t.variants);
}

// Rows whose capital letters are the only sign of a name: in lower case or capitals they read as times, as the same
// words do in any message, and nothing else in the row tells them apart. Each with why.
struct CaseName {
  const char* text;
  const char* why;
};
constexpr std::array<CaseName, 65> kCaseIsTheName = {{
    // People called by a month, a weekday or a word close to one.
    {"a girl named April sat next to me", "a person named April"},
    {"April Ludgate is funny", "a person named April"},
    {"April, can you send it?", "April addressed"},
    {"her name is June", "a person named June"},
    {"June and Mark will come", "a person named June"},
    {"June Carter Cash", "a person named June"},
    {"June is my sister's name", "a person named June"},
    {"meeting with June", "a person named June"},
    {"meeting with Toda at 9am", "the name Toda, not a slip for today"},
    {"on May 5 April will send it", "a person named April"},
    {"Kev and June are both off sick", "a person named June"},
    {"tell June I owe her one", "a person named June"},
    {"my daughter wants to dress up as Wednesday Addams", "a character"},
    {"Wednesday Addams is iconic", "a character"},
    {"read John 3:16", "a book of the Bible and its verse"},
    {"Sun Yat-sen University is in Guangzhou", "a person's name given to a university"},
    {"John 3:16 is my favorite verse", "a book of the Bible and its verse"},
    // Works: films, shows, songs, papers.
    {"Friday Night Lights was so good", "a show"},
    {"watching Friday Night Lights", "a show"},
    {"High Noon is a great film", "a film"},
    {"The Day After Tomorrow is on tv tonight at 9", "a film on tv"},
    {"Last Christmas is stuck in my head", "a song"},
    {"listening to December by Weezer", "a song"},
    {"listening to Manic Monday", "a song"},
    {"Ruby Tuesday is a classic", "a song"},
    {"song of the day: Ruby Tuesday", "a song"},
    {"Sunday Bloody Sunday is on the radio", "a song"},
    {"we watched Sunday Bloody Sunday", "a song"},
    {"Yesterday by the Beatles", "a song"},
    {"rewatching Halloween tomorrow", "a film"},
    {"Saturday Night Live", "a show"},
    {"Saturday Night Live was great", "a show"},
    {"Monday Night Football tonight", "a show"},
    {"the 'Friday Night' show was great", "a show"},
    {"the Today show had him on", "a show"},
    {"Tomorrow Never Dies is underrated", "a film"},
    {"Tomorrow Never Dies on tv, anyone watching?", "a film"},
    {"Last Night in Soho is on Mubi", "a film"},
    {"28 Weeks Later on saturday? popcorn's on me", "a film"},
    {"Last Christmas is on the radio again", "a song"},
    {"Yesterday is playing in every shop", "a song"},
    {"they keep playing Last Christmas in the office", "a song"},
    {"play Last Christmas at the party on Friday", "a song"},
    {"watch August Rush", "a film"},
    {"watching The Day After Tomorrow", "a film"},
    {"watching The Day After Tomorrow friday at 9pm", "a film"},
    {"Sunday Times", "a paper"},
    {"the Sunday Times", "a paper"},
    {"the Sunday Times crossword", "a paper"},
    // Named days, events and products that tell no date of theirs.
    {"Black Monday crash", "a named event"},
    {"Mothering Sunday", "a named day"},
    {"Remembrance Sunday", "a named day"},
    {"Small Business Saturday", "a named day"},
    {"Super Bowl Sunday", "a named day"},
    {"Super Bowl party at 6pm", "a named event"},
    {"we have a Diwali dinner at 7", "a named event"},
    {"Game Night", "a named event"},
    {"install the April Update", "a product"},
    {"Windows 10 May 2019 Update", "a product"},
    {"Python 3.12 workshop on March 3", "a product and its version, told by its capital"},
    // Firms and places.
    {"meet me at Friday's", "a restaurant"},
    {"Tuesday Tacos", "a restaurant"},
    {"Tesla cut prices on Monday.", "a firm, the subject of the past verb"},
    {"Movie Night", "a named event"},
    {"Last Christmas just came on at the gym", "a song, told by its capitals"},
}};

TEST(CorpusWritten, LowerCaseAndCapitalsChangeNoAnswer) {
  Tally t;
  for (const fixture::Row& row : passing_rows()) {
    if (row.hint != "en") continue;
    if (std::any_of(kCaseIsTheName.begin(), kCaseIsTheName.end(),
                    [&](const CaseName& n) { return row.text == n.text; })) {
      continue;
    }
    ++t.rows;
    const TemporalLanguage en = TemporalLanguage::En;
    if (const std::string lower = lower_ascii(row.text); lower != row.text) t.check(row, lower, en);
    if (const std::string upper = upper_ascii(row.text); upper != row.text) t.check(row, upper, en);
  }
  EXPECT_EQ(t.failures, 0) << t.failures << " of " << t.variants << " variants changed their row's answer";
  EXPECT_GE(t.rows, 4000);
  std::printf("case: %d rows, %d variants\n", t.rows, t.variants);
}

}  // namespace
}  // namespace quorvane::temporal

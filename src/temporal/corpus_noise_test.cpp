// The expression fixture with noise at a message's ends: every row that passes gives the same date, time and
// grain (or stays unmatched) when an emoji, laughter or "!!" is added after its text, or an acknowledgement or
// greeting before it. The variants, fixed:
//   English rows:  text + " 🍻", text + " lol", text + " haha", text + "!!", "ok " + text, "hey, " + text,
//                  text + " 😅🙏", text + " lmao", text + " hehe", text + " xD", text + " :)", "ok so " + text,
//                  "😅 " + text, "lol " + text
//   Chinese rows:  text + " 😂", text + "哈哈", text + "!!", "好的，" + text, "嘿，" + text, text + "哈哈哈哈",
//                  text + "～～", text + "😅🙏", "哈哈哈 " + text, text + " :)"
// No row is skipped: none of these changes what a message says about a time, not even "!!" after a number.
// Rows marked as known failures are left out, since their answer is not the expected one to begin with.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporal/corpus_fixture.hpp"

namespace quorvane::temporal {
namespace {

struct NoiseVariant {
  const char* before;
  const char* after;
};

constexpr std::array<NoiseVariant, 14> kEnglishNoise = {{{"", " 🍻"},
                                                         {"", " lol"},
                                                         {"", " haha"},
                                                         {"", "!!"},
                                                         {"ok ", ""},
                                                         {"hey, ", ""},
                                                         {"", " 😅🙏"},
                                                         {"", " lmao"},
                                                         {"", " hehe"},
                                                         {"", " xD"},
                                                         {"", " :)"},
                                                         {"ok so ", ""},
                                                         {"😅 ", ""},
                                                         {"lol ", ""}}};
constexpr std::array<NoiseVariant, 10> kChineseNoise = {{{"", " 😂"},
                                                         {"", "哈哈"},
                                                         {"", "!!"},
                                                         {"好的，", ""},
                                                         {"嘿，", ""},
                                                         {"", "哈哈哈哈"},
                                                         {"", "～～"},
                                                         {"", "😅🙏"},
                                                         {"哈哈哈 ", ""},
                                                         {"", " :)"}}};

TEST(CorpusNoise, EveryRowKeepsItsAnswerWithNoiseAtItsEnds) {
  std::vector<std::string> errors;
  const std::vector<fixture::Row> rows = fixture::load_default(errors);
  for (const std::string& e : errors) ADD_FAILURE() << e;
  int checked_rows = 0;
  int variants = 0;
  int failures = 0;
  for (const fixture::Row& row : rows) {
    if (row.known_failure) continue;
    ++checked_rows;
    const auto check_with = [&](const NoiseVariant& v) {
      fixture::Row noisy = row;
      noisy.text = std::string(v.before) + row.text + v.after;
      ++variants;
      const std::string why = fixture::check(noisy);
      if (why.empty()) return;
      // One report per row and variant, up to a screenful.
      if (++failures <= 40) ADD_FAILURE() << row.where() << ": \"" << noisy.text << "\": " << why;
    };
    if (row.hint == "en") {
      for (const NoiseVariant& v : kEnglishNoise) check_with(v);
    } else {
      for (const NoiseVariant& v : kChineseNoise) check_with(v);
    }
  }
  EXPECT_EQ(failures, 0) << failures << " of " << variants << " noisy variants changed their row's answer";
  EXPECT_GE(checked_rows, 1000);
  std::printf("noise: %d rows, %d variants\n", checked_rows, variants);
}

}  // namespace
}  // namespace quorvane::temporal

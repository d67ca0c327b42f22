// The cut of a run's output and its bounded capture.

#include <gtest/gtest.h>

#include <random>

#include "tools/run_process/output.hpp"
#include "tools/tool_testutil.hpp"

namespace quorvane::tools::run_process {
namespace {

using testing::text_of;

// Every line ends in a line feed, so lines(n) counts as n + 1 pieces in the cut.
std::string lines(int n, const std::string& prefix = "line") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

TEST(RunProcessOutput, FinalizeTexts) {
  struct Case {
    std::string out, err;
    std::optional<int> code;
    std::string text;
    bool is_error;
  };
  const std::vector<Case> cases = {
      {"hi\n", "", 0, "hi\n", false},
      {"", "", 0, "(no output)", false},
      {"", "", 3, "\n[Exit code: 3]", true},
      {"a", "b\n", 0, "ab\n", false},
      {"x", "", std::nullopt, "x\n[Process killed by signal]", true},
      {"", "", std::nullopt, "\n[Process killed by signal]", true},
      {"\xff"
       "a",
       "", 0,
       "\xEF\xBF\xBD"
       "a",
       false},
  };
  for (const auto& c : cases) {
    // Success is passed separately from the code, and here only a present code of 0 counts as
    // success; a signal case has no code and must come out as an error.
    auto r = finalize_output(c.out, c.err, c.code, c.code && *c.code == 0);
    EXPECT_EQ(text_of(r), c.text) << c.out;
    EXPECT_EQ(r.is_error, c.is_error) << c.out;
  }
}

TEST(RunProcessOutput, LineAndByteCuts) {
  auto r = finalize_output(lines(150), "", 0, true);
  std::string expected = "[... 51 lines truncated ...]\n";
  // 151 pieces (the last one empty): the last 100 are lines 52..150 and the empty piece.
  std::string tail;
  for (int i = 52; i <= 150; ++i) tail += "line" + std::to_string(i) + "\n";
  EXPECT_EQ(text_of(r), expected + tail);

  // The boundary of the line cut: 100 lines make 101 pieces and lose line1, while 99 lines make
  // exactly 100 pieces and come back unchanged.
  auto hundred = finalize_output(lines(100), "", 0, true);
  EXPECT_TRUE(text_of(hundred).starts_with("[... 1 lines truncated ...]\nline2\n"));
  EXPECT_EQ(text_of(finalize_output(lines(99), "", 0, true)), lines(99));

  // One line of 50000 bytes keeps the bytes from index 20000 on. The 'y' sits on the last dropped
  // byte, so a cut one byte too early would show it.
  std::string long_line(50000, 'x');
  long_line[19999] = 'y';
  EXPECT_EQ(text_of(finalize_output(long_line, "", 0, true)), long_line.substr(20000));
  // A character straddling the cut is dropped whole.
  std::string euro = std::string(19999, 'a') + "\xE2\x82\xAC" + std::string(29998, 'b');
  EXPECT_EQ(text_of(finalize_output(euro, "", 0, true)), std::string(29998, 'b'));
}

// The bounded capture gives exactly the result of keeping every byte, however the output arrives.
TEST(RunProcessOutput, BoundedCaptureMatchesFullCapture) {
  // The fixed seed repeats the same rounds on every run, so a failing round number can be
  // reproduced.
  std::mt19937 rng(7);
  const std::vector<std::string> atoms = {"a",
                                          "\n",
                                          "\xE2\x82\xAC",
                                          "\xff",
                                          "\xe2\x82",
                                          "0123456789",
                                          std::string(700, 'z') + "\n",
                                          std::string(5000, 'w')};
  for (int round = 0; round < 40; ++round) {
    std::string out_all, err_all;
    OutputTail out, err;
    const int pieces = static_cast<int>(rng() % 200);
    const bool many_lines = round % 2 == 0;
    for (int i = 0; i < pieces; ++i) {
      std::string chunk;
      for (int k = static_cast<int>(rng() % 10); k > 0; --k) {
        // Even rounds draw only "a" and line feeds, which stresses the line cut; odd rounds also
        // draw long runs and broken UTF-8, which stress the byte cut and the decoding.
        chunk += many_lines ? atoms[rng() % 2] : atoms[rng() % atoms.size()];
      }
      if (rng() % 3 == 0) {
        err_all += chunk;
        err.append(chunk);
      } else {
        out_all += chunk;
        out.append(chunk);
      }
    }
    std::string full_text = text_of(finalize_output(out_all, err_all, 0, true));
    // finalize_output turns empty output into "(no output)", which cut_output does not do, so the
    // expected text is emptied here.
    if (out_all.empty() && err_all.empty()) full_text.clear();
    EXPECT_EQ(cut_output(out, err), full_text) << "round " << round;
    EXPECT_LE(out.bytes().size(), 2 * (kMaxOutputBytes + 2048));
    EXPECT_EQ(out.total(), out_all.size());
  }
  // Many short lines through a tail that drops often.
  OutputTail many, none;
  std::string all;
  // The numbers add up to 1288890 bytes, far past the 64096 at which a tail drops. With 200001
  // pieces the note must say 199901 lines, which holds only if the dropped line feeds were
  // counted.
  for (int i = 0; i < 200000; ++i) {
    std::string line = std::to_string(i) + "\n";
    all += line;
    many.append(line);
  }
  EXPECT_TRUE(many.dropped());
  EXPECT_EQ(cut_output(many, none), text_of(finalize_output(all, "", 0, true)));
}

TEST(RunProcessOutput, LogTexts) {
  EXPECT_EQ(format_seconds(120), "120");
  EXPECT_EQ(format_seconds(0.5), "0.5");
  // 1e20 is a whole number beyond the integer branch, so it checks the printing loop and the
  // removal of its ".0".
  EXPECT_EQ(format_seconds(1e20), "100000000000000000000");
  EXPECT_EQ(format_seconds(0.1), "0.1");
  EXPECT_EQ(process_error_message(3, "  \n"), "process exited with code 3");
  EXPECT_EQ(process_error_message(std::nullopt, ""), "process exited with code -1");
  EXPECT_EQ(process_error_message(1, "\nfirst\r\nsecond\n"), "first");
  EXPECT_EQ(summarize_environment(std::nullopt), "none");
  EXPECT_EQ(summarize_environment(EnvPairs{}), "keys-only");
  // The length of 16 covers the whole PATH value although the fifth entry is not listed, and X
  // leaves no trace in the text.
  EXPECT_EQ(summarize_environment(EnvPairs{{"PATH", "/a:/b\"c:/d:/e:/f"}, {"X", "1"}, {"VIRTUAL_ENV", "/v"}}),
            "PATH(len=16, head=[\"/a\", \"/b\\\"c\", \"/d\", \"/e\"]); VIRTUAL_ENV=/v");
}

}  // namespace
}  // namespace quorvane::tools::run_process

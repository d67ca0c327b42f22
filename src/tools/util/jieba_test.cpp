#include "tools/util/jieba.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::tools::util {
namespace {

std::vector<std::string> cut(const JiebaSegmenter& s, std::string_view text) {
  std::vector<std::string> out;
  for (auto p : s.cut(text)) out.emplace_back(p);
  return out;
}

TEST(JiebaSegmenter, SmallDictionaryRoutes) {
  JiebaSegmenter s("发送 100 v\n邮件 100 n\n发送邮件 5 v\n电子 50 n\n电子邮件 200 n\nc++ 3 nz\nAT&T 3 nz\n");
  // The most probable route: one frequent word beats two when its frequency says so.
  EXPECT_EQ(cut(s, "发送电子邮件"), (std::vector<std::string>{"发送", "电子邮件"}));
  // ASCII letters and digits stay whole; other characters are pieces of their own.
  EXPECT_EQ(cut(s, "send  EMAIL2?"), (std::vector<std::string>{"send", " ", " ", "EMAIL2", "?"}));
  EXPECT_EQ(cut(s, "send-email"), (std::vector<std::string>{"send", "-", "email"}));
  EXPECT_EQ(cut(s, "用c++发送"), (std::vector<std::string>{"用", "c++", "发送"}));
  EXPECT_EQ(cut(s, "AT&T，ok"), (std::vector<std::string>{"AT&T", "，", "ok"}));
  EXPECT_EQ(cut(s, "a\r\nb"), (std::vector<std::string>{"a", "\r\n", "b"}));
  EXPECT_TRUE(s.cut("").empty());
}

TEST(JiebaSegmenter, EmbeddedDictionaryLoadsOnceAndCutsChinese) {
  const JiebaSegmenter* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &JiebaSegmenter::shared(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  const auto& s = JiebaSegmenter::shared();
  EXPECT_GT(s.word_count(), 300000u);

  // Boundaries follow the dictionary; only check that the text is cut into several pieces that
  // rebuild it, that known words come out whole and that ASCII runs stay whole.
  const std::string text = "我想发送电子邮件给张三 via SMTP2go";
  auto pieces = cut(s, text);
  std::string rebuilt;
  for (const auto& p : pieces) rebuilt += p;
  EXPECT_EQ(rebuilt, text);
  EXPECT_GT(pieces.size(), 4u);
  EXPECT_NE(std::find(pieces.begin(), pieces.end(), "SMTP2go"), pieces.end());
  EXPECT_NE(std::find(pieces.begin(), pieces.end(), "发送"), pieces.end());
  EXPECT_EQ(std::find(pieces.begin(), pieces.end(), "我想发送电子邮件给张三"), pieces.end());
}

TEST(JiebaSegmenter, LogarithmsMatchTheCLibrary) {
  // The segmenter's logarithm is libm's own, found at first use; the fallback agrees to the last bits.
  for (double x : {1.0, 2.0, 3.0, 7.0, 10.0, 1e3, 123456.0, 60101967.0, 4294967295.0, 1e15}) {
    EXPECT_EQ(natural_log(x), std::log(x)) << x;
    EXPECT_NEAR(portable_log(x), std::log(x), 4e-16 * std::max(1.0, std::log(x))) << x;
  }
}

}  // namespace
}  // namespace quorvane::tools::util

#pragma once
// Chinese word segmentation: jieba's exact mode without the statistical model for unknown words,
// over jieba's dictionary (compiled into the binary, zstd-compressed).
//
// Runs of Han characters (together with ASCII letters, digits and + # & . _ % -) are cut by the
// dictionary: every dictionary word starting at each position forms a DAG, and the route with the
// highest sum of log word frequencies wins. Single ASCII letters and digits that the route leaves on
// their own are joined into one piece, so "send" stays whole. Outside such runs, each white-space
// character ("\r\n" together) and every other character is a piece of its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::tools::util {

class JiebaSegmenter {
 public:
  // The process-wide segmenter, built on first use (concurrent first callers wait for one build).
  static const JiebaSegmenter& shared();

  // Builds a segmenter from dictionary text: one "word freq [tag]" per line.
  explicit JiebaSegmenter(std::string dictionary_text);

  // Cuts `text` (UTF-8) into pieces that are views into it, in order; their concatenation is `text`.
  std::vector<std::string_view> cut(std::string_view text) const;

  std::size_t word_count() const { return words_.size(); }

 private:
  void cut_block(std::string_view block, std::vector<std::string_view>& out) const;
  std::uint32_t freq(std::string_view word) const;  // 0 when not a word

  std::string text_;                                               // owns the bytes the views below point into
  std::vector<std::pair<std::string_view, std::uint32_t>> words_;  // sorted by bytes
  double log_total_ = 0;
  std::size_t max_word_chars_ = 1;
};

// Natural logarithm of a positive finite `x`: glibc's `log`, looked up in libm when first needed so that
// the executable does not load libm at start (the segmenter is its only user), or `portable_log` when
// libm cannot be opened.
double natural_log(double x);
double portable_log(double x);

// Decompresses the embedded dictionary.
std::string embedded_jieba_dictionary();

}  // namespace quorvane::tools::util

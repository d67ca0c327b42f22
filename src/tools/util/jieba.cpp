#include "tools/util/jieba.hpp"

#include "base/unicode.hpp"

#include <dlfcn.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <mutex>

extern "C" const unsigned char qv_jieba_dict_zst[];
extern "C" const unsigned char qv_jieba_dict_zst_end[];

namespace quorvane::tools::util {
namespace {

// An invalid byte decodes as one U+FFFD of one byte: a character of its own that no block takes.
using base::unicode::decode_at;

bool is_ascii_alnum(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Characters that the dictionary cuts: Han ideographs (unified, extensions, compatibility), ASCII
// letters and digits, and the joiners that occur inside dictionary words ("c++", "AT&T").
bool is_block_char(char32_t c) {
  if (is_ascii_alnum(c)) return true;
  switch (c) {
    case U'+':
    case U'#':
    case U'&':
    case U'.':
    case U'_':
    case U'%':
    case U'-':
      return true;
    default:
      break;
  }
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2EBEF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += decode_at(s, i).len) ++n;
  return n;
}

}  // namespace

std::string embedded_jieba_dictionary() {
  const void* src = qv_jieba_dict_zst;
  const std::size_t src_size = static_cast<std::size_t>(qv_jieba_dict_zst_end - qv_jieba_dict_zst);
  std::string out;
  unsigned long long size = ZSTD_getFrameContentSize(src, src_size);
  if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR) {
    out.resize(static_cast<std::size_t>(size));
    std::size_t n = ZSTD_decompress(out.data(), out.size(), src, src_size);
    if (ZSTD_isError(n)) return {};
    out.resize(n);
    return out;
  }
  ZSTD_DStream* ds = ZSTD_createDStream();
  if (ds == nullptr) return {};
  ZSTD_inBuffer in{src, src_size, 0};
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  while (in.pos < in.size) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    std::size_t r = ZSTD_decompressStream(ds, &o, &in);
    if (ZSTD_isError(r)) {
      out.clear();
      break;
    }
    out.append(chunk.data(), o.pos);
    if (r == 0 && o.pos == 0) break;
  }
  ZSTD_freeDStream(ds);
  return out;
}

double portable_log(double x) {
  // x = m·2^e with m in [√½, √2); ln m = 2·atanh(s) with s = (m−1)/(m+1), |s| < 0.172, so the odd
  // series s + s³/3 + s⁵/5 + … reaches double precision within 20 terms.
  const auto bits = std::bit_cast<std::uint64_t>(x);
  int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  double m = std::bit_cast<double>((bits & 0x000f'ffff'ffff'ffffULL) | 0x3ff0'0000'0000'0000ULL);
  if (m > 1.4142135623730951) {
    m /= 2;
    ++e;
  }
  const double s = (m - 1) / (m + 1);
  const double s2 = s * s;
  double term = s;
  double sum = 0;
  for (int k = 1; k < 40; k += 2) {
    sum += term / k;
    term *= s2;
  }
  return 2 * sum + e * 0.6931471805599453;
}

double natural_log(double x) {
  using LogFn = double (*)(double);
  static const LogFn fn = [] {
    // libm belongs to the C library and stays loaded once opened; opening it can still fail (no file
    // descriptor or memory left), and the segmenter must work then too.
    if (void* lib = ::dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL)) {
      if (void* sym = ::dlsym(lib, "log")) return reinterpret_cast<LogFn>(sym);
    }
    return &portable_log;
  }();
  return fn(x);
}

const JiebaSegmenter& JiebaSegmenter::shared() {
  // Built once and never released: later calls only read it.
  static const JiebaSegmenter* instance = new JiebaSegmenter(embedded_jieba_dictionary());
  return *instance;
}

JiebaSegmenter::JiebaSegmenter(std::string dictionary_text) : text_(std::move(dictionary_text)) {
  std::string_view all = text_;
  double total = 0;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t nl = all.find('\n', pos);
    std::string_view line = all.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? all.size() : nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos || sp == 0) continue;
    std::string_view word = line.substr(0, sp);
    std::string_view rest = line.substr(sp + 1);
    rest = rest.substr(0, rest.find(' '));
    std::uint32_t f = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), f);
    if (ec != std::errc() || end != rest.data() + rest.size()) continue;
    total += f;
    words_.emplace_back(word, f);
  }
  // A word listed twice keeps its last frequency (every listing counts towards the total).
  std::stable_sort(words_.begin(), words_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string_view, std::uint32_t>> unique;
  unique.reserve(words_.size());
  for (const auto& w : words_) {
    if (!unique.empty() && unique.back().first == w.first) {
      unique.back().second = w.second;
    } else {
      unique.push_back(w);
    }
  }
  words_ = std::move(unique);
  for (const auto& w : words_) max_word_chars_ = std::max(max_word_chars_, char_count(w.first));
  log_total_ = natural_log(total > 0 ? total : 1.0);
}

std::uint32_t JiebaSegmenter::freq(std::string_view word) const {
  auto it = std::lower_bound(words_.begin(), words_.end(), word,
                             [](const auto& entry, std::string_view w) { return entry.first < w; });
  return it != words_.end() && it->first == word ? it->second : 0;
}

void JiebaSegmenter::cut_block(std::string_view block, std::vector<std::string_view>& out) const {
  std::vector<std::size_t> pos;  // byte offset of every character, plus the end
  for (std::size_t i = 0; i < block.size(); i += decode_at(block, i).len) pos.push_back(i);
  const std::size_t n = pos.size();
  pos.push_back(block.size());

  // route[k]: best log-probability of the rest from character k, and where the first word ends.
  std::vector<std::pair<double, std::size_t>> route(n + 1, {0.0, 0});
  for (std::size_t k = n; k-- > 0;) {
    std::pair<double, std::size_t> best{-std::numeric_limits<double>::infinity(), k};
    bool any_word = false;
    const std::size_t longest = std::min(max_word_chars_, n - k);
    for (std::size_t len = 1; len <= longest; ++len) {
      std::size_t x = k + len - 1;
      std::uint32_t f = freq(block.substr(pos[k], pos[x + 1] - pos[k]));
      if (f == 0) continue;
      any_word = true;
      double v = natural_log(static_cast<double>(f)) - log_total_ + route[x + 1].first;
      if (v >= best.first) best = {v, x};  // on equal scores the longer word wins
    }
    if (!any_word) best = {-log_total_ + route[k + 1].first, k};
    route[k] = best;
  }

  std::size_t x = 0;
  std::size_t buf_start = n;  // start of pending single ASCII letters/digits, n when none
  while (x < n) {
    std::size_t y = route[x].second + 1;
    std::string_view piece = block.substr(pos[x], pos[y] - pos[x]);
    if (y - x == 1 && piece.size() == 1 && is_ascii_alnum(static_cast<unsigned char>(piece[0]))) {
      if (buf_start == n) buf_start = x;
    } else {
      if (buf_start != n) {
        out.push_back(block.substr(pos[buf_start], pos[x] - pos[buf_start]));
        buf_start = n;
      }
      out.push_back(piece);
    }
    x = y;
  }
  if (buf_start != n) out.push_back(block.substr(pos[buf_start]));
}

std::vector<std::string_view> JiebaSegmenter::cut(std::string_view text) const {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = decode_at(text, i);
    if (is_block_char(c.cp)) {
      std::size_t j = i;
      while (j < text.size()) {
        const auto next = decode_at(text, j);
        if (!is_block_char(next.cp)) break;
        j += next.len;
      }
      cut_block(text.substr(i, j - i), out);
      i = j;
    } else if (c.cp == U'\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(text.substr(i, 2));
      i += 2;
    } else {
      out.push_back(text.substr(i, c.len));
      i += c.len;
    }
  }
  return out;
}

}  // namespace quorvane::tools::util

// web_fetch's HTML-to-text conversion on a 2 MB page. bench/web_fetch_bench.sh runs it on the page
// that it also gives to a python `re` version of the same pipeline (the reference) and prints the ratio.
//   QV_WEB_BENCH_HTML  the page to convert (else a generated one)
//   QV_WEB_BENCH_OUT   where to write the converted text once, so the script can compare the outputs
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/web_fetch.hpp"

namespace {

using namespace quorvane;

std::string generated_page() {
  std::string html = "<html><head><style>p { color: red }</style><script>var a = '<p>';</script></head><body>\n";
  for (int i = 0; html.size() < (2u << 20); ++i) {
    html += "<div class=\"c\"><h2>Title " + std::to_string(i) +
            "</h2><p>Some <b>text</b> &amp; a <a href=\"/x\">link</a>"
            "&nbsp;with caf\xc3\xa9 &#233; &#x41;.<br/>More   text\there.</p><!-- note --></div>\n";
  }
  return html + "</body></html>";
}

const std::string& page() {
  static const std::string p = [] {
    if (const char* path = std::getenv("QV_WEB_BENCH_HTML")) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
    }
    return generated_page();
  }();
  return p;
}

void BM_HtmlToText(benchmark::State& state) {
  const std::string& html = page();
  if (const char* out = std::getenv("QV_WEB_BENCH_OUT")) {
    std::ofstream(out, std::ios::binary) << tools::web_fetch::html_to_text(html);
  }
  for (auto _ : state) benchmark::DoNotOptimize(tools::web_fetch::html_to_text(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_HtmlToText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

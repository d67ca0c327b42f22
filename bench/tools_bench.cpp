// The file tools and tool_search against references measured in the same run:
//   read of an 8 MiB file            vs  reading the same file into memory;
//   glob "**/*.ts" over 100k files   vs  `find <root> -name '*.ts'`;
//   grep tool on a source tree       vs  the same `rg` command run directly;
//   tool_search's segmenter build (its first call) and one query on a warm segmenter.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "tools/glob.hpp"
#include "tools/grep.hpp"
#include "tools/read.hpp"
#include "tools/tool_search.hpp"
#include "tools/util/jieba.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using nlohmann::json;

// A scratch directory removed at exit.
struct Scratch {
  fs::path root;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "qv-tools-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// 8 MiB of 80-column text lines.
const fs::path& big_file() {
  static const fs::path p = [] {
    fs::path path = scratch().root / "big.txt";
    std::string line(79, 'x');
    line += '\n';
    std::string data;
    data.reserve(8u << 20);
    while (data.size() + line.size() <= (8u << 20)) data += line;
    write_file(path, data);
    return path;
  }();
  return p;
}

// 100,000 files in 1,000 directories (10 levels of 10 x 10); one file in 1,000 is a .ts file, so
// a glob walks the whole tree without reaching its 200-result cap.
const fs::path& file_tree() {
  static const fs::path p = [] {
    fs::path root = scratch().root / "tree";
    int n = 0;
    for (int a = 0; a < 10; ++a) {
      for (int b = 0; b < 10; ++b) {
        for (int c = 0; c < 10; ++c) {
          fs::path dir = root / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / ("c" + std::to_string(c));
          fs::create_directories(dir);
          for (int f = 0; f < 100; ++f, ++n) {
            std::string name = "f" + std::to_string(f) + (n % 1000 == 0 ? ".ts" : ".js");
            int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
          }
        }
      }
    }
    return root;
  }();
  return p;
}

// 2,000 source files of 50 lines each; "needle" appears in one line of every tenth file.
const fs::path& source_tree() {
  static const fs::path p = [] {
    fs::path root = scratch().root / "src";
    for (int d = 0; d < 20; ++d) {
      fs::path dir = root / ("pkg" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) {
        std::string data;
        for (int l = 0; l < 50; ++l) {
          data += (l == 25 && f % 10 == 0) ? "const needle = compute(value);\n"
                                           : "const other = compute(value) + " + std::to_string(l) + ";\n";
        }
        write_file(dir / ("file" + std::to_string(f) + ".ts"), data);
      }
    }
    return root;
  }();
  return p;
}

void BM_ReadTool_8MiB(benchmark::State& state) {
  const fs::path& p = big_file();
  tools::ReadTool tool(p.parent_path());
  for (auto _ : state) {
    auto r = tool.execute({{"file_path", "big.txt"}, {"offset", 50000}, {"limit", 400}}, std::nullopt, nullptr);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(p)));
}
BENCHMARK(BM_ReadTool_8MiB)->Unit(benchmark::kMillisecond);

void BM_Reference_ReadFile_8MiB(benchmark::State& state) {
  const fs::path& p = big_file();
  for (auto _ : state) {
    auto data = base::fs::read_file(p);
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(p)));
}
BENCHMARK(BM_Reference_ReadFile_8MiB)->Unit(benchmark::kMillisecond);

void BM_GlobTool_100kFiles(benchmark::State& state) {
  tools::GlobTool tool(file_tree());
  for (auto _ : state) {
    auto r = tool.execute({{"pattern", "**/*.ts"}}, std::nullopt, nullptr);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GlobTool_100kFiles)->Unit(benchmark::kMillisecond);

void BM_Reference_Find_100kFiles(benchmark::State& state) {
  base::process::Options o;
  o.argv = {"find", file_tree().string(), "-name", "*.ts"};
  for (auto _ : state) {
    auto r = base::process::run(o, base::CancellationToken{});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Reference_Find_100kFiles)->Unit(benchmark::kMillisecond);

void BM_GrepTool_2kFiles(benchmark::State& state) {
  tools::GrepTool tool(source_tree(), std::nullopt);
  for (auto _ : state) {
    auto r = tool.execute({{"pattern", "needle"}}, std::nullopt, nullptr);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GrepTool_2kFiles)->Unit(benchmark::kMillisecond);

void BM_Reference_RawRg_2kFiles(benchmark::State& state) {
  base::process::Options o;
  o.argv = {"rg"};
  for (auto& a : tools::grep::build_rg_args("needle", ".", std::nullopt, false)) o.argv.push_back(a);
  o.cwd = source_tree();
  for (auto _ : state) {
    auto r = base::process::run(o, base::CancellationToken{});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Reference_RawRg_2kFiles)->Unit(benchmark::kMillisecond);

// What the first tool_search call pays: decompressing and indexing the dictionary.
void BM_ToolSearch_SegmenterBuild(benchmark::State& state) {
  for (auto _ : state) {
    tools::util::JiebaSegmenter s(tools::util::embedded_jieba_dictionary());
    benchmark::DoNotOptimize(s.word_count());
  }
}
BENCHMARK(BM_ToolSearch_SegmenterBuild)->Unit(benchmark::kMillisecond);

void BM_ToolSearch_Query(benchmark::State& state) {
  std::vector<tools::DeferredToolEntry> catalogue;
  for (int i = 0; i < 30; ++i) {
    catalogue.push_back({"tool_" + std::to_string(i),
                         "Does thing number " + std::to_string(i) + " 处理第几件事情",
                         {"tag"},
                         json{{"type", "object"}}});
  }
  catalogue.push_back({"send_email", "Send an email to a contact 发送电子邮件", {"mail"}, json{{"type", "object"}}});
  tools::ToolSearchTool tool(catalogue);
  tools::util::JiebaSegmenter::shared();  // warm: the build is measured above
  const json queries[] = {{{"query", "send email"}}, {{"query", "我想发送电子邮件给联系人"}}};
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = tool.execute(queries[i++ % 2], std::nullopt, nullptr);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ToolSearch_Query)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

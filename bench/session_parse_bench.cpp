// Reading stored session lines: the store's record reader (one scan of the line's bytes, the strict reader
// for the lines it declines), the strict reader alone, the answer text written straight from the lines,
// nlohmann's parser and, when its development package is installed, simdjson as an outside reference; a
// memchr scan of the same bytes is the reference. The lines are the stored format (~300 bytes a record);
// each figure is per whole file, with records per second.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_strict.hpp"
#include "session/record_text.hpp"
#include "session/types.hpp"

#if __has_include(<simdjson.h>)
#include <simdjson.h>
// Guards the two simdjson benchmarks and their converter, so the file still builds where the
// header is absent.
#define QV_BENCH_SIMDJSON 1
#endif

namespace {

// Builds the session in memory, user and assistant records in turn, each ended by a newline. The
// text length varies with i, so the lines are not all the same size.
std::string make_session(int records) {
  const std::string text =
      "Please look at the build log and tell me which test failed and why, then fix it. "
      "Please look at the build log and tell me which test failed and why, then fix it. ";
  std::string out;
  for (int i = 0; i < records; ++i) {
    // The ordered type keeps record_id, ts and message in the order they are assigned. The inner
    // message is a plain json object, which sorts its keys, so content comes before role.
    nlohmann::ordered_json line;
    char id[40];
    // The fixed part is 24 characters and the number is padded to 12, so the id takes 37 bytes
    // with its terminator and fits the buffer.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    line["record_id"] = id;
    line["ts"] = "2026-03-01T08:05:09.042Z";
    if (i % 2 == 0) {
      // substr stops at the end of the 162-character text: record 0 gets 150 characters, record 12
      // gets 162, and so does record 14.
      line["message"] = nlohmann::json{{"content", text.substr(0, 150 + i % 40)}, {"role", "user"}};
    } else {
      // Here i is odd, so the lengths run from 121 to 159 and stay within the text.
      line["message"] = nlohmann::json{
          {"content", nlohmann::json::array({{{"text", text.substr(0, 120 + i % 40)}, {"type", "text"}}})},
          {"role", "assistant"}};
    }
    out += line.dump();
    out.push_back('\n');
  }
  return out;
}

// The views point into content, so the string must outlive them and stay unchanged; callers pass
// the static strings of session().
std::vector<std::string_view> lines_of(const std::string& content) {
  std::vector<std::string_view> lines;
  const char* p = content.data();
  const char* end = p + content.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    // A last line without a newline runs to the end of the text. "a\nb" gives two lines, "a\n"
    // gives one, and empty content gives none.
    if (nl == nullptr) nl = end;
    lines.emplace_back(p, static_cast<std::size_t>(nl - p));
    p = nl + 1;
  }
  return lines;
}

const std::string& session(int records) {
  // The first call builds all three sizes, whichever is asked for. A count other than 1000 or
  // 10000 gets the 100,000-record text, so the Arg values below must match these sizes.
  static std::string s1k = make_session(1000), s10k = make_session(10000), s100k = make_session(100000);
  return records == 1000 ? s1k : records == 10000 ? s10k : s100k;
}

// Call it after the loop, when iterations() is final. Three passes over 1,000 records count as
// 3,000 items.
void finish(benchmark::State& state, int records) {
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(session(records).size()));
}

void BM_MemchrScan(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string& content = session(n);
  for (auto _ : state) {
    std::size_t count = 0;
    const char* p = content.data();
    const char* end = p + content.size();
    // After the last newline p equals end, so memchr searches zero bytes, returns null and ends
    // the loop.
    while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      ++count;
      p = static_cast<const char*>(nl) + 1;
    }
    benchmark::DoNotOptimize(count);
  }
  finish(state, n);
}
BENCHMARK(BM_MemchrScan)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StoreRecordReader(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The lines are split before timing, so the figure covers decoding and not the search for
  // newlines.
  const auto lines = lines_of(session(n));
  for (auto _ : state) {
    for (const auto line : lines) {
      auto record = quorvane::session::store::decode_record_line(line);
      benchmark::DoNotOptimize(record);
    }
  }
  finish(state, n);
}
BENCHMARK(BM_StoreRecordReader)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The strict reader alone (document, then the record's fields), as the store reads the lines it declines.
void BM_StrictReaderAlone(benchmark::State& state) {
  namespace bj = quorvane::base::json;
  const int n = static_cast<int>(state.range(0));
  const auto lines = lines_of(session(n));
  for (auto _ : state) {
    for (const auto line : lines) {
      auto doc = bj::parse_doc(line);
      // A new record for each line makes the cost of filling and destroying its fields part of the
      // figure.
      quorvane::session::StoredSessionRecord record;
      // Each field name is paired with the address its value is written to, so the record has to
      // exist before the call.
      auto status = bj::read_record<bj::Doc>(
          *doc, {.expected = "struct StoredSessionRecord"},
          {{"record_id", &record.record_id}, {"ts", &record.ts}, {"message", &record.message.get()}});
      benchmark::DoNotOptimize(status);
      benchmark::DoNotOptimize(record);
    }
  }
  finish(state, n);
}
BENCHMARK(BM_StrictReaderAlone)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The text of a whole session.load answer's items, written straight from the lines.
void BM_AnswerText(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto lines = lines_of(session(n));
  // The buffer lives outside the loop and clear() normally keeps its capacity, so later passes do
  // not pay for its growth again.
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const auto line : lines) {
      // A declined line marks the run as failed, since the figure is meant to cover the whole
      // session.
      if (!quorvane::session::store::append_record_text(line, quorvane::session::store::RecordText::Message, out)) {
        state.SkipWithError("line declined");
      }
      out.push_back(',');
    }
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, n);
}
BENCHMARK(BM_AnswerText)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto lines = lines_of(session(n));
  for (auto _ : state) {
    for (const auto line : lines) {
      // Builds a full generic value for each line; malformed input would throw here.
      auto value = nlohmann::json::parse(line);
      benchmark::DoNotOptimize(value);
    }
  }
  finish(state, n);
}
BENCHMARK(BM_NlohmannParse)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

#ifdef QV_BENCH_SIMDJSON

// Validation only: simdjson's DOM parser over every line (a bulk document stream).
void BM_SimdjsonParseMany(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // simdjson reads in blocks that may pass the end of the text, so it needs padding there. The
  // padded copy is made before timing.
  const simdjson::padded_string padded(session(n));
  // One parser serves all the passes, so its internal buffers are reused.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    std::size_t docs = 0;
    simdjson::dom::document_stream stream;
    // A non-zero error code means failure. Success here does not vouch for each document: they are
    // parsed as the stream is walked, so each one is checked again below.
    if (parser.parse_many(padded).get(stream)) state.SkipWithError("parse_many");
    for (auto doc : stream) {
      simdjson::dom::element element;
      if (doc.get(element)) state.SkipWithError("bad document");
      ++docs;
    }
    benchmark::DoNotOptimize(docs);
  }
  finish(state, n);
}
BENCHMARK(BM_SimdjsonParseMany)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Copies the element recursively into a value that owns its data, because the parser's storage is
// reused as the stream moves on.
nlohmann::json to_nlohmann(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT: {
      // Starting from an explicit object keeps an empty one as {} and not null; the array case
      // does the same.
      nlohmann::json out = nlohmann::json::object();
      // Assigning through the key means a repeated key keeps its last value.
      for (auto field : simdjson::dom::object(e)) out[std::string(field.key)] = to_nlohmann(field.value);
      return out;
    }
    case simdjson::dom::element_type::ARRAY: {
      nlohmann::json out = nlohmann::json::array();
      for (auto item : simdjson::dom::array(e)) out.push_back(to_nlohmann(item));
      return out;
    }
    case simdjson::dom::element_type::STRING:
      return std::string(std::string_view(e));
    case simdjson::dom::element_type::INT64:
      return std::int64_t(e);
    // simdjson uses this type for integers too large for int64: 5 arrives as INT64,
    // 9223372036854775808 as UINT64.
    case simdjson::dom::element_type::UINT64:
      return std::uint64_t(e);
    case simdjson::dom::element_type::DOUBLE:
      return double(e);
    case simdjson::dom::element_type::BOOL:
      return bool(e);
    // JSON null ends up here.
    default:
      return nullptr;
  }
}

// What the store would need: every line parsed by simdjson and turned into the generic value the message
// model reads.
void BM_SimdjsonToGenericValue(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const simdjson::padded_string padded(session(n));
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::document_stream stream;
    if (parser.parse_many(padded).get(stream)) state.SkipWithError("parse_many");
    for (auto doc : stream) {
      simdjson::dom::element element;
      if (doc.get(element)) state.SkipWithError("bad document");
      // The conversion is inside the timed loop, so the gap to the benchmark above is mostly the
      // price of building the generic value.
      auto value = to_nlohmann(element);
      benchmark::DoNotOptimize(value);
    }
  }
  finish(state, n);
}
BENCHMARK(BM_SimdjsonToGenericValue)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();

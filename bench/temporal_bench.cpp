// temporal.resolve latency: p50 and p99 of one request line answered through the dispatcher (parse,
// resolve, render), against a plain JSON round trip of the same line (parse it and write it back), timed
// interleaved in the same loop so both see the same machine state. Before the timing it prints the
// accuracy over the expression fixture (src/temporal/testdata/*.tsv) per class and per language.
//
// Messages: every message of the fixture (or of the file named by QV_TEMPORAL_MESSAGES, written by
// bench/temporal_messages.py) resolved in-process at its own reference, the best of five runs per message; the
// mean, p50 and p99 per message. bench/temporal_vs_chrono.sh compares it with an open date parser.
//
// Linear time: texts of about 100 KB that are hard for the extractor (one weekday word over and over,
// weekday words in every spelling, a misspelt day word with a clock, a Chinese day and clock, dates with
// clocks, a digit run, letters with no space, chat in both languages, English chat in lower case or with
// Chinese fillers, a past night's hour, a Chinese weekday evening, a day and clock before a comma, a clock
// alone, an English weekday with a Chinese filler, a clock written with a point, a day and its clock on lines of
// their own), each resolved alternately with 100 KB of ordinary English chat; the figure is the time per byte as a
// multiple of the chat's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_core/handler/dispatcher.hpp"
#include "cli_core/protocol.hpp"
#include "temporal/corpus_fixture.hpp"
#include "temporal/reference.hpp"
#include "temporal/resolve.hpp"

namespace {

using quorvane::cli_core::parse_request;

const std::vector<std::string>& request_lines() {
  static const std::vector<std::string> lines = [] {
    const char* texts[] = {"tomorrow at 3 pm",
                           "next Monday",
                           "in 3 days",
                           "2 hours ago",
                           "May 20 at noon",
                           "from 3pm to 5pm",
                           "remind me next friday evening",
                           "what time tomorrow",
                           "明天下午三点",
                           "下周一上午十点",
                           "本月第二个星期三",
                           "下个月最后一个星期五",
                           "三天后",
                           "下週三晚上8點",
                           "周五到下周一",
                           "hello there"};
    std::vector<std::string> out;
    int id = 0;
    for (const char* t : texts) {
      nlohmann::json req = {
          {"id", std::to_string(++id)},
          {"method", "temporal.resolve"},
          {"params", {{"text", t}, {"reference_time", "2024-05-15T10:30:00"}, {"timezone", "Asia/Shanghai"}}}};
      out.push_back(req.dump());
    }
    return out;
  }();
  return lines;
}

double percentile(std::vector<double>& v, double p) {
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void BM_ResolveVsJsonRoundTrip(benchmark::State& state) {
  const auto& lines = request_lines();
  // Zone database and rule tables are loaded on first use; keep that out of the figures.
  for (const auto& l : lines)
    benchmark::DoNotOptimize(quorvane::cli_core::handler::handle(*parse_request(l), nullptr, std::nullopt).to_line());
  std::vector<double> resolve_ns, json_ns;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& line = lines[i++ % lines.size()];
    auto t0 = std::chrono::steady_clock::now();
    auto parsed = nlohmann::json::parse(line);
    std::string echoed = parsed.dump();
    auto t1 = std::chrono::steady_clock::now();
    auto request = parse_request(line);
    std::string answer = quorvane::cli_core::handler::handle(std::move(*request), nullptr, std::nullopt).to_line();
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(echoed);
    benchmark::DoNotOptimize(answer);
    json_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    resolve_ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
  }
  const double r50 = percentile(resolve_ns, 0.50), r99 = percentile(resolve_ns, 0.99);
  const double j50 = percentile(json_ns, 0.50), j99 = percentile(json_ns, 0.99);
  state.counters["resolve_p50_us"] = r50 / 1000;
  state.counters["resolve_p99_us"] = r99 / 1000;
  state.counters["json_p50_us"] = j50 / 1000;
  state.counters["json_p99_us"] = j99 / 1000;
  state.counters["p50_ratio"] = r50 / j50;
  state.counters["p99_ratio"] = r99 / j99;
}
BENCHMARK(BM_ResolveVsJsonRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// ---- Messages -----------------------------------------------------------------------------------------

struct Message {
  std::string text;
  quorvane::temporal::FixedOffsetDateTime reference;
  std::string zone;
  quorvane::temporal::TemporalLanguage hint;
};

const std::vector<Message>& messages() {
  static const std::vector<Message> out = [] {
    std::vector<Message> m;
    const auto add = [&](std::string text, const std::string& hint, const std::string& ref, std::string zone) {
      auto reference = quorvane::temporal::fixed_offset_datetime(zone, ref);
      if (!reference) return;
      m.push_back({std::move(text), *reference, std::move(zone), quorvane::temporal::fixture::hint_of(hint)});
    };
    if (const char* path = std::getenv("QV_TEMPORAL_MESSAGES"); path != nullptr && *path != '\0') {
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        add(j.value("text", ""), j.value("hint", ""), j.value("reference", ""), j.value("zone", ""));
      }
      return m;
    }
    std::vector<std::string> errors;
    for (const auto& row : quorvane::temporal::fixture::load_default(errors)) {
      add(row.text, row.hint, row.reference, row.zone);
    }
    return m;
  }();
  return out;
}

void BM_Messages(benchmark::State& state) {
  const auto& msgs = messages();
  if (msgs.empty()) {
    state.SkipWithError("no messages");
    return;
  }
  const auto resolve = [](const Message& m) {
    return quorvane::temporal::resolve_temporal(m.text, m.reference, m.zone, m.hint);
  };
  for (const Message& m : msgs) benchmark::DoNotOptimize(resolve(m));  // tables and zones load on first use
  std::vector<double> best;
  for (auto _ : state) {
    best.assign(msgs.size(), 1e300);
    for (std::size_t i = 0; i < msgs.size(); ++i) {
      for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = resolve(msgs[i]);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(r);
        best[i] = std::min(best[i], std::chrono::duration<double, std::micro>(t1 - t0).count());
      }
    }
  }
  double sum = 0;
  for (const double b : best) sum += b;
  state.counters["messages"] = static_cast<double>(msgs.size());
  state.counters["mean_us"] = sum / static_cast<double>(best.size());
  state.counters["p50_us"] = percentile(best, 0.50);
  state.counters["p99_us"] = percentile(best, 0.99);
}
BENCHMARK(BM_Messages)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Linear time --------------------------------------------------------------------------------

constexpr std::size_t kLinearBytes = 100 * 1024;

// `unit` repeated up to kLinearBytes.
std::string repeated(std::string_view unit) {
  std::string text;
  text.reserve(kLinearBytes + unit.size());
  while (text.size() < kLinearBytes) text.append(unit);
  return text;
}

// Messages joined one per line, in a fixed shuffled order, up to kLinearBytes.
std::string chat_log(const std::vector<std::string_view>& messages) {
  std::string text;
  std::size_t i = 0;
  while (text.size() < kLinearBytes) {
    text.append(messages[(i * 7 + 3) % messages.size()]);
    text.push_back('\n');
    ++i;
  }
  return text;
}

const std::vector<std::string_view>& english_chat() {
  static const std::vector<std::string_view> messages = {"hey are we still on for lunch tomorrow at 1pm?",
                                                         "lol ok sounds good",
                                                         "can you send me the report by friday",
                                                         "the meeting got moved to next tuesday 3pm",
                                                         "I was there last night until 11",
                                                         "see you in 2 hours",
                                                         "what about the weekend?",
                                                         "my flight lands at 6:45 on May 20",
                                                         "haha yes",
                                                         "remind me next monday morning to call mom",
                                                         "did you see the game last night",
                                                         "ok cool, talk later",
                                                         "running 10 min late sorry",
                                                         "can we push it to thursday afternoon?",
                                                         "just got home, so tired",
                                                         "pick up milk on the way back pls",
                                                         "happy birthday!! have a great one",
                                                         "the dentist is at 9:30 on the 14th",
                                                         "no worries, whenever works for you",
                                                         "dinner at mine saturday? bring the kids"};
  return messages;
}

const std::vector<std::string_view>& mixed_chat() {
  static const std::vector<std::string_view> messages = [] {
    std::vector<std::string_view> m = english_chat();
    for (std::string_view zh :
         {"明天下午三点开会", "好的，没问题", "下周一上午十点见", "昨晚我加班到凌晨两点", "周末去哪玩？",
          "三天后再说吧", "哈哈哈", "我们下个月出发", "今晚吃什么", "周五晚上一起看电影吧"}) {
      m.push_back(zh);
    }
    return m;
  }();
  return messages;
}

// English chat with a Chinese filler at either end of every other message: read in both languages.
const std::vector<std::string_view>& english_chat_with_fillers() {
  static const std::vector<std::string> owned = [] {
    std::vector<std::string> m;
    std::size_t i = 0;
    for (std::string_view en : english_chat()) {
      const std::string text(en);
      m.push_back(i % 4 == 0 ? "嗯 " + text : i % 4 == 1 ? text + " 哈哈" : text);
      ++i;
    }
    return m;
  }();
  static const std::vector<std::string_view> messages(owned.begin(), owned.end());
  return messages;
}

std::string lower_case(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

struct LinearInput {
  const char* name;
  std::string text;
};

const std::vector<LinearInput>& linear_inputs() {
  static const std::vector<LinearInput> inputs = {
      {"chat_en", chat_log(english_chat())},
      {"weekday_repeated", repeated("Friday ")},
      {"weekdays_mixed", repeated("Monday tuesday Wed friday Saturday sunday Thursday ")},
      {"typo_with_clock", repeated("tonigt at 8 ")},
      {"zh_day_clock", repeated("明天下午三点 ")},
      {"dates_clocks", repeated("May 20 at 3pm, ")},
      {"digit_run", repeated("1234567890")},
      {"no_spaces", repeated("abcdefghij")},
      {"chat_en_zh", chat_log(mixed_chat())},
      {"chat_en_lower", lower_case(chat_log(english_chat()))},
      {"chat_en_zh_fillers", chat_log(english_chat_with_fillers())},
      {"past_night_hour", repeated("last night at 1 ")},
      {"zh_weekday_evening", repeated("周五晚上7点")},
      {"day_clock_comma", repeated("friday at 7, ")},
      {"clock_repeated", repeated("7:30 ")},
      {"weekday_zh_filler", repeated("friday 好的 ")},
      {"dotted_clock", repeated("at 7.30 ")},
      {"day_line_clock", repeated("Friday\n7pm\n")},
      {"run_on_prices", repeated("coffee is 3.50 today ")},
      {"separated_clauses", repeated("dinner · tuesday · 7pm | hi May | ")},
      {"tonight_question", repeated("drinks tonight? there's 5 of us, 8 ok? ")},
      {"change_of_plan", repeated("not thursday, friday. 2pm instead of 3 ")},
  };
  return inputs;
}

double seconds_to_resolve(const std::string& text, const quorvane::temporal::FixedOffsetDateTime& ref) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = quorvane::temporal::resolve_temporal(text, ref, "America/New_York",
                                                quorvane::temporal::TemporalLanguage::Unknown);
  const auto t1 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(r);
  return std::chrono::duration<double>(t1 - t0).count();
}

// One input against ordinary chat, alternately in the same loop: time per byte of each (the fastest of the
// iterations) and the input's as a multiple of the chat's.
void BM_LinearTime(benchmark::State& state, const LinearInput* input) {
  const auto ref = quorvane::temporal::fixed_offset_datetime("America/New_York", "2026-06-17T12:00:00");
  if (!ref) {
    state.SkipWithError(ref.error().c_str());
    return;
  }
  const std::string& chat = linear_inputs().front().text;
  seconds_to_resolve("tomorrow at 3pm", *ref);  // rule tables and zone data are built on first use
  std::vector<double> chat_ns, input_ns;
  for (auto _ : state) {
    chat_ns.push_back(seconds_to_resolve(chat, *ref) * 1e9 / static_cast<double>(chat.size()));
    input_ns.push_back(seconds_to_resolve(input->text, *ref) * 1e9 / static_cast<double>(input->text.size()));
  }
  // The fastest of each: a run slowed by other work on the machine says nothing of the text.
  const double c = *std::min_element(chat_ns.begin(), chat_ns.end());
  const double t = *std::min_element(input_ns.begin(), input_ns.end());
  state.counters["bytes"] = static_cast<double>(input->text.size());
  state.counters["ns_per_byte"] = t;
  state.counters["chat_ns_per_byte"] = c;
  state.counters["x_chat"] = t / c;
}

// ---- Sweep of token kinds ---------------------------------------------------------------------------

// Every kind of token the reader knows, each repeated with each separator to 25, 50, 100 and 200 KB: the time of
// each doubling (at most twice the time, with noise) and the time per byte against ordinary chat.
struct SweepKind {
  const char* name;
  const char* token;
};
constexpr SweepKind kSweepKinds[] = {
    {"bare_number", "6"},     {"decimal", "3.50"},     {"score", "3-2"},        {"ratio", "21:9"},
    {"slashed", "9/10"},      {"clock", "7:30"},       {"clock_pm", "7pm"},     {"dotted_clock", "at 7.30"},
    {"weekday", "friday"},    {"short_day", "Sun"},    {"day_word", "tomorrow"}, {"told_score", "lost 3-2"},
    {"zh_numeral", "三"},     {"zh_day", "周五"},      {"zh_day_clock", "明天9点"}, {"zh_date", "5月3号"},
    {"emoji", "\U0001F602"}, {"laughter", "haha"},    {"zh_laughter", "哈哈"},  {"price_day", "3.50 today"}};
struct SweepSep {
  const char* name;
  const char* text;
};
constexpr SweepSep kSweepSeps[] = {{"space", " "}, {"comma", ", "}, {"line", "\n"}, {"bar", " | "}};

std::string repeated_to(std::string_view unit, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + unit.size());
  while (text.size() < bytes) text.append(unit);
  return text;
}

void BM_TokenSweep(benchmark::State& state, std::string unit) {
  const auto ref = quorvane::temporal::fixed_offset_datetime("America/New_York", "2026-06-17T12:00:00");
  if (!ref) {
    state.SkipWithError(ref.error().c_str());
    return;
  }
  const std::string& chat = linear_inputs().front().text;
  seconds_to_resolve("tomorrow at 3pm", *ref);
  constexpr std::size_t kSizes[] = {25 * 1024, 50 * 1024, 100 * 1024, 200 * 1024};
  std::array<double, 4> best{};
  best.fill(1e300);
  double chat_best = 1e300;
  for (auto _ : state) {
    chat_best = std::min(chat_best, seconds_to_resolve(chat, *ref) / static_cast<double>(chat.size()));
    for (std::size_t s = 0; s < 4; ++s) {
      const std::string text = repeated_to(unit, kSizes[s]);
      best[s] = std::min(best[s], seconds_to_resolve(text, *ref));
    }
  }
  double worst_doubling = 0;
  for (std::size_t s = 1; s < 4; ++s) worst_doubling = std::max(worst_doubling, best[s] / best[s - 1]);
  state.counters["ms_200k"] = best[3] * 1e3;
  state.counters["worst_doubling"] = worst_doubling;
  state.counters["x_chat"] = best[2] / static_cast<double>(kSizes[2]) / chat_best;
}

struct Tally {
  int right = 0;
  int total = 0;
};

void print_tally(const char* title, const std::map<std::string, Tally>& tallies) {
  std::printf("%s\n", title);
  for (const auto& [name, t] : tallies) {
    std::printf("  %-16s %5d / %5d  %6.1f%%\n", name.c_str(), t.right, t.total,
                t.total == 0 ? 0.0 : 100.0 * t.right / t.total);
  }
}

// Accuracy over the fixture: a row is right when the resolver answers exactly what the row expects.
void print_fixture_accuracy() {
  std::vector<std::string> errors;
  const auto rows = quorvane::temporal::fixture::load_default(errors);
  for (const auto& e : errors) std::printf("fixture: %s\n", e.c_str());
  std::map<std::string, Tally> per_class, per_language, overall;
  for (const auto& row : rows) {
    const bool right = quorvane::temporal::fixture::check(row).empty();
    for (auto* t : {&per_class[row.klass], &per_language[row.hint], &overall["all"]}) {
      t->right += right ? 1 : 0;
      ++t->total;
    }
  }
  print_tally("fixture accuracy per class:", per_class);
  print_tally("fixture accuracy per language:", per_language);
  print_tally("fixture accuracy overall:", overall);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // With a message file of its own the run is a speed comparison (bench/temporal_vs_chrono.sh): the accuracy
  // over the fixture is left out.
  if (const char* path = std::getenv("QV_TEMPORAL_MESSAGES"); path == nullptr || *path == '\0') {
    print_fixture_accuracy();
  }
  for (const LinearInput& input : linear_inputs()) {
    benchmark::RegisterBenchmark((std::string("BM_LinearTime/") + input.name).c_str(), BM_LinearTime, &input)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
  }
  for (const SweepKind& kind : kSweepKinds) {
    for (const SweepSep& sep : kSweepSeps) {
      benchmark::RegisterBenchmark((std::string("BM_TokenSweep/") + kind.name + "/" + sep.name).c_str(), BM_TokenSweep,
                                   std::string(kind.token) + sep.text)
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

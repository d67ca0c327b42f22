// Runs the expression corpus (testdata/corpus.tsv): every row is resolved at its reference and compared
// with the expected grain of the chosen entity, target date and target time.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporal/extractor.hpp"
#include "temporal/reference.hpp"
#include "temporal/resolve.hpp"

namespace quorvane::temporal {
namespace {

struct Row {
  int line = 0;
  std::string hint, reference, text, grain, date, time;
};

std::vector<Row> load_corpus() {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/src/temporal/testdata/corpus.tsv");
  std::vector<Row> rows;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
    if (f.size() != 6) {
      ADD_FAILURE() << "corpus line " << n << " has " << f.size() << " fields";
      continue;
    }
    rows.push_back({n, f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  return rows;
}

std::string grain_name(Grain g) {
  static const char* kNames[] = {"None", "Second", "Minute", "Hour", "Day", "Week", "Month", "Quarter", "Year"};
  return kNames[static_cast<int>(g)];
}

TemporalLanguage hint_of(const std::string& h) {
  if (h == "en") return TemporalLanguage::En;
  if (h == "zh-Hans") return TemporalLanguage::ZhHans;
  return TemporalLanguage::ZhHant;
}

// The grain of the entity the resolver chooses: the longest matched text, the last of equal ones.
std::string chosen_grain(const std::string& text, TemporalLanguage language, const LocalDateTime& ref) {
  const auto locale = language == TemporalLanguage::En       ? extract::Locale::En
                      : language == TemporalLanguage::ZhHans ? extract::Locale::ZhHans
                                                             : extract::Locale::ZhHant;
  const auto entities = extract::extract(normalize_text(text), locale, ref);
  const extract::Entity* chosen = nullptr;
  for (const auto& e : entities) {
    if (chosen == nullptr || e.text.size() >= chosen->text.size()) chosen = &e;
  }
  if (chosen == nullptr) return "-";
  const auto& p = chosen->is_interval ? (chosen->from ? chosen->from : chosen->to) : chosen->point;
  return p ? grain_name(p->grain) : "-";
}

TEST(Corpus, EveryRowResolvesAsExpected) {
  const std::vector<Row> rows = load_corpus();
  std::map<std::string, int> per_language;
  for (const Row& row : rows) {
    SCOPED_TRACE("corpus line " + std::to_string(row.line) + ": " + row.text);
    ++per_language[row.hint];
    auto reference = fixed_offset_datetime("Asia/Shanghai", row.reference);
    ASSERT_TRUE(reference.has_value());
    const TemporalLanguage hint = hint_of(row.hint);
    const TemporalResolution r = resolve_temporal(row.text, *reference, "Asia/Shanghai", hint);
    EXPECT_EQ(r.language, hint);
    if (row.grain == "-") {
      EXPECT_FALSE(r.matched) << "target " << r.target_date.value_or("") << " " << r.target_time.value_or("")
                              << " from \"" << r.matched_expression.value_or("") << "\"";
      continue;
    }
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.target_date.value_or("-"), row.date);
    EXPECT_EQ(r.target_time.value_or("-"), row.time);
    if (row.grain == "cc") {
      EXPECT_EQ(r.scope, TemporalScope::CalendarCompute);
    } else {
      EXPECT_EQ(chosen_grain(row.text, hint, reference->local), row.grain);
      EXPECT_NE(r.scope, TemporalScope::CalendarCompute);
    }
  }
  EXPECT_GE(per_language["en"], 150);
  EXPECT_GE(per_language["zh-Hans"], 150);
  EXPECT_GE(per_language["zh-Hant"], 150);
}

}  // namespace
}  // namespace quorvane::temporal

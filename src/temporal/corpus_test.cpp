// Runs the expression fixture (every testdata/*.tsv): each row is resolved at its reference in its zone
// and compared with the expected grain of the chosen entity, target date and target time. Rows marked
// as known failures are measured only; one that now passes is reported so that its mark is dropped.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temporal/corpus_fixture.hpp"

namespace quorvane::temporal {
namespace {

TEST(Corpus, EveryRowResolvesAsExpected) {
  std::vector<std::string> errors;
  const std::vector<fixture::Row> rows = fixture::load_default(errors);
  for (const std::string& e : errors) ADD_FAILURE() << e;
  std::map<std::string, int> per_language;
  for (const fixture::Row& row : rows) {
    ++per_language[row.hint];
    const std::string why = fixture::check(row);
    if (row.known_failure) {
      if (why.empty()) ADD_FAILURE() << row.where() << ": \"" << row.text << "\" passes now; drop its '~' mark";
    } else if (!why.empty()) {
      ADD_FAILURE() << row.where() << ": \"" << row.text << "\": " << why;
    }
  }
  EXPECT_GE(per_language["en"], 150);
  EXPECT_GE(per_language["zh-Hans"], 150);
  EXPECT_GE(per_language["zh-Hant"], 150);
}

}  // namespace
}  // namespace quorvane::temporal

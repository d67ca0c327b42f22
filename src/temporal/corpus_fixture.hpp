// The expression fixture (src/temporal/testdata/*.tsv), shared by the table-driven test and the bench:
// loading its rows and checking one row against resolve_temporal. Header-only so that it stays out of
// the library the product links.
//
// A row has eight tab-separated columns:
//   class  hint  reference  zone  text  grain  target_date  target_time
// class: a short name for the kind of phrase (a leading '~' marks a row the extractor is known to get
// wrong: it is measured but does not fail the test); hint: en | zh-Hans | zh-Hant; reference:
// %Y-%m-%dT%H:%M:%S in zone (an IANA name); grain: the grain of the chosen entity (None .. Year), "cc"
// for the computed Chinese nth weekday, "-" for an unmatched text; target_date %Y-%m-%d or "-";
// target_time %H:%M or "-". A line break in a text is written as the two characters \n. Empty lines and lines
// starting with '#' are skipped.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temporal/extract/extractor.hpp"
#include "temporal/reference.hpp"
#include "temporal/resolve.hpp"

namespace quorvane::temporal::fixture {

struct Row {
  std::string file;  // file name without directory
  int line = 0;
  std::string klass;
  bool known_failure = false;
  std::string hint, reference, zone, text, grain, date, time;
  std::string where() const { return file + ":" + std::to_string(line); }
};

// Every row of every *.tsv in `dir`, files in name order; malformed lines go to `errors`.
inline std::vector<Row> load(const std::filesystem::path& dir, std::vector<std::string>& errors) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".tsv") files.push_back(entry.path());
  }
  if (ec) errors.push_back(dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());
  std::vector<Row> rows;
  for (const auto& path : files) {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
      Row row;
      row.file = path.filename().string();
      row.line = n;
      if (f.size() != 8) {
        errors.push_back(row.where() + ": " + std::to_string(f.size()) + " fields, expected 8");
        continue;
      }
      row.klass = f[0];
      if (!row.klass.empty() && row.klass[0] == '~') {
        row.known_failure = true;
        row.klass.erase(0, 1);
      }
      row.hint = f[1];
      row.reference = f[2];
      row.zone = f[3];
      // A line break in a message is written as the two characters \n.
      row.text = f[4];
      for (std::size_t at = row.text.find("\\n"); at != std::string::npos; at = row.text.find("\\n", at + 1)) {
        row.text.replace(at, 2, "\n");
      }
      row.grain = f[5];
      row.date = f[6];
      row.time = f[7];
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

inline std::vector<Row> load_default(std::vector<std::string>& errors) {
  return load(std::filesystem::path(QV_SOURCE_DIR) / "src/temporal/testdata", errors);
}

inline TemporalLanguage hint_of(const std::string& h) {
  if (h == "en") return TemporalLanguage::En;
  if (h == "zh-Hans") return TemporalLanguage::ZhHans;
  if (h == "zh-Hant") return TemporalLanguage::ZhHant;
  return TemporalLanguage::Unknown;
}

inline std::string grain_name(Grain g) {
  static const char* kNames[] = {"None", "Second", "Minute", "Hour", "Day", "Week", "Month", "Quarter", "Year"};
  return kNames[static_cast<int>(g)];
}

// The grain of the entity the resolver chooses: the longest matched text, the last of equal ones.
inline std::string chosen_grain(const std::string& text, TemporalLanguage language, const FixedOffsetDateTime& ref,
                                const std::string& zone, bool detected = false) {
  const auto locale = language == TemporalLanguage::ZhHans   ? extract::Locale::ZhHans
                      : language == TemporalLanguage::ZhHant ? extract::Locale::ZhHant
                                                             : extract::Locale::En;
  const auto entities = extract::extract(normalize_text(text), locale, ref.local, ref.offset_seconds, zone, detected);
  const extract::Entity* chosen = nullptr;
  for (const auto& e : entities) {
    if (chosen == nullptr || e.text.size() >= chosen->text.size()) chosen = &e;
  }
  if (chosen == nullptr) return "-";
  const auto& p = chosen->is_interval ? (chosen->from ? chosen->from : chosen->to) : chosen->point;
  return p ? grain_name(p->grain) : "-";
}

// Checks one row asked with `hint` (Unknown: the language the text is detected as); returns an empty string
// when it holds, else what differed.
inline std::string check(const Row& row, TemporalLanguage hint) {
  auto reference = fixed_offset_datetime(row.zone, row.reference);
  if (!reference) return "bad reference: " + reference.error();
  const TemporalResolution r = resolve_temporal(row.text, *reference, row.zone, hint);
  const std::string got_date = r.target_date.value_or("-");
  const std::string got_time = r.target_time.value_or("-");
  const std::string got = (r.matched ? "matched " : "unmatched ") + got_date + " " + got_time + " from \"" +
                          r.matched_expression.value_or("") + "\"";
  if (row.grain == "-") return r.matched ? "expected no match, got " + got : "";
  if (!r.matched || got_date != row.date || got_time != row.time) {
    return "expected " + row.date + " " + row.time + ", got " + got;
  }
  if (row.grain == "cc") return r.scope == TemporalScope::CalendarCompute ? "" : "expected the computed nth weekday";
  if (r.scope == TemporalScope::CalendarCompute) return "unexpected computed nth weekday";
  const TemporalLanguage asked =
      hint == TemporalLanguage::Unknown ? detect_language(normalize_text(row.text)) : hint;
  const std::string grain = chosen_grain(row.text, asked, *reference, row.zone, hint == TemporalLanguage::Unknown);
  return grain == row.grain ? "" : "expected grain " + row.grain + ", got " + grain;
}

// Checks one row asked with its own hint.
inline std::string check(const Row& row) {
  const TemporalLanguage hint = hint_of(row.hint);
  if (hint == TemporalLanguage::Unknown) return "bad hint " + row.hint;
  return check(row, hint);
}

}  // namespace quorvane::temporal::fixture

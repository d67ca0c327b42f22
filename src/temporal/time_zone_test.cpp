#include "temporal/time_zone.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/temp_dir_testutil.hpp"
#include "temporal/reference.hpp"

namespace quorvane::temporal {
namespace {

namespace fs = std::filesystem;

// Copies of real zone files of the database (tzdata 2025b), so the cases below do not move with the
// machine's own database.
const fs::path kFixtures = fs::path(QV_SOURCE_DIR) / "src/temporal/testdata/zoneinfo";

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::int64_t local_seconds(std::string_view text) {
  auto t = parse_reference_time(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t ? t->days * 86400 + t->secs : 0;
}

using Kind = TimeZone::LocalKind;

TEST(TimeZone, ReadsLocalTimesOfRealZones) {
  struct Case {
    const char* zone;
    const char* local;
    Kind kind;
    std::int32_t offset;
  };
  const Case cases[] = {
      {"America/New_York", "2024-01-15T12:00:00", Kind::unique, -18000},
      {"America/New_York", "2024-07-01T12:00:00", Kind::unique, -14400},
      {"America/New_York", "2024-03-10T02:30:00", Kind::nonexistent, 0},
      {"America/New_York", "2024-03-10T01:59:59", Kind::unique, -18000},
      {"America/New_York", "2024-03-10T03:00:00", Kind::unique, -14400},
      {"America/New_York", "2024-11-03T01:30:00", Kind::ambiguous, -14400},
      {"America/New_York", "2024-11-03T02:00:00", Kind::unique, -18000},
      // Past the table (it ends in 2037): the footer's rule carries the shifts on.
      {"America/New_York", "2100-07-01T12:00:00", Kind::unique, -14400},
      {"America/New_York", "2100-03-14T02:30:00", Kind::nonexistent, 0},
      {"America/New_York", "2100-11-07T01:30:00", Kind::ambiguous, -14400},
      {"America/New_York", "9999-12-31T23:59:59", Kind::unique, -18000},
      // Southern hemisphere: daylight time spans the turn of the year.
      {"Australia/Sydney", "2024-01-15T12:00:00", Kind::unique, 39600},
      {"Australia/Sydney", "2024-07-01T12:00:00", Kind::unique, 36000},
      {"Australia/Sydney", "2024-10-06T02:30:00", Kind::nonexistent, 0},
      {"Australia/Sydney", "2024-04-07T02:30:00", Kind::ambiguous, 39600},
      {"Australia/Sydney", "2200-01-01T00:00:00", Kind::unique, 39600},
      {"Australia/Sydney", "2200-06-30T23:59:59", Kind::unique, 36000},
      // Half-hour daylight shift.
      {"Australia/Lord_Howe", "2024-01-15T12:00:00", Kind::unique, 39600},
      {"Australia/Lord_Howe", "2024-07-01T12:00:00", Kind::unique, 37800},
      {"Australia/Lord_Howe", "2024-10-06T02:15:00", Kind::nonexistent, 0},
      {"Australia/Lord_Howe", "2024-10-06T02:30:00", Kind::unique, 39600},
      {"Australia/Lord_Howe", "2024-04-07T01:45:00", Kind::ambiguous, 39600},
      {"Australia/Lord_Howe", "2024-04-07T01:29:59", Kind::unique, 39600},
      // Historic offsets: local mean time before the first transition, then Madras time, war time.
      {"Asia/Kolkata", "1800-01-01T00:00:00", Kind::unique, 21208},
      {"Asia/Kolkata", "1900-01-01T00:00:00", Kind::unique, 19270},
      {"Asia/Kolkata", "1906-01-01T00:05:00", Kind::nonexistent, 0},
      {"Asia/Kolkata", "1906-01-01T00:08:50", Kind::unique, 19800},
      {"Asia/Kolkata", "1944-01-01T00:00:00", Kind::unique, 23400},
      {"Asia/Kolkata", "1942-05-14T23:30:00", Kind::ambiguous, 23400},
      {"Asia/Kolkata", "2024-05-15T10:30:00", Kind::unique, 19800},
      {"Asia/Kolkata", "3000-01-01T00:00:00", Kind::unique, 19800},
      {"Etc/UTC", "0001-01-01T00:00:00", Kind::unique, 0},
      {"Etc/UTC", "2024-05-15T10:30:00", Kind::unique, 0},
  };
  for (const Case& c : cases) {
    auto zone = load_time_zone(c.zone, kFixtures);
    ASSERT_TRUE(zone.has_value()) << c.zone;
    const TimeZone::LocalInfo info = zone->resolve_local(local_seconds(c.local));
    EXPECT_EQ(info.kind, c.kind) << c.zone << " " << c.local;
    EXPECT_EQ(info.offset, c.offset) << c.zone << " " << c.local;
  }
}

TEST(TimeZone, OffsetsAtUtcInstantsAroundTransitions) {
  auto zone = load_time_zone("America/New_York", kFixtures);
  ASSERT_TRUE(zone.has_value());
  // 2024-03-10T07:00:00Z and 2100-11-07T06:00:00Z (the latter from the footer's rule).
  EXPECT_EQ(zone->offset_at(1710054000 - 1), -18000);
  EXPECT_EQ(zone->offset_at(1710054000), -14400);
  EXPECT_EQ(zone->offset_at(4129250400 - 1), -14400);
  EXPECT_EQ(zone->offset_at(4129250400), -18000);
}

TEST(TimeZone, RefusesNamesOutsideTheDatabase) {
  const char* bad[] = {
      "",          "/etc/passwd",       "../etc/passwd",     "America/../Etc/UTC", "./Etc/UTC",
      "Etc/./UTC", "America//New_York", "America/New_York/", "/America/New_York",  "Etc\\UTC",
      "Etc/UTC ",  "posixrules",        "posix/Etc/UTC",     "right/Etc/UTC",      "Factory",
      "zone.tab",
  };
  for (const char* name : bad) {
    EXPECT_FALSE(is_valid_zone_name(name)) << name;
    auto zone = load_time_zone(name, kFixtures);
    ASSERT_FALSE(zone.has_value()) << name;
    EXPECT_EQ(zone.error(), TimeZoneError::invalid_name) << name;
  }
  EXPECT_FALSE(is_valid_zone_name(std::string_view("Etc/UTC\0x", 9)));
  EXPECT_FALSE(is_valid_zone_name(std::string(256, 'A')));
  for (const char* good : {"America/New_York", "Etc/GMT+5", "Etc/GMT-14", "GMT-0", "America/Port-au-Prince"}) {
    EXPECT_TRUE(is_valid_zone_name(good)) << good;
  }
  // Valid names that are no zone file: missing, a directory.
  for (const char* missing : {"Mars/Olympus", "America", "America/New_York/x"}) {
    auto zone = load_time_zone(missing, kFixtures);
    ASSERT_FALSE(zone.has_value()) << missing;
    EXPECT_EQ(zone.error(), TimeZoneError::not_found) << missing;
  }
}

TEST(TimeZone, SpecialFilesAreNotReadAsZones) {
  const testutil::TempDir tmp("qv_tz_test_");
  const fs::path& dir = tmp.path();
  // A FIFO must be refused without blocking on its open.
  ASSERT_EQ(::mkfifo((dir / "Fifo").c_str(), 0600), 0);
  auto fifo = load_time_zone("Fifo", dir);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), TimeZoneError::not_found);
  // Not a TZif file.
  std::ofstream(dir / "Text") << "Europe/Paris\n";
  auto text = load_time_zone("Text", dir);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), TimeZoneError::malformed);
}

TEST(TimeZone, TruncatedOrCorruptFilesAreRefused) {
  const std::string bytes = read_bytes(kFixtures / "America/New_York");
  ASSERT_GT(bytes.size(), 1000u);
  ASSERT_TRUE(TimeZone::parse(bytes).has_value());
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(TimeZone::parse(std::string_view(bytes).substr(0, n)).has_value()) << n;
  }
  std::string bad_magic = bytes;
  bad_magic[0] = 'X';
  EXPECT_FALSE(TimeZone::parse(bad_magic).has_value());
  // The first transition of the 64-bit block names a type past the table.
  // Layout: 44-byte header, 32-bit block, 44-byte header, then timecnt 8-byte times and timecnt indices.
  auto count = [&](std::size_t header, std::size_t i) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[header + 20 + i * 4 + k]);
    return v;
  };
  const std::size_t v1 = count(0, 3) * 5 + count(0, 4) * 6 + count(0, 5) + count(0, 2) * 8 + count(0, 1) + count(0, 0);
  const std::size_t second = 44 + v1;
  ASSERT_EQ(bytes.substr(second, 4), "TZif");
  std::string bad_index = bytes;
  bad_index[second + 44 + count(second, 3) * 8] = static_cast<char>(count(second, 4));
  EXPECT_FALSE(TimeZone::parse(bad_index).has_value());
  // A footer rule that does not parse.
  std::string bad_footer = bytes;
  const std::size_t footer = bad_footer.rfind("EST5EDT");
  ASSERT_NE(footer, std::string::npos);
  bad_footer[footer + 3] = 'x';
  EXPECT_FALSE(TimeZone::parse(bad_footer).has_value());
}

TEST(PosixTzRule, ParsesTheRuleForms) {
  struct Case {
    const char* text;
    std::int32_t std_offset;
    std::optional<std::int32_t> dst_offset;
  };
  const Case good[] = {
      {"UTC0", 0, std::nullopt},
      {"<+0530>-5:30", 19800, std::nullopt},
      {"<-03>3", -10800, std::nullopt},
      {"EST5EDT,M3.2.0,M11.1.0", -18000, -14400},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 37800, 39600},
      {"IST-2IDT,M3.4.4/26,M10.5.0", 7200, 10800},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", -7200, -3600},
      {"XXX3YYY,J60/2:30:15,300", -10800, -7200},
      {"EST5EDT", -18000, -14400},
  };
  for (const Case& c : good) {
    auto rule = PosixTzRule::parse(c.text);
    ASSERT_TRUE(rule.has_value()) << c.text;
    EXPECT_EQ(rule->std_offset, c.std_offset) << c.text;
    EXPECT_EQ(rule->dst_offset, c.dst_offset) << c.text;
  }
  for (const char* bad : {"", "E5", "EST", "EST5EDT,M3.2.0", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.6.0,M11.1.0",
                          "EST5EDT,M3.2.7,M11.1.0", "EST5EDT,J0,J300", "EST5EDT,366,300", "EST25",
                          "EST5EDT,M3.2.0/168,M11.1.0", "<+05", "EST5:60", "EST5EDT,M3.2.0,M11.1.0x"}) {
    EXPECT_FALSE(PosixTzRule::parse(bad).has_value()) << bad;
  }
}

TEST(PosixTzRule, ComputesShiftsOfEachDayForm) {
  // Israel's rule: the Friday before the last Sunday of March at 02:00, written as Thursday 26:00.
  auto israel = PosixTzRule::parse("IST-2IDT,M3.4.4/26,M10.5.0");
  ASSERT_TRUE(israel.has_value());
  // 2030-03-29T00:00:00Z is 02:00 standard time on Friday 29 March 2030.
  EXPECT_EQ(israel->offset_at(1900972800 - 1), 7200);
  EXPECT_EQ(israel->offset_at(1900972800), 10800);
  // Jn never counts February 29 (J60 is always March 1); n counts it (59 is February 29 in a leap year).
  auto julian_no_leap = PosixTzRule::parse("AAA0BBB,J60/0,J300/0");
  auto julian = PosixTzRule::parse("AAA0BBB,59/0,300/0");
  ASSERT_TRUE(julian_no_leap && julian);
  const std::int64_t mar1_2028 = 1835481600;  // 2028-03-01T00:00:00Z, a leap year
  const std::int64_t feb29_2028 = mar1_2028 - 86400;
  EXPECT_EQ(julian_no_leap->offset_at(feb29_2028), 0);
  EXPECT_EQ(julian_no_leap->offset_at(mar1_2028 - 1), 0);
  EXPECT_EQ(julian_no_leap->offset_at(mar1_2028), 3600);
  EXPECT_EQ(julian->offset_at(feb29_2028 - 1), 0);
  EXPECT_EQ(julian->offset_at(feb29_2028), 3600);
  // Daylight time all year: the end at 25:00 of the last day meets next year's start.
  auto all_year = PosixTzRule::parse("EST5EDT,0/0,J365/25");
  ASSERT_TRUE(all_year.has_value());
  for (std::int64_t t : {1704085200LL - 1, 1704085200LL, 1719835200LL, 1735707600LL - 1, 1735707600LL}) {
    EXPECT_EQ(all_year->offset_at(t), -14400) << t;
  }
}

// Instants and local times at the ends of the 64-bit range: the rule repeats every 400 years, so far
// instants read like their counterparts of the cycle; readings past the range do not count.
TEST(TimeZone, ExtremeInstantsAndLocalTimes) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kCycle = 146097LL * 86400;
  auto rule = PosixTzRule::parse("EST5EDT,M3.2.0,M11.1.0");
  ASSERT_TRUE(rule.has_value());
  // 2024-03-10T07:00:00Z starts daylight time; the same instant of a cycle far ahead or behind too.
  const std::int64_t shift = 1710054000;
  const std::int64_t far = (kMax / kCycle - 1) * kCycle;
  for (const std::int64_t base : {std::int64_t{0}, far, -far}) {
    EXPECT_EQ(rule->offset_at(base + shift - 1), -18000) << base;
    EXPECT_EQ(rule->offset_at(base + shift), -14400) << base;
  }
  for (const std::int64_t t : {kMin, kMin + 1, kMax - 1, kMax}) {
    const std::int32_t offset = rule->offset_at(t);
    EXPECT_TRUE(offset == -18000 || offset == -14400) << t;
  }
  auto zone = TimeZone::parse(read_bytes(kFixtures / "America/New_York"));
  ASSERT_TRUE(zone.has_value());
  // The earliest instant reads the table's first offset (local mean time, -4:56:02).
  EXPECT_EQ(zone->offset_at(kMin), -17762);
  // Near the lower end only positive-offset readings could fall outside the range; New York has none,
  // so the earliest local times keep their single reading. At the upper end every reading of the
  // negative offsets lies past the range.
  EXPECT_EQ(zone->resolve_local(kMin).kind, Kind::unique);
  EXPECT_EQ(zone->resolve_local(kMax).kind, Kind::nonexistent);
  auto utc = TimeZone::parse(read_bytes(kFixtures / "Etc/UTC"));
  ASSERT_TRUE(utc.has_value());
  for (const std::int64_t t : {kMin, kMax}) {
    EXPECT_EQ(utc->offset_at(t), 0);
    EXPECT_EQ(utc->resolve_local(t).kind, Kind::unique);
  }
}

TEST(TimeZone, SystemZonesAreLocatedOnceAndShared) {
  auto first = locate_zone("Etc/UTC");
  auto second = locate_zone("Etc/UTC");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(locate_zone("../../etc/passwd").error(), TimeZoneError::invalid_name);
  EXPECT_EQ(locate_zone("Mars/Olympus").error(), TimeZoneError::not_found);
}

}  // namespace
}  // namespace quorvane::temporal

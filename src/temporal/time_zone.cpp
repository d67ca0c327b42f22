#include "temporal/time_zone.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "base/fd.hpp"
#include "temporal/calendar.hpp"

namespace quorvane::temporal {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Real zone files are a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxZoneFileSize = 1 << 20;
// Offsets beyond a day either way are not real offsets (RFC 8536 bounds them to -25 h .. +26 h).
constexpr std::int32_t kMaxOffset = 26 * 3600;

// The Gregorian calendar repeats every 400 years, weekdays included (146097 days are whole weeks), and so
// does every POSIX TZ rule.
constexpr std::int64_t kCycleSeconds = 146097 * kSecondsPerDay;
// Instants within this many seconds of the epoch (about 36 billion years) leave the rule arithmetic far
// from the 64-bit limits; farther ones are first moved by whole cycles.
constexpr std::int64_t kRuleRange = std::int64_t{1} << 60;

// The day (since the epoch) of a second (since the epoch), rounding down.
std::int64_t day_of_second(std::int64_t s) { return s / kSecondsPerDay - (s % kSecondsPerDay < 0 ? 1 : 0); }

// ---- POSIX TZ rule text --------------------------------------------------------------------------------

class RuleReader {
 public:
  explicit RuleReader(std::string_view s) : s_(s) {}

  bool done() const { return s_.empty(); }
  bool peek(char c) const { return !s_.empty() && s_.front() == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    s_.remove_prefix(1);
    return true;
  }
  bool at_offset() const {
    return !s_.empty() && (s_.front() == '+' || s_.front() == '-' || (s_.front() >= '0' && s_.front() <= '9'));
  }

  // A zone abbreviation: three or more letters, or <…> around letters, digits, '+' and '-'.
  bool name() {
    std::size_t n = 0;
    if (take('<')) {
      while (n < s_.size() && s_[n] != '>') {
        const char c = s_[n];
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-';
        if (!ok) return false;
        ++n;
      }
      if (n == s_.size() || n < 3) return false;
      s_.remove_prefix(n + 1);
      return true;
    }
    while (n < s_.size() && ((s_[n] >= 'A' && s_[n] <= 'Z') || (s_[n] >= 'a' && s_[n] <= 'z'))) ++n;
    if (n < 3) return false;
    s_.remove_prefix(n);
    return true;
  }

  // [+-]hh[:mm[:ss]] with hours up to `max_hours`, as signed seconds.
  std::optional<std::int32_t> duration(std::int32_t max_hours) {
    bool negative = false;
    if (take('-')) {
      negative = true;
    } else {
      take('+');
    }
    auto hours = number(3);
    if (!hours || *hours > max_hours) return std::nullopt;
    std::int32_t total = *hours * 3600;
    if (take(':')) {
      auto minutes = number(2);
      if (!minutes || *minutes > 59) return std::nullopt;
      total += *minutes * 60;
      if (take(':')) {
        auto seconds = number(2);
        if (!seconds || *seconds > 59) return std::nullopt;
        total += *seconds;
      }
    }
    return negative ? -total : total;
  }

  std::optional<PosixTzRule::Day> day() {
    PosixTzRule::Day d;
    if (take('M')) {
      d.kind = PosixTzRule::Day::Kind::month_week_day;
      auto m = number(2);
      if (!m || *m < 1 || *m > 12 || !take('.')) return std::nullopt;
      auto w = number(1);
      if (!w || *w < 1 || *w > 5 || !take('.')) return std::nullopt;
      auto wd = number(1);
      if (!wd || *wd > 6) return std::nullopt;
      d.month = *m;
      d.week = *w;
      d.day = *wd;
    } else if (take('J')) {
      d.kind = PosixTzRule::Day::Kind::julian_no_leap;
      auto n = number(3);
      if (!n || *n < 1 || *n > 365) return std::nullopt;
      d.day = *n;
    } else {
      d.kind = PosixTzRule::Day::Kind::julian;
      auto n = number(3);
      if (!n || *n > 365) return std::nullopt;
      d.day = *n;
    }
    if (take('/')) {
      // Rule times may run from -167 h to +167 h (the extension of version 3 files).
      auto t = duration(167);
      if (!t) return std::nullopt;
      d.time = *t;
    }
    return d;
  }

 private:
  std::optional<std::int32_t> number(std::size_t max_digits) {
    std::size_t n = 0;
    std::int32_t v = 0;
    while (n < s_.size() && n < max_digits && s_[n] >= '0' && s_[n] <= '9') v = v * 10 + (s_[n++] - '0');
    if (n == 0) return std::nullopt;
    s_.remove_prefix(n);
    return v;
  }

  std::string_view s_;
};

// The day (days since the epoch) on which `d` falls in `year`.
std::int64_t rule_day(const PosixTzRule::Day& d, std::int64_t year) {
  const std::int64_t jan1 = days_from_civil(year, 1, 1);
  switch (d.kind) {
    case PosixTzRule::Day::Kind::julian_no_leap:
      return jan1 + d.day - 1 + (is_leap_year(year) && d.day >= 60 ? 1 : 0);
    case PosixTzRule::Day::Kind::julian:
      return jan1 + d.day;
    case PosixTzRule::Day::Kind::month_week_day: {
      const std::int64_t first = days_from_civil(year, d.month, 1);
      std::int64_t day = first + (d.day - weekday_of(first) + 7) % 7 + std::int64_t{d.week - 1} * 7;
      const std::int64_t next_month = first + days_in_month(year, d.month);
      while (day >= next_month) day -= 7;
      return day;
    }
  }
  return jan1;
}

// ---- TZif bytes ----------------------------------------------------------------------------------------

class ByteReader {
 public:
  explicit ByteReader(std::string_view s) : s_(s) {}
  bool has(std::size_t n) const { return s_.size() >= n; }
  std::size_t left() const { return s_.size(); }
  std::string_view take(std::size_t n) {
    std::string_view out = s_.substr(0, n);
    s_.remove_prefix(n);
    return out;
  }
  std::string_view rest() const { return s_; }

 private:
  std::string_view s_;
};

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t v = 0;
  for (const char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

struct Header {
  char version = 0;
  std::uint32_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;
};

constexpr std::size_t kHeaderSize = 44;

std::optional<Header> read_header(ByteReader& r) {
  if (!r.has(kHeaderSize)) return std::nullopt;
  const std::string_view h = r.take(kHeaderSize);
  if (h.substr(0, 4) != "TZif") return std::nullopt;
  Header out;
  out.version = h[4];
  if (out.version != 0 && (out.version < '2' || out.version > '9')) return std::nullopt;
  std::uint32_t* counts[6] = {&out.isutcnt, &out.isstdcnt, &out.leapcnt, &out.timecnt, &out.typecnt, &out.charcnt};
  for (std::size_t i = 0; i < 6; ++i) *counts[i] = static_cast<std::uint32_t>(big_endian(h.substr(20 + i * 4, 4)));
  if (out.typecnt == 0 || out.typecnt > 256) return std::nullopt;
  if (out.isutcnt != 0 && out.isutcnt != out.typecnt) return std::nullopt;
  if (out.isstdcnt != 0 && out.isstdcnt != out.typecnt) return std::nullopt;
  return out;
}

// The size of a data block whose transition and leap-second times take `time_size` bytes.
std::uint64_t block_size(const Header& h, std::uint64_t time_size) {
  return std::uint64_t{h.timecnt} * (time_size + 1) + std::uint64_t{h.typecnt} * 6 + h.charcnt +
         std::uint64_t{h.leapcnt} * (time_size + 4) + h.isstdcnt + h.isutcnt;
}

std::string_view zoneinfo_dir() { return "/usr/share/zoneinfo"; }

}  // namespace

// ---- PosixTzRule ---------------------------------------------------------------------------------------

std::optional<PosixTzRule> PosixTzRule::parse(std::string_view text) {
  RuleReader r(text);
  PosixTzRule rule;
  if (!r.name()) return std::nullopt;
  auto std_west = r.duration(24);
  if (!std_west) return std::nullopt;
  rule.std_offset = -*std_west;
  if (r.done()) return rule;
  if (!r.name()) return std::nullopt;
  rule.dst_offset = rule.std_offset + 3600;
  if (r.at_offset()) {
    auto dst_west = r.duration(24);
    if (!dst_west) return std::nullopt;
    rule.dst_offset = -*dst_west;
  }
  if (r.done()) {
    // No dates given: the customary rule of the United States since 2007.
    rule.dst_start = Day{Day::Kind::month_week_day, 0, 3, 2, 7200};
    rule.dst_end = Day{Day::Kind::month_week_day, 0, 11, 1, 7200};
    return rule;
  }
  if (!r.take(',')) return std::nullopt;
  auto start = r.day();
  if (!start || !r.take(',')) return std::nullopt;
  auto end = r.day();
  if (!end || !r.done()) return std::nullopt;
  rule.dst_start = *start;
  rule.dst_end = *end;
  return rule;
}

std::int32_t PosixTzRule::offset_at(std::int64_t utc) const {
  if (!dst_offset) return std_offset;
  if (utc < -kRuleRange || utc > kRuleRange) {
    // The same instant of the 400-year cycle in 1970 .. 2370: the rule reads it alike, exactly.
    utc %= kCycleSeconds;
    if (utc < 0) utc += kCycleSeconds;
  }
  const std::int64_t year = civil_from_days(day_of_second(utc + std_offset)).year;
  const std::int64_t start = rule_day(dst_start, year) * kSecondsPerDay + dst_start.time - std_offset;
  const std::int64_t end = rule_day(dst_end, year) * kSecondsPerDay + dst_end.time - *dst_offset;
  const bool dst = start < end ? (utc >= start && utc < end) : !(utc >= end && utc < start);
  return dst ? *dst_offset : std_offset;
}

// ---- TimeZone ------------------------------------------------------------------------------------------

std::optional<TimeZone> TimeZone::parse(std::string_view bytes) {
  ByteReader r(bytes);
  auto header = read_header(r);
  if (!header) return std::nullopt;
  std::size_t time_size = 4;
  if (header->version != 0) {
    // Skip the 32-bit block: the 64-bit block after the second header holds the same data in full.
    const std::uint64_t v1 = block_size(*header, 4);
    if (r.left() < v1) return std::nullopt;
    r.take(static_cast<std::size_t>(v1));
    header = read_header(r);
    if (!header) return std::nullopt;
    time_size = 8;
  }
  const Header& h = *header;
  if (r.left() < block_size(h, time_size)) return std::nullopt;

  TimeZone zone;
  const std::string_view times = r.take(std::size_t{h.timecnt} * time_size);
  const std::string_view indices = r.take(h.timecnt);
  const std::string_view types = r.take(std::size_t{h.typecnt} * 6);
  r.take(h.charcnt);
  r.take(std::size_t{h.leapcnt} * (time_size + 4) + h.isstdcnt + h.isutcnt);

  std::vector<std::int32_t> type_offsets(h.typecnt);
  for (std::size_t i = 0; i < h.typecnt; ++i) {
    const auto raw = static_cast<std::uint32_t>(big_endian(types.substr(i * 6, 4)));
    const auto offset = static_cast<std::int32_t>(raw);
    if (offset < -kMaxOffset || offset > kMaxOffset) return std::nullopt;
    if (static_cast<unsigned char>(types[i * 6 + 4]) > 1) return std::nullopt;
    if (static_cast<unsigned char>(types[i * 6 + 5]) >= std::max<std::uint32_t>(h.charcnt, 1)) return std::nullopt;
    type_offsets[i] = offset;
  }
  zone.transitions_.reserve(h.timecnt);
  zone.offset_after_.reserve(h.timecnt);
  for (std::size_t i = 0; i < h.timecnt; ++i) {
    const std::uint64_t raw = big_endian(times.substr(i * time_size, time_size));
    const std::int64_t t = time_size == 8 ? static_cast<std::int64_t>(raw)
                                          : std::int64_t{static_cast<std::int32_t>(static_cast<std::uint32_t>(raw))};
    if (!zone.transitions_.empty() && t <= zone.transitions_.back()) return std::nullopt;
    const auto type = static_cast<unsigned char>(indices[i]);
    if (type >= h.typecnt) return std::nullopt;
    zone.transitions_.push_back(t);
    zone.offset_after_.push_back(type_offsets[type]);
  }
  zone.initial_offset_ = type_offsets[0];

  if (time_size == 8) {
    // The footer: a newline, a POSIX TZ rule (possibly empty), a newline.
    std::string_view footer = r.rest();
    if (footer.empty() || footer.front() != '\n') return std::nullopt;
    footer.remove_prefix(1);
    const std::size_t end = footer.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    footer = footer.substr(0, end);
    if (!footer.empty()) {
      zone.rule_ = PosixTzRule::parse(footer);
      if (!zone.rule_) return std::nullopt;
    }
  }

  zone.offsets_ = type_offsets;
  if (zone.rule_) {
    zone.offsets_.push_back(zone.rule_->std_offset);
    if (zone.rule_->dst_offset) zone.offsets_.push_back(*zone.rule_->dst_offset);
  }
  std::sort(zone.offsets_.begin(), zone.offsets_.end());
  zone.offsets_.erase(std::unique(zone.offsets_.begin(), zone.offsets_.end()), zone.offsets_.end());
  return zone;
}

std::int32_t TimeZone::offset_at(std::int64_t utc) const {
  if (rule_ && (transitions_.empty() || utc > transitions_.back())) return rule_->offset_at(utc);
  const auto after = std::upper_bound(transitions_.begin(), transitions_.end(), utc);
  if (after == transitions_.begin()) return initial_offset_;
  return offset_after_[static_cast<std::size_t>(after - transitions_.begin() - 1)];
}

TimeZone::LocalInfo TimeZone::resolve_local(std::int64_t local) const {
  // A reading is a UTC instant u with u + offset_at(u) == local; every offset the zone can have gives one
  // candidate. Larger offsets give earlier instants, so the first match found from the end is the earlier.
  // A candidate beyond the 64-bit range of instants is no reading.
  LocalInfo info;
  int matches = 0;
  for (auto it = offsets_.rbegin(); it != offsets_.rend(); ++it) {
    std::int64_t utc = 0;
    if (__builtin_sub_overflow(local, std::int64_t{*it}, &utc)) continue;
    if (offset_at(utc) != *it) continue;
    if (++matches == 1) info.offset = *it;
  }
  info.kind = matches == 0 ? LocalKind::nonexistent : matches == 1 ? LocalKind::unique : LocalKind::ambiguous;
  return info;
}

// ---- names and files -----------------------------------------------------------------------------------

bool is_valid_zone_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  // Files of the database directory that are not zones, and directories of other variants of the data.
  static constexpr std::array<std::string_view, 5> kNotZones = {"Factory", "right", "version", "+VERSION",
                                                                "leapseconds"};
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part.starts_with("posix")) return false;
    if (std::find(kNotZones.begin(), kNotZones.end(), part) != kNotZones.end()) return false;
    for (const char c : part) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '+';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

std::expected<TimeZone, TimeZoneError> load_time_zone(std::string_view name, const std::filesystem::path& dir) {
  if (!is_valid_zone_name(name)) return std::unexpected(TimeZoneError::invalid_name);
  const std::filesystem::path path = dir / std::string(name);
  // O_NONBLOCK: a FIFO planted in the directory must not stall the request; only regular files are read.
  const base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    return std::unexpected(errno == ENOENT || errno == ENOTDIR ? TimeZoneError::not_found : TimeZoneError::unreadable);
  }
  std::string bytes;
  bool ok = true;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(TimeZoneError::not_found);
  }
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxZoneFileSize) break;
  }
  if (!ok) return std::unexpected(TimeZoneError::unreadable);
  if (bytes.size() > kMaxZoneFileSize) return std::unexpected(TimeZoneError::malformed);
  auto zone = TimeZone::parse(bytes);
  if (!zone) return std::unexpected(TimeZoneError::malformed);
  return std::move(*zone);
}

std::expected<std::shared_ptr<const TimeZone>, TimeZoneError> locate_zone(std::string_view name) {
  // Only zones that were found are kept, so the cache holds at most one entry per file of the database.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const TimeZone>, std::less<>> cache;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(name); it != cache.end()) return it->second;
  }
  auto zone = load_time_zone(name, zoneinfo_dir());
  if (!zone) return std::unexpected(zone.error());
  auto shared = std::make_shared<const TimeZone>(std::move(*zone));
  std::lock_guard lock(mutex);
  return cache.try_emplace(std::string(name), std::move(shared)).first->second;
}

}  // namespace quorvane::temporal

// Resolution: a value (a single point or a span) placed at the reference, giving the entity's points
// and grains.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "temporal/calendar.hpp"
#include "temporal/extract/internal.hpp"
#include "temporal/extract/rules.hpp"
#include "temporal/time_zone.hpp"

namespace quorvane::temporal::extract::detail {

namespace {

struct Resolved {
  LocalDateTime start;
  Grain grain = Grain::None;
  std::optional<LocalDateTime> end;  // parts of the day: where the part ends
};

}  // namespace

// "Sunday, March 1": the weekday settles the year, past or future. Of the month-day in the anchor's year and
// in the nearest years either side that have it, the one on that weekday nearest the anchor (the later one on
// a tie), within a year of it: a date said without its year is never read years away, so with none of them
// agreeing the phrase names no day. 29 February, which only leap years have, looks to the leap years either
// side however far.
std::optional<std::int64_t> agreeing_month_day(const DatePart& d, std::int64_t anchor) {
  const CivilDate a = civil_from_days(anchor);
  const bool leap_day = d.a == 2 && d.b == 29;
  std::optional<std::int64_t> best;
  const auto consider = [&](std::optional<std::int64_t> day) {
    if (!day || weekday_of(*day) != d.wd) return;
    const std::int64_t distance = std::abs(*day - anchor);
    if (!leap_day && distance > 366) return;
    if (!best || distance <= std::abs(*best - anchor)) best = day;
  };
  consider(checked_day(a.year, d.a, d.b));
  for (int sign : {-1, 1}) {
    for (int k = 1; k <= 8; ++k) {
      if (auto day = checked_day(a.year + sign * k, d.a, d.b)) {
        consider(day);
        break;
      }
    }
  }
  return best;
}

std::optional<std::int64_t> resolve_date(const DatePart& d, std::int64_t anchor) {
  const CivilDate a = civil_from_days(anchor);
  switch (d.kind) {
    case DatePart::Fixed:
      return d.day;
    case DatePart::NextWeekday: {
      int delta = (d.a - weekday_of(anchor) + 7) % 7;
      if (delta == 0 && !d.today_counts) delta = 7;
      return add_days(anchor, delta);
    }
    case DatePart::NextMonthDay:
      if (d.wd >= 0) return agreeing_month_day(d, anchor);
      for (std::int64_t y = a.year; y <= a.year + 8; ++y) {
        auto day = checked_day(y, d.a, d.b);
        if (day && *day >= anchor) return day;
      }
      return std::nullopt;
    case DatePart::NextMonth:
      return checked_day(d.a >= a.month ? a.year : a.year + 1, d.a, 1);
    case DatePart::NextDom:
      for (std::int64_t k = 0; k <= 12; ++k) {
        const std::int64_t index = a.year * 12 + (a.month - 1) + k;
        auto day = checked_day(index / 12, index % 12 + 1, d.a);
        if (!day || *day < anchor) continue;
        // "Thursday the 12th": this month's, even when past, or the next one when the weekday agrees;
        // otherwise no day.
        if (d.wd >= 0 && weekday_of(*day) != d.wd) {
          auto prev = checked_day(a.year, a.month, d.a);
          if (prev && *prev < anchor && weekday_of(*prev) == d.wd) return prev;
          return std::nullopt;
        }
        return day;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

Grain date_grain(const DatePart& d) {
  if (d.kind == DatePart::Fixed) return d.grain;
  return d.kind == DatePart::NextMonth ? Grain::Month : Grain::Day;
}

std::optional<LocalDateTime> clock_on(std::int64_t day, int hour, const ClockPart& c) {
  if (hour >= 24) {
    auto next = add_days(day, 1);
    if (!next) return std::nullopt;
    day = *next;
    hour -= 24;
  }
  if (!day_in_range(day)) return std::nullopt;
  return LocalDateTime{day, hour * 3600 + c.minute * 60 + c.second, 0};
}

LocalDateTime truncate_to(const LocalDateTime& t, Grain grain) {
  const std::int32_t unit = grain == Grain::Hour ? 3600 : grain == Grain::Minute ? 60 : 1;
  return LocalDateTime{t.days, t.secs / unit * unit, 0};
}

// The first time at or after `anchor` (compared at the clock's grain) with the clock's reading, on the
// anchor's day or the next; an ambiguous hour may be either its morning or its evening reading.
std::optional<LocalDateTime> next_clock(const ClockPart& c, const LocalDateTime& anchor) {
  const LocalDateTime floor = truncate_to(anchor, c.grain);
  std::array<int, 2> hours = {c.hour, c.hour};
  if (c.ambiguous) hours = {c.hour % 12, c.hour % 12 + 12};
  // An hour after the midnight of a night said without its day ("2 at night"): its next occurrence.
  if (!c.ambiguous && c.hour > 24) hours = {c.hour - 24, c.hour - 24};
  // A bare 12 is noon: midnight is said as such ("at 12" after noon is tomorrow's noon).
  if (c.ambiguous && c.hour % 12 == 0) hours = {12, 12};
  for (std::int64_t offset = 0; offset <= 1; ++offset) {
    for (int h : hours) {
      auto t = clock_on(anchor.days + offset, h, c);
      if (t && *t >= floor) return t;
    }
  }
  return std::nullopt;
}

// The start of a range whose end has a day of its own: a clock said with its half of the day is on the
// reference day when that lies before `end` ("from 3pm to Friday 9am"); otherwise, and for an hour said
// without morning or evening, the latest reading before `end` on its day or the day before ("2点和明天下午4点之间").
std::optional<LocalDateTime> start_before_end(const ClockPart& c, const LocalDateTime& end, std::int64_t ref_day) {
  std::array<int, 2> hours = {c.hour, c.hour};
  if (c.ambiguous) hours = {c.hour % 12, c.hour % 12 + 12};
  std::optional<LocalDateTime> best;
  const auto consider = [&](std::int64_t day) {
    for (int h : hours) {
      auto t = clock_on(day, h, c);
      if (t && *t < end && (!best || *best < *t)) best = t;
    }
  };
  if (!c.ambiguous) consider(ref_day);
  if (best) return best;
  consider(end.days);
  consider(end.days - 1);
  return best;
}

std::optional<LocalDateTime> clock_on_date(const ClockPart& c, std::int64_t day, const LocalDateTime& anchor,
                                           bool earlier) {
  if (!c.ambiguous) {
    // Said in the small hours before that hour: "tonight at 1" at 00:30 is the night under way, whose 01:00
    // is still to come today; "last night at 1" is the night before it, as "tonight" is never past nor "last
    // night" to come.
    if (c.hour > 24 && (day == anchor.days || day + 1 == anchor.days) && c.pod >= 0 &&
        static_cast<std::size_t>(c.pod) < pod_table().size() &&
        pod_table()[static_cast<std::size_t>(c.pod)].small_hours_next_day && anchor.secs < 5 * 3600 &&
        (c.hour - 24) * 3600 + c.minute * 60 + c.second > anchor.secs) {
      return clock_on(day, c.hour - 24, c);
    }
    return clock_on(day, c.hour, c);
  }
  // Another day: 1 to 6 o'clock are read as afternoon or evening hours, 7 to 12 as said.
  const int other_day_hour = c.hour >= 1 && c.hour <= 6 ? c.hour + 12 : c.hour;
  if (day == anchor.days && earlier) {
    // "earlier today at 10": read as on another day, or in the morning when that reading is not yet past.
    auto t = clock_on(day, other_day_hour, c);
    if (t && *t <= anchor) return t;
    return clock_on(day, c.hour % 12, c);
  }
  if (day == anchor.days) {
    const LocalDateTime floor = truncate_to(anchor, c.grain);
    for (int h : {c.hour % 12, c.hour % 12 + 12}) {
      auto t = clock_on(day, h, c);
      if (t && *t >= floor) return t;
    }
    return clock_on(day, c.hour % 12 + 12, c);
  }
  return clock_on(day, other_day_hour, c);
}

std::optional<Resolved> pod_on(int pod, std::int64_t day) {
  const auto pods = pod_table();
  if (pod < 0 || static_cast<std::size_t>(pod) >= pods.size()) return std::nullopt;
  ClockPart c;
  auto start = clock_on(day, pods[static_cast<std::size_t>(pod)].from, c);
  auto end = clock_on(day, pods[static_cast<std::size_t>(pod)].to, c);
  if (!start || !end) return std::nullopt;
  return Resolved{*start, Grain::Hour, end};
}

std::optional<Resolved> resolve_single(const Single& s, const LocalDateTime& anchor) {
  if (s.exact) return Resolved{*s.exact, s.exact_grain, std::nullopt};
  if (s.date) {
    auto day = resolve_date(*s.date, anchor.days);
    if (!day || !day_in_range(*day)) return std::nullopt;
    if (s.clock) {
      auto t = clock_on_date(*s.clock, *day, anchor, s.date->earlier);
      if (!t) return std::nullopt;
      return Resolved{*t, s.clock->grain, std::nullopt};
    }
    if (s.pod >= 0) return pod_on(s.pod, *day);
    if (s.week_of) return Resolved{LocalDateTime{monday_of(*day), 0, 0}, Grain::Week, std::nullopt};
    return Resolved{LocalDateTime{*day, 0, 0}, date_grain(*s.date), std::nullopt};
  }
  if (s.clock) {
    auto t = next_clock(*s.clock, anchor);
    if (!t) return std::nullopt;
    return Resolved{*t, s.clock->grain, std::nullopt};
  }
  if (s.pod >= 0) return pod_on(s.pod, anchor.days);
  return std::nullopt;
}

// A range from `from` to `to`; none when either end has none.
std::optional<Entity> interval(const std::optional<Resolved>& from, const std::optional<Resolved>& to) {
  if (!from || !to) return std::nullopt;
  Entity e;
  e.is_interval = true;
  e.from = Point{from->start, from->grain, std::nullopt};
  e.to = Point{to->start, to->grain, std::nullopt};
  return e;
}

// The instant `p` (wall-clock time at its offset) as wall-clock time in the zone `timezone`, with that
// zone's offset at the instant; unchanged when no zone is given or the name is unknown.
std::optional<Point> in_zone(const Point& p, std::string_view timezone) {
  if (timezone.empty() || !p.offset_seconds) return p;
  auto zone = locate_zone(timezone);
  if (!zone) return p;
  const std::int64_t utc = p.local.days * 86400 + p.local.secs - *p.offset_seconds;
  const std::int32_t offset = (*zone)->offset_at(utc);
  auto local = add_seconds(p.local, std::int64_t{offset} - *p.offset_seconds);
  if (!local) return std::nullopt;
  return Point{*local, p.grain, offset};
}

// The last occurrence of a range's start on or before the reference day, in the reference's year (a month
// or a month and day), month (a day of the month) or week (a weekday), or else in the one before ("from the
// 28th to the 3rd" said on the 1st); none for other starts.
std::optional<std::int64_t> current_start(const DatePart& d, std::int64_t ref_day) {
  const CivilDate today = civil_from_days(ref_day);
  const std::int64_t last_month = today.year * 12 + today.month - 2;
  std::optional<std::int64_t> day, before;
  switch (d.kind) {
    case DatePart::NextWeekday:
      day = add_days(monday_of(ref_day), (d.a + 6) % 7);
      if (day) before = add_days(*day, -7);
      break;
    case DatePart::NextMonthDay:
      day = checked_day(today.year, d.a, d.b);
      before = checked_day(today.year - 1, d.a, d.b);
      break;
    case DatePart::NextMonth:
      day = checked_day(today.year, d.a, 1);
      before = checked_day(today.year - 1, d.a, 1);
      break;
    case DatePart::NextDom:
      day = checked_day(today.year, today.month, d.a);
      before = checked_day(last_month / 12, static_cast<int>(last_month % 12) + 1, d.a);
      break;
    case DatePart::Fixed:
      return std::nullopt;
  }
  if (day && *day <= ref_day) return day;
  return before;
}

// A range of days, weekdays or months that holds the reference day starts in the current year, month or
// week ("from July to September" said in August: this July): the start as such a fixed day, else none.
std::optional<Single> start_holding(const Single& from, const Single& to, const LocalDateTime& ref) {
  if (!from.date || from.exact || from.clock || from.pod >= 0 || !to.date || to.exact) return std::nullopt;
  // Both ends of the same kind and said without a qualifier ("Mon-Wed next week" starts in the end's week).
  const auto fk = from.date->kind, tk = to.date->kind;
  const bool same_kind = fk == tk || (fk == DatePart::NextMonthDay && tk == DatePart::NextDom);
  if (!same_kind || fk == DatePart::Fixed) return std::nullopt;
  auto day = current_start(*from.date, ref.days);
  if (!day) return std::nullopt;
  Single start = from;
  start.date = DatePart{DatePart::Fixed, *day, date_grain(*from.date), 0, 0};
  auto first = resolve_single(start, ref);
  if (!first) return std::nullopt;
  // The end is read from the start: a clock alone is the first such time at or after it, a weekday or a date
  // without a year the first on or after its day.
  auto end = resolve_single(to, first->start);
  if (!end) return std::nullopt;
  // The end's period must reach the reference day: its day, or for a month its last day.
  std::int64_t last = end->start.days;
  if (end->grain == Grain::Month) {
    const CivilDate e = civil_from_days(last);
    auto l = checked_day(e.year, e.month, days_in_month(e.year, e.month));
    if (!l) return std::nullopt;
    last = *l;
  }
  if (last < ref.days) return std::nullopt;
  return start;
}

// The wall-clock time at a zone named in the text ("2pm PST"): the reference instant's wall-clock time
// there, and that zone (for a zone with daylight saving) or its fixed offset.
struct NamedZone {
  LocalDateTime anchor;
  std::shared_ptr<const TimeZone> zone;
  std::int32_t offset = 0;
};

std::optional<NamedZone> named_zone_at(int offset_minutes, const LocalDateTime& ref, std::int32_t ref_offset) {
  NamedZone z;
  z.offset = offset_minutes * 60;
  if (offset_minutes >= kNamedZoneBase) {
    const auto zones = named_zones();
    const auto index = static_cast<std::size_t>(offset_minutes - kNamedZoneBase);
    if (index >= zones.size()) return std::nullopt;
    auto zone = locate_zone(zones[index]);
    if (!zone) return std::nullopt;
    z.zone = *zone;
    z.offset = z.zone->offset_at(ref.days * 86400 + ref.secs - ref_offset);
  }
  auto anchor = add_seconds(ref, std::int64_t{z.offset} - ref_offset);
  if (!anchor) return std::nullopt;
  z.anchor = *anchor;
  return z;
}

// A wall-clock time at the named zone as a point in the request's zone.
std::optional<Point> from_named_zone(const LocalDateTime& t, Grain grain, const NamedZone& z,
                                     std::string_view timezone) {
  std::int32_t offset = z.offset;
  if (z.zone) {
    // The zone's offset on the day of the answer (a wall-clock time skipped by a forward shift keeps
    // the offset before it; one repeated by a backward shift is its first reading).
    const auto info = z.zone->resolve_local(t.days * 86400 + t.secs);
    if (info.kind != TimeZone::LocalKind::nonexistent) offset = info.offset;
  }
  return in_zone(Point{t, grain, offset}, timezone);
}

}  // namespace

std::optional<Entity> to_entity(const Value& v, const LocalDateTime& ref, std::int32_t ref_offset,
                                std::string_view timezone) {
  Entity e;
  if (!v.span) {
    if (v.single.offset_minutes) {
      // A zone named in the text: resolve against the reference instant's wall-clock time in that zone,
      // then give the instant in the request's zone.
      auto z = named_zone_at(*v.single.offset_minutes, ref, ref_offset);
      if (!z) return std::nullopt;
      auto r = resolve_single(v.single, z->anchor);
      if (!r) return std::nullopt;
      e.point = from_named_zone(r->start, r->grain, *z, timezone);
      if (!e.point) return std::nullopt;
      return e;
    }
    auto r = resolve_single(v.single, ref);
    if (!r) return std::nullopt;
    // A part of the day is the range from its start to its end.
    if (r->end) return interval(r, Resolved{*r->end, r->grain, std::nullopt});
    e.point = Point{r->start, r->grain, std::nullopt};
    return e;
  }
  e.is_interval = true;
  const std::optional<int> from_zone = v.from ? v.from->offset_minutes : std::nullopt;
  const std::optional<int> to_zone = v.to ? v.to->offset_minutes : std::nullopt;
  if (from_zone || to_zone) {
    // A zone said once in a range belongs to both ends ("2-3 PM PST Friday"); two different zones are not
    // read. The range is read at the zone's wall-clock time and both ends given in the request's zone.
    if (from_zone && to_zone && *from_zone != *to_zone) return std::nullopt;
    auto z = named_zone_at(from_zone ? *from_zone : *to_zone, ref, ref_offset);
    if (!z) return std::nullopt;
    Value plain = v;
    if (plain.from) plain.from->offset_minutes.reset();
    if (plain.to) plain.to->offset_minutes.reset();
    auto local = to_entity(plain, z->anchor, 0, "");
    if (!local) return std::nullopt;
    for (auto* p : {&local->from, &local->to}) {
      if (!*p) continue;
      *p = from_named_zone((*p)->local, (*p)->grain, *z, timezone);
      if (!*p) return std::nullopt;
    }
    return local;
  }
  if (v.from && v.to && v.from->date && !v.from->exact && !v.from->clock && v.from->pod < 0 && v.to->date &&
      !v.to->exact && !v.to->clock && v.to->pod < 0 && v.to->date->kind == DatePart::Fixed) {
    const DatePart& fd = *v.from->date;
    const DatePart& td = *v.to->date;
    std::optional<std::int64_t> day;
    if (fd.kind == DatePart::NextWeekday && td.grain == Grain::Day) {
      // "Mon-Wed next week": the start is in the end's week (the week before when its weekday comes later,
      // "Fri to Mon next week").
      day = add_days(monday_of(td.day), (fd.a + 6) % 7);
      if (day && *day > td.day) day = add_days(*day, -7);
    } else if (fd.kind == DatePart::NextMonth && (td.grain == Grain::Month || td.grain == Grain::Day)) {
      // "从8月到2027年10月": the start is in the end's year (the year before when its month comes later).
      const CivilDate end = civil_from_days(td.day);
      day = checked_day(fd.a <= end.month ? end.year : end.year - 1, fd.a, 1);
    }
    if (day) {
      Single start = *v.from;
      start.date = DatePart{DatePart::Fixed, *day, date_grain(fd), 0, 0};
      return interval(resolve_single(start, ref), resolve_single(*v.to, ref));
    }
  }
  if (v.from && v.to) {
    if (auto start = start_holding(*v.from, *v.to, ref)) {
      auto first = resolve_single(*start, ref);
      return interval(first, first ? resolve_single(*v.to, first->start) : std::nullopt);
    }
  }
  const bool from_floats = v.from && !v.from->exact && !v.from->date;
  if (from_floats && v.to && (v.to->exact || v.to->date)) {
    // "2pm-3pm tomorrow": the end names the day, and the start lies on it.
    auto to = resolve_single(*v.to, ref);
    if (!to) return std::nullopt;
    if (v.to->date_first && v.from->clock) {
      // "from 1pm till tomorrow 11am", "from 3pm to Friday 9am": the day said before the end's clock is the
      // end's alone; the start is its clock on the reference day.
      if (auto start = start_before_end(*v.from->clock, to->start, ref.days)) {
        return interval(Resolved{*start, v.from->clock->grain, std::nullopt}, to);
      }
    }
    Single start = *v.from;
    start.date = DatePart{DatePart::Fixed, to->start.days, Grain::Day, 0, 0};
    return interval(resolve_single(start, ref), to);
  }
  if (v.from && v.to && v.from->date && v.from->date->kind == DatePart::NextDom && !v.from->clock && v.to->date &&
      v.to->date->day_like() && v.to->date->kind != DatePart::NextDom && v.to->date->kind != DatePart::NextWeekday) {
    // "from the 3rd to the 9th of August": the start lies in the end's month.
    auto to = resolve_single(*v.to, ref);
    if (!to) return std::nullopt;
    const CivilDate end_day = civil_from_days(to->start.days);
    auto day = checked_day(end_day.year, end_day.month, v.from->date->a);
    if (!day || *day > to->start.days) return std::nullopt;
    return interval(Resolved{LocalDateTime{*day, 0, 0}, Grain::Day, std::nullopt}, to);
  }
  if (v.from && v.to && v.from->date && v.from->date->kind == DatePart::NextMonthDay && v.to->date &&
      v.to->date->kind == DatePart::Fixed && v.to->date->grain == Grain::Day) {
    // "March 3 - April 7, 2032": the start lies in the year of the end, or in the one before when its month
    // and day come later ("Dec 20 - Jan 5, 2035").
    auto to = resolve_single(*v.to, ref);
    if (!to) return std::nullopt;
    const std::int64_t year = civil_from_days(to->start.days).year;
    auto day = checked_day(year, v.from->date->a, v.from->date->b);
    if (!day || *day > to->start.days) day = checked_day(year - 1, v.from->date->a, v.from->date->b);
    if (!day) return std::nullopt;
    Single start = *v.from;
    start.date = DatePart{DatePart::Fixed, *day, Grain::Day, 0, 0};
    return interval(resolve_single(start, ref), to);
  }
  std::optional<Resolved> from;
  if (v.from) {
    from = resolve_single(*v.from, ref);
    if (!from) return std::nullopt;
    e.from = Point{from->start, from->grain, std::nullopt};
  }
  if (v.to) {
    std::optional<Resolved> to;
    if (from && v.from && v.from->date && v.from->clock && !v.to->exact && v.to->date && v.to->clock &&
        same_date_part(*v.from->date, *v.to->date)) {
      // "from 22:00 to 06:00 on Friday": both clocks on the day said once for both; an end earlier than the
      // start ends on the next day.
      Single end = *v.to;
      end.date = DatePart{DatePart::Fixed, from->start.days, Grain::Day, 0, 0};
      to = resolve_single(end, from->start);
      if (to && to->start < from->start) {
        end.date->day = from->start.days + 1;
        to = resolve_single(end, from->start);
      }
    } else {
      to = resolve_single(*v.to, from ? from->start : ref);
    }
    if (!to) return std::nullopt;
    e.to = Point{to->start, to->grain, std::nullopt};
  }
  return e;
}

}  // namespace quorvane::temporal::extract::detail

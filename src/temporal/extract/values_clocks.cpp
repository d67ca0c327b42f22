// Values of clock times and parts of the day, alone or joined to a date or a zone.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "temporal/calendar.hpp"
#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

// Applies a part of the day to a clock said without morning or evening.
ClockPart with_pod(ClockPart clock, int pod) {
  const auto pods = pod_table();
  if (pod < 0 || static_cast<std::size_t>(pod) >= pods.size()) return clock;
  const PodHours& p = pods[static_cast<std::size_t>(pod)];
  if (clock.ambiguous) {
    if (clock.hour == 12 && p.twelve_midnight)
      clock.hour = 24;
    else if (clock.hour == 12 && p.from == 0 && p.pm_upto == 0)
      clock.hour = 0;  // "凌晨十二点": the midnight that begins the small hours
    else if (clock.hour >= 1 && clock.hour <= p.small_hours_upto) {
      // "1 at night": an hour after midnight, of the night that follows the day when the part of the day
      // belongs to the evening before ("今晚两点").
      if (p.small_hours_next_day) clock.hour += 24;
    } else if (clock.hour >= 1 && clock.hour <= p.pm_upto)
      clock.hour += 12;
    clock.ambiguous = false;
  } else if (clock.hour == 0 && p.small_hours_next_day) {
    clock.hour = 24;  // "今晚零点": the midnight that ends the day
  } else if (clock.hour >= 1 && clock.hour <= p.small_hours_upto && p.small_hours_next_day) {
    clock.hour += 24;  // "tonight at 1am", "今晚01:00": after the midnight that ends the day
  }
  clock.pod = pod;
  return clock;
}

ClockPart hour_clock(std::int64_t hour, bool leading_zero) {
  ClockPart c;
  c.hour = static_cast<int>(hour);
  c.grain = Grain::Hour;
  c.ambiguous = hour >= 1 && hour <= 12 && !leading_zero;
  return c;
}

// Brings the morning/evening reading of one end of a range to the other ("3 to 5pm", "下午3点到5点").
void align_meridiem(Single& from, Single& to) {
  if (!from.clock || !to.clock) return;
  ClockPart& f = *from.clock;
  ClockPart& t = *to.clock;
  if (f.ambiguous && !t.ambiguous && t.h24 && f.grain != Grain::Hour && f.hour >= 10) {
    // "12:00 to 03:00", "11:30 to 01:00": with the end written as a 24-hour clock, a start written with two
    // digits of hours and its minutes is one too.
    f.ambiguous = false;
  } else if (f.ambiguous && !t.ambiguous) {
    // The start is the latest of its two readings before the end: "9 to 11am" from 9am, "3 to 5pm" from
    // 3pm, "11 to 1pm" from 11am, "3到晚上8点" from 3pm. With neither before an end in the small hours, the
    // range runs overnight from the evening ("11 to 2am", "11点到凌晨2点").
    const int end_minute = t.hour * 60 + t.minute;
    bool settled = false;
    for (int h : {f.hour % 12 + 12, f.hour % 12}) {
      if (h * 60 + f.minute < end_minute) {
        f.hour = h;
        f.ambiguous = false;
        settled = true;
        break;
      }
    }
    if (!settled && t.hour < 12) {
      // "11:00 to 06:00": with the end written as a 24-hour clock, a start said with its minutes is one too,
      // and the range runs overnight from it.
      if (!t.h24 || f.grain == Grain::Hour) f.hour = f.hour % 12 + 12;
      f.ambiguous = false;
    } else if (!settled && t.pod >= 0) {
      f = with_pod(f, t.pod);
    }
  } else if (f.ambiguous && t.ambiguous && f.hour < 12 && t.hour < f.hour && f.pod < 0 && t.pod < 0) {
    // "9点到6点", "10 to 2": an end before the start on the clock face is past noon; the day runs from
    // the morning ("营业时间九点到六点" is 09:00 to 18:00).
    f.ambiguous = false;
    t.hour += 12;
    t.ambiguous = false;
  } else if (t.ambiguous && !f.ambiguous) {
    if (f.pod >= 0) {
      t = with_pod(t, f.pod);
    } else if (f.hour >= 12 && t.hour < 12 && t.hour + 12 > f.hour) {
      t.hour += 12;
      t.ambiguous = false;
    }
  }
}

std::optional<Value> Builder::build_clock(const RuleRow& row, const Gathered& g) const {
  // The day of a date item, which must name a day; without one, a weekday that is no item by itself ("Sat 9am":
  // abbreviations that are also words).
  const auto day_of = [&](const Item* date) -> std::optional<DatePart> {
    if (date != nullptr) {
      if (!date->value.single.date->day_like()) return std::nullopt;
      return date->value.single.date;
    }
    auto wd = weekday(g);
    if (!wd) return std::nullopt;
    return DatePart{DatePart::NextWeekday, 0, Grain::Day, static_cast<std::int16_t>(*wd), 0};
  };
  switch (row.act) {
    case Act::DayPod: {
      auto day = add_days(ref.days, row.a);
      if (!day) return blocked();
      Value v = fixed_date(*day, Grain::Day);
      v.single.pod = row.b;
      return v;
    }
    case Act::ClockMeridiem: {
      auto h = g.num(0);
      if (!h) return std::nullopt;
      if (*h < 1 || *h > 12) return blocked();
      ClockPart clock;
      clock.hour = static_cast<int>(*h % 12 + row.a);
      clock.grain = Grain::Hour;
      if (g.nums.size() > 1) {
        // "7:05 pm" (two digits), or words: "eleven thirty pm".
        const Cap& m = *g.nums[1];
        if ((m.ndigits != 2 && m.ndigits != 0) || m.num > 59 || (m.ndigits == 0 && m.num < 10)) return blocked();
        clock.minute = static_cast<int>(m.num);
        clock.grain = Grain::Minute;
      }
      if (g.nums.size() > 2) {
        const Cap& sec = *g.nums[2];
        if (sec.ndigits != 2 || sec.num > 59) return blocked();
        clock.second = static_cast<int>(sec.num);
        clock.grain = Grain::Second;
      }
      return single(Single{.clock = clock});
    }
    case Act::ClockHM: {
      if (g.nums.size() < 2) return std::nullopt;
      const Cap& h = *g.nums[0];
      const Cap& m = *g.nums[1];
      if (row.b == 1 && (h.ndigits != 0 || m.ndigits != 0 || h.num < 1 || h.num > 12 || m.num < 10)) {
        return std::nullopt;
      }
      // "4:1", "16:9": one digit after the colon makes a score or a ratio, no clock that names no time.
      if (m.ndigits == 1 && g.nums.size() == 2) return std::nullopt;
      if (h.num > 23 || m.num > 59 || (m.ndigits != 0 && m.ndigits != 2)) return blocked();
      ClockPart clock = hour_clock(h.num, h.leading_zero);
      clock.minute = static_cast<int>(m.num);
      clock.grain = Grain::Minute;
      clock.h24 = !clock.ambiguous;
      if (g.nums.size() > 2) {
        const Cap& sec = *g.nums[2];
        if (sec.num > 59 || (sec.ndigits != 0 && sec.ndigits != 2)) return blocked();
        clock.second = static_cast<int>(sec.num);
        clock.grain = Grain::Second;
      }
      return single(Single{.clock = clock});
    }
    case Act::ClockMilitary: {
      // "0800 hours": exactly four digits, hours then minutes; a bare "0800" is no time.
      const Cap* hm = g.nums.empty() ? nullptr : g.nums[0];
      if (hm == nullptr || hm->ndigits != 4) return std::nullopt;
      // "at 0800" without "hours": only with its leading zero, which no count or year has.
      if (row.b == 1 && hm->num >= 1000) return std::nullopt;
      if (hm->num / 100 > 23 || hm->num % 100 > 59) return blocked();
      ClockPart clock;
      clock.hour = static_cast<int>(hm->num / 100);
      clock.minute = static_cast<int>(hm->num % 100);
      clock.grain = Grain::Minute;
      return single(Single{.clock = clock});
    }
    case Act::ClockHour: {
      const Cap* h = g.nums.empty() ? nullptr : g.nums[0];
      if (h == nullptr) return std::nullopt;
      if (h->num > 24) return blocked();
      if (row.b == 2) {
        // "10 or 10:30": the hour of the clock after it, said first as an alternative.
        if (g.nums.size() < 3 || h->num < 1 || h->num > 12 || h->leading_zero || g.nums[1]->num != h->num ||
            g.nums[2]->ndigits != 2 || g.nums[2]->num > 59) {
          return std::nullopt;
        }
        return single(Single{.clock = hour_clock(h->num, false)});
      }
      // "八九点", "十一二点": two neighbouring hours in words, from the first; listed, also in digits ("7、8点").
      if (g.nums.size() > 1) {
        const Cap& to = *g.nums[1];
        const bool words = h->ndigits == 0 && to.ndigits == 0;
        if ((!words && row.b != 1) || to.num != (h->num + 1) % 10 || h->num < 1 || h->num > 11) {
          return std::nullopt;
        }
      }
      return single(Single{.clock = hour_clock(h->num, h->leading_zero)});
    }
    case Act::ClockHourMinute: {
      std::optional<std::int64_t> h, m;
      const Cap* hc = nullptr;
      if (row.a >= 1 && row.a <= 4) {
        m = g.num(0);
        if (g.nums.size() > 1) hc = g.nums[1];
        if (row.a == 4 && g.nums[0]->ndigits != 0) return std::nullopt;
        if ((row.a == 2 || row.a == 3) && (hc == nullptr || hc->num < 1 || hc->num > 12)) return std::nullopt;
      } else if (row.a == 5 || row.a == 6) {
        if (!g.nums.empty()) hc = g.nums[0];
        m = g.num(1);
        if (!m) return std::nullopt;
        if (*m < 1 || *m > 11) return row.a == 5 ? blocked() : std::nullopt;
        *m *= 5;
      } else {
        if (!g.nums.empty()) hc = g.nums[0];
        m = row.b >= 0 ? std::optional<std::int64_t>(row.b) : g.num(1);
      }
      if (hc == nullptr || !m || hc->num > 23 || *m < 0 || *m > 59) return std::nullopt;
      if (row.b < 0 && g.nums.size() > 1 && g.nums[row.a >= 1 && row.a <= 4 ? 0 : 1]->ndigits > 2) return std::nullopt;
      ClockPart clock = hour_clock(hc->num, hc->leading_zero);
      if (row.a == 2 || row.a == 3) {
        clock.hour = static_cast<int>(hc->num % 12 + (row.a == 3 ? 12 : 0));
        clock.ambiguous = false;
      }
      clock.minute = static_cast<int>(*m);
      clock.grain = Grain::Minute;
      return single(Single{.clock = clock});
    }
    case Act::ClockFixed: {
      ClockPart clock;
      clock.hour = row.a;
      clock.minute = row.b;
      clock.grain = row.b == 0 ? Grain::Hour : Grain::Minute;
      return single(Single{.clock = clock});
    }
    case Act::ClockToHour: {
      auto h = g.num(0);
      if (!h || *h < 1 || *h > 12) return std::nullopt;
      ClockPart clock;
      clock.hour = *h == 1 ? 12 : static_cast<int>(*h - 1);
      clock.minute = 60 - row.a;
      clock.grain = Grain::Minute;
      clock.ambiguous = true;
      return single(Single{.clock = clock});
    }
    case Act::Pod: {
      int pod = row.a;
      if (pod < 0) {
        auto p = g.lex(c.lex_pod);
        if (!p) p = g.lex(c.lex_zpod);
        if (!p) return std::nullopt;
        pod = *p;
      }
      Single s;
      s.pod = pod;
      if (row.b == 1) s.date = DatePart{DatePart::Fixed, ref.days, Grain::Day, 0, 0};
      return single(std::move(s));
    }
    case Act::PodClock: {
      std::optional<Single> pod_item;
      std::optional<ClockPart> clock;
      bool pod_first = false;
      for (const Item* it : g.items) {
        if ((it->cats & kClock) != 0 && !clock) {
          clock = it->value.single.clock;
        } else if ((it->cats & kPod) != 0) {
          pod_item = it->value.single;
          pod_first = !clock;
        }
      }
      if (!clock) {
        if (g.nums.empty()) return std::nullopt;
        const Cap& n = *g.nums[0];
        if (row.b == 1) {
          // Three digits: the hour, then two of minutes ("845").
          if (n.ndigits != 3 || n.num / 100 < 1 || n.num / 100 > 12 || n.num % 100 > 59) return std::nullopt;
          clock = hour_clock(n.num / 100, false);
          clock->minute = static_cast<int>(n.num % 100);
          clock->grain = Grain::Minute;
        } else {
          if (n.num > 12) return std::nullopt;
          clock = hour_clock(n.num, n.leading_zero);
        }
      }
      // "晚饭7点": the part of the day of a meal said before the clock, read off the event (see event_hour).
      bool from_event = false;
      if (!pod_item && row.b == 3) {
        const auto pod = g.lex(c.lex_zevent);
        if (pod && *pod >= 0) {
          pod_item = Single{};
          pod_item->pod = *pod;
          from_event = true;
        }
      }
      // "上午电影10点": a part of the day said before a clock whose half was read off an event replaces it.
      if (pod_item && !from_event && row.b != 4 && clock->event_hour >= 0) {
        clock->hour = clock->event_hour;
        clock->ambiguous = true;
        clock->pod = -1;
        clock->event_hour = -1;
      }
      if (row.b == 4) {
        // The evening of a day, then a clock of the small hours ("昨晚凌晨两点"): after that evening's midnight.
        const auto pods = pod_table();
        if (!pod_item || !pod_item->date || pod_item->pod < 0 ||
            static_cast<std::size_t>(pod_item->pod) >= pods.size() ||
            !pods[static_cast<std::size_t>(pod_item->pod)].small_hours_next_day || clock->pod != 5 ||
            clock->ambiguous || clock->hour >= 6) {
          return std::nullopt;
        }
        Single s;
        s.date = pod_item->date;
        s.date_first = true;
        s.clock = clock;
        s.clock->hour += 24;
        return single(std::move(s));
      }
      if (!pod_item || clock->pod >= 0) return std::nullopt;
      if (row.b == 2) {
        // A bare hour said before the day: only one that the part of the day holds (morning 5 to 11,
        // afternoon 12 to 6, evening 5 to 11, night 6 to 12, tonight and last night 1 to 11 with their small
        // hours).
        const int h = clock->hour, pod = pod_item->pod;
        const bool fits =
            clock->ambiguous && ((pod == 0 && h >= 5 && h <= 11) || (pod == 1 && (h == 12 || h <= 6)) ||
                                 (pod == 2 && h >= 5 && h <= 11) || (pod == 3 && h >= 6) || (pod == 16 && h <= 11));
        if (!fits) return std::nullopt;
      }
      Single s;
      s.date = pod_item->date;
      s.date_first = s.date && pod_first;
      s.clock = with_pod(*clock, pod_item->pod);
      if (from_event && clock->ambiguous) s.clock->event_hour = clock->hour;
      return single(std::move(s));
    }
    case Act::DateClock: {
      const Item* date = nullptr;
      const Item* clock = nullptr;
      for (const Item* it : g.items) {
        if ((it->cats & kDate) != 0 && date == nullptr)
          date = it;
        else if ((it->cats & kClock) != 0)
          clock = it;
      }
      if (row.b == 1) {
        // "every day at 9:30", "daily at 5": a time kept day after day is read as on any other day
        // (1 to 6 o'clock in the afternoon, 7 to 12 as said); the first such time still to come.
        if (clock == nullptr || date != nullptr) return std::nullopt;
        ClockPart k = clock->value.single.clock.value_or(ClockPart{});
        if (!clock->value.single.clock || clock->value.single.date || clock->value.single.pod >= 0) return std::nullopt;
        if (k.ambiguous) {
          if (k.hour >= 1 && k.hour <= 6) k.hour += 12;
          k.ambiguous = false;
        }
        return single(Single{.clock = k});
      }
      Single s;
      if (row.b == 4) {
        // The end of the work day of a date; a weekday that is today's names today ("Friday EOD"), unless the row
        // reads it as said alone (a = 1: "monday after work").
        s.clock = ClockPart{kWorkdayEndHour, 0, 0, Grain::Hour};
        s.date = day_of(date);
        if (!s.date) return std::nullopt;
        if (s.date->kind == DatePart::NextWeekday && row.a == 0) s.date->today_counts = true;
        return single(std::move(s));
      }
      // A bare hour or a clock after a festival's name ("nye 9?", "xmas eve? 7pm"): only a festival's day said
      // alone, which no day of the month follows.
      if (row.b == 5 && (date == nullptr || date->value.span || !date->value.single.date ||
                         date->value.single.date->festival < 0 || date->value.single.clock ||
                         date->value.single.pod >= 0)) {
        return std::nullopt;
      }
      if (clock != nullptr) {
        s.clock = clock->value.single.clock;
      } else {
        // A bare hour that only reads as a clock beside the day ("Friday around 3").
        if (g.nums.empty() || g.nums[0]->num < 1 || g.nums[0]->num > 12) return std::nullopt;
        s.clock = hour_clock(g.nums[0]->num, g.nums[0]->leading_zero);
      }
      if (auto offset = g.lex(c.lex_tz)) s.offset_minutes = *offset;
      // "Christmas dinner at 7": a bare hour after a meal word is that meal's hour.
      for (int list : {c.lex_event, c.lex_zevent}) {
        const auto pod = g.lex(list);
        if (pod && *pod >= 0 && s.clock && s.clock->ambiguous && s.clock->pod < 0) {
          const int said = s.clock->hour;
          s.clock = with_pod(*s.clock, *pod);
          s.clock->event_hour = said;
        }
      }
      s.date = day_of(date);
      if (!s.date) return std::nullopt;
      s.date_first = date != nullptr && clock != nullptr && date->tb < clock->tb;
      return single(std::move(s));
    }
    case Act::DatePod: {
      const Item* date = nullptr;
      const Item* pod = nullptr;
      for (const Item* it : g.items) {
        if ((it->cats & kDate) != 0 && date == nullptr)
          date = it;
        else if ((it->cats & kPod) != 0 && !it->value.single.date)
          pod = it;
      }
      // b: the half of the day said by its meridiem (1 am, 2 pm), when no part of the day is an item.
      if (pod == nullptr && row.b == 0) return std::nullopt;
      Single s;
      s.pod = pod != nullptr ? pod->value.single.pod : row.b - 1;
      s.date = day_of(date);
      if (!s.date) return std::nullopt;
      return single(std::move(s));
    }
    case Act::ClockBefore: {
      if (g.nums.empty()) return std::nullopt;
      const Cap* hour = nullptr;
      std::int64_t minutes = row.a;
      if (minutes > 0) {
        hour = g.nums[0];
      } else {
        if (g.nums.size() < 2) return std::nullopt;
        hour = g.nums[row.b == 1 ? 0 : 1];
        minutes = g.nums[row.b == 1 ? 1 : 0]->num;
      }
      if (hour->num < 1 || hour->num > 12 || minutes < 1 || minutes > 30) return std::nullopt;
      // "ten to five" in words only, in steps of five minutes: "9 to 5" and "nine to five" are ranges.
      // After "at" ("at 10 to 4") digits are a clock too.
      if (row.lang == RuleLang::En && ((row.b != 2 && (hour->ndigits != 0 || g.nums[0]->ndigits != 0)) || minutes % 5 != 0)) {
        return std::nullopt;
      }
      ClockPart clock = hour_clock(hour->num == 1 ? 12 : hour->num - 1, false);
      clock.minute = static_cast<int>(60 - minutes);
      clock.grain = Grain::Minute;
      return single(Single{.clock = clock});
    }
    case Act::Zoned: {
      if (g.items.empty()) return std::nullopt;
      std::optional<int> offset = g.lex(c.lex_tz);
      if (!offset) offset = g.lex(c.lex_ztz);
      if (!offset) offset = g.lex(c.lex_zplace);
      if (!offset && row.b != 0) offset = row.b;
      if (row.a == 0 && !offset) return std::nullopt;
      int minutes = offset.value_or(0);
      if (row.a != 0) {
        // An offset from UTC said with its sign: "UTC+8", "GMT-5:30", "+08:00", "+0800".
        if (minutes != 0 || g.nums.empty()) return std::nullopt;
        const Cap& h = *g.nums[0];
        std::int64_t hours = h.num, mins = 0;
        if (g.nums.size() > 1) {
          if (h.ndigits > 2 || g.nums[1]->ndigits != 2) return std::nullopt;
          mins = g.nums[1]->num;
        } else if (h.ndigits == 4) {
          hours = h.num / 100;
          mins = h.num % 100;
        } else if (h.ndigits > 2 || !offset) {
          return std::nullopt;
        }
        if (hours > 14 || mins % 15 != 0 || mins > 45) return blocked();
        minutes = row.a * static_cast<int>(hours * 60 + mins);
      }
      Single s = g.items[0]->value.single;
      if (!s.clock || s.exact || s.offset_minutes) return std::nullopt;
      s.offset_minutes = minutes;
      return single(std::move(s));
    }
    case Act::ClockShift: {
      if (g.items.empty()) return std::nullopt;
      const Single& base = g.items[0]->value.single;
      if (!base.clock || base.exact) return std::nullopt;
      std::int64_t minutes = row.b;
      bool hours = false;
      if (row.b < 0) {
        auto n = g.num(0);
        if (!n) return std::nullopt;
        minutes = *n;
        if (row.b == -1) {
          auto unit = g.lex(c.lex_unit);
          if (unit != 2 && unit != 3) return std::nullopt;
          hours = unit == 3;
          if (minutes < 1 || minutes > (hours ? 23 : 600)) return std::nullopt;
          if (hours) minutes *= 60;
        } else {
          // A bare count before a clock: minutes in steps of five said in words, or a count that can be no
          // hour ("twenty-five to 8pm"); else "nine to 5pm" is a range of hours.
          const Cap& count = *g.nums[0];
          const bool words = count.ndigits == 0 && minutes % 5 == 0 && minutes >= 5;
          if (minutes > (row.a < 0 ? 30 : 59) || !(words || minutes > 12)) return std::nullopt;
        }
        // A count said with minutes moves a clock of any grain; "to"/"past" alone move a whole hour only.
        if (row.b == -2 && base.clock->grain != Grain::Hour) return std::nullopt;
      } else if (base.clock->grain != Grain::Hour) {
        return std::nullopt;
      }
      ClockPart clock = *base.clock;
      const std::int64_t delta = minutes * row.a;
      if (clock.ambiguous) {
        // "ten to 8": stays a time of either half of the day, its hour on the 12-hour dial.
        const std::int64_t t = (((clock.hour % 12) * 60 + clock.minute + delta) % 720 + 720) % 720;
        clock.hour = static_cast<int>(t / 60 == 0 ? 12 : t / 60);
        clock.minute = static_cast<int>(t % 60);
      } else {
        // Midnight said alone is the end of the day; minutes past it fall on the next one.
        const int hour = clock.hour == 24 && delta > 0 ? 0 : clock.hour;
        const std::int64_t t = hour * 60 + clock.minute + delta;
        if (t < 0 || t > 24 * 60) return blocked();
        clock.hour = static_cast<int>(t / 60);
        clock.minute = static_cast<int>(t % 60);
      }
      if (!(hours && clock.grain == Grain::Hour)) clock.grain = Grain::Minute;
      Single s = base;
      s.clock = clock;
      return single(std::move(s));
    }
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace quorvane::temporal::extract::detail

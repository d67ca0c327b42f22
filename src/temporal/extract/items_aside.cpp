// The items put aside for what they name where they stand, each a property of the item and the words around it: a
// midnight in a showing's name, a time on a day that no item reads, the part of a phrase that names no day, a title
// between title marks, a weekday said of a holiday, an alternative after "or" or one turned down with "not", a week
// named before its day; and the readings adjusted before them (this week's day planned in Chinese, a weekday and a
// day of the month after a comma that never fall together).
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "temporal/calendar.hpp"
#include "temporal/extract/internal.hpp"

namespace quorvane::temporal::extract::detail {

bool names_a_day_only(const Value& v) {
  return !v.span && v.single.date && !v.single.clock && !v.single.exact && !v.single.week_of &&
         !v.single.offset_minutes && v.single.date->day_like();
}

std::optional<Point> point_named(const std::optional<Entity>& e) {
  if (!e) return std::nullopt;
  return e->is_interval ? e->from : e->point;
}

// Chinese: "午夜场 00:15 开场", "午夜場，12點入場": 午夜 in the name of a midnight showing, with the showing's clock
// said after it in its clause. The clock tells when it starts (read as a night hour, see meridiem_event_zh); the
// midnight of the name is no time of its own. Said without a clock ("今晚看午夜场"), it stands.
void drop_midnight_of_showing_zh(const std::vector<Token>& toks, const std::vector<Item>& items,
                                 const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped) {
  for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
    const Item& it = items[kept[k]];
    if (it.dead || dropped[k] || it.te - it.tb != 2 || it.te >= toks.size() || !han_in(toks[it.tb], {"午"}) ||
        !han_in(toks[it.tb + 1], {"夜"}) || !han_in(toks[it.te], {"场", "場"})) {
      continue;
    }
    const Item& next = items[kept[k + 1]];
    const Value& nv = next.value;
    if (next.dead || dropped[k + 1] || next.tb <= it.te || next.tb - it.te > 4 || nv.span || !nv.single.clock ||
        nv.single.date || nv.single.exact) {
      continue;
    }
    bool apart = false;
    for (std::size_t i = it.te + 1; i < next.tb && !apart; ++i) {
      apart = toks[i].kind == TokKind::Punct && !punct_is(toks[i], ",");
    }
    if (!apart) dropped[k] = true;
  }
}

// Chinese: drop a kept item that is a time on a day named by something no item reads: after an unread day
// name ("2032年植树节"), a time on a named day ("生日晚上"), on "the day of" something ("婚礼当天上午十点"),
// the weekday of an event ("运动会的周六上午"), or a day followed at once by a clock or date that cannot
// exist ("明天二十五点").
void drop_zh_times_of_unread_days(const Compiled& c, const std::vector<Token>& toks,
                                  const std::vector<Item>& items, const std::vector<std::uint32_t>& kept,
                                  std::vector<std::uint8_t>& dropped) {
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (after_unread_day_name(toks, items[kept[k]].tb)) dropped[k] = true;
    const Value& v = items[kept[k]].value;
    if (!v.span && !v.single.date && !v.single.exact && (v.single.clock || v.single.pod >= 0) &&
        after_day_name(toks, before_event_words(toks, items[kept[k]].tb, c.lex_zevent))) {
      dropped[k] = true;
    }
    // "婚礼当天上午十点", "比赛当晚八点": a time on the day of something said before, which no item names. Not an
    // English day the English reading reads ("next friday 那天 晚上7点").
    const std::size_t tb = items[kept[k]].tb;
    const bool after_item = (k > 0 && items[kept[k - 1]].te + 2 >= tb) ||
                            (tb >= 3 && toks[tb - 3].kind == TokKind::Word &&
                             latin_day_words_of_english_phrase(toks, tb - 3, tb - 2));
    if (!v.span && !v.single.date && !v.single.exact && !after_item && tb >= 1 &&
        ((tb >= 2 && han_in(toks[tb - 2], {"当", "那", "这"}) && han_in(toks[tb - 1], {"天", "日", "晚"})) ||
         (han_in(toks[tb - 1], {"当", "那"}) && han_in(toks[tb], {"晚", "夜"})))) {
      dropped[k] = true;
    }
    // "运动会的周六上午": the weekday of an event, not the next one; 好的 and 是的 say yes ("好的周六见").
    if (!after_item && tb >= 2 && han_in(toks[tb], {"周", "星", "礼"}) && han_in(toks[tb - 1], {"的"}) &&
        toks[tb - 2].kind == TokKind::Han && toks[tb - 2].zh < 0 && !han_in(toks[tb - 2], {"好", "是", "对", "對", "行"})) {
      dropped[k] = true;
    }
    // "明天二十五点": a day followed at once by a clock or date that cannot exist is no answer either.
    if (k + 1 < kept.size() && items[kept[k + 1]].dead && items[kept[k + 1]].tb == items[kept[k]].te &&
        !toks[items[kept[k]].te].space_before) {
      dropped[k] = true;
    }
  }
}

// An item that starts inside a phrase found to name no day ("Fri Jan 9 08:00 2031" when 9 January is a
// Thursday) reads only part of it, and is no answer either; nor is one the dead phrase goes on after ("on
// the 31st of April").
void drop_parts_of_dead_phrases(const std::vector<Item>& items, const std::vector<std::uint32_t>& kept,
                                std::vector<std::uint8_t>& dropped) {
  for (std::size_t k = 1; k < kept.size(); ++k) {
    const Item& before = items[kept[k - 1]];
    if (before.dead && before.te > items[kept[k]].tb) dropped[k] = true;
    // "on the 31st of April": the same when the phrase that names no day goes on after the item.
    if (items[kept[k]].dead && items[kept[k]].tb < before.te) dropped[k - 1] = true;
  }
}

// A title between the marks 《 》 or 〈 〉 (《明天会更好》, a song) names a work, not a time.
void drop_inside_title_marks(const std::vector<Token>& toks, const std::vector<Item>& items,
                             const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped) {
  const bool marks = std::any_of(toks.begin(), toks.end(), [](const Token& t) {
    return t.norm == "《" || t.norm == "〈";
  });
  if (!marks) return;
  std::vector<std::uint8_t> in_title(toks.size(), false);
  int depth = 0;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].norm == "》" || toks[i].norm == "〉") depth = depth > 0 ? depth - 1 : 0;
    in_title[i] = depth > 0;
    if (toks[i].norm == "《" || toks[i].norm == "〈") ++depth;
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (in_title[items[kept[k]].tb]) dropped[k] = true;
  }
}

// The weekday a holiday or another day is said to fall on is a remark about that day, no day of its own:
// "情人节是周六，8点吃饭？" (the weekday item after the day and 是 or 在 is put aside); and the holiday said with it
// ("christmas is on a friday", read as one phrase) gives way to another day named after it in the message
// ("christmas is on a friday, so monday at 6?").
void drop_holiday_weekday_remarks(const Compiled& c, const std::vector<Token>& toks,
                                  const std::vector<Item>& items, const std::vector<std::uint32_t>& kept,
                                  std::vector<std::uint8_t>& dropped, bool english) {
  const auto fixed_day_only = [&](const Item& it) {
    const Value& v = it.value;
    return !it.dead && !v.span && v.single.date && v.single.date->kind == DatePart::Fixed && !v.single.clock &&
           v.single.pod < 0 && !v.single.exact;
  };
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Item& it = items[kept[k]];
    if (dropped[k] || !fixed_day_only(it)) continue;
    // Where the remark ends: past the weekday said of the day.
    std::size_t remark_end = 0;
    if (english) {
      // The holiday phrase: a holiday, "falls", "lands" or "is", then a weekday [this|next year].
      const bool weekday_last = in_list(c, c.lex_wday_any, toks[it.te - 1]) ||
                                (it.te >= it.tb + 3 && word_in(toks[it.te - 1], {"year"}) &&
                                 in_list(c, c.lex_wday_any, toks[it.te - 3]));
      for (std::size_t i = it.tb + 1; weekday_last && i + 1 < it.te && remark_end == 0; ++i) {
        if (word_in(toks[i], {"falls", "lands", "is"})) remark_end = it.te;
      }
    } else if (it.value.single.date->grain == Grain::Day && k + 1 < kept.size() && !dropped[k + 1]) {
      // The weekday right after the day and 是 or 在 ("情人节是周六", "圣诞节刚好是星期五").
      const Item& w = items[kept[k + 1]];
      const Value& wv = w.value;
      std::size_t i = it.te;
      while (i < w.tb && han_in(toks[i], {"刚", "剛", "好", "正", "今", "年", "适", "適", "逢", "也"})) ++i;
      if (i + 1 == w.tb && han_in(toks[i], {"是", "在", "係"}) && !w.dead && !wv.span && wv.single.date &&
          !wv.single.clock && wv.single.pod < 0 && wv.single.date->kind == DatePart::NextWeekday) {
        dropped[k + 1] = true;
        remark_end = w.te;
      }
    }
    if (remark_end == 0) continue;
    // Another day named after the remark is the answer.
    for (std::size_t j = k + 1; j < kept.size(); ++j) {
      const Item& o = items[kept[j]];
      if (dropped[j] || o.dead || o.tb < remark_end) continue;
      const Single& os = o.value.span ? (o.value.from ? *o.value.from : *o.value.to) : o.value.single;
      if (os.date) {
        dropped[k] = true;
        break;
      }
    }
  }
}

// Alternatives joined by "or" (或, 或者, 还是): the first one is the answer ("Monday or Tuesday"); an
// alternative whose own start no item reads ("3 or 4 pm") is none, and neither is one whose day is said
// only after the other ("at 3 or 4 tomorrow"). One said after "not" (唔係, 不是) is turned down ("9:15 not 9:50",
// "not tuesday, monday").
void drop_later_alternatives(const std::vector<Token>& toks, const std::vector<Item>& items,
                             const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped,
                             std::vector<std::uint32_t>& alternative_of) {
  alternative_of.assign(kept.size(), kNoItem);
  const auto is_or = [&](std::size_t i) {
    return i < toks.size() && (toks[i].norm == "or" || han_in(toks[i], {"或", "还", "還"}));
  };
  const auto or_len = [&](std::size_t i) -> std::size_t {
    if (!is_or(i)) return 0;
    return i + 1 < toks.size() && han_in(toks[i], {"或", "还", "還"}) && han_in(toks[i + 1], {"者", "是"}) ? 2 : 1;
  };
  // The words that turn the alternative after them down, a comma before them: "not", 唔係, 不是, 而不是.
  const auto not_len = [&](std::size_t i) -> std::size_t {
    std::size_t n = 0;
    if (i < toks.size() && punct_is(toks[i], ",")) ++n;
    if (i + n < toks.size() && toks[i + n].norm == "not") return n + 1;
    if (i + n < toks.size() && han_in(toks[i + n], {"而"})) ++n;
    if (i + n + 1 < toks.size() && han_in(toks[i + n], {"唔", "不"}) && han_in(toks[i + n + 1], {"係", "系", "是"})) {
      return n + 2;
    }
    return 0;
  };
  // Whether "not" (唔係, 不是) opening a clause stands right before token `tb` ("not tuesday, monday", "no, not at 3",
  // not "tomorrow not at 3 but at 5", where the day is said before it).
  const auto turned_down_before = [&](std::size_t tb) {
    std::size_t n = 0;
    if (tb >= 1 && toks[tb - 1].norm == "not") {
      n = tb - 1;
    } else if (tb >= 2 && han_in(toks[tb - 2], {"唔", "不"}) && han_in(toks[tb - 1], {"係", "系", "是"})) {
      n = tb - 2;
    } else {
      return false;
    }
    return n == 0 || toks[n - 1].kind == TokKind::Punct ||
           (toks[n - 1].kind == TokKind::Word &&
            (toks[n - 1].norm == "no" || toks[n - 1].norm == "nah" || toks[n - 1].norm == "sorry" ||
             toks[n - 1].norm == "oh" || toks[n - 1].norm == "s"));
  };
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Item& item = items[kept[k]];
    if (item.dead) continue;
    const std::size_t tb = item.tb;
    // "wed or thurs": a weekday abbreviation that is no item by itself is an unread first alternative too.
    if (tb >= 2 && is_or(tb - 1) &&
        (toks[tb - 2].kind == TokKind::Num ||
         (toks[tb - 2].kind == TokKind::Word &&
          (toks[tb - 2].norm == "wed" || toks[tb - 2].norm == "sat" || toks[tb - 2].norm == "sun" ||
           toks[tb - 2].norm == "mon" || toks[tb - 2].norm == "tue" || toks[tb - 2].norm == "thu"))) &&
        (k == 0 || items[kept[k - 1]].te <= tb - 2)) {
      dropped[k] = true;
    }
    // "9:15 not 9:50", "friday, not saturday", "10:30，唔係10點": the one said after "not" is turned down, when both
    // are clocks or both days; "not tuesday, monday", "唔係10點，係10:30": so is the one said first after it.
    if (k + 1 < kept.size()) {
      const Item& next = items[kept[k + 1]];
      const bool alike = !next.dead && !item.value.span && !next.value.span &&
                         item.value.single.clock.has_value() == next.value.single.clock.has_value();
      const std::size_t nl = not_len(item.te);
      if (alike && nl != 0 && next.tb == item.te + nl &&
          item.value.single.date.has_value() >= next.value.single.date.has_value()) {
        dropped[k + 1] = true;
        continue;
      }
      if (alike && turned_down_before(tb) && next.tb > item.te && next.tb - item.te <= 3) {
        bool only_joins = true;
        for (std::size_t i = item.te; i < next.tb && only_joins; ++i) {
          only_joins = punct_is(toks[i], ",") || toks[i].norm == "but" || han_in(toks[i], {"係", "系", "是"});
        }
        if (only_joins) {
          dropped[k] = true;
          continue;
        }
      }
    }
    const std::size_t len = or_len(item.te);
    if (len == 0 || k + 1 >= kept.size()) continue;
    const std::size_t nb = items[kept[k + 1]].tb;
    if (nb == item.te + len) {
      dropped[k + 1] = true;
      alternative_of[k + 1] = static_cast<std::uint32_t>(k);
    } else if (nb == item.te + len + 1 && toks[item.te + len].kind == TokKind::Num) {
      dropped[k] = true;
    }
  }
}

// "这周六去爬山吧" said on Sunday, "今個禮拜一一齊去睇戲啦" said on Wednesday: this week's day, gone by, named for a plan
// is the next such day; told of as done ("这周六我们去爬山了"), or with nothing to tell either way, it stays this week's.
// Each day's sentence reaches no further than the other days named beside it: what follows a day up to the next
// one is said of it ("这周二没去，这周四去吧"). Days joined by "或者"/"还是"/"和"/"到" share their words
// ("这周六或者周日去爬山吧").
void plans_not_past_zh(const std::vector<Token>& toks, std::vector<Item>& items, std::int64_t ref_days) {
  SmallVec<std::pair<std::size_t, std::size_t>, 8> days;
  for (const Item& it : items) {
    if (!it.dead && !it.value.span && it.value.single.date) days.push_back({it.tb, it.te});
  }
  std::sort(days.begin(), days.end());
  const auto joined = [&](std::size_t from, std::size_t to) {
    if (to <= from || to - from > 2) return to <= from;
    for (std::size_t k = from; k < to; ++k) {
      if (!han_in(toks[k], {"或", "者", "还", "還", "是", "和", "跟", "到", "至", "、"}) && !punct_is(toks[k], ",/~-")) {
        return false;
      }
    }
    return true;
  };
  for (Item& it : items) {
    if (it.dead || it.value.span || !it.value.single.date) continue;
    DatePart& d = *it.value.single.date;
    if (d.kind != DatePart::Fixed || !d.this_week || d.day >= ref_days) continue;
    const auto at = std::lower_bound(days.begin(), days.end(), std::make_pair(static_cast<std::size_t>(it.tb), std::size_t{0}));
    // The nearest day after it not joined to it, and the nearest before.
    std::size_t hi = toks.size();
    std::size_t end = static_cast<std::size_t>(it.te);
    for (auto j = at; j != days.end(); ++j) {
      if (j->first < end) continue;
      if (!joined(end, j->first)) {
        hi = j->first;
        break;
      }
      end = std::max(end, j->second);
    }
    std::size_t lo = 0;
    std::size_t begin = static_cast<std::size_t>(it.tb);
    for (auto j = at; j != days.begin();) {
      --j;
      if (j->second > begin) continue;
      if (!joined(j->second, begin)) {
        lo = begin;
        break;
      }
      begin = std::min(begin, j->first);
    }
    if (told_as_plan_zh(toks, it.tb, it.te, lo, hi)) {
      if (const std::optional<std::int64_t> next = add_days(d.day, 7)) d.day = *next;
    }
  }
}

// "今個禮拜好忙，禮拜三去咗睇醫生", "this week was mad, we moved 3 desks on wednesday": a week named, then in a later
// clause a day that falls in it (read as told, in the past or ahead): the day says what the message is about, and the
// week gives way to it.
void drop_week_before_its_day(const std::vector<Token>& toks, const std::vector<Item>& items,
                              const std::vector<std::uint32_t>& kept, std::vector<std::uint8_t>& dropped, bool en,
                              const LocalDateTime& reference, std::int32_t reference_offset_seconds,
                              std::string_view timezone) {
  for (std::size_t w = 0; w < kept.size(); ++w) {
    const Item& week = items[kept[w]];
    const Value& wv = week.value;
    if (week.dead || dropped[w] || wv.span || !wv.single.date || wv.single.date->kind != DatePart::Fixed ||
        wv.single.date->grain != Grain::Week || wv.single.clock || wv.single.pod >= 0 || wv.single.week_of) {
      continue;
    }
    const std::int64_t monday = wv.single.date->day;
    for (std::size_t k = w + 1; k < kept.size(); ++k) {
      const Item& day = items[kept[k]];
      if (day.dead || dropped[k] || day.tb < week.te || !names_a_day_only(day.value) ||
          day.value.single.date->grain != Grain::Day) {
        continue;
      }
      // A clause apart: a mark between the two.
      bool apart = false;
      for (std::size_t i = week.te; i < day.tb && !apart; ++i) apart = toks[i].kind == TokKind::Punct;
      if (!apart) continue;
      Value v = day.value;
      if (v.single.date->kind != DatePart::Fixed && told_as_past(toks, day.tb, day.te, en)) {
        to_last_occurrence(v, reference.days, false);
      }
      const std::optional<Point> p = point_named(to_entity(v, reference, reference_offset_seconds, timezone));
      if (p && p->local.days >= monday && p->local.days < monday + 7) {
        dropped[w] = true;
        break;
      }
    }
  }
}

}  // namespace quorvane::temporal::extract::detail

#!/usr/bin/env python3
"""Compares the time-expression answers of two quorvane builds over a large generated set of chat messages.

    scripts/temporal_diff.py OLD_BINARY NEW_BINARY [--refs N] [--seed S] [--kind KIND] [--template PREFIX]
                             [--examples N] [--out FILE]

    scripts/temporal_diff.py OLD NEW --template event. --examples 5

Each message (plans, past events, questions, ranges, elapsed times and messages with no time, in
English and both Chinese scripts) is resolved by both builds over `quorvane stdio` at N references
drawn from every weekday, the hours 00:30 06:00 12:00 18:30 23:30 and three zones (one week with a
clock change, one across the year's end); elapsed-time messages are also resolved in the hour before
each change of the clocks in New York, London and Sydney. Every message comes from a named template:
a rule's own shape or one of its counter-shapes, the same message with a stronger signal said (an
explicit am/pm, a part of the day, a count or price, a verb of another tense, a name, noise).
Every answer that changed is printed, one line each, then a count per kind of message and per
template, then with --examples N up to N changed answers of each template. The exit code is 0
whatever changed: the differences are for a person to review.
"""

import argparse
import datetime
import itertools
import os
import random
import sys
import threading

# Found beside this script however it is loaded (the bench loads it by path).
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from temporal_chat import run_binary  # noqa: E402  one stdio session per build

ZONES = ["Asia/Shanghai", "America/New_York", "Europe/London"]
WEEKS = ["2026-06-15", "2026-03-02", "2026-10-19", "2026-12-28", "2027-03-08"]
HOURS = ["00:30", "06:00", "12:00", "18:30", "23:30"]

EN_WD = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
EN_WD_SHORT = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
ZH_WD = ["一", "二", "三", "四", "五", "六", "日"]
CLOCKS = ["7", "7:30", "7pm", "7:30pm", "7 am", "19:00", "07:00", "11", "12", "1", "2pm", "9:15", "10am", "18:30", "6"]
ZH_CLOCKS = ["下午3点", "晚上7点", "早上8点半", "上午10点", "3点", "中午12点", "凌晨2点", "晚上8點", "下午兩點"]
DAYWORDS = ["today", "tomorrow", "tonight", "yesterday", "last night", "this morning", "tomorrow evening",
            "tmrw", "tmr", "this evening"]
ZH_DAYWORDS = ["今天", "明天", "后天", "昨天", "今晚", "明晚", "前天", "聽日", "今日", "尋日"]
MONTHS = ["Jan", "March", "Apr", "May", "June", "Oct", "Nov", "December"]


def weekdays_en():
    return EN_WD + EN_WD_SHORT


def messages():
    """(kind, template, hint, text) tuples; the template names the shape a message was made from."""
    out = []

    def add(kind, hint, texts, template):
        for t in texts:
            out.append((kind, template, hint, t))

    wd = weekdays_en()
    # Plans, requests and questions about what is ahead.
    add("plan", "en", [f"see you {d} at {c}" for d, c in itertools.product(wd, CLOCKS[:8])], "plan.see-you")
    add("plan", "en", [f"ok got it see you {d} at {c}" for d, c in itertools.product(EN_WD, ["6", "6pm"])],
        "plan.ok-see-you")
    add("plan", "en", [f"can we meet this {d}?" for d in EN_WD], "plan.this-wd")
    add("plan", "en", [f"let's do {w} at {c}" for w, c in itertools.product(DAYWORDS, CLOCKS[::3])],
        "plan.dayword-clock")
    add("plan", "en", [f"dinner is at {c} on {d}" for d, c in itertools.product(EN_WD, ["7", "7:30", "8"])],
        "plan.dinner")
    add("plan", "en", [f"the renovated gym opens on {d} at {c}" for d, c in itertools.product(EN_WD, ["7", "9am"])],
        "plan.ed-adjective")
    add("plan", "en", [f"call me {w}" for w in DAYWORDS], "plan.call-me")
    add("plan", "en", [f"next {d} works for me" for d in EN_WD], "plan.next-wd")
    add("plan", "en", [f"coming {d} at {c}?" for d, c in itertools.product(EN_WD, ["5pm", "10"])], "plan.coming-wd")
    add("plan", "en", [f"by {d} EOD" for d in EN_WD] + [f"{d} morn standup?" for d in EN_WD_SHORT], "plan.eod-standup")
    add("plan", "en", ["never mind 4pm works", "as always, see you at 8pm", "as usual Friday at 9am"],
        "plan.idiom-clock")
    add("plan", "en", [f"later this {u}" for u in ["week", "month", "year"]], "plan.later-this")
    add("plan", "en", [f"next month on the {n}" for n in ["1st", "5th", "15th", "28th"]], "plan.month-ordinal")
    add("plan", "en", [f"{m} {n} at {c}" for m, n, c in itertools.product(MONTHS, [3, 21], ["3pm", "09:00"])],
        "plan.month-day")
    add("plan", "en", [f"in {n} {u}" for n, u in itertools.product([2, 3, 10], ["days", "hours", "weeks", "minutes"])],
        "plan.in-n-units")
    add("plan", "zh-Hans", [f"周{d}{c}见" for d, c in itertools.product(ZH_WD, ZH_CLOCKS[:5])], "plan.zh-wd-clock")
    add("plan", "zh-Hans", [f"{w}{c}开会" for w, c in itertools.product(ZH_DAYWORDS[:7], ZH_CLOCKS[:4])],
        "plan.zh-dayword-clock")
    add("plan", "zh-Hans", [f"这周{d}有空吗" for d in ZH_WD] + [f"下周{d}下午" for d in ZH_WD], "plan.zh-this-next-wd")
    add("plan", "zh-Hans", [f"收到了周{d}见" for d in ZH_WD], "plan.zh-filler")
    add("plan", "zh-Hant", [f"星期{d}{c}見" for d, c in itertools.product(ZH_WD, ZH_CLOCKS[5:])], "plan.hant-wd-clock")
    add("plan", "zh-Hant", [f"呢个礼拜{d}得唔得" for d in ZH_WD] + [f"下個禮拜{d}" for d in ZH_WD], "plan.hant-this-next-wd")
    add("plan", "en", [f"dropped my keys lol anyway dinner {d} 8pm?" for d in EN_WD], "plan.past-then-plan")
    add("plan", "en", [f"trivia night {d.lower()}, starts at 7:30" for d in EN_WD], "plan.comma-clock")
    add("plan", "en", [f"{d} 2-4 works for me" for d in EN_WD_SHORT], "plan.short-range")
    add("plan", "zh-Hans", [f"下班了周{d}一起吃饭吧" for d in ZH_WD] + [f"周{d}的饭局几点？8点" for d in ZH_WD],
        "plan.zh-past-then-plan")
    add("plan", "zh-Hans", [f"经理已经通知了周{d}下午两点开会" for d in ZH_WD], "plan.zh-reported")
    # Past events.
    add("past", "en", [f"I saw her on {d}" for d in wd], "past.saw-on")
    add("past", "en", [f"we went to the park last {d}" for d in EN_WD], "past.last-wd")
    add("past", "en", [f"this past {d} was fun" for d in EN_WD], "past.this-past")
    add("past", "en", [f"I got home at {c}" for c in CLOCKS[:10]], "past.clock")
    add("past", "en", [f"between {a} and {b} last night" for a, b in [("6", "8:30"), ("9", "11"), ("10pm", "1am")]],
        "past.between-last-night")
    add("past", "en", [f"Did Tom say {d}?" for d in EN_WD], "past.did-say")
    add("past", "en", [f"got a message that the meeting is on {d}" for d in EN_WD], "past.reported-plan")
    add("past", "en", [f"around {c} last night" for c in ["1", "2", "11", "3am"]], "past.around-last-night")
    add("past", "zh-Hans", [f"我们周{d}去了公园" for d in ZH_WD] + [f"昨天{c}到的" for c in ZH_CLOCKS[:4]], "past.zh")
    add("past", "zh-Hant", [f"上個星期{d}我去咗" for d in ZH_WD], "past.hant")
    add("past", "en", [f"when did you get back, {d}?" for d in EN_WD] + [f"worked late on {d}" for d in EN_WD],
        "past.question-worked")
    add("past", "zh-Hans", ["我凌晨2点才睡", "我们昨晚玩到凌晨3点"], "past.zh-small-hours")
    # Past against ahead, each reading with its counter-shapes (a present or future verb, a week word, a
    # past verb, a name).
    events = ["meeting", "party", "book club", "game"]
    add("past", "en", [f"this {d}'s {e} was great" for d, e in zip(EN_WD, itertools.cycle(events))],
        "tense.this-was")
    add("past", "en", [f"this {d}'s meeting was at {c}" for d, c in itertools.product(EN_WD, ["3pm", "9"])],
        "tense.this-was")
    add("plan", "en", [f"this {d}'s {e} is at 3pm" for d, e in zip(EN_WD, itertools.cycle(events))],
        "tense.this-ahead")
    add("plan", "en", [f"this {d}'s party was cancelled" for d in EN_WD], "tense.this-ahead")
    add("past", "en", [f"{w} {d} we went to the gym" for w, d in itertools.product(
        ["this", "coming", "next"], EN_WD)], "tense.week-words")
    add("past", "zh-Hans", [f"这周{d}我们去了公园" for d in ZH_WD] + [f"下周{d}我们去公园" for d in ZH_WD],
        "tense.week-words")
    add("past", "en", [f"I passed the test and {v} training on {d}" for v, d in itertools.product(
        ["start", "started", "then started"], EN_WD)], "tense.and-verb")
    add("past", "en", [f"I had lunch and drinks on {d}" for d in EN_WD], "tense.and-verb")
    add("past", "en", [f"she {v} on {d}" for v, d in itertools.product(
        ["stopped by", "came over", "dropped in", "popped by", "swung by"], EN_WD)], "tense.phrasal")
    add("plan", "en", [f"{v} on {d}" for v, d in itertools.product(["stop by", "swing by"], EN_WD)],
        "tense.phrasal")
    add("past", "en", ["she stopped by at 3", "can you stop by at 3?"], "tense.phrasal")
    add("past", "en", [f"{s} at {h}" for s, h in itertools.product(
        ["I sat", "we just sat", "see you sat", "free sat", "Sat"], ["3", "8", "3pm"])], "tense.sat")
    add("plan", "en", [f"{k} on {d} at 10" for k, d in itertools.product(
        ["mixed doubles", "baked goods sale", "I mixed the paint", "we baked cookies", "baked cookies"], EN_WD)],
        "tense.ed-adjective")
    add("past", "zh-Hans", [f"昨晚凌晨{c}还在加班" for c in ["1点", "两点", "3点", "4点半"]] +
        [f"今晚凌晨{c}" for c in ["1点", "两点"]] + ["昨天凌晨两点"], "tense.small-hours")
    add("past", "en", ["last night at 1", "last night at 3am", "tonight at 1"], "tense.small-hours")
    # Ranges.
    add("range", "en", [f"from {a} to {b} {w}" for (a, b), w in itertools.product(
        [("1pm", "3pm"), ("6", "8:30"), ("11:00", "06:00"), ("9", "5"), ("7", "9")],
        ["tomorrow", "tomorrow evening", "on Friday", "tonight", ""])], "range.from-to")
    add("range", "en", [f"from 1pm till tomorrow 11am", "Oct 28-Nov 2", "Oct 28-Nov 2, 2019", "Dec 30-Jan 2",
                        "tonight at 1-4", "between 9 and now", "since Jan 5"], "range.misc")
    add("range", "zh-Hans", [f"明天{a}到{b}" for a, b in [("下午2点", "4点"), ("9点", "11点"), ("晚上8点", "10点")]], "range.zh")
    # Messages with no time in them.
    notime = ["I live at 4 May Street", "you can't learn it in a day",
              "we lost 14:21 in the final", "as always, thanks!", "lol ok", "sounds good to me",
              "watching Friday Night Lights again", "the Monday Burger is great", "platform 9 please",
              "line 3 is broken", "page 12 of the report", "version 2.5 is out", "I'm 7 years old",
              "buy 2 get 1 free", "see you soon", "what do you think?", "thanks a million",
              "room 1204", "chapter 7 was sad", "it costs 9.99", "score was 3-1", "never again",
              "as usual the bus was late", "去「周末咖啡」坐坐", "好的没问题", "谢谢你", "我在听《星期天》这首歌",
              "吃了吗", "哈哈哈", "thanks mon", "her name is June", "every Monday is chaos", "morning all!",
              "他今年25岁", "周杰伦的新歌", "这个月季花开了", "sat-nav is broken", "it's noon somewhere", "收到", "這個好", "唔該晒", "太好了", "第3章", "3号线", "打了9折"]
    add("notime", "en", [t for t in notime if t.isascii()], "notime.en")
    add("notime", "zh-Hans", [t for t in notime if not t.isascii()], "notime.zh")
    counter_shapes(add)
    return out


# Bare hours that an event, a join or a default could put on either half of the day.
BARE = ["7", "8", "9", "10", "11"]
ZH_BARE = ["7", "8", "9", "10", "11"]
ZH_DAYS = ["明天", "后天", "周五", "下周六"]
HANT_DAYS = ["聽日", "後日", "星期五", "下個禮拜六"]
EVENTS = ["dinner", "drinks", "concert", "movie night", "party"]
MORNING = ["breakfast", "morning run", "standup"]
NOISE = [("emoji", " 🍻", ""), ("wave", " 👋", ""), ("lol", " lol", ""), ("haha", " haha", ""), ("zh-haha", " 哈哈", ""),
         ("bang", "!!", ""), ("ok", "", "ok "), ("hey", "", "hey, "), ("zh-ok", "", "好的，")]


def counter_shapes(add):
    """Each rule that moves an answer, next to the same message with a stronger signal said.

    Templates come in families: a rule's own shape (the answer it is meant to move) and its counter-shapes
    (explicit am/pm or 24-hour clock, a part of the day, a count or price, a verb of another tense, a name,
    noise), which must keep their answer whatever the rule does.
    """
    days = ["Monday", "Friday", "Sunday"]
    # Evening events against what is stronger than them.
    add("plan", "en", [f"{e} {d} at {h}" for e, d, h in itertools.product(EVENTS, days, BARE)], "event.bare")
    add("plan", "en", [f"{e} {d} at {h}{ap}" for e, d, (h, ap) in itertools.product(
        EVENTS, days, [("7", "pm"), ("10", "am"), ("11", " am")])], "event.ampm")
    add("plan", "en", [f"{e} {d} at {h}" for e, d, h in itertools.product(EVENTS, days, ["10:00", "11:30", "19:00"])],
        "event.24h")
    add("plan", "en", [f"{e} {w} at {h}" for e, w, h in itertools.product(
        EVENTS[::2], ["tomorrow morning", "Friday morning", "this morning", "Saturday afternoon"], ["9", "11"])] +
        [f"{d} morning {e} at {h}" for e, d, h in itertools.product(EVENTS[::2], ["Sat", "Sunday"], ["9", "10"])],
        "event.part")
    add("plan", "en", [f"{t} {d} at {h}" for t, d, h in itertools.product(
        ["concert tickets go on sale", "party invites go out", "dinner reservations open",
         "the movie premiere livestream starts", "kids party", "kids birthday party"], days, ["9", "10", "11"])] +
        [f"drinks later but first standup {w} at {h}" for w, h in itertools.product(["tomorrow", "Friday"], BARE[1:4])],
        "event.governed")
    add("plan", "en", [f"{e} {d} at {h}" for e, d, h in itertools.product(MORNING, days, BARE)], "event.morning")
    add("plan", "zh-Hans", [f"{w}{p}看电影{h}点" for w, p, h in itertools.product(ZH_DAYS, ["上午", "早上"], ZH_BARE[2:])] +
        [f"{w}{p}{h}点吃饭" for w, p, h in itertools.product(ZH_DAYS, ["上午", "中午"], ["10", "11"])],
        "event.zh-part")
    add("plan", "zh-Hans", [f"{w}看电影{h}点" for w, h in itertools.product(ZH_DAYS, ZH_BARE)] +
        [f"{w}{h}点聚餐" for w, h in itertools.product(ZH_DAYS, ZH_BARE)], "event.zh-bare")
    add("plan", "zh-Hans", [f"{w}早起{h}点跑步" for w, h in itertools.product(ZH_DAYS, ["6", "7"])] +
        [f"{w}{h}点吃早饭" for w, h in itertools.product(ZH_DAYS, ["7", "8"])], "event.zh-morning")
    add("plan", "zh-Hant", [f"{w}{p}睇戲{h}點" for w, p, h in itertools.product(HANT_DAYS, ["上午", "朝早", ""], ["9", "10"])] +
        [f"{w}{h}點飲茶" for w, h in itertools.product(HANT_DAYS, ["8", "10"])], "event.hant")

    # Events named with another word, and those held from late afternoon or after work, against an explicit
    # am/pm, a part of the day, a 24-hour clock and a thing of their own that the clock is said for.
    late = ["pub quiz", "wine tasting", "happy hour", "bbq", "cookout", "drinks after work"]
    add("plan", "en", [f"{e} {d} at {h}" for e, d, h in itertools.product(late, days, BARE)], "event.late")
    add("plan", "en", [f"{e} {d} at {h}" for e, d, h in itertools.product(
        late, days, ["7am", "8 am", "07:00", "09:30", "19:00", "7pm"])] +
        [f"{e} {d} morning at {h}" for e, d, h in itertools.product(late, ["tomorrow", "Saturday"], ["9", "10"])] +
        [f"tickets for the {e} go on sale {d} at {h}" for e, d, h in itertools.product(
            ["pub quiz", "bbq", "wine tasting"], days, ["9", "10"])], "event.late-stronger")
    add("plan", "zh-Hans", [f"{w}{e}{h}点" for w, e, h in itertools.product(
        ZH_DAYS, ["吃烧烤", "下班后", "去唱歌"], ZH_BARE[:3])] +
        [f"{w}下班前{h}点" for w, h in itertools.product(ZH_DAYS, ["3", "4"])], "event.zh-late")
    add("plan", "zh-Hans", [f"{w}{p}{e}{h}点" for w, p, e, h in itertools.product(
        ZH_DAYS, ["上午", "早上"], ["吃烧烤", "去唱歌"], ["9", "10"])] +
        [f"{w}早上{h}点下班" for w, h in itertools.product(ZH_DAYS, ["7", "8"])] +
        [f"{w}烧烤报名{h}点截止" for w, h in itertools.product(ZH_DAYS, ["9", "10"])], "event.zh-late-stronger")

    # Before work or school: a morning hour, unless a part of the day or an explicit clock says otherwise.
    add("plan", "en", [f"{a} {d} before {w} at {h}" for a, d, w, h in itertools.product(
        ["gym", "coffee", "call me"], ["tomorrow", "tmrw"], ["work", "school"], ["6", "7", "8"])],
        "event.before-work")
    add("plan", "en", [f"{a} {d} before {w} at {h}" for a, d, w, h in itertools.product(
        ["gym", "call me"], ["tomorrow", "tmrw"], ["work"], ["6pm", "7 pm", "18:00"])] +
        [f"drinks {d} after work at {h}" for d, h in itertools.product(days, ["6", "7"])], "event.before-work-stronger")
    add("plan", "zh-Hans", [f"{w}上班前{h}点{a}" for w, h, a in itertools.product(ZH_DAYS, ["6", "7"], ["去健身", "跑步"])] +
        [f"{w}{p}{h}点上班前" for w, p, h in itertools.product(ZH_DAYS, ["晚上"], ["6"])], "event.zh-before-work")

    # An event word naming a task or an appointment of its own, which the clock is for, against the event itself
    # and a task said as what the event follows.
    add("plan", "en", [f"{t} {d} at {h}" for t, d, h in itertools.product(
        ["party planning call", "dinner menu review", "drop off the dinner plates", "concert venue tour",
         "karaoke machine delivery"], days, ["8", "9", "10"])], "event.own-clock")
    add("plan", "en", [f"{t} {d} at {h}" for t, d, h in itertools.product(
        ["dinner party", "drinks after the call", "drinks after my dentist appt", "dinner before the flight"],
        days, ["7", "8", "9"])], "event.own-clock-event")

    # A number after a comma or a question mark: a clock, a count or a price.
    dws = ["tomorrow", "Friday", "sat", "tonight"]
    add("plan", "en", [f"drinks {w}, {h}?" for w, h in itertools.product(dws, BARE)] +
        [f"dinner {w}? {h} works" for w, h in itertools.product(dws, ["7", "8"])], "join.clock")
    add("plan", "en", [f"drinks {w}, {h}{ap}?" for w, (h, ap) in itertools.product(dws, [("8", "pm"), ("9", "am")])] +
        [f"dinner {w}? {h} works" for w, h in itertools.product(dws, ["7pm", "19:30"])], "join.ampm")
    add("plan", "en", [f"tickets for {w}, {n} please" for w, n in itertools.product(dws, ["2", "4"])] +
        [f"table for {w}, {n}?" for w, n in itertools.product(dws, ["4", "6"])] +
        [f"dinner {w}, {n} of us" for w, n in itertools.product(dws, ["3", "8"])] +
        [f"booking {w}, {n} people" for w, n in itertools.product(dws, ["5", "10"])] +
        [f"how many seats {w}? {n}" for w, n in itertools.product(dws, ["2", "9"])], "join.count")
    add("plan", "en", [f"how much is parking {w}? {n}" for w, n in itertools.product(dws, ["8", "12"])] +
        [f"taxi {w}, {n} bucks" for w, n in itertools.product(dws, ["9", "20"])] +
        [f"lunch {w}, ${n}?" for w, n in itertools.product(dws, ["7", "11"])], "join.price")
    add("plan", "zh-Hans", [f"{w}的票，{n}张" for w, n in itertools.product(ZH_DAYS, ["2", "4"])] +
        [f"{w}吃饭，{n}个人" for w, n in itertools.product(ZH_DAYS, ["3", "6"])] +
        [f"{w}停车多少钱？{n}{u}" for w, n, u in itertools.product(ZH_DAYS, ["8", "10"], ["元", "块"])] +
        [f"{w}喝一杯，{n}点？" for w, n in itertools.product(ZH_DAYS, ["8", "9"])], "join.zh")
    add("plan", "zh-Hant", [f"{w}食飯，{n}個人" for w, n in itertools.product(HANT_DAYS, ["3", "6"])] +
        [f"{w}泊車幾錢？{n}蚊" for w, n in itertools.product(HANT_DAYS, ["8", "10"])] +
        [f"{w}飲嘢，{n}點？" for w, n in itertools.product(HANT_DAYS, ["8", "9"])], "join.hant")

    # Work words against an explicit clock.
    add("plan", "en", [f"EOD {w}" for w in ["tomorrow", "today", "Friday", "Thu"]] +
        [f"by {d} EOD" for d in days] + [f"due {d} COB" for d in days] + ["by EOD", "need it by COB"],
        "work.bare")
    add("plan", "en", [f"by EOD {h}" for h in ["3pm", "4pm", "11am", "15:00"]] +
        [f"due {h} COB" for h in ["4pm", "2pm", "16:30"]] +
        [f"EOD {w} {h}" for w, h in itertools.product(["tomorrow", "Friday"], ["3pm", "10am"])] +
        [f"by {d} EOD, {h} at the latest" for d, h in itertools.product(days, ["3pm", "16:00"])], "work.clock")
    add("plan", "en", [f"{p}{h}{q}" for p, h, q in itertools.product(
        ["eod ", "send by EOD ", "by cob ", "Friday EOD, "], ["3", "4", "6", "9"], ["", " pls", " 🙏"])],
        "work.bare-hour")
    add("plan", "en", [f"{p}{h}" for p, h in itertools.product(
        ["eod ", "send by EOD "], ["3pm", "6 pm", "10am", "16:00"])] +
        [f"eod {n} {w}" for n, w in itertools.product(["3", "4"], ["files", "reports", "slides"])] +
        [f"by EOD, {n} people" for n in ["3", "5"]], "work.bare-hour-stronger")
    add("plan", "zh-Hans", [f"{w}下班前" for w in ZH_DAYS] + [f"{w}下班前{c}" for w, c in itertools.product(
        ZH_DAYS, ["下午3点", "4点", "15:30"])], "work.zh")

    # The names pass: a name beside a time drops only the name.
    add("plan", "en", [f"meet at {d} Lane at {c}" for d, c in itertools.product(days, ["6pm", "6", "10am"])] +
        [f"the cafe on {d} Street opens {w} at {c}" for d, w, c in itertools.product(
            ["Friday", "Monday"], ["tomorrow", "Saturday"], ["9am", "8"])], "name.street")
    add("plan", "zh-Hans", [f"{r}{n}号 {w}{c}见" for r, n, w, c in itertools.product(
        ["长江路", "人民大道"], ["5", "12"], ["", "后天", "周六"], ["下午两点", "晚上7点"])], "name.zh-street")
    add("plan", "zh-Hant", [f"{r}{n}號 {w}{c}見" for r, n, w, c in itertools.product(
        ["彌敦道", "中山路"], ["5", "12"], ["", "後日"], ["下午兩點", "晚上7點"])], "name.hant-street")
    add("plan", "en", ["see you in a day's time", "in a day or two", "back in a day or so", "done in a day's time",
                       "in a day or two at 3pm", "I'll call in a day or two"], "name.offset")
    add("notime", "en", [f"the {d.lower()} roast at the pub" for d in ["sunday", "saturday", "friday"]] +
        [f"{d.lower()} brunch menu is great" for d in ["sunday", "saturday"]] +
        [f"{d}s Bakery has great bread" for d in ["Friday", "Monday"]] +
        [f"'Manic {d}' is my go-to karaoke song" for d in ["Monday", "Sunday"]] +
        [f"{d} Night Fever is my favourite film" for d in ["Saturday", "Friday"]], "name.dish-shop-title")
    add("plan", "en", [f"the {d.lower()} roast at the pub {w} at {c}" for d, w, c in itertools.product(
        ["sunday", "friday"], ["tomorrow", "Saturday"], ["1", "1pm"])] +
        [f"lunch at {d}s Bakery {w} at {c}" for d, w, c in itertools.product(
            ["Friday", "Monday"], ["tomorrow", "Thursday"], ["12", "12:30"])], "name.with-time")
    add("notime", "zh-Hans", [f"星期{d}这首歌真好听" for d in ZH_WD[::2]] + [f"《周{d}》这部电影很好看" for d in ZH_WD[::2]] +
        [f"周{d}烘焙坊的面包不错" for d in ZH_WD[::3]], "name.zh-title")
    add("plan", "en", [f"every other {d}" for d in days] + [f"every other {d} at {c}" for d, c in itertools.product(
        days, ["9am", "6"])] + [f"daily at {c}" for c in ["9", "9am", "18:00"]], "name.habit")
    add("plan", "zh-Hans", [f"每周{d}" for d in ZH_WD] + [f"每周{d}下午3点" for d in ZH_WD[::2]] + ["每天早上8点"],
        "name.zh-habit")

    # Tense: who governs the day, the verb or the week word.
    add("past", "en", [f"this {d}'s meeting was great" for d in EN_WD] +
        [f"this {d}'s games were fun" for d in days], "tense.this-was")
    add("plan", "en", [f"this {d}'s meeting is at {c}" for d, c in itertools.product(EN_WD, ["3", "3pm"])] +
        [f"this {d}'s meeting will be great" for d in days], "tense.this-is")
    add("plan", "en", [f"I passed the test and start training on {d}" for d in EN_WD] +
        [f"we signed the lease and move in on {d}" for d in days] +
        [f"I finished the draft and send it {d}" for d in days], "tense.and-present")
    add("past", "en", [f"I passed the test and started training on {d}" for d in EN_WD] +
        [f"we signed the lease and moved in on {d}" for d in days], "tense.and-past")
    add("past", "en", [f"{s} {v} on {d}" for s, v, d in itertools.product(
        ["she", "they"], ["stopped by", "came over", "dropped in"], days)], "tense.phrasal-past")
    add("plan", "en", [f"{s} {v} on {d}" for s, v, d in itertools.product(
        ["she'll", "can you"], ["stop by", "come over", "drop in"], days)], "tense.phrasal-plan")
    add("past", "en", [f"{s} sat at {c}" for s, c in itertools.product(["I", "we", "she"], ["3", "3pm", "10"])] +
        [f"{s} sat there until {c}" for s, c in itertools.product(["I", "they"], ["11", "2am"])], "tense.sat-verb")
    add("plan", "en", [f"sat at {c}?" for c in ["3", "3pm", "10"]] + [f"see you sat at {c}" for c in ["3", "11am"]],
        "tense.sat-day")
    add("plan", "en", [f"{a} {d} at {c}" for a, d, c in itertools.product(
        ["mixed doubles on", "guided tour on", "advanced yoga", "reserved seating on"], days, ["10", "10am"])],
        "tense.ed-adjective")
    add("past", "en", [f"we played mixed doubles on {d} at {c}" for d, c in itertools.product(days, ["10", "10am"])],
        "tense.ed-past")
    add("past", "zh-Hans", [f"昨晚凌晨{n}点还在加班" for n in ["一", "两", "三", "1", "2"]] +
        [f"昨晚{n}点才睡" for n in ["1", "2", "11"]], "tense.zh-small-hours")
    add("past", "zh-Hant", [f"琴晚凌晨{n}點仲喺度做嘢" for n in ["一", "兩", "3"]] + ["昨晚凌晨兩點還在加班"],
        "tense.hant-small-hours")
    add("past", "en", [f"{p}last night at {c}" for p, c in itertools.product(["", "I was still up ", "she called "],
                                                                            ["1", "2", "1am", "11"])],
        "tense.small-hours")

    # Noise never changes an answer: each base message bare and with each kind of noise.
    bases = ([("plan", "en", f"drinks {w}, say around {h}?") for w, h in [("tomorrow", "8"), ("Friday", "7")]] +
             [("plan", "en", f"see you {d} at {c}") for d, c in [("Sunday", "6"), ("Wed", "10am")]] +
             [("past", "en", f"I saw her on {d}") for d in ["Monday", "Thursday"]] +
             [("plan", "zh-Hans", f"周{d}{c}见") for d, c in [("五", "晚上7点"), ("二", "3点")]] +
             [("plan", "zh-Hant", f"{w}{c}見") for w, c in [("聽日", "下午兩點")]] +
             [("notime", "en", t) for t in ["morning team", "good morning", "evening all"]])
    for kind, hint, text in bases:
        add(kind, hint, [text], "noise.none")
    for name, suffix, prefix in NOISE:
        for kind, hint, text in bases:
            add(kind, hint, [prefix + text + suffix], f"noise.{name}")

    # A question answered in the same message.
    add("plan", "en", [f"lunch today or tomorrow? tomorrow. {c}?" for c in ["1pm", "1", "12:30"]] +
        [f"{a} or {b}? {b}, {c}" for (a, b), c in itertools.product(
            [("Friday", "Saturday"), ("Mon", "Tue")], ["7", "7pm"])] +
        [f"are we still doing tonight? yes, {c} at mine" for c in ["8", "8pm", "9"]] +
        [f"still on for {d}? yep, {c}" for d, c in itertools.product(days, ["8", "8pm"])], "answer.en")
    add("plan", "zh-Hans", [f"今天还是明天？明天，{c}" for c in ["下午1点", "1点", "晚上8点"]] +
        [f"周{a}还是周{b}？周{b}，{c}" for (a, b), c in itertools.product([("五", "六"), ("一", "二")], ["7点", "晚上7点"])],
        "answer.zh")
    add("plan", "zh-Hant", [f"今日定係聽日？聽日，{c}" for c in ["下午1點", "1點"]], "answer.hant")

    # Elapsed time: the reference instant plus the duration, read back in the zone.
    add("elapsed", "en", ["in 1 hour", "in 2 hours", "in 90 minutes", "in an hour", "in 30 minutes",
                          "in half an hour", "in 3 hours", "call me in 2 hours"], "elapsed.en")
    add("elapsed", "en", ["in 1 day", "in 2 days", "in a week", "tomorrow at this time"], "elapsed.calendar")
    add("elapsed", "zh-Hans", ["3小时后", "1小时后", "半个钟后", "半小时后", "90分钟后", "两个小时以后"], "elapsed.zh")
    add("elapsed", "zh-Hant", ["3個鐘後", "半個鐘後", "一個鐘之後", "兩小時後"], "elapsed.hant")

    # A day answered in the message that asks for it: offers put aside, a question that asks when; the same
    # message said in one phrase, a question that asks no when, and a question about the past.
    add("plan", "en", [f"{a} or {b} for {m}? {b} works. {c}?" for (a, b), m, c in itertools.product(
        [("wed", "thu"), ("mon", "fri"), ("Tuesday", "Friday")], ["lunch", "drinks", ""], ["12:30", "1", "7pm"])] +
        [f"{a} or {b}? {b}. {c}?" for (a, b), c in itertools.product([("wed", "thu"), ("fri", "sat")], ["4pm", "8"])],
        "answer.offers-put-aside")
    add("plan", "en", [f"when's the {e}? {d}. {c}" for e, d, c in itertools.product(
        ["inspection", "dentist"], ["tmrw", "friday", "next monday"], ["10am i think", "9", "3pm probably"])] +
        [f"what day is the party? {d}, {c}" for d, c in itertools.product(["saturday", "sun"], ["8pm", "8"])],
        "answer.asks-when")
    add("plan", "zh-Hans", [f"{q}？{d}。{c}" for q, d, c in itertools.product(
        ["哪天开会", "什么时候聚餐", "几号去"], ["周五", "明天"], ["下午3点", "7点"])], "answer.asks-when-zh")
    add("plan", "en", [f"when's the inspection? tmrw at {c}" for c in ["10am", "10"]] +
        [f"the inspection? tmrw. {c}" for c in ["10am", "10"]] + [f"you free? tomorrow. {c}" for c in ["3pm", "3"]] +
        [f"when was the inspection? {d}. 10am" for d in ["monday", "yesterday"]], "answer.asks-when-counter")
    # A task told with 把 and a sentence-final 了, and the deeds told with it.
    add("plan", "zh-Hans", [f"周{d}下班前把合同签了" for d in ZH_WD] + [f"你周{d}把报告交了吧" for d in ZH_WD[::2]] +
        [f"把合同周{d}签了" for d in ZH_WD[::3]], "tense.ba-task")
    add("past", "zh-Hans", [f"他周{d}把合同签了" for d in ZH_WD[::2]] + [f"周{d}把合同签了，很顺利" for d in ZH_WD[::2]] +
        [f"周{d}把合同签了吗" for d in ZH_WD[::3]], "tense.ba-task-counter")
    # Anchors: the Nth of the month of no month named; the day before a holiday's break; a holiday said with the
    # weekday it falls on, and another day named after it.
    add("plan", "en", [f"the lease starts the {n} of the month" for n in ["first", "1st", "15th", "28th"]] +
        ["rent is due on the 1st of the month", "the 15th of the month at 3pm"], "anchor.first-of-month")
    add("plan", "en", ["the first of this month", "the first of next month", "the first of june",
                       "rent was paid on the first of the month"], "anchor.first-of-month-counter")
    add("plan", "zh-Hans", ["国庆放假前一天晚上出发", "国庆假期前两天", "五一放假前一天", "国庆长假前一天下午3点"],
        "anchor.before-holiday-break")
    add("plan", "zh-Hans", ["国庆前一天", "国庆节的前一天晚上", "前天", "国庆放假后一天"], "anchor.before-holiday-counter")
    add("plan", "en", [f"valentine's falls on a {d} this year, dinner at {c}?" for d, c in itertools.product(
        ["sunday", "saturday"], ["8", "7:30pm"])] +
        [f"christmas is on a {d}, drinks at 6?" for d in ["friday", "fri"]], "anchor.holiday-weekday")
    add("plan", "en", [f"christmas is on a friday, so {d} at 6pm?" for d in EN_WD[::2]] +
        ["valentine's day, dinner at 8?", "christmas is friday this year"], "anchor.holiday-weekday-counter")
    add("plan", "zh-Hans", ["情人节是周六，晚上8点吃饭？", "今年情人节是周日，7点半吃饭", "情人节是周六，不如周五晚上8点吃饭？"],
        "anchor.holiday-weekday-zh")
    # Names and set phrases that hold a time word, and the same words beside a real time.
    add("notime", "en", ["the 4:50 from Paddington is a great read", "the 3:10 to Yuma was a classic western",
                         "have you read the 4:50 from paddington?", "march winds and april showers",
                         "april showers bring may flowers", "Monday & Co has the best bagels",
                         "friday and sons is closed", "the library is open 9am to 6pm daily",
                         "we're open every day from 10am"], "names.title-saying-firm-hours")
    add("plan", "en", ["watching the 4:50 at 8", "catching the 4:50 from Paddington", "the 4:50 train is late",
                       "see you in april", "meet at Monday & Co at 6pm", "monday & tuesday work for me",
                       "remind me daily at 9", "the library is open tomorrow 9am to 6pm"],
        "names.title-saying-firm-hours-counter")
    add("notime", "zh-Hant", ["早晨啊大家", "早晨大家", "早晨呀阿明"], "names.greeting")
    add("plan", "zh-Hant", ["早晨啊大家，聽日十點開會", "明天早晨7點", "早晨7點跑步"], "names.greeting-counter")
    add("notime", "zh-Hans", ["明天你好这首歌太好听了", "周末愉快这首歌很好听"], "names.song")
    add("plan", "zh-Hans", ["明天我听这首歌", "明天去看这部电影", "明天这部电影是几点的"], "names.song-counter")
    # Events that decide a clock: each shape with its counter-shapes and near misses.
    add("plan", "en", [f"{m} {w}{mark} {h}" for m, w, mark, h in itertools.product(
        ["dinner", "supper"], ["tonight", "tomorrow night", "this evening"], ["?", ","], ["7", "7pm", "8:30"])],
        "event.meal-tonight-clock")
    add("plan", "en", [f"{m} {w}? {t}" for m, w, t in itertools.product(
        ["dinner", "supper"], ["tonight", "tomorrow night"], ["I have a meeting at 3", "4 ppl", "can't, 7pm tomorrow"])],
        "event.meal-tonight-near")
    add("plan", "en", [f"{n} {d} at {h}" for n, d, h in itertools.product(
        ["night shift starts", "the late show is", "graveyard shift", "night class", "the night bus leaves"],
        days, ["6", "10:30", "11"])], "event.night-compound")
    add("plan", "en", [f"{n} {d} at {h}" for n, d, h in itertools.product(
        ["night shift starts", "the late show is"], days, ["7am", "07:00", "10am"])] +
        [f"the night shift ends {d} at {h}" for d, h in itertools.product(days, ["6", "7"])] +
        [f"worked the night shift, see you {d} at {h}" for d, h in itertools.product(days, ["9", "10"])],
        "event.night-compound-counter")
    add("plan", "en", [f"{f} at {h}" for f, h in itertools.product(
        ["christmas eve", "xmas eve dinner", "nye party starts", "NYE", "new year's eve"], ["7", "8:30", "10"])],
        "event.festival-evening")
    add("plan", "zh-Hans", [f"{f}{h}点{tail}" for f, h, tail in itertools.product(
        ["平安夜", "除夕"], ["7", "八", "10"], ["", "半 吃大餐", "看春晚"])], "event.festival-evening-zh")
    add("plan", "en", [f"christmas eve {p} at {h}" for p, h in itertools.product(["morning", "brunch"], ["9", "11"])] +
        [f"christmas eve at {h}am" for h in ["8", "10"]] + ["are you free on christmas eve?"] +
        [f"christmas eve? no, {d} at 8" for d in days], "event.festival-counter")
    add("plan", "zh-Hans", [f"平安夜{p}{h}点" for p, h in itertools.product(["早上", "上午"], ["8", "10"])] +
        ["平安夜有空吗", "除夕那天有空吗"] + [f"平安夜我加班，明天{h}点见" for h in ["7", "9"]], "event.festival-counter-zh")
    add("plan", "en", [f"{m} {d} at {h}" for m, d, h in itertools.product(["brunch", "lunch"], days, ["1", "2", "11", "1am"])] +
        [f"brunch later today at {h}" for h in ["1", "2"]], "event.midday-meal")
    add("plan", "en", [f"drinks after work {d} at {h}" for d, h in itertools.product(days, ["3", "4", "8", "4am"])],
        "event.after-work")
    add("plan", "zh-Hans", [f"{w}下班后{h}点喝一杯" for w, h in itertools.product(["", "周五"], ["4", "6", "10"])],
        "event.after-work-zh")
    add("plan", "zh-Hant", [f"收工後{h}點飲兩杯" for h in ["4", "6", "10"]], "event.after-work-hant")
    add("plan", "zh-Hans", [f"周{d}{k}{h}点" for d, k, h in itertools.product(["五", "六"], ["唱K", "K歌", "去KTV", "上午唱K"], ["8", "9"])],
        "event.karaoke-zh")
    add("plan", "en", [f"karaoke {d.lower()}, {h}?" for d, h in itertools.product(days, ["8", "9"])] +
        [f"karaoke {d.lower()} at 9am" for d in days] + [f"Karaoke {d} is the best" for d in days] +
        [f"karaoke {d.lower()}, 2 mics needed" for d in days], "event.karaoke")
    add("plan", "zh-Hant", [f"{w}{h}點{m}{a}" for w, h, m, a in itertools.product(
        ["今晚", "聽日"], ["七", "八"], ["三", "九"], ["喺銅鑼灣等", "見", "食飯"])] +
        ["體重八點三公斤", "今晚八點三十喺銅鑼灣等"], "event.cantonese-minutes")
    add("plan", "en", [f"set an alarm for {h}" for h in ["5", "6", "7", "6pm"]] + ["alarm for 7 pls", "set an alarm for 7 people"],
        "event.alarm-alone")
    add("plan", "en", [f"this {d.lower()}'s lunch was moved to {h}" for d, h in itertools.product(days, ["1", "2", "1pm"])] +
        [f"{d.lower()}'s dinner got pushed back to {h}" for d, h in itertools.product(days, ["8", "9am"])] +
        [f"the dinner for {d.lower()} was moved to room {h}" for d, h in itertools.product(days, ["8"])],
        "event.change-of-plan")
    add("plan", "en", [f"{t} {d.lower()} at {h}" for t, d, h in itertools.product(
        ["table for 4", "booking for 2", "I booked a table for"], days, ["1", "7", "7am", "12"])] +
        [f"table tennis {d.lower()} at {h}" for d, h in itertools.product(days, ["7", "10"])] +
        [f"booking for 2 nights from {d.lower()}" for d in days], "event.table-for-people")
    add("plan", "en", [f"{p} {h}" for p, h in itertools.product(
        ["EOD", "by EOD", "by end of day,", "by the end of the day,"], ["1pm", "3pm", "10am"])] +
        [f"by {h} EOD tomorrow" for h in ["3pm", "11am"]] +
        ["finish it by end of the day tomorrow", "by the end of the day", "at the end of the day it's your call"] +
        [f"{d} by the end of the day" for d in days], "event.work-words")

    # The same message however it is written: a filler of the other language (asked without a hint, so that the
    # filler's script decides the language reported), a sentence holding no time beside it, lower case and
    # capitals, chat spellings, clocks written with a point; each with the counter-shapes it must leave alone.
    en_plans = ["tomorrow 3pm", "see you friday at 7:30", "dinner saturday at 8", "meeting moved to monday 10am",
                "next tuesday works", "call me tonight at 9", "lunch on wednesday at 12:30"]
    zh_plans = ["明天下午3点", "周五晚上7点半见", "下周一上午十点开会", "今晚8点吃饭", "後日下晝三點"]
    add("plan", None, [f"{b}{t}{a}" for t, (b, a) in itertools.product(
        en_plans, [("嗯 ", ""), ("好的，", ""), ("", " 哈哈"), ("", " 😂"), ("", " 哈哈 ok")])], "written.mixed-en")
    add("plan", None, [f"{b}{t}{a}" for t, (b, a) in itertools.product(
        zh_plans, [("ok ", ""), ("lol ", ""), ("", " lol"), ("", " ok")])], "written.mixed-zh")
    add("plan", None, ["see you 明天 3pm", "这个report要next Monday交", "Friday下午3点", "tmr晚上八点",
                       "我们next week再说", "明天EOD前交", "周五 deadline", "下午3点 meeting", "iPhone 15明天发布"],
        "written.mixed-words")
    add("plan", "en", ["see you 明天 3pm", "明天下午三点"], "written.mixed-hinted")
    sentences_en = ["the concert was amazing", "we bought 2 tickets", "there were 6 of us", "got the tickets!"]
    add("plan", "en", [f"{t}. {x}" for t, x in itertools.product(en_plans, sentences_en)] +
        [f"{x}\n{t}" for t, x in itertools.product(en_plans, sentences_en)], "written.sentence-en")
    add("plan", "zh-Hans", [f"{t}。{x}" for t, x in itertools.product(zh_plans, ["演唱会太棒了", "我们买了两张票"])] +
        [f"{x}\n{t}" for t, x in itertools.product(zh_plans, ["来了六个人", "聚会很成功"])], "written.sentence-zh")
    add("plan", "en", ["the concert was amazing. next one is friday at 8", "loved the gig. next time saturday at 9",
                       "are we still doing tonight? yes, 8", "when's the inspection? tmrw. 10am",
                       "pick up the kids friday, 3?", "tickets for friday, 2 please", "how many for friday? 6",
                       "guests on sunday? 12", "table for friday, 4?", "drinks friday, $8?"], "written.sentence-counter")
    add("plan", "en", [t.upper() for t in en_plans] + [t.lower() for t in ["See you Friday at 7", "Dinner Saturday at 8"]],
        "written.case")
    add("notime", "en", ["meeting with June", "the Sunday Times", "APRIL, CAN YOU SEND IT?", "meet at 3pm central park",
                         "i live at 4 may street", "flight ua 857 at 11:05 tomorrow", "did you see \"tomorrow never dies\""],
        "written.case-counter")
    add("plan", "en", [f"{p} {d}" for p, d in itertools.product(
        ["see you", "free", "meeting moved to", "dinner", "on", "next", "by"],
        ["fri", "sat", "sun", "mon", "tue", "wed", "thu", "tmrw", "2moro", "sat.", "sun. at 11", "wed 3pm"])],
        "written.spellings")
    add("notime", "en", ["I sat at 3", "we sat down", "was sat there", "the sun was out", "they wed at last",
                         "may I come", "sat nav broke", "the midnight sun"], "written.spellings-counter")
    add("plan", "en", ["call me at 8.30 in the morning", "lunch tuesday 12.30", "standup wednesday 9.45 sharp",
                       "dentist friday 4.15", "9.00 till 17.00", "tomorrow at 7.30pm", "meet @ 6.15"],
        "written.dotted")
    add("notime", "en", ["$7.30", "£7.30", "7.30 kg", "version 7.30", "7.30 yuan", "it costs 9.99", "the score was 3.2"],
        "written.dotted-counter")
    add("plan", "zh-Hans", ["3.20交作业", "明天3.5公里跑步"], "written.dotted-counter-zh")


# References within the hour before a change of the clocks, given to every elapsed-time message.
CLOCK_CHANGE_REFS = [("2026-03-08T01:30:00", "America/New_York"), ("2026-11-01T00:45:00", "America/New_York"),
                     ("2026-11-01T01:30:00", "America/New_York"), ("2026-03-29T00:30:00", "Europe/London"),
                     ("2026-10-25T00:45:00", "Europe/London"), ("2026-10-04T01:30:00", "Australia/Sydney"),
                     ("2026-04-05T01:30:00", "Australia/Sydney")]


def references(rng, n):
    all_refs = []
    for zone in ZONES:
        for week in WEEKS:
            monday = datetime.date.fromisoformat(week)
            for d in range(7):
                day = monday + datetime.timedelta(days=d)
                for h in HOURS:
                    all_refs.append((f"{day.isoformat()}T{h}:00", zone))
    if n >= len(all_refs):
        return all_refs
    return rng.sample(all_refs, n)


def render(result):
    if not isinstance(result, dict) or "matched" not in result:
        return f"error {result}"
    if not result["matched"]:
        return "-"
    s = result["target_date"] or "?"
    if result.get("target_time"):
        s += " " + result["target_time"]
    return f"{s} \"{result.get('matched_expression')}\""


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--refs", type=int, default=12, help="references per message (default 12)")
    ap.add_argument("--seed", type=int, default=50)
    ap.add_argument("--kind", help="only messages of this kind (plan, past, range, notime, elapsed)")
    ap.add_argument("--template", help="only messages of the templates whose name starts with this")
    ap.add_argument("--examples", type=int, default=0, metavar="N",
                    help="after the counts, up to N changed answers of each template")
    ap.add_argument("--out", help="write the differences to this file as well")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    requests, meta = [], {}
    for kind, template, hint, text in messages():
        if args.kind and kind != args.kind:
            continue
        if args.template and not template.startswith(args.template):
            continue
        refs = references(rng, args.refs)
        if kind == "elapsed":
            refs = refs + [r for r in CLOCK_CHANGE_REFS if r not in refs]
        for ref, zone in refs:
            rid = str(len(requests))
            requests.append((rid, {"text": text, "reference_time": ref, "timezone": zone, "locale_hint": hint}))
            meta[rid] = (kind, template, hint, text, ref, zone)

    # The two builds answer at the same time; each has a stdio process of its own.
    answers = {}
    threads = [threading.Thread(target=lambda k, b: answers.__setitem__(k, run_binary(b, requests)), args=(k, b))
               for k, b in (("old", args.old), ("new", args.new))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    old, new = answers["old"], answers["new"]

    changed, per_kind, totals, per_template, template_totals, examples = [], {}, {}, {}, {}, {}
    for rid, (kind, template, hint, text, ref, zone) in meta.items():
        totals[kind] = totals.get(kind, 0) + 1
        template_totals[template] = template_totals.get(template, 0) + 1
        a, b = render(old.get(rid)), render(new.get(rid))
        if a != b:
            per_kind[kind] = per_kind.get(kind, 0) + 1
            per_template[template] = per_template.get(template, 0) + 1
            wd = datetime.date.fromisoformat(ref[:10]).strftime("%a")
            line = f"[{kind} {template}] {text!r} @ {wd} {ref} {zone}: {a}  ->  {b}"
            changed.append(line)
            examples.setdefault(template, []).append((text, line))
    lines = changed + ["", f"{len(changed)} of {len(meta)} answers changed"] + [
        f"  {k}: {per_kind.get(k, 0)} of {totals[k]}" for k in sorted(totals)]
    lines += ["", "changed per template:"] + [
        f"  {t}: {per_template.get(t, 0)} of {template_totals[t]}" for t in sorted(template_totals)]
    if args.examples > 0:
        for t in sorted(examples):
            # One line per message first, so that a few messages changed at many references don't fill the list.
            seen, first, rest = set(), [], []
            for msg, line in examples[t]:
                (rest if msg in seen else first).append(line)
                seen.add(msg)
            lines += ["", f"examples of {t}:"] + [f"  {x}" for x in (first + rest)[:args.examples]]
    text = "\n".join(lines)
    print(text)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text + "\n")
    return 0

if __name__ == "__main__":
    sys.exit(main())

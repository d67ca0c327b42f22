#!/usr/bin/env python3
"""Locality check of temporal.resolve: what a time is comes from its own clause (and the clauses of the same
plan), never from a word anywhere else in the message.

Each family pairs a plan said plainly (the base) with the same plan beside one other clause of one cause (the
message): a decimal that is no clock, a word of the other language, a part of the day or a meal that is not the
plan's, a bare number, a clause with no plan in it, a day and its clock set apart, header lines of a past event,
a Chinese clause telling something done. A row is one message at one reference and zone; it is off when the
build's answer to the message (target_date + target_time, "-" when nothing matched) differs from its answer to
the base at the same reference and zone. An error or a missing answer on either side is off too. Off rows are
to be read and judged: either side may be the misread one.

    QUORVANE_BIN=build/release/bin/quorvane python3 scripts/temporal_locality.py \\
        [--family NAME] [--refs N] [--dump rows.jsonl] [--examples N] [--bin PATH]

One long-running `<binary> stdio` with HOME and QUORVANE_LOCK_FILE in a fresh temporary folder; requests are
pipelined (at most 2,048 in flight) and each text/reference/zone is asked once. Per family the rows and rows
off are printed, split by separator, order, language and clause, with a few off rows; the last line is exactly
"locality: <rows> rows, <off> off; decimal-elsewhere o/n, ..." (o = rows off, n = rows). Everything is
deterministic: fixed tables, references picked by a hash of the message. Standard library only; exit status 0.
"""
import argparse
import datetime as dt
import hashlib
import itertools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

P = itertools.product

# ---------------------------------------------------------------------------------------------------------------
# References: every weekday of six weeks x 00:30 06:00 12:00 18:30 23:30 x four zones = 840. The weeks: northern
# winter (southern summer), the weeks of New York's (Mar 8) and Sydney's (Apr 5) clock changes, northern summer,
# London's clock change (Oct 25) and the year's end.
ZONES = ["Europe/London", "America/New_York", "Asia/Shanghai", "Australia/Sydney"]
HOURS = ["00:30", "06:00", "12:00", "18:30", "23:30"]
WEEKS = ["2026-01-19", "2026-03-02", "2026-03-30", "2026-06-15", "2026-10-19", "2026-12-28"]
POOL = [("%sT%s:00" % ((dt.date.fromisoformat(w) + dt.timedelta(days=d)).isoformat(), h), z)
        for z in ZONES for w in WEEKS for d in range(7) for h in HOURS]


def refs_for(text, n, after=None):
    """n distinct references for a message, chosen by a hash of its text; with `after` (an ISO date), only
    references on a later day."""
    pool = [r for r in POOL if after is None or r[0][:10] > after]
    out, k = [], 0
    while len(out) < min(n, len(pool)):
        h = int(hashlib.sha256(("%d|%s" % (k, text)).encode("utf-8")).hexdigest()[:12], 16)
        if pool[h % len(pool)] not in out:
            out.append(pool[h % len(pool)])
        k += 1
    return out


# ---------------------------------------------------------------------------------------------------------------
# Joins between the two clauses. Where the plan is Chinese (or mixed), the Chinese comma and full stop are the
# usual joins as well.
SEPS = [" ", ", ", ". ", "\n", "\r\n", " | ", " · ", " 🙂 "]
ZH_SEPS = ["，", "。"]
SEP_NAMES = {" ": "space", ", ": "comma", ". ": "stop", "\n": "LF", "\r\n": "CRLF", " | ": "bar", " · ": "dot",
             " 🙂 ": "emoji", "，": "zh comma", "。": "zh stop"}
ORDERS = ["plan first", "clause first"]
MARKS = "?!？！"  # a part ending in one of these already closes its sentence
DIMENSIONS = ["separator", "order", "language", "clause"]

# Families: each calls add(text, base, separator, order, language, clause[, after]) for each message; the last
# four name its groups, `after` limits its references to days after an ISO date. NREFS: references per message
# by default (a full run is about 150,000 requests).
FAMILIES = []
NREFS = {}


def family(name, nrefs):
    def reg(fn):
        FAMILIES.append((name, fn))
        NREFS[name] = nrefs
        return fn
    return reg


def pair(add, language, plans, clauses, skip=None):
    """Each plan beside each clause ({kind: [clause]}), with every join, in both orders; the base is the plan
    alone. A comma or full stop after a part that ends in "?" or "!" is left out ("free monday?, ..."), and
    skip(plan, clause, sep, order) leaves out a join that is unnatural or ambiguous for that pair."""
    seps = SEPS + (ZH_SEPS if not language.startswith("en/") else [])
    for p, (kind, cs) in P(plans, clauses.items()):
        for c, sep, order in P(cs, seps, ORDERS):
            left = p if order == "plan first" else c
            if left[-1] in MARKS and sep in (", ", ". ", "，", "。"):
                continue
            if not (skip and skip(p, c, sep, order)):
                add(p + sep + c if order == "plan first" else c + sep + p, p, sep, order, language, kind)


def runs_on(p, c, sep, order):
    """Whether a bare space joins two English clauses with no mark closing the first: the words then read as
    one sentence ("dinner at 7 on friday morning all", "meeting monday at 10 evening all", "see you friday at
    7pm watching Wednesday" may say what is on then)."""
    return sep == " " and (p if order == "plan first" else c)[-1] not in MARKS


def told_beside_bare(bare, told):
    """A skip for pair(): a space or a comma between a bare plan (a day and a clock, no word of the future) and
    a clause telling something done with no day of its own, and a bare space between any English plan and such
    a clause. The plan's day may then be the told thing's day: "dinner on friday the EOD build passed", "lunch
    1.30 thursday, paid 7.20 for parking" (a note of what was spent), "drinks thursday at 9, what a night",
    "pick me up at 5.30 on tuesday paid 7.20 for parking"."""
    return lambda p, c, sep, order: c in told and (sep in (" ", ", ", "，") and p in bare or
                                                   sep == " " and p.isascii())


def either(*skips):
    return lambda *a: any(s(*a) for s in skips)


# ---------------------------------------------------------------------------------------------------------------
@family("decimal-elsewhere", 3)
def decimal_elsewhere(add):
    """A plan with a dotted clock beside a clause whose decimal is no clock: a version, a price, a measure, a
    rating (several of them look like clocks: 9.15, 7.20, 8.15)."""
    en = ["lunch 1.30 thursday", "the 7.45 bus tomorrow", "drinks at 8.15 friday", "dinner 7.30 saturday",
          "call me at 2.45 tomorrow", "standup at 9.15 monday", "pick me up at 5.30 on tuesday",
          "movie at 9.40 tonight", "breakfast 8.30 sunday", "the 10.05 train wednesday"]
    zh = ["明天早上9.30开会", "周五晚上7.45吃饭", "周六下午3.15见", "下周一上午10.30面试"]
    bare = {"lunch 1.30 thursday", "drinks at 8.15 friday", "dinner 7.30 saturday", "standup at 9.15 monday",
            "breakfast 8.30 sunday", "the 10.05 train wednesday", "周五晚上7.45吃饭"}
    told = {"v3.2.1 shipped", "upgraded to macos 15.1", "python 3.12 broke my build",
            "firmware 2.10 bricked the router", "paid 7.20 for parking", "gas hit 3.85", "ran 5.25 miles",
            "lost 2.3 kg", "rated it 4.5", "升级到3.2版了", "iOS 18.2出了", "微信8.0.50更新了", "油价涨到8.15了",
            "跑了5.25公里", "瘦了1.5公斤", "打了4.5星"}
    pair(add, "en/en", en, {
        "version": ["ios 18.2 is out", "v3.2.1 shipped", "node 22.11 is out", "upgraded to macos 15.1",
                    "python 3.12 broke my build", "firmware 2.10 bricked the router"],
        "price": ["coffee is 4.50 now", "tickets are 9.15 each", "paid 7.20 for parking", "gas hit 3.85"],
        "measure": ["ran 5.25 miles", "lost 2.3 kg", "the desk is 1.45 m wide", "it's 22.5 degrees out"],
        "rating": ["rated it 4.5", "the app has 4.7 stars", "imdb gives it 8.1", "my gpa is 3.85"]},
        skip=told_beside_bare(bare, told))
    pair(add, "zh/zh", zh, {
        "version": ["升级到3.2版了", "iOS 18.2出了", "微信8.0.50更新了"],
        "price": ["一杯咖啡12.5元", "停车费7.20块", "油价涨到8.15了"],
        "measure": ["跑了5.25公里", "瘦了1.5公斤", "今天气温22.5度"],
        "rating": ["豆瓣评分9.1", "打了4.5星", "绩点3.85"]}, skip=told_beside_bare(bare, told))


@family("zh-word-elsewhere", 3)
def zh_word_elsewhere(add):
    """An English plan whose clock or day reading rests on English words beside a Chinese clause without a
    time; a Chinese plan beside an English clause without a time."""
    en = ["the 8.05 train friday", "set an alarm for 5 tomorrow", "drinks friday, 9?", "dinner at 7 tomorrow",
          "after work drinks thursday", "lunch monday at 1", "see you tonight at 10",
          "the late show friday at 10:30", "wake me at 6 tomorrow", "pick me up at 4 on sunday", "see you thursday"]
    zh = ["明天下午3点见", "周五晚上7点吃饭", "下周一上午10点开会", "周六见", "后天早上9点出发", "今晚8点看电影",
          "明天下班后一起喝一杯", "周日中午12点吃饭", "明早6点的闹钟"]
    pair(add, "en/zh", en, {"thanks": ["谢谢", "多谢", "辛苦了"],
                            "agreement": ["收到", "好的", "没问题", "知道了", "可以", "太好了"],
                            "laughter": ["哈哈", "哈哈哈", "嘻嘻"]})
    pair(add, "zh/en", zh, {"thanks": ["thanks", "thx", "cheers"],
                            "agreement": ["ok cool", "sounds good", "got it", "sure", "perfect", "nice"],
                            "laughter": ["lol", "haha", "lmao"]})


@family("half-elsewhere", 3)
def half_elsewhere(add):
    """A plan with a bare hour whose half of the day is plain from its own words (or the 1-6 pm, 7-11 am
    convention) beside a clause naming a part of the day or a meal that is not the plan's: a greeting, a told
    evening, a meal past or offered without a time."""
    en = ["dinner at 7 on friday", "lunch tomorrow at 1", "drinks thursday at 9", "see you tomorrow at 3",
          "meeting monday at 10", "pick me up saturday at 4", "call me tonight at 8", "breakfast sunday at 8",
          "the dentist is tuesday at 11"]
    zh = ["周五晚上7点吃饭", "明天中午12点吃午饭", "明天下午3点见", "周一上午10点开会", "周日早上8点吃早饭",
          "后天下午4点来接我", "今晚9点打电话", "周六晚上8点喝一杯", "明天3点见", "周一10点开会"]
    bare = {"dinner at 7 on friday", "drinks thursday at 9", "meeting monday at 10", "breakfast sunday at 8",
            "周五晚上7点吃饭", "周日早上8点吃早饭", "周六晚上8点喝一杯", "周一上午10点开会", "周一10点开会"}
    told = {"what a night", "dinner was great", "lunch was lovely", "had a late breakfast", "午饭很好吃",
            "晚饭吃了火锅"}
    pair(add, "en/en", en, {
        "greeting": ["good morning", "morning all", "evening all", "good night"],
        "told part of day": ["what a night", "this afternoon was busy", "last night was fun"],
        "meal": ["fancy breakfast?", "dinner was great", "lunch was lovely", "had a late breakfast"]},
        skip=either(runs_on, told_beside_bare(bare, told)))
    pair(add, "zh/zh", zh, {
        "greeting": ["早上好", "早安", "晚安", "下午好", "晚上好"],
        "told part of day": ["昨晚太累了", "中午好热"],
        "meal": ["午饭很好吃", "晚饭吃了火锅", "吃早餐了吗？"]}, skip=told_beside_bare(bare, told))


def number_runs_in(p, c, sep, order):
    """Whether a space puts the clause's closing number right before the plan's day ("table 4 tomorrow works"
    reads as a day and its clock)."""
    return sep == " " and order == "clause first" and c[-1].isdigit()


@family("number-elsewhere", 3)
def number_elsewhere(add):
    """A plan with a day and no clock beside a clause holding a bare number or a work-day word that is no time
    of the plan: a count, an amount, a label, EOD/COB or 9-to-5 used as nouns."""
    en = ["see you thursday", "free monday?", "dinner on friday", "let's do saturday", "tomorrow works",
          "call you sunday", "the meeting moved to tuesday", "see you on wednesday", "party on saturday!"]
    zh = ["周五见", "明天见", "周六有空吗？", "下周一开会", "周日一起吃饭吧", "后天去爬山"]
    bare = {"dinner on friday"}
    told = {"it was 12 quid", "bus 42 was late", "the EOD build passed"}
    pair(add, "en/en", en, {
        "count": ["we're 6 now", "bring 2 chairs", "the kids are 7 and 9"],
        "amount": ["rent is 9 now", "it was 12 quid", "I owe you 5"],
        "label": ["page 11", "table 4", "room 10 again", "bus 42 was late"],
        "work-day word": ["COB figures look fine", "EOD reports are late", "the EOD build passed",
                          "close of business numbers are in", "my 9 to 5 is killing me"]},
        skip=either(number_runs_in, told_beside_bare(bare, told)))
    pair(add, "zh/zh", zh, {
        "count": ["我们6个人", "带2把椅子", "孩子7岁了"],
        "amount": ["房租涨到9千了", "欠你5块", "加了3天班"],
        "label": ["第11页", "3号桌", "42路公交晚点了"],
        "work-day word": ["日报写完了", "下班路上堵死了", "朝九晚五太累了"]},
        skip=number_runs_in)


@family("noplan-beats-plan", 3)
def noplan_beats_plan(add):
    """A plan with a day and a clock (and a word of the future) beside a clause with no plan that holds a time
    word or a number: a told deed, a song or show title naming a weekday, a rating, a price."""
    en = ["see you friday at 7pm", "let's do lunch wednesday at 12:30", "call me monday at 10am",
          "the meeting is on tuesday at 2pm", "see you tomorrow at 3pm", "drinks saturday at 8pm?",
          "I'll pick you up sunday at 11am", "let's have dinner thursday at 7.30pm",
          "call me tomorrow at 4"]
    zh = ["周五晚上7点一起吃饭吧", "明天下午3点见", "下周一上午10点开会", "周六中午12点见", "后天早上9点出发",
          "周日下午两点半见"]
    # An English run-on with a bare space reads as one sentence ("see you friday at 7pm watching Wednesday" may
    # say what is on then), so it is left out unless a mark closes the first clause.
    pair(add, "en/en", en, {
        "told deed": ["sold 25 tickets today", "finished the report yesterday", "got home at 11 last night",
                      "ran 10k this morning", "we met on monday"],
        "title": ["listening to Friday I'm in Love", "watching Wednesday", "reading The Man Who Was Thursday",
                  "Manic Monday is on the radio", "just saw Saturday Night Fever"],
        "rating": ["rated it 4.5", "gave it 8 out of 10"],
        "price": ["paid 12 for it", "it was 30 bucks", "the tickets were 45"]},
        skip=runs_on)
    pair(add, "zh/zh", zh, {
        "told deed": ["今天卖了25张票", "昨天把报告写完了", "昨晚11点才到家", "上周一见过他", "早上跑了10公里"],
        "title": ["在听《Friday I'm in Love》", "在看《星期三》", "刚看完《周六夜现场》"],
        "rating": ["打了4.5分", "豆瓣8.1分"],
        "price": ["花了12块", "一共30元"]})


@family("short-weekday-lines", 4)
def short_weekday_lines(add):
    """A day and its clock set apart: alone on lines of their own or beside " | ", " · " or ", ", either order;
    base: the two on one line with a space ("Sun 2pm"). Left out: the space (that is the base), ". " (after a
    short name it is an abbreviation's dot, after a long one a sentence break between a day and a bare clock)
    and an emoji between a day and its clock (no one writes "Sun 🙂 2pm")."""
    short = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
    days = {"short name": short, "long name": [dt.date(2026, 1, 5 + i).strftime("%A") for i in range(7)],
            "day phrase": ["tomorrow", "see you tomorrow", "meeting Friday", "on Friday"]}
    clocks = ["2pm", "9am", "7.30pm", "10:30", "19:00", "at 3", "7.30", "noon"]
    zh_days = ["周一", "周二", "周三", "周四", "周五", "周六", "周日"]
    zh_clocks = ["下午2点", "上午9点", "晚上7点半"]
    seps = [", ", "\n", "\r\n", " | ", " · "]
    for (lang, kind, ds, cs) in [("en", k, v, clocks) for k, v in days.items()] + \
                                [("zh", "zh day", zh_days, zh_clocks)]:
        for d, c, sep in P(ds, cs, seps):
            add(d + sep + c, d + " " + c, sep, "day first", lang, kind)
            add(c + sep + d, c + " " + d, sep, "clock first", lang, kind)


# Header events: (title, clock); the kinds name what the title holds.
HEADER_EVENTS = {
    "meal title": [("leaving lunch", "1pm"), ("team dinner", "7:30pm"), ("birthday brunch", "11am"),
                   ("breakfast briefing", "8.30am"), ("lunch and learn", "12:00")],
    "event title": [("farewell party", "6pm"), ("quarterly review", "10am"), ("evening gala", "19:00"),
                    ("morning standup", "9:15am"), ("happy hour", "5:30pm")],
    "weekday title": [("Friday drinks", "18:00"), ("Sunday roast", "1:30pm"), ("Monday kickoff", "9am")]}
HEADER_EVENTS_ZH = {
    "meal title": [("欢送午餐", "中午12点"), ("部门聚餐", "晚上7点"), ("年会晚宴", "晚上6点半"),
                   ("早餐会", "早上8点"), ("新人欢迎晚宴", "晚上7点半")],
    "event title": [("生日派对", "下午3点"), ("季度复盘会", "上午10点")],
    "weekday title": [("周五下午茶", "下午4点"), ("周日烧烤", "中午11点半")]}
HEADER_DATES = [dt.date.fromisoformat(d) for d in ["2025-09-12", "2025-12-19", "2026-01-09", "2026-02-27",
                                                   "2026-05-14", "2026-06-05", "2026-08-21", "2026-10-02",
                                                   "2026-12-04"]]
ZH_WEEKDAYS = "一二三四五六日"


@family("header-past-date", 3)
def header_past_date(add):
    """Header lines of an event whose full date is past at every reference it is asked at, with a meal, an
    event or a weekday in the title ("Event: leaving lunch\\nDate: 2026-05-14, 1pm"); base: the date and clock
    alone ("2026-05-14 1pm"). Labels, date forms and layouts (date and clock on one line, or Date: and Time:
    lines) rotate over the events and dates. Only line breaks and the one-line bars and dots of calendar
    previews join header lines; a space, ", ", ". " or an emoji between them is no header."""
    en_forms = [lambda d: d.isoformat(), lambda d: "%d %s" % (d.day, d.strftime("%B %Y")),
                lambda d: "%s %d, %d" % (d.strftime("%B"), d.day, d.year),
                lambda d: "%s %d %s" % (d.strftime("%a"), d.day, d.strftime("%b %Y"))]
    zh_forms = [lambda d: "%d年%d月%d日" % (d.year, d.month, d.day), lambda d: d.isoformat(),
                lambda d: "%d年%d月%d日（周%s）" % (d.year, d.month, d.day, ZH_WEEKDAYS[d.weekday()])]
    # (language, events, date forms, title labels, date labels, time label, comma before the clock, space
    # between the date and the clock in the base)
    langs = [("en", HEADER_EVENTS, en_forms, ["Event: ", "Title: ", "Subject: ", "What: "], ["Date: ", "When: "],
              "Time: ", ", ", " "),
             ("zh", HEADER_EVENTS_ZH, zh_forms, ["活动：", "主题：", "事项："], ["日期：", "时间："], "时间：",
              "", "")]
    i = 0
    for lang, events, forms, titles, dates, time_label, comma, space in langs:
        for (kind, evs), d in P(events.items(), HEADER_DATES):
            for ev, clock in evs:
                i += 1
                date = forms[i % len(forms)](d)
                base = date + space + clock
                layouts = [[dates[i % len(dates)] + date + comma + clock],
                           [dates[0] + date, time_label + clock]]
                for lines, sep in P(layouts, ["\n", "\r\n", " | ", " · "]):
                    head = [titles[i % len(titles)] + ev]
                    add(sep.join(head + lines), base, sep, "title first", lang, kind, d.isoformat())
                    add(sep.join(lines + head), base, sep, "date first", lang, kind, d.isoformat())


@family("zh-told-after-mixed", 4)
def zh_told_after_mixed(add):
    """A mixed-language plan ("后天 brunch 10am") beside a Chinese clause telling something done on a past day,
    after it or (as a lead-in) before it; base: the plan alone."""
    plans = ["后天 brunch 10am", "周六 dinner 7pm", "明天 meeting 3pm", "下周一 lunch 12:30", "周五 drinks 8pm",
             "明天 call 9am", "周日 party 6pm", "下周三 standup 9:30am"]
    pair(add, "mixed/zh", plans, {
        "past day and clock": ["昨天下午4点到的", "昨晚11点才睡", "前天晚上8点到的"],
        "past weekday": ["上周五已经交了", "上周三见过他了", "周一已经付过钱了"],
        "past day": ["前天买好了", "昨天已经发邮件了", "上个月就订好了", "去年就说过了"]})


# ---------------------------------------------------------------------------------------------------------------
def build(names, nrefs=None):
    """Requests (each text/reference/zone once) and rows (family, group, text, base, ref, zone, index of the
    message's request, index of the base's request)."""
    params, index, rows = [], {}, []

    def want(text, ref, zone):
        key = (text, ref, zone)
        if key not in index:
            index[key] = len(params)
            params.append({"text": text, "reference_time": ref, "timezone": zone})
        return index[key]

    for name, fn in FAMILIES:
        if name not in names:
            continue
        seen = set()

        def add(text, base, sep, order, language, clause, after=None):
            if text in seen or text == base:
                return
            seen.add(text)
            group = {"separator": SEP_NAMES.get(sep, sep), "order": order, "language": language, "clause": clause}
            for ref, zone in refs_for(text, nrefs or NREFS[name], after):
                rows.append((name, group, text, base, ref, zone, want(text, ref, zone), want(base, ref, zone)))
        fn(add)
    return params, rows


def ask(binary, params, window=2048, stall=300):
    """All requests through one `<binary> stdio`, at most `window` in flight; the answers in order ("no answer"
    where none came: the process died, or nothing came back for `stall` seconds)."""
    tmp = tempfile.mkdtemp(prefix="qv-locality-")
    env = dict(os.environ, HOME=tmp, QUORVANE_LOCK_FILE=os.path.join(tmp, "quorvane.lock"), NO_COLOR="1")
    env.pop("QUORVANE_LOG", None)
    try:
        proc = subprocess.Popen([binary, "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
    except OSError:
        shutil.rmtree(tmp, ignore_errors=True)
        raise
    results = [None] * len(params)
    slots = threading.Semaphore(window)
    state = {"got": 0, "last": time.monotonic(), "stop": False}

    def writer():
        try:
            buf = []
            for i, prm in enumerate(params):
                while not slots.acquire(timeout=1):
                    if state["stop"]:
                        return
                buf.append(json.dumps({"id": str(i), "method": "temporal.resolve", "params": prm},
                                      ensure_ascii=False))
                if len(buf) >= 128 or i == len(params) - 1:
                    proc.stdin.write(("\n".join(buf) + "\n").encode("utf-8"))
                    proc.stdin.flush()
                    buf = []
        except (BrokenPipeError, OSError, ValueError):
            pass

    def reader():
        for line in proc.stdout:
            try:
                msg = json.loads(line)
                i = int(msg["id"])
            except (ValueError, KeyError, TypeError):
                continue
            if 0 <= i < len(results) and results[i] is None:
                r = msg.get("result")
                results[i] = answer(r if isinstance(r, dict) else {"error": msg.get("error")})
                state["got"] += 1
                state["last"] = time.monotonic()
                slots.release()
                if state["got"] == len(params):
                    return

    tw = threading.Thread(target=writer, daemon=True)
    tr = threading.Thread(target=reader, daemon=True)
    tw.start()
    tr.start()
    while tr.is_alive():
        tr.join(5)
        if tr.is_alive() and (proc.poll() is not None or time.monotonic() - state["last"] > stall):
            break
    state["stop"] = True
    if state["got"] < len(params) and proc.poll() is None:
        proc.kill()  # stalled: end it first, so that a writer blocked on a full pipe is let go
    try:
        proc.stdin.close()
    except (BrokenPipeError, OSError):
        pass
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    shutil.rmtree(tmp, ignore_errors=True)
    return ["no answer" if r is None else r for r in results]


def answer(r):
    """"<target_date> <target_time>" ("<target_date>" without a time), "-" when nothing matched, "error <code>"
    when the request failed."""
    if "matched" not in r:
        err = r.get("error")
        return "error %s" % (err.get("code") if isinstance(err, dict) else err)
    if not r["matched"]:
        return "-"
    return ("%s %s" % (r.get("target_date"), r.get("target_time") or "")).strip()


def is_answer(a):
    return not a.startswith(("error", "no answer"))


def summary(counts, names, rows=None, off=None):
    rows = sum(counts[f][1] for f in names) if rows is None else rows
    off = sum(counts[f][0] for f in names) if off is None else off
    return "locality: %d rows, %d off; %s" % (rows, off, ", ".join("%s %d/%d" % (f, counts[f][0], counts[f][1])
                                                                   for f in names))


def show(text):
    """A message on one line: line breaks written as \\n and \\r."""
    return json.dumps(text, ensure_ascii=False)


def main(names, binary, nrefs, dump, nex):
    t0 = time.monotonic()
    params, rows = build(names, nrefs)
    digest = hashlib.sha256("\n".join(json.dumps(p, sort_keys=True, ensure_ascii=False) for p in params)
                            .encode("utf-8")).hexdigest()[:16]
    res = ask(binary, params)
    counts = {f: [0, 0] for f in names}
    groups = {f: {d: {} for d in DIMENSIONS} for f in names}
    bad = {f: [] for f in names}
    out = open(dump, "w", encoding="utf-8") if dump else None
    for name, group, text, base, ref, zone, i, j in rows:
        a, b = res[i], res[j]
        off = a != b or not is_answer(a) or not is_answer(b)
        counts[name][0] += off
        counts[name][1] += 1
        for d in DIMENSIONS:
            g = groups[name][d].setdefault(group[d], [0, 0])
            g[0] += off
            g[1] += 1
        if off:
            bad[name].append((text, base, ref, zone, a, b))
        if out:
            out.write(json.dumps({"family": name, "group": group, "text": text, "base": base, "ref": ref,
                                  "zone": zone, "answer": a, "base_answer": b, "off": off},
                                 ensure_ascii=False) + "\n")
    if out:
        out.close()
    for f in names:
        print("%-20s %6d rows %6d off" % (f, counts[f][1], counts[f][0]))
        for d in DIMENSIONS:
            gs = groups[f][d].items()
            if d == "separator":  # in the order of the joins' table, not of first appearance
                gs = sorted(gs, key=lambda kv: list(SEP_NAMES.values()).index(kv[0]))
            print("    %-9s %s" % (d, ", ".join("%s %d/%d" % (g, v[0], v[1]) for g, v in gs)))
        L = bad[f]
        for k in range(min(nex, len(L))):  # spread over the family's off rows
            text, base, ref, zone, a, b = L[k * len(L) // min(nex, len(L))]
            print("    %s %s %s -> %s | base %s -> %s" % (show(text), ref[:16], zone, a, show(base), b))
    print("requests %d (set %s), no answer %d, errors %d, %.0f s" % (
        len(params), digest, sum(a == "no answer" for a in res), sum(a.startswith("error") for a in res),
        time.monotonic() - t0))
    print(summary(counts, names))


class Parser(argparse.ArgumentParser):
    def error(self, message):  # a bad command line still ends with status 0 and the usual last line
        self.print_usage(sys.stderr)
        print("%s: error: %s" % (self.prog, message), file=sys.stderr)
        print(summary({f: [-1, 0] for f, _ in FAMILIES}, [f for f, _ in FAMILIES], 0, -1))
        sys.exit(0)


if __name__ == "__main__":
    ap = Parser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--family", help="run this family only")
    ap.add_argument("--refs", type=int, help="references per message (default: per family, %s)" %
                    ", ".join("%s %d" % kv for kv in NREFS.items()))
    ap.add_argument("--dump", metavar="FILE", help="write every row as a JSON line")
    ap.add_argument("--examples", type=int, default=3, metavar="N", help="off rows shown per family (3)")
    ap.add_argument("--bin", default=os.environ.get("QUORVANE_BIN"), help="quorvane binary ($QUORVANE_BIN)")
    args = ap.parse_args()
    names = [f for f, _ in FAMILIES]
    if args.family is not None:
        if args.family not in names:
            print("unknown family %r; the families are: %s" % (args.family, ", ".join(names)), file=sys.stderr)
            print(summary({f: [-1, 0] for f in names}, names, 0, -1))
            sys.exit(0)
        names = [args.family]
    try:
        if not args.bin:
            raise RuntimeError("set QUORVANE_BIN or --bin to the quorvane binary (e.g. build/release/bin/quorvane)")
        main(names, args.bin, args.refs, args.dump, args.examples)
    except Exception as ex:  # the last line still says what ran: -1 figures
        print("locality check aborted: %r" % (ex,), file=sys.stderr)
        print(summary({f: [-1, 0] for f in names}, names, 0, -1))
    sys.exit(0)

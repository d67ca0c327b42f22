#!/usr/bin/env python3
"""Compares the time-expression answers of two quorvane builds over a large generated set of chat messages.

    scripts/temporal_diff.py OLD_BINARY NEW_BINARY [--refs N] [--seed S] [--kind KIND] [--out FILE]

Each message (plans, past events, questions, ranges and messages with no time, in English and both
Chinese scripts) is resolved by both builds over `quorvane stdio` at N references drawn from every
weekday, the hours 00:30 06:00 12:00 18:30 23:30 and three zones (one week with a clock change, one
across the year's end). Every answer that changed is printed, one line each, then a count per kind of
message. The exit code is 0 whatever changed: the differences are for a person to review.
"""

import argparse
import datetime
import itertools
import json
import os
import random
import subprocess
import sys
import tempfile
import threading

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
    """(kind, hint, text) triples."""
    out = []

    def add(kind, hint, texts):
        for t in texts:
            out.append((kind, hint, t))

    wd = weekdays_en()
    # Plans, requests and questions about what is ahead.
    add("plan", "en", [f"see you {d} at {c}" for d, c in itertools.product(wd, CLOCKS[:8])])
    add("plan", "en", [f"ok got it see you {d} at {c}" for d, c in itertools.product(EN_WD, ["6", "6pm"])])
    add("plan", "en", [f"can we meet this {d}?" for d in EN_WD])
    add("plan", "en", [f"let's do {w} at {c}" for w, c in itertools.product(DAYWORDS, CLOCKS[::3])])
    add("plan", "en", [f"dinner is at {c} on {d}" for d, c in itertools.product(EN_WD, ["7", "7:30", "8"])])
    add("plan", "en", [f"the renovated gym opens on {d} at {c}" for d, c in itertools.product(EN_WD, ["7", "9am"])])
    add("plan", "en", [f"call me {w}" for w in DAYWORDS])
    add("plan", "en", [f"next {d} works for me" for d in EN_WD])
    add("plan", "en", [f"coming {d} at {c}?" for d, c in itertools.product(EN_WD, ["5pm", "10"])])
    add("plan", "en", [f"by {d} EOD" for d in EN_WD] + [f"{d} morn standup?" for d in EN_WD_SHORT])
    add("plan", "en", ["never mind 4pm works", "as always, see you at 8pm", "as usual Friday at 9am"])
    add("plan", "en", [f"later this {u}" for u in ["week", "month", "year"]])
    add("plan", "en", [f"next month on the {n}" for n in ["1st", "5th", "15th", "28th"]])
    add("plan", "en", [f"{m} {n} at {c}" for m, n, c in itertools.product(MONTHS, [3, 21], ["3pm", "09:00"])])
    add("plan", "en", [f"in {n} {u}" for n, u in itertools.product([2, 3, 10], ["days", "hours", "weeks", "minutes"])])
    add("plan", "zh-Hans", [f"周{d}{c}见" for d, c in itertools.product(ZH_WD, ZH_CLOCKS[:5])])
    add("plan", "zh-Hans", [f"{w}{c}开会" for w, c in itertools.product(ZH_DAYWORDS[:7], ZH_CLOCKS[:4])])
    add("plan", "zh-Hans", [f"这周{d}有空吗" for d in ZH_WD] + [f"下周{d}下午" for d in ZH_WD])
    add("plan", "zh-Hans", [f"收到了周{d}见" for d in ZH_WD])
    add("plan", "zh-Hant", [f"星期{d}{c}見" for d, c in itertools.product(ZH_WD, ZH_CLOCKS[5:])])
    add("plan", "zh-Hant", [f"呢个礼拜{d}得唔得" for d in ZH_WD] + [f"下個禮拜{d}" for d in ZH_WD])
    add("plan", "en", [f"dropped my keys lol anyway dinner {d} 8pm?" for d in EN_WD])
    add("plan", "en", [f"trivia night {d.lower()}, starts at 7:30" for d in EN_WD])
    add("plan", "en", [f"{d} 2-4 works for me" for d in EN_WD_SHORT])
    add("plan", "zh-Hans", [f"下班了周{d}一起吃饭吧" for d in ZH_WD] + [f"周{d}的饭局几点？8点" for d in ZH_WD])
    add("plan", "zh-Hans", [f"经理已经通知了周{d}下午两点开会" for d in ZH_WD])
    # Past events.
    add("past", "en", [f"I saw her on {d}" for d in wd])
    add("past", "en", [f"we went to the park last {d}" for d in EN_WD])
    add("past", "en", [f"this past {d} was fun" for d in EN_WD])
    add("past", "en", [f"I got home at {c}" for c in CLOCKS[:10]])
    add("past", "en", [f"between {a} and {b} last night" for a, b in [("6", "8:30"), ("9", "11"), ("10pm", "1am")]])
    add("past", "en", [f"Did Tom say {d}?" for d in EN_WD])
    add("past", "en", [f"got a message that the meeting is on {d}" for d in EN_WD])
    add("past", "en", [f"around {c} last night" for c in ["1", "2", "11", "3am"]])
    add("past", "zh-Hans", [f"我们周{d}去了公园" for d in ZH_WD] + [f"昨天{c}到的" for c in ZH_CLOCKS[:4]])
    add("past", "zh-Hant", [f"上個星期{d}我去咗" for d in ZH_WD])
    add("past", "en", [f"when did you get back, {d}?" for d in EN_WD] + [f"worked late on {d}" for d in EN_WD])
    add("past", "zh-Hans", ["我凌晨2点才睡", "我们昨晚玩到凌晨3点"])
    # Ranges.
    add("range", "en", [f"from {a} to {b} {w}" for (a, b), w in itertools.product(
        [("1pm", "3pm"), ("6", "8:30"), ("11:00", "06:00"), ("9", "5"), ("7", "9")],
        ["tomorrow", "tomorrow evening", "on Friday", "tonight", ""])])
    add("range", "en", [f"from 1pm till tomorrow 11am", "Oct 28-Nov 2", "Oct 28-Nov 2, 2019", "Dec 30-Jan 2",
                        "tonight at 1-4", "between 9 and now", "since Jan 5"])
    add("range", "zh-Hans", [f"明天{a}到{b}" for a, b in [("下午2点", "4点"), ("9点", "11点"), ("晚上8点", "10点")]])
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
    add("notime", "en", [t for t in notime if t.isascii()])
    add("notime", "zh-Hans", [t for t in notime if not t.isascii()])
    return out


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


def run_binary(binary, requests):
    """Resolves every request with one `quorvane stdio`; returns {id: result or error}."""
    home = tempfile.mkdtemp(prefix="qv-temporal-diff-")
    env = dict(os.environ, HOME=home, NO_COLOR="1")
    env.pop("QUORVANE_LOG", None)
    env["QUORVANE_LOCK_FILE"] = os.path.join(home, "lock")
    proc = subprocess.Popen([binary, "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)

    def writer():
        for rid, params in requests:
            line = json.dumps({"id": rid, "method": "temporal.resolve", "params": params}, ensure_ascii=False)
            proc.stdin.write((line + "\n").encode())
        proc.stdin.close()

    t = threading.Thread(target=writer, daemon=True)
    t.start()
    answers = {}
    for raw in proc.stdout:
        try:
            msg = json.loads(raw)
        except ValueError:
            continue
        if "id" not in msg:
            continue
        answers[msg["id"]] = msg.get("result", msg.get("error"))
    t.join()
    proc.wait()
    return answers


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
    ap.add_argument("--kind", help="only messages of this kind (plan, past, range, notime)")
    ap.add_argument("--out", help="write the differences to this file as well")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    requests, meta = [], {}
    for kind, hint, text in messages():
        if args.kind and kind != args.kind:
            continue
        for ref, zone in references(rng, args.refs):
            rid = str(len(requests))
            requests.append((rid, {"text": text, "reference_time": ref, "timezone": zone, "locale_hint": hint}))
            meta[rid] = (kind, hint, text, ref, zone)

    old = run_binary(args.old, requests)
    new = run_binary(args.new, requests)
    changed, per_kind, totals = [], {}, {}
    for rid, (kind, hint, text, ref, zone) in meta.items():
        totals[kind] = totals.get(kind, 0) + 1
        a, b = render(old.get(rid)), render(new.get(rid))
        if a != b:
            per_kind[kind] = per_kind.get(kind, 0) + 1
            wd = datetime.date.fromisoformat(ref[:10]).strftime("%a")
            changed.append(f"[{kind}] {text!r} @ {wd} {ref} {zone}: {a}  ->  {b}")
    lines = changed + ["", f"{len(changed)} of {len(meta)} answers changed"] + [
        f"  {k}: {per_kind.get(k, 0)} of {totals[k]}" for k in sorted(totals)]
    text = "\n".join(lines)
    print(text)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Compares two quorvane builds over ordinary chat: messages that hold one sentence with a time among others without.

    scripts/temporal_chat.py OLD_BINARY NEW_BINARY [--messages N] [--refs 2] [--seed S] [--examples K]
                             [--fails K] [--out FILE]
    scripts/temporal_chat.py --dump N [--seed S]

    scripts/temporal_chat.py /work/baseline/quorvane build/release/bin/quorvane --examples 3 --fails 3

Each message is put together from a bank of clauses around ONE sentence that holds a time: a greeting or a
sign-off, past events with numbers, counts, prices, versions, scores, measures, numbered lists, addresses,
questions, laughter, emoji and emoticons, joined by punctuation, spaces, dots or line breaks; in English, in
Chinese (both scripts) and a few mixed. The other clauses hold no time word at all, so the right answer of a
message is, by construction, what the same build answers for its timed sentence alone at the same reference,
zone and locale hint. Every message and every timed sentence alone are resolved by each build over
`quorvane stdio` at --refs references drawn from every weekday, the hours 00:30 06:00 12:00 18:30 23:30 and
three zones; an answer is its date, clock time and kind. Each message is tagged with the kinds of clause it
holds, with en, zh or mixed for its languages, hant for the traditional script and linebreak.

The report gives, for each build, how many messages answer as their timed sentence alone, then per clause kind
the answers that fail that in each build, `worse` (the old build answered as alone, the new one does not) and
`better` (the other way round). --examples K lists up to K worse and K better answers per clause kind; --fails K
lists up to K answers per clause kind that fail in the new build, whatever the old one did. --dump N prints the
first N generated messages as JSON lines. The exit code is 0 whatever is found: the report is for a person.
"""

import argparse
import datetime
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

# Sentences holding one time: plans, reminders, meetings, meals and trips.
TIMED_EN = [
    "see you friday at 7", "dinner tomorrow at 8pm", "meeting monday 10am", "call me tonight at 9",
    "lunch on wednesday at 12:30", "the dentist is thursday at 4:15pm", "let's meet saturday 3pm",
    "remind me tomorrow at 9am", "flight leaves sunday at 6:45am", "party on saturday night",
    "movie tonight at 9:30", "gym tomorrow morning at 7", "standup is at 9:45 tomorrow", "in 2 hours",
    "in 30 minutes", "in 3 days", "next tuesday works", "next friday at 5", "this saturday?",
    "on march 3 at 3pm", "june 21 at 09:00", "dec 24 at 7pm", "on the 15th", "by friday EOD", "tomorrow 3pm",
    "the day after tomorrow at 10", "trip starts next monday", "we leave on the 5th at 8am", "brunch sunday at 11",
    "coffee at 4 tomorrow", "yoga on tuesday at 6:30pm", "the train is at 18:05 on friday",
    "pick me up at 5:30 tomorrow", "concert is on oct 12", "the exam is on monday morning",
    "appointment on wednesday at 2pm", "haircut saturday 10:30am", "soccer practice thursday 5pm",
    "deadline is next thursday", "check-in is tomorrow at 2pm", "book club on the 20th at 7pm",
    "my birthday party is on may 18", "interview on friday at 11am", "bbq on sunday afternoon",
    "game night friday at 8", "drinks tonight at 10", "pickup tomorrow at noon",
    "the call is at 4:30 this afternoon", "my parents arrive on thursday evening", "let's do lunch monday at 1",
    "vet appointment tomorrow at 3:15", "the bus leaves at 7:10 tomorrow", "reminder: pay rent on the 1st",
    "class starts at 8:00 on monday", "I'll be back in 20 minutes", "see you in 3 weeks", "wedding is on aug 9 at 4pm",
    "shift starts at 6am tomorrow", "practice wednesday 7:30pm", "tennis saturday at 9am", "meet at noon on friday",
    "hike sunday morning at 8", "the meeting moved to tuesday 2pm", "doctor next monday at 9:30",
    "lecture on feb 14 at 10am", "dinner at 7:30 tonight", "movie sunday at 8:15pm", "see you Friday at 6pm",
]
TIMED_ZH = [
    "明天下午3点见", "周五晚上7点吃饭", "下周一上午10点开会", "今晚8点看电影", "后天早上9点出发", "周六下午两点打球",
    "明天中午12点吃饭", "下周三交报告", "这周日去爬山", "3月5号下午3点", "6月18号晚上8点", "12月24号晚上7点聚餐",
    "两个小时后提醒我", "半小时后到", "三天后出发", "明早8点叫我", "周四下午4点半看牙", "下周五晚上聚餐",
    "今天下午5点下班", "明晚7点半见", "下个月1号交房租", "15号发工资", "周二上午9点面试", "明天早上7点跑步",
    "周日上午10点半喝早茶", "下午3点开会", "晚上9点打电话给我", "周三晚上8点上课", "大后天回来", "下周六中午吃饭",
    "明天下午两点半接孩子", "周一早上8点半到公司", "今天晚上10点直播", "后天下午4点的飞机", "周五下午6点下班聚餐",
    "10月1号去旅行", "1月20号上午考试", "明天上午11点提醒我", "周六早上7点爬山", "今晚11点睡觉", "5分钟后到",
    "20分钟后出门", "一个小时后开会", "周四中午12点半吃午饭", "下周二晚上7点健身", "明天晚上八点半", "周日下午三点",
    "星期五晚上七点", "星期六上午十点", "礼拜天中午一起吃饭", "下个星期三", "这个星期五下午", "明天凌晨5点出发",
    "今天下午四点开会", "后天晚上6点", "周五晚7点", "明天9点到", "8月8号晚上8点", "周一交作业", "下周四上午九点半",
]
TIMED_HANT = [
    "聽日下晝三點見", "星期五夜晚七點食飯", "下個禮拜一朝早十點開會", "今晚八點睇戲", "後日朝早九點出發", "明天下午3點見",
    "週五晚上7點吃飯", "下週一上午10點開會", "禮拜六下晝兩點", "聽朝8點叫我", "兩個鐘之後", "星期日中午12點飲茶",
    "今晚9點打電話畀我", "後天下午4點的飛機", "12月24號晚上7點",
]

# Clauses without any time word (no weekday, month, day word, clock, part of the day, 点 or 點 after a number):
# kind -> (English, Chinese in both scripts, traditional only). Numbers are welcome; they are the point.
CLAUSES = {
    "greeting": (["hey", "hi", "hello", "hey there", "hi all", "yo", "hiya", "hey guys", "hello everyone", "sup"],
                 ["你好", "嗨", "哈喽", "在吗", "大家好", "亲", "喂"], ["哈囉", "喂", "你好"]),
    "signoff": (["thanks", "thx", "cheers", "bye", "take care", "cya", "love you", "xoxo", "thanks a lot", "ok bye"],
                ["谢谢", "好的", "拜拜", "多谢", "辛苦了", "谢啦", "好嘞", "收到"], ["謝謝", "唔該", "多謝", "拜拜"]),
    "past-number": (["I got 2 of them", "we bought 3 boxes", "she sent me 5 photos", "I ran 10 laps",
                     "he ate 4 slices", "we saw 7 deer", "I read 2 chapters", "they scored 3 goals",
                     "I fixed 12 bugs", "we sold 40 tickets", "I paid 30 bucks for it"],
                    ["我买了3个", "他吃了两碗", "我们看了5集", "我跑了10圈", "她发了6张照片", "我修了12个bug"],
                    ["我買咗3個", "佢食咗兩碗", "我哋睇咗5集"]),
    "count": (["there are 6 of us", "we need 4 chairs", "2 adults and 3 kids", "I have 3 questions", "only 1 left",
               "we're 8 people", "x2", "5 boxes", "20 guests", "a pack of 12"],
              ["一共5个人", "要4把椅子", "还剩1个", "两个大人三个小孩", "我们8个人", "带2瓶水"],
              ["我哋8個人", "仲剩1個"]),
    "price": (["it was 12.50", "$15", "it's 9.99", "costs 120 bucks", "€7.30", "£3.50 each", "2 for 5 dollars",
               "1 usd is 7.1 cny", "50% off", "paid 45.80 total"],
              ["一共12.5元", "才9块9", "50块钱", "打8折", "人均80", "¥199"], ["一共50蚊", "$38"]),
    "version": (["node 20.11 is out", "update to 3.2.1", "python 3.11 works", "v2.0 shipped", "ios 17.4",
                 "build 1042", "chrome 120 broke it", "it's on 1.8.3"],
                ["升级到3.2版本了", "新版本2.0出了", "用的是v1.5", "装了node 20.11"], ["升級咗去3.2"]),
    "score": (["we lost 2-3", "final score 4-1", "it ended 1-1", "they won 21-18", "3:1 for us",
               "6-4 6-3 in straight sets", "we won 3-1"],
              ["我们2比3输了", "最后比分4:1", "考了90分", "赢了3比1"], ["輸咗2比3"]),
    "measure": (["it's 3.5 km", "I weigh 65 kg", "it's 28 degrees", "2 liters of milk", "he's 5 ft 9", "about 300 m",
                 "12 inches", "it's 1.5 m wide", "100 mb left", "the battery is at 15%"],
                ["跑了3.5公里", "体重65公斤", "28度", "两升牛奶", "还剩15%电", "长1.5米"], ["跑咗3.5公里", "28度"]),
    "list": (["1. buy milk 2. call mom", "1) eggs 2) bread 3) butter", "- milk\n- eggs", "a) tickets b) snacks",
              "todo: 1. laundry 2. dishes", "#1 priority is the report"],
             ["1. 买牛奶 2. 给妈妈打电话", "一、买菜 二、做饭", "1）鸡蛋 2）面包"], ["1. 買餸 2. 煮飯"]),
    "address": (["I'm at 221 baker st", "10 downing street", "apt 4b, 55 king road", "room 1204", "gate 12",
                 "unit 7, 18 high st", "platform 9", "3rd floor", "exit 4", "table 12"],
                ["地址是中山路10号", "我在3楼", "302房间", "人民路88号", "2号门", "地铁2号线"],
                ["我喺彌敦道123號", "3樓", "A出口"]),
    "question": (["how are you?", "did you get my email?", "what do you think?", "can you bring 2 chairs?",
                  "are you coming?", "which one?", "who's driving?", "where should we meet?", "you ok?",
                  "how much was it?"],
                 ["你吃饭了吗？", "你到了吗？", "怎么样？", "要带什么吗？", "在哪里见？", "明白了吗？"],
                 ["你食咗飯未？", "點樣？", "幾多錢？"]),
    "laughter": (["lol", "haha", "hahaha", "lmao", "hehe", "rofl", "lolol"],
                 ["哈哈", "哈哈哈", "嘿嘿", "嘻嘻", "笑死", "hhh"], ["哈哈", "笑死"]),
    "emoji": (["😂", "🙏", "👍", "🎉", "😅", "❤️", "🤣", "🙂", "🍕"], [], []),
    "emoticon": ([":)", ":D", ";)", ":P", "xD", "^_^", ":(", "<3", ":-)"], [], []),
}
BODY = ["past-number", "count", "price", "version", "score", "measure", "list", "address", "question"]
NOISE = ["laughter", "emoji", "emoticon"]
SEP_EN = [". ", "! ", "? ", ", ", " - ", " ", "\n", "\n\n", "...", "... "]
SEP_ZH = ["，", "。", "！", "？", " ", "\n", "\n\n", "...", "～"]
ENDS = ".?!。？！~～"


def clause(rng, kind, lang):
    """One clause of this kind in "en", "zh" (simplified) or "hant" (traditional)."""
    en, zh, hant = CLAUSES[kind]
    return rng.choice({"en": en, "zh": zh, "hant": hant}[lang] or en)     # emoji and emoticons: the same in all


def make_message(rng):
    """Returns a dict: text, hint (None for no hint), timed (the sentence with the time), kinds (sorted)."""
    roll = rng.random()
    lang = "en" if roll < 0.45 else "zh" if roll < 0.90 else "mixed"
    script = "hant" if lang != "en" and rng.random() < 0.25 else "zh"
    kinds = set()
    t_lang = rng.choice(["en", "zh"]) if lang == "mixed" else lang   # the language of the timed sentence
    timed = rng.choice(TIMED_EN if t_lang == "en" else TIMED_HANT if script == "hant" else TIMED_ZH)

    def lang_of_clause():
        return rng.choice(["en", script]) if lang == "mixed" else ("en" if lang == "en" else script)

    # The body: a few clauses without a time and the timed sentence among them.
    n = rng.choice([1, 1, 2, 2, 3, 4])
    body = [(kind, lang_of_clause()) for kind in rng.sample(BODY, n)]   # kinds differ: no clause said twice
    other = "en" if t_lang != "en" else script
    if lang == "mixed" and all(cl != other for _, cl in body):
        body[0] = (body[0][0], other)             # a mixed message holds a clause of the other language
    kinds.update(kind for kind, _ in body)
    pieces = [(clause(rng, kind, cl), cl) for kind, cl in body]   # (text, language of the text)
    pieces.insert(rng.randint(0, len(pieces)), (timed, "en" if t_lang == "en" else script))
    # Laughter, emoji and emoticons: a clause of their own or stuck to the end of one.
    for _ in range(rng.choice([0, 0, 1, 1, 2])):
        kind = rng.choice(NOISE)
        kinds.add(kind)
        i = rng.randrange(len(pieces))
        word = clause(rng, kind, lang_of_clause())
        if kind == "emoji" and rng.random() < 0.5:
            pieces[i] = (pieces[i][0] + word, pieces[i][1])
        elif kind == "emoticon" or rng.random() < 0.5:
            pieces[i] = (pieces[i][0] + " " + word, pieces[i][1])
        else:
            pieces.insert(i + 1, (word, lang_of_clause()))
    if rng.random() < 0.3:
        cl = lang_of_clause()
        pieces.insert(0, (clause(rng, "greeting", cl), cl))
        kinds.add("greeting")
    if rng.random() < 0.3:
        cl = lang_of_clause()
        pieces.append((clause(rng, "signoff", cl), cl))
        kinds.add("signoff")

    text = pieces[0][0]
    for prev, (piece, cl) in zip(pieces, pieces[1:]):
        if prev[0][-1] in ENDS:                   # a clause of its own end: only a space or a line break
            sep = rng.choice(["", "\n", " "] if cl != "en" else [" ", " ", "\n", "\n\n"])
        else:
            sep = rng.choice(SEP_EN if cl == "en" else SEP_ZH)
        text += sep + piece
    if "\n" in text:
        kinds.add("linebreak")
    kinds.add(lang)                               # en, zh or mixed: the languages the message is written in
    if script == "hant" and lang != "en":
        kinds.add("hant")
    hint = {"en": "en", "zh": "zh-Hans", "hant": "zh-Hant"}["en" if t_lang == "en" else script]
    if lang == "mixed" and rng.random() < 0.5:
        hint = None
    return {"text": text, "hint": hint, "timed": timed, "kinds": sorted(kinds)}


def all_references():
    refs = []
    for zone in ZONES:
        for week in WEEKS:
            monday = datetime.date.fromisoformat(week)
            for d in range(7):
                day = monday + datetime.timedelta(days=d)
                refs += [(f"{day.isoformat()}T{h}:00", zone) for h in HOURS]
    return refs


def run_binary(binary, requests):
    """Resolves every request with one `quorvane stdio`; returns {id: result or error}."""
    with tempfile.TemporaryDirectory(prefix="qv-temporal-chat-") as home:
        env = dict(os.environ, HOME=home, NO_COLOR="1", QUORVANE_LOCK_FILE=os.path.join(home, "lock"))
        env.pop("QUORVANE_LOG", None)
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
            if "id" in msg:
                answers[msg["id"]] = msg.get("result", msg.get("error"))
        t.join()
        proc.wait()
    return answers


def render(result):
    """Date, clock time and kind of an answer; "-" when nothing is found."""
    if not isinstance(result, dict) or "matched" not in result:
        return f"error {result}"
    if not result["matched"]:
        return "-"
    s = result["target_date"] or "?"
    if result.get("target_time"):
        s += " " + result["target_time"]
    return f"{s} {result.get('kind')}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("old", nargs="?")
    ap.add_argument("new", nargs="?")
    ap.add_argument("--messages", type=int, default=20000, help="messages to generate (default 20000)")
    ap.add_argument("--refs", type=int, default=2, help="references per message (default 2)")
    ap.add_argument("--seed", type=int, default=50)
    ap.add_argument("--examples", type=int, default=0, metavar="K",
                    help="up to K worse and K better answers of each clause kind")
    ap.add_argument("--fails", type=int, default=0, metavar="K",
                    help="up to K answers of each clause kind that fail in the new build")
    ap.add_argument("--dump", type=int, metavar="N", help="print N generated messages as JSON lines and stop")
    ap.add_argument("--out", help="write the report to this file as well")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    if args.dump is not None:
        for _ in range(args.dump):
            print(json.dumps(make_message(rng), ensure_ascii=False))
        return 0
    if not args.old or not args.new:
        ap.error("OLD_BINARY and NEW_BINARY are needed unless --dump is given")
    msgs = [make_message(rng) for _ in range(args.messages)]

    # Each message at its references, and its timed sentence alone at the same ones; equal requests are sent once.
    ref_rng, refs = random.Random(f"{args.seed}-refs"), all_references()
    ids, requests, cases = {}, [], []             # cases: (message index, ref, zone, message id, alone id)

    def request(text, ref, zone, hint):
        key = (text, ref, zone, hint)
        if key not in ids:
            ids[key] = str(len(requests))
            params = {"text": text, "reference_time": ref, "timezone": zone}
            if hint:
                params["locale_hint"] = hint
            requests.append((ids[key], params))
        return ids[key]

    for i, m in enumerate(msgs):
        for ref, zone in ref_rng.sample(refs, min(args.refs, len(refs))):
            cases.append((i, ref, zone, request(m["text"], ref, zone, m["hint"]),
                          request(m["timed"], ref, zone, m["hint"])))

    # The two builds answer at the same time; each has a stdio process of its own.
    answers = {}
    threads = [threading.Thread(target=lambda k, b: answers.__setitem__(k, run_binary(b, requests)), args=(k, b))
               for k, b in (("old", args.old), ("new", args.new))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    old, new = answers["old"], answers["new"]

    # Per clause kind: messages, answers, fails of each build, messages failing in the new build, worse, better.
    cols = ["messages", "answers", "old fails", "new fails", "msgs fail", "worse", "better"]
    table, ok, worse, better = {}, {"old": 0, "new": 0}, 0, 0
    msg_ok = {"old": [True] * len(msgs), "new": [True] * len(msgs)}
    failing_msgs, found = {}, {"worse": {}, "better": {}, "fails": {}}
    for m in msgs:
        for k in m["kinds"]:
            table.setdefault(k, dict.fromkeys(cols, 0))["messages"] += 1
    for i, ref, zone, mid, aid in cases:
        m = msgs[i]
        o_msg, o_alone = render(old.get(mid)), render(old.get(aid))
        n_msg, n_alone = render(new.get(mid)), render(new.get(aid))
        o_ok, n_ok = o_msg == o_alone, n_msg == n_alone
        ok["old"] += o_ok
        ok["new"] += n_ok
        msg_ok["old"][i] &= o_ok
        msg_ok["new"][i] &= n_ok
        worse += o_ok and not n_ok
        better += n_ok and not o_ok
        wd = datetime.date.fromisoformat(ref[:10]).strftime("%a")
        line = (f"{m['text']!r} @ {wd} {ref} {zone} hint={m['hint']}\n      alone {m['timed']!r}: old {o_alone} | "
                f"new {n_alone}\n      message: old {o_msg} | new {n_msg}")
        for k in m["kinds"]:
            row = table[k]
            row["answers"] += 1
            row["old fails"] += not o_ok
            row["new fails"] += not n_ok
            if not n_ok:
                failing_msgs.setdefault(k, set()).add(i)
                found["fails"].setdefault(k, []).append((i, line))
            if o_ok and not n_ok:
                row["worse"] += 1
                found["worse"].setdefault(k, []).append((i, line))
            if n_ok and not o_ok:
                row["better"] += 1
                found["better"].setdefault(k, []).append((i, line))
    for k, s in failing_msgs.items():
        table[k]["msgs fail"] = len(s)

    n_ans = len(cases)
    lines = [f"{len(msgs)} messages, {n_ans} answers ({args.refs} references each), {len(requests)} requests per build"]
    for b in ("new", "old"):
        lines.append(f"{b}: {ok[b]} of {n_ans} answers ({100 * ok[b] / max(n_ans, 1):.2f}%) as the timed sentence "
                     f"alone; {sum(msg_ok[b])} of {len(msgs)} messages at every reference")
    lines += [f"worse: {worse}  better: {better}", "",
              "per clause kind (a message counts under each kind it holds; 'msgs fail': messages that fail in the new",
              "build at one of their references at least):",
              f"  {'kind':<12}" + "".join(f"{c:>11}" for c in cols)]
    for k in sorted(table, key=lambda k: (-table[k]["new fails"], k)):
        lines.append(f"  {k:<12}" + "".join(f"{table[k][c]:>11}" for c in cols))

    def listing(title, per_kind, k_max):
        out = []
        for k in sorted(per_kind):
            # One line per message first, so that a message failing at every reference doesn't fill the list.
            seen, first, rest = set(), [], []
            for i, line in per_kind[k]:
                (rest if i in seen else first).append(line)
                seen.add(i)
            out += ["", f"{title} ({k}):"] + [f"  {x}" for x in (first + rest)[:k_max]]
        return out

    if args.examples > 0:
        lines += listing("worse", found["worse"], args.examples) + listing("better", found["better"], args.examples)
    if args.fails > 0:
        lines += listing("fails in the new build", found["fails"], args.fails)
    text = "\n".join(lines)
    print(text)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

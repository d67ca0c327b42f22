"""temporal.resolve over ordinary chat: a message made of clauses without a time (greetings, sign-offs, past events
with numbers, counts, prices, versions, scores, measures, lists, addresses, questions, laughter, emoji, line
breaks, both languages) around one sentence that holds a time answers what that sentence answers alone.

The messages come from the generator of scripts/temporal_chat.py, with fixed seeds, at references spread over
every weekday, five hours of the day and three zones. Each message and its timed sentence alone are resolved by
the same `quorvane stdio`.

Skips, each for a reason that decides the answer outside the timed sentence:
- the week-word guard: a Chinese message holding 星期 and also 第, 最后 or 最後 ("最后比分4:1" beside "下个星期三")
  answers nothing, whatever the rest says;
- the longest time phrase: when another clause of the message holds a time phrase of its own, the answer is the
  longer of the two;
- a timed sentence that is nothing but its date or clock, joined by a bare space or a comma to a clause that tells
  what happened ("禮拜六下晝兩點 輸咗2比3", "on the 15th, she sent me 5 photos"): that clause is the date's own, and
  reading the date in the past is a reading of the words.
"""

import importlib.util
import os
import random
import unittest

import qv

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("temporal_chat", os.path.join(ROOT, "scripts", "temporal_chat.py"))
chat = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(chat)

MESSAGES = int(os.environ.get("QV_CHAT_MESSAGES", "3000"))


def week_word_guard(text):
    return "星期" in text and any(w in text for w in ("第", "最后", "最後"))


class ChatInvariance(unittest.TestCase):
    def test_a_message_answers_what_its_timed_sentence_answers_alone(self):
        rng = random.Random(int(os.environ.get("QV_CHAT_SEED", "2026")))
        refs = chat.all_references()
        cases = []
        for _ in range(MESSAGES):
            m = chat.make_message(rng)
            ref, zone = rng.choice(refs)
            cases.append((m, ref, zone))
        requests = []
        for i, (m, ref, zone) in enumerate(cases):
            for tag, text in (("m", m["text"]), ("t", m["timed"])):
                p = {"text": text, "reference_time": ref, "timezone": zone}
                if m["hint"]:
                    p["locale_hint"] = m["hint"]
                requests.append((f"{tag}{i}", p))
        with qv.Quorvane() as q:
            for rid, p in requests:
                q.send_line(qv.json.dumps({"id": rid, "method": "temporal.resolve", "params": p}, ensure_ascii=False))
            answers = {rid: q.wait_response(rid)["result"] for rid, _ in requests}
        failures = []
        skipped = 0
        for i, (m, ref, zone) in enumerate(cases):
            whole, alone = answers[f"m{i}"], answers[f"t{i}"]
            if chat.render(whole) == chat.render(alone):
                continue
            if week_word_guard(m["text"]) and not week_word_guard(m["timed"]):
                skipped += 1
                continue
            said = whole.get("matched_expression") or ""
            if whole["matched"] and said not in m["timed"]:
                skipped += 1  # another clause's own time phrase, the longer one
                continue
            if self.date_alone_beside_a_told_clause(m, alone):
                skipped += 1
                continue
            failures.append(f"{m['text']!r} at {ref} {zone} hint {m['hint']}: "
                            f"{chat.render(whole)}, alone {chat.render(alone)}")
        self.assertLess(skipped, MESSAGES // 20)
        self.assertEqual(failures, [], f"{len(failures)} of {MESSAGES} messages:\n" + "\n".join(failures))

    @staticmethod
    def date_alone_beside_a_told_clause(m, alone):
        """The timed sentence is only its date or clock, and the clause a bare space joins to it tells a past."""
        if not alone["matched"] or alone["matched_expression"] != m["timed"]:
            return False
        text, timed = m["text"], m["timed"]
        at = text.find(timed)
        after, before = text[at + len(timed):], text[:at]
        near = []
        if after[:1] in (" ", ",", "，") or (after[:1].isalnum() and not after[:1].isascii()):
            near.append(after.lstrip(" ,，")[:12])
        if before.endswith(" ") or (before[-1:].isalnum() and not before[-1:].isascii()):
            near.append(before.rstrip(" ")[-12:])
        past = ("了", "咗", "过", "過", " got ", " bought ", " sent ", " ran ", " ate ", " saw ", " read ", " scored ",
                " fixed ", " sold ", " paid ", " lost ", " won ", " ended ")
        return any(any(p in f" {n} " for p in past) for n in near)

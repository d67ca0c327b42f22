"""temporal.resolve through `quorvane stdio`: the result record, the Nth-weekday computation, the
parameter and reference-time errors, and large random input."""

import json
import random
import unittest

import qv

REF = "2024-05-15T10:30:00"  # a Wednesday


def params(text, reference_time=REF, timezone="Asia/Shanghai", **extra):
    p = {"text": text, "reference_time": reference_time, "timezone": timezone}
    p.update(extra)
    return p


class TemporalResolve(unittest.TestCase):
    def setUp(self):
        self.q = self.enterContext(qv.Quorvane())

    def resolve(self, *args, **kwargs):
        res = self.q.request("temporal.resolve", params(*args, **kwargs))
        self.assertNotIn("error", res)
        return res["result"]

    def test_nth_weekday_record_exact_line(self):
        self.q.request("temporal.resolve", params("本月第二个星期三"), id="t1")
        expected = {
            "calendar_compute_metadata": {"kind": "nth_weekday_of_month", "month_offset": 0, "ordinal": 2,
                                          "weekday": 3, "year_offset": 0},
            "kind": "Date", "language": "ZhHans", "matched": True, "matched_expression": "本月第二个星期三",
            "normalized_query_text": "本月第二个星期三", "reference_date": "2024-05-15", "reference_time": "10:30",
            "reference_weekday": "Wednesday", "scope": "CalendarCompute", "target_date": "2024-05-08",
            "target_time": None, "target_time_is_authoritative": False, "target_weekday": "Wednesday",
            "timezone": "Asia/Shanghai"}
        line = json.dumps({"id": "t1", "result": expected}, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
        self.assertIn(line, self.q.lines)

    def test_nth_weekday_examples(self):
        cases = [
            ("下个月最后一个星期五", "2024-06-28", 1, -1, 5),
            ("3个月前第一个星期天", "2024-02-04", -3, 1, 0),
            ("十二个月后的第一个周一", "2025-05-05", 12, 1, 1),
            ("两個月後第二个星期二", "2024-07-09", 2, 2, 2),
            ("本月的第二个星期三下午三点", "2024-05-08", 0, 2, 3),
        ]
        for text, date, month_offset, ordinal, weekday in cases:
            with self.subTest(text=text):
                r = self.resolve(text)
                self.assertEqual((r["scope"], r["kind"], r["target_date"], r["target_time"]),
                                 ("CalendarCompute", "Date", date, None))
                meta = r["calendar_compute_metadata"]
                self.assertEqual((meta["month_offset"], meta["ordinal"], meta["weekday"]), (month_offset, ordinal, weekday))
                self.assertEqual(r["matched_expression"], text)
        # Not computed: unmatched by the week-word guard, or handed to the extractor when written with 周.
        for text in ("下个月第五个星期三", "去年第二个星期三", "第二个星期三", "本月第0个星期三", "本月第２个星期三"):
            with self.subTest(text=text):
                r = self.resolve(text)
                self.assertFalse(r["matched"])
                self.assertEqual(r["scope"], "Unsupported")
        # Written with 周 it reaches the extractor, which reads no ordinal before a weekday: no answer rather
        # than the next Wednesday.
        r = self.resolve("第二个周三")
        self.assertFalse(r["matched"])
        self.assertNotEqual(r["scope"], "CalendarCompute")
        self.assertEqual(self.resolve("本月第二个周三")["target_date"], "2024-05-08")
        self.assertEqual(self.resolve("上个月第一个周一", "2025-01-20T09:00:00")["target_date"], "2024-12-02")

    def test_expressions(self):
        cases = [
            ("tomorrow at 3 pm", None, "Time", "Relative", "2024-05-16", "15:00", "Thursday", "En"),
            ("下个月第二个星期三", None, "Date", "CalendarCompute", "2024-06-12", None, "Wednesday", "ZhHans"),
            ("明天下午三点", None, "Time", "Relative", "2024-05-16", "15:00", "Thursday", "ZhHans"),
            ("下週一上午十點", None, "Time", "Relative", "2024-05-20", "10:00", "Monday", "ZhHant"),
            ("today", None, "Date", "Current", "2024-05-15", None, "Wednesday", "En"),
            ("next week", None, "Date", "Relative", "2024-05-20", None, "Monday", "En"),
            ("下个季度", None, "Date", "Relative", "2024-07-01", None, "Monday", "ZhHans"),
            # The hint sets the language reported; the words are read in the language they are written in.
            ("tomorrow", "zh-Hans", "Date", "Relative", "2024-05-16", None, "Thursday", "ZhHans"),
            ("嗯 tomorrow 3pm", None, "Time", "Relative", "2024-05-16", "15:00", "Thursday", "ZhHans"),
            ("see you 明天 3pm", "en", "Time", "Relative", "2024-05-16", "15:00", "Thursday", "En"),
            ("10:30", None, "Time", "Current", "2024-05-15", "10:30", "Wednesday", "Unknown"),
        ]
        for text, hint, kind, scope, date, time, weekday, language in cases:
            with self.subTest(text=text):
                extra = {} if hint is None else {"locale_hint": hint}
                r = self.resolve(text, **extra)
                self.assertEqual((r["kind"], r["scope"], r["target_date"], r["target_time"], r["target_weekday"],
                                  r["language"]), (kind, scope, date, time, weekday, language))
                self.assertEqual(r["target_time_is_authoritative"], time is not None)
                self.assertEqual(r["matched"], kind is not None)

    def test_unmatched_record_and_key_order(self):
        self.q.request("temporal.resolve", params("\u3000 what time \u3000 tomorrow ", "2024-05-15T10:30:59",
                                                  "Europe/Paris", locale_hint=None, extra_key=[1]), id="u")
        line = next(l for l in self.q.lines if l.startswith('{"id":"u"'))
        result = json.loads(line)["result"]
        self.assertEqual(result, {
            "calendar_compute_metadata": None, "kind": None, "language": "En", "matched": False,
            "matched_expression": None, "normalized_query_text": "what time   tomorrow",
            "reference_date": "2024-05-15", "reference_time": "10:30", "reference_weekday": "Wednesday",
            "scope": "Unsupported", "target_date": None, "target_time": None,
            "target_time_is_authoritative": False, "target_weekday": None, "timezone": "Europe/Paris"})
        keys = list(json.loads(line)["result"].keys())
        self.assertEqual(keys, sorted(keys))
        self.assertEqual(keys[0], "calendar_compute_metadata")
        self.assertEqual(keys[-1], "timezone")

    def test_locale_hints(self):
        # Byte-exact hints only; a hint is never second-guessed.
        self.assertEqual(self.resolve("tomorrow", locale_hint="zh-Hans")["language"], "ZhHans")
        self.assertEqual(self.resolve("明天", locale_hint="en")["language"], "En")
        self.assertEqual(self.resolve("明天", locale_hint="en")["target_date"], "2024-05-16")
        for hint in ("en-US", "zh-hans", " en", "", "ZH-HANT"):
            with self.subTest(hint=hint):
                self.assertEqual(self.resolve("明天", locale_hint=hint)["language"], "ZhHans")
        self.assertEqual(self.resolve("明天", locale_hint="zh-Hant")["language"], "ZhHant")

    def test_errors(self):
        bad_params = [
            {},
            {"text": "x", "reference_time": REF},
            {"text": 5, "reference_time": REF, "timezone": "UTC"},
            {"text": "x", "reference_time": REF, "timezone": "UTC", "locale_hint": 3},
            {"text": None, "reference_time": REF, "timezone": "UTC"},
            ["x", REF],
            ["x", REF, "UTC", None, "extra"],
            "text",
            42,
        ]
        for p in bad_params:
            with self.subTest(params=p):
                res = self.q.request("temporal.resolve", p)
                self.assertEqual(res["error"], {"code": -2, "message": "invalid temporal.resolve params"})
        cases = [
            ("UTC", "2024-05-15T10:30", "invalid datetime 2024-05-15T10:30: premature end of input"),
            ("UTC", "2024-05-15T10:30:00Z", "invalid datetime 2024-05-15T10:30:00Z: trailing input"),
            ("UTC", "2024-05-15T10:30:00.123", "invalid datetime 2024-05-15T10:30:00.123: trailing input"),
            ("UTC", "15/05/2024", "invalid datetime 15/05/2024: input contains invalid characters"),
            ("UTC", "2024-02-30T00:00:00", "invalid datetime 2024-02-30T00:00:00: input is out of range"),
            ("Mars/Olympus", "2024-05-15T10:30", "invalid timezone Mars/Olympus: failed to parse timezone"),
            ("America/New_York", "2024-03-10T02:30:00",
             "ambiguous local datetime 2024-03-10T02:30:00 for timezone America/New_York"),
            ("America/New_York", "2024-11-03T01:30:00",
             "ambiguous local datetime 2024-11-03T01:30:00 for timezone America/New_York"),
        ]
        for zone, time, message in cases:
            with self.subTest(zone=zone, time=time):
                res = self.q.request("temporal.resolve", params("tomorrow", time, zone))
                self.assertEqual(res["error"], {"code": -2, "message": message})
        self.q.send_line('{"id":"n","method":"temporal.resolve","params":null}')
        self.assertEqual(self.q.wait_response("n")["error"], {"code": -2, "message": "missing params"})
        self.q.send_line('{"id":"m","method":"temporal.resolve"}')
        self.assertEqual(self.q.wait_response("m")["error"], {"code": -2, "message": "missing params"})
        for method in ("temporal.", "temporal.Resolve", "temporal.resolve "):
            with self.subTest(method=method):
                res = self.q.request(method, params("tomorrow"))
                self.assertEqual(res["error"], {"code": -1, "message": "unknown temporal method: " + method})

    def test_positional_params(self):
        three = self.q.request("temporal.resolve", ["明天", REF, "Asia/Shanghai"])["result"]
        four = self.q.request("temporal.resolve", ["明天", REF, "Asia/Shanghai", "zh-Hant"])["result"]
        self.assertEqual(three["target_date"], "2024-05-16")
        self.assertEqual(three["language"], "ZhHans")
        self.assertEqual(four["language"], "ZhHant")

    def test_large_random_input_neither_crashes_nor_hangs(self):
        rng = random.Random(27)
        alphabet = "0123456789 :-/ apmtomorrowinextdays明天下午三点半到周星期第个月后前号两十年這週\u3000\t"

        def fill(next_piece):
            out, size = [], 0
            while size < 64 * 1024:
                piece = next_piece()
                out.append(piece)
                size += len(piece.encode("utf-8"))
            return "".join(out)

        texts = [fill(lambda: rng.choice(alphabet)),
                 fill(lambda: chr(rng.randrange(0x20, 0xD7FF))),
                 fill(lambda: "3pm to ")]
        for i, text in enumerate(texts):
            self.assertGreaterEqual(len(text.encode("utf-8")), 64 * 1024)
            res = self.q.request("temporal.resolve", params(text), id="big%d" % i, timeout=120)
            self.assertEqual(res["result"]["reference_date"], "2024-05-15")
        self.assertEqual(self.q.request("ping")["result"], "pong")
        self.assertEqual(self.q.close(), 0)

    def test_run_on_text_of_dates_is_read_in_linear_time(self):
        # Each date's sentence is read around it to a bounded reach: half a megabyte of one run-on
        # sentence of dates beside verbs answers well inside the time-out (reading the whole sentence for
        # every date took minutes).
        for i, piece in enumerate(["said Monday ", "Officials on Monday said ", "他周三表示 ", "since March 3 "]):
            text = piece * (512 * 1024 // len(piece.encode("utf-8")))
            res = self.q.request("temporal.resolve", params(text), id="run%d" % i, timeout=120)
            self.assertTrue(res["result"]["matched"], piece)
        self.assertEqual(self.q.close(), 0)


if __name__ == "__main__":
    unittest.main()

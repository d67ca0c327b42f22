"""Holiday names through `quorvane stdio`: the binary opens ICU's Chinese calendar on first use for the
lunisolar festivals, and a festival asked twice (the second time from its cache) answers the same."""

import unittest

import qv


class TemporalHolidays(unittest.TestCase):
    def setUp(self):
        self.q = self.enterContext(qv.Quorvane())

    def resolve(self, text, reference_time="2024-05-15T10:30:00", timezone="Asia/Shanghai"):
        res = self.q.request("temporal.resolve",
                             {"text": text, "reference_time": reference_time, "timezone": timezone})
        self.assertNotIn("error", res)
        return res["result"]

    def test_holidays(self):
        cases = [
            ("中秋节是哪天", "2024-09-17", "Tuesday", "中秋节"),
            ("2030年中秋節", "2030-09-12", "Thursday", "2030年中秋節"),
            ("明年春节", "2025-01-29", "Wednesday", "明年春节"),
            ("中秋节是哪天", "2024-09-17", "Tuesday", "中秋节"),
            ("清明节", "2025-04-04", "Friday", "清明节"),
            ("remind me on Thanksgiving", "2024-11-28", "Thursday", "on Thanksgiving"),
            ("next Easter", "2025-04-20", "Sunday", "next Easter"),
            # Names that hold a weekday word answer the holiday, not the next such weekday.
            ("Good Friday", "2025-04-18", "Friday", "Good Friday"),
            ("Black Friday", "2024-11-29", "Friday", "Black Friday"),
            ("Labor Day 2031", "2031-09-01", "Monday", "Labor Day 2031"),
            # A solar term with a year, and a festival of the last lunar month in traditional script.
            ("2032年夏至", "2032-06-21", "Monday", "2032年夏至"),
            ("臘八節", "2025-01-07", "Tuesday", "臘八節"),
        ]
        for text, date, weekday, expression in cases:
            with self.subTest(text=text):
                r = self.resolve(text)
                self.assertEqual((r["matched"], r["kind"], r["scope"], r["target_date"], r["target_time"],
                                  r["target_weekday"], r["matched_expression"]),
                                 (True, "Date", "Relative", date, None, weekday, expression))
        # The day itself counts ("Current"); a name used for a thing is no date.
        r = self.resolve("春节", "2025-01-29T08:00:00")
        self.assertEqual((r["scope"], r["target_date"]), ("Current", "2025-01-29"))
        self.assertFalse(self.resolve("buy a Christmas tree")["matched"])


if __name__ == "__main__":
    unittest.main()

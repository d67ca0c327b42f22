"""The OCR runner script's pure parts (review classes, table reconstruction), loaded from its source."""

import importlib.util
import os
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "tools", "ocr",
                      "rapidocr-runner.py")
loader_info = importlib.util.spec_from_file_location("rapidocr_runner", RUNNER)
runner = importlib.util.module_from_spec(loader_info)
loader_info.loader.exec_module(runner)


def block(text, x, y, w=40, h=20, confidence=0.99):
    bbox = [[x, y], [x + w, y], [x + w, y + h], [x, y + h]]
    return {"text": text, "confidence": confidence, "bbox": bbox, "center": [x + w / 2, y + h / 2]}


class Classes(unittest.TestCase):
    def test_table(self):
        # (amount, numeric, date, quantity)
        cases = {
            "Total: 1,234": (True, True, False, False),
            "¥ 8": (True, True, False, False),
            "12.50": (True, True, False, False),
            "Room 12": (False, True, False, False),
            "abc12": (False, False, False, False),
            "2024年3月5日": (False, True, True, True),
            "5 March 2024": (False, True, True, False),
            "Mar 5, 2024": (False, True, True, False),
            "15%": (False, True, False, True),
            "3 台": (False, True, False, True),
            "数量 4": (False, True, False, True),
            "hello": (False, False, False, False),
        }
        for text, expected in cases.items():
            with self.subTest(text=text):
                self.assertEqual(runner.classify(text), expected)

    def test_review_items_are_cut(self):
        blocks = [{"text": "x" * 200, "confidence": 0.5123456}]
        item = runner.review(blocks, 12000)["lowConfidence"][0]
        self.assertEqual(item["text"], "x" * 157 + "...")
        self.assertTrue(item["textTruncated"])
        self.assertEqual(item["confidence"], 0.5123)
        self.assertEqual(runner.review(blocks, 2)["lowConfidence"][0]["text"], "xx")
        self.assertFalse(runner.review([{"text": "plain", "confidence": None}], 10)["needsReview"])


class Table(unittest.TestCase):
    def test_two_columns(self):
        blocks = [block("A", 0, 0), block("B|C", 100, 0), block("1", 0, 40), block("2", 100, 40)]
        table = runner.table(blocks)
        self.assertEqual(table["markdown"], "| A | B\\|C |\n| --- | --- |\n| 1 | 2 |")
        self.assertEqual((table["rowCount"], table["maxColumns"]), (2, 2))

    def test_no_table(self):
        self.assertIsNone(runner.table([block("only", 0, 0)]))
        # The first row is not the widest.
        self.assertIsNone(runner.table([block("A", 0, 0), block("1", 0, 40), block("2", 100, 40), block("3", 200, 40),
                                        block("x", 0, 80), block("y", 100, 80)]))
        # A block outside the span of the columns.
        self.assertIsNone(runner.table([block("A", 0, 0), block("B", 100, 0), block("far", 400, 40), block("z", 0, 40)]))


if __name__ == "__main__":
    unittest.main()

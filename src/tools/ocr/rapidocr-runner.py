"""Quorvane local OCR runner: one JSON request on stdin, one JSON result line on stdout.

Actions: "check" builds the engine and reports versions; "recognize" reads an image. On failure a JSON
line {"ok": false, "error": ...} goes to stderr and the exit status is 1.
"""
import contextlib
import json
import re
import sys

ENGINE = "rapidocr"
RUNTIME = "onnxruntime-cpu"
OCR_VERSION = "PP-OCRv5"
MODEL_TYPE = "mobile"
DEFAULT_MAX_TEXT_CHARS = 12000
TABLE_NOTE = ("Heuristic layout reconstruction from OCR boxes; verify table structure before using as "
              "source of truth.")

SUFFIX = r"(?:\s*(?:万|萬|亿|億|千|百|%|％|元|角|分|卡|台|套|个|個|件|人|天|月|年|GB|MB|TB|USD|EUR|HKD|CNY|RMB|JPY|GBP))?"
GROUP_SEP = r"[ ,.'，．、]"
DECIMAL = r"[.,，．]\d{1,4}"
NUMBER_BODY = r"(?:\d{1,3}(?:" + GROUP_SEP + r"\d{3})+(?:" + DECIMAL + r")?|\d+(?:" + DECIMAL + r")?|" + DECIMAL + r")"
NUMERIC_TOKEN = re.compile(r"(?<![A-Za-z0-9])[+-]?\(?" + NUMBER_BODY + r"\)?" + SUFFIX + r"(?![A-Za-z0-9])",
                           re.IGNORECASE)
CURRENCY = re.compile(r"¥|￥|\$|€|£|港币|港幣|人民币|人民幣|美元|欧元|歐元|日元|元|HKD|CNY|RMB|USD|EUR|JPY|GBP",
                      re.IGNORECASE)
AMOUNT_WORD = re.compile(r"金额|金額|总价|總價|单价|單價|价格|價格|报价|報價|费用|費用|小计|小計|合计|合計|总计|總計|付款|"
                         r"支付|余额|餘額|balance|amount|total|subtotal|price|fee|cost|payable", re.IGNORECASE)
GROUPED_THOUSANDS = re.compile(r"\d" + GROUP_SEP + r"\d{3}")
TWO_DECIMALS = re.compile(r"[.,，．]\d{2}(?!\d)")
DATE = re.compile(
    r"\d{4}\s*年\s*\d{1,2}\s*月\s*\d{1,2}\s*日?"
    r"|\d{4}/\d{1,2}/\d{1,2}日?|\d{4}-\d{1,2}-\d{1,2}日?"
    r"|(?<!\d)\d{1,2}[/-]\d{1,2}(?:[/-]\d{2,4})?(?!\d)"
    r"|(?<!\d)\d{1,2}\s+[A-Za-z]{3,9}\s+\d{2,4}(?!\d)"
    r"|(?<![A-Za-z])[A-Za-z]{3,9}\s+\d{1,2},?\s+\d{2,4}(?!\d)")
PERCENT = re.compile(r"\d+(?:[.,]\d+)?\s*[%％]")
QUANTITY = re.compile(r"\d+(?:[.,]\d+)?\s*(?:卡|台|套|个|個|件|人|天|月|年|GB|MB|TB)", re.IGNORECASE)
QUANTITY_WORD = re.compile(r"数量|數量|授权|授權|license|节点|節點|折扣|税率|稅率|比例|percent|rate|qty|quantity|count",
                           re.IGNORECASE)


def classify(text):
    tokens = [m.group(0) for m in NUMERIC_TOKEN.finditer(text)]
    has_number = bool(tokens)
    amount = has_number and bool(
        CURRENCY.search(text) or AMOUNT_WORD.search(text)
        or any(GROUPED_THOUSANDS.search(t) or TWO_DECIMALS.search(t) for t in tokens))
    date = bool(DATE.search(text))
    percent = bool(PERCENT.search(text))
    quantity = bool(QUANTITY.search(text))
    numeric = has_number or date or percent or quantity
    quantity_like = quantity or percent or (bool(QUANTITY_WORD.search(text)) and has_number)
    return amount, numeric, date, quantity_like


def review_item(index, block, max_chars):
    limit = max(1, min(max_chars, 160))
    text = block["text"]
    truncated = len(text) > limit
    if truncated:
        text = text[:limit - 3] + "..." if limit > 3 else text[:limit]
    confidence = block.get("confidence")
    if isinstance(confidence, (int, float)):
        confidence = round(float(confidence), 4)
    return {"index": index, "text": text, "textTruncated": truncated, "confidence": confidence}


def review(blocks, max_chars):
    low, amount, numeric, date, quantity = [], [], [], [], []
    for i, block in enumerate(blocks):
        conf = block.get("confidence")
        if isinstance(conf, (int, float)) and conf < 0.90:
            low.append(review_item(i, block, max_chars))
        is_amount, is_numeric, is_date, is_quantity = classify(block["text"])
        if is_amount:
            amount.append(review_item(i, block, max_chars))
        if is_numeric:
            numeric.append(review_item(i, block, max_chars))
        if is_date:
            date.append(review_item(i, block, max_chars))
        if is_quantity:
            quantity.append(review_item(i, block, max_chars))
    return {"lowConfidence": low, "amountLike": amount, "numericLike": numeric, "dateLike": date,
            "quantityLike": quantity, "needsReview": bool(low or amount or numeric)}


def table(blocks):
    boxed = [b for b in blocks if b.get("bbox")]
    heights = [max(p[1] for p in b["bbox"]) - min(p[1] for p in b["bbox"]) for b in boxed]
    mean_height = sum(heights) / len(heights) if heights else 18
    threshold = max(12, 0.7 * mean_height)
    rows = []
    for b in sorted(boxed, key=lambda b: (b["center"][1], b["center"][0])):
        if rows and abs(b["center"][1] - rows[-1]["y"]) <= threshold:
            row = rows[-1]
            row["blocks"].append(b)
            row["y"] = sum(x["center"][1] for x in row["blocks"]) / len(row["blocks"])
        else:
            rows.append({"y": b["center"][1], "blocks": [b]})
    rows = [sorted(r["blocks"], key=lambda b: b["center"][0]) for r in rows]
    if len(rows) < 2:
        return None
    widest = max(len(r) for r in rows)
    if widest < 2 or sum(1 for r in rows if len(r) >= 2) < 2 or len(rows[0]) != widest:
        return None
    anchors = [b["center"][0] for b in rows[0]]
    if len(anchors) < 2 or any(b <= a for a, b in zip(anchors, anchors[1:])):
        return None
    bounds = [(a + b) / 2 for a, b in zip(anchors, anchors[1:])]
    left = anchors[0] - (anchors[1] - anchors[0]) / 2
    right = anchors[-1] + (anchors[-1] - anchors[-2]) / 2
    columns = len(anchors)
    cells_rows = []
    for row in rows:
        if len(row) > columns:
            return None
        cells = [[] for _ in range(columns)]
        previous = -1
        for b in row:
            x = b["center"][0]
            if x < left or x > right:
                return None
            column = sum(1 for bound in bounds if x >= bound)
            if column < previous:
                return None
            previous = column
            cells[column].append(b["text"].replace("|", "\\|"))
        cells_rows.append([" ".join(c) for c in cells])

    def line(cells):
        return "| " + " | ".join(cells) + " |"

    lines = [line(cells_rows[0]), line(["---"] * columns)] + [line(c) for c in cells_rows[1:]]
    return {"markdown": "\n".join(lines), "rowCount": len(rows), "maxColumns": columns, "note": TABLE_NOTE}


def versions():
    import onnxruntime
    import rapidocr
    try:
        from importlib.metadata import version
        rapidocr_version = version("rapidocr")
    except Exception:
        rapidocr_version = getattr(rapidocr, "__version__", "unknown")
    return rapidocr_version, getattr(onnxruntime, "__version__", "unknown")


def build_engine():
    from rapidocr import EngineType, LangDet, LangRec, ModelType, OCRVersion, RapidOCR
    params = {}
    for stage in ("Det", "Cls", "Rec"):
        params[stage + ".engine_type"] = EngineType.ONNXRUNTIME
        params[stage + ".model_type"] = ModelType.MOBILE
        params[stage + ".ocr_version"] = OCRVersion.PPOCRV5
    params["Det.lang_type"] = LangDet.CH
    params["Cls.lang_type"] = LangDet.CH
    params["Rec.lang_type"] = LangRec.CH
    return RapidOCR(params=params)


def number_or_none(values, i):
    if values is None or i >= len(values) or values[i] is None:
        return None
    return float(values[i])


def recognize(request):
    path = request.get("path")
    if not path:
        raise ValueError("path is required")
    include_boxes = request["include_boxes"] if "include_boxes" in request else request.get("includeBoxes", False)
    include_boxes = bool(include_boxes)
    want_table = bool(request.get("table", False))
    max_chars = request.get("max_text_chars") or request.get("maxTextChars") or DEFAULT_MAX_TEXT_CHARS
    max_chars = int(max_chars)
    with contextlib.redirect_stdout(sys.stderr):
        engine = build_engine()
        result = engine(path, use_det=True, use_cls=True, use_rec=True)
        rapidocr_version, onnx_version = versions()
    texts = list(getattr(result, "txts", None) or [])
    scores = getattr(result, "scores", None)
    boxes = getattr(result, "boxes", None)
    blocks = []
    for i, text in enumerate(texts):
        block = {"text": str(text), "confidence": number_or_none(scores, i)}
        if include_boxes or want_table:
            box = None
            if boxes is not None and i < len(boxes) and boxes[i] is not None:
                box = [[float(p[0]), float(p[1])] for p in boxes[i]]
            block["bbox"] = box
            if box:
                block["center"] = [sum(p[0] for p in box) / len(box), sum(p[1] for p in box) / len(box)]
        blocks.append(block)
    joined = "\n".join(b["text"] for b in blocks)
    truncated = len(joined) > max_chars
    out = {
        "text": joined[:max_chars],
        "blocks": blocks if include_boxes else [],
        "engine": ENGINE,
        "runtime": RUNTIME,
        "rapidocrVersion": rapidocr_version,
        "onnxruntimeVersion": onnx_version,
        "ocrVersion": OCR_VERSION,
        "modelType": MODEL_TYPE,
        "elapsedMs": round(float(getattr(result, "elapse", 0) or 0) * 1000),
        "truncated": truncated,
        "review": review(blocks, max_chars),
    }
    if want_table:
        out["table"] = table(blocks)
    return out


def check():
    with contextlib.redirect_stdout(sys.stderr):
        build_engine()
        rapidocr_version, onnx_version = versions()
    return {"ok": True, "engine": ENGINE, "runtime": RUNTIME, "rapidocrVersion": rapidocr_version,
            "onnxruntimeVersion": onnx_version, "ocrVersion": OCR_VERSION, "modelType": MODEL_TYPE}


def main():
    for stream in (sys.stdin, sys.stdout, sys.stderr):
        try:
            stream.reconfigure(encoding="utf-8")
        except Exception:
            pass
    try:
        request = json.loads(sys.stdin.read())
        if not isinstance(request, dict):
            raise ValueError("request must be a JSON object")
        action = request.get("action") or "recognize"
        if action == "check":
            out = check()
        elif action == "recognize":
            out = recognize(request)
        else:
            raise ValueError(f"unsupported action: {action}")
    except Exception as e:  # every failure becomes the error line
        print(json.dumps({"ok": False, "error": str(e)}, ensure_ascii=False), file=sys.stderr)
        return 1
    print(json.dumps(out, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())

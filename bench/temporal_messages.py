#!/usr/bin/env python3
"""Writes the message set that the time-expression speed comparison reads, one JSON object per line.

    bench/temporal_messages.py OUT.jsonl [--sample N] [--seed S]

Every row of the expression fixture (src/temporal/testdata/*.tsv) at its own reference and zone, then a
fixed sample of N messages (default 3000) of the generated chat of scripts/temporal_diff.py, each at one
reference drawn from that script's grid. Each line holds the text, the language hint, the reference
(local wall-clock time and zone) and, for readers that take an instant, the reference as milliseconds
since the epoch and its UTC offset in minutes.
"""

import argparse
import datetime
import glob
import importlib.util
import json
import os
import random
import zoneinfo

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fixture_rows():
    for path in sorted(glob.glob(os.path.join(ROOT, "src/temporal/testdata/*.tsv"))):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                cells = line.split("\t")
                if len(cells) != 8:
                    continue
                yield cells[1], cells[2], cells[3], cells[4]


def generated_rows(n, seed):
    spec = importlib.util.spec_from_file_location("temporal_diff", os.path.join(ROOT, "scripts/temporal_diff.py"))
    diff = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(diff)
    rng = random.Random(seed)
    msgs = diff.messages()
    picked = rng.sample(msgs, min(n, len(msgs)))
    refs = diff.references(rng, 10**9)
    for _, _, hint, text in picked:
        ref, zone = rng.choice(refs)
        yield hint, ref, zone, text


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--sample", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=62)
    args = ap.parse_args()
    rows = list(fixture_rows()) + list(generated_rows(args.sample, args.seed))
    with open(args.out, "w", encoding="utf-8") as f:
        for hint, ref, zone, text in rows:
            local = datetime.datetime.fromisoformat(ref).replace(tzinfo=zoneinfo.ZoneInfo(zone))
            f.write(json.dumps({"hint": hint or "", "reference": ref, "zone": zone,
                                "epoch_ms": int(local.timestamp() * 1000),
                                "offset_min": int(local.utcoffset().total_seconds() // 60),
                                "text": text}, ensure_ascii=False) + "\n")
    print(f"{len(rows)} messages written to {args.out}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Time from `agent.cancel` to the run's closing line (the line with its end reason) inside a running
`quorvane stdio`, in two states of the run: while a trusted UserPromptSubmit hook runs (`sleep`), and,
as the reference, while the model's stream stalls (the loopback fake model server stops sending).
Each is repeated; the medians and their ratio are printed.

Usage: bench/cancel_latency.py path/to/quorvane [runs]
"""

import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import qv  # noqa: E402
from fake_model_server import FakeModelServer  # noqa: E402


def closing_line(q, rid):
    for line in q.lines:
        obj = json.loads(line)
        if obj.get("id") == rid and isinstance(obj.get("data"), dict) and "end_reason" in obj["data"]:
            return obj
    return None


def cancel_ms(q, rid):
    start = time.monotonic()
    q.send("agent.cancel", {"target_id": rid})
    q.wait_until(lambda: closing_line(q, rid) is not None, 120, "closing line")
    return (time.monotonic() - start) * 1000.0


def main():
    os.environ["QUORVANE_BIN"] = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    tmp = tempfile.mkdtemp(prefix="qv-cancel-bench-")
    try:
        work = os.path.join(tmp, "work")
        cfg_dir = os.path.join(tmp, "cfg")
        os.makedirs(work)
        os.makedirs(cfg_dir)
        cfg = os.path.join(cfg_dir, "config.toml")
        marker = os.path.join(tmp, "hook.started")
        with open(os.path.join(cfg_dir, "hooks.json"), "w") as f:
            json.dump({"hooks": {"UserPromptSubmit": [{"hooks": [
                {"type": "command", "timeout": 300, "command": "touch %s; sleep 300" % marker}]}]}}, f)
        with FakeModelServer() as srv, qv.Quorvane() as q:
            hooks = q.request("hooks.list", {"cwd": work, "config_path": cfg})["result"]["hooks"]
            with open(cfg, "w") as f:
                for h in hooks:
                    f.write('[hooks.state."%s"]\ntrusted_hash = "%s"\n\n' % (h["key"], h["current_hash"]))
            base = {"api_key": "k", "provider_type": "anthropic", "model": "m", "base_url": srv.base_url,
                    "persist_session": False, "system_prompt": "s", "cwd": work, "message": "go"}
            hook_ms, stream_ms = [], []
            for i in range(runs):
                # During a hook.
                if os.path.exists(marker):
                    os.remove(marker)
                rid = "h%d" % i
                q.send("agent.chat", dict(base, config_path=cfg), id=rid)
                q.wait_until(lambda: os.path.exists(marker), 60, "hook running")
                hook_ms.append(cancel_ms(q, rid))
                # During a stalled model stream (no hooks for this run).
                srv.push({"text": ["a", "b"], "stall_after": 3})
                rid = "s%d" % i
                q.send("agent.chat", dict(base, config_path=os.path.join(tmp, "none.toml"),
                                          cwd=tmp), id=rid)
                q.wait_until(lambda: any('"text_delta"' in l and '"%s"' % rid in l for l in q.lines), 60, "delta")
                stream_ms.append(cancel_ms(q, rid))
            q.close()
        h, s = statistics.median(hook_ms), statistics.median(stream_ms)
        print("agent.cancel -> closing line, median of %d runs" % runs)
        print("  during a hook:          %8.1f ms  (min %.1f, max %.1f)" % (h, min(hook_ms), max(hook_ms)))
        print("  during a model stream:  %8.1f ms  (min %.1f, max %.1f)" % (s, min(stream_ms), max(stream_ms)))
        print("  ratio hook / stream:    %8.2f" % (h / s if s else float("inf")))
    finally:
        shutil.rmtree(tmp, True)


if __name__ == "__main__":
    main()

"""ocr.* and the ocr tool through `quorvane stdio`.

uv is the stub of tests/fixtures (its `pip install` writes fake `rapidocr` and `onnxruntime` modules into
the runtime's site-packages); the package indexes point at a closed loopback port, so no traffic leaves
the machine. The fake engine answers what FAKE_OCR_RESULT (a JSON file) says.
"""

import json
import os
import socket
import subprocess
import tempfile
import time
import unittest

import qv

STUB_UV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "stub_uv")

FAKE_RAPIDOCR = '''
import json, os, signal, time
__version__ = "3.8.1"
class EngineType: ONNXRUNTIME = "onnxruntime"
class LangDet: CH = "ch"
class LangRec: CH = "ch"
class ModelType: MOBILE = "mobile"
class OCRVersion: PPOCRV5 = "PP-OCRv5"
class _Result:
    def __init__(self, d):
        self.txts, self.scores, self.boxes = d.get("txts"), d.get("scores"), d.get("boxes")
        self.elapse = d.get("elapse", 0.0123)
class RapidOCR:
    def __init__(self, params=None):
        assert params["Det.ocr_version"] == "PP-OCRv5" and params["Rec.lang_type"] == "ch"
    def __call__(self, path, use_det=True, use_cls=True, use_rec=True):
        with open(os.environ["FAKE_OCR_RESULT"]) as f:
            canned = json.load(f)
        if canned.get("ignore_term"):
            def note_term(signum, frame):
                open(os.environ["FAKE_OCR_RESULT"] + ".term", "a").close()
            signal.signal(signal.SIGTERM, note_term)
        if canned.get("sleep"):
            # Written whole under a temporary name, so a reader never sees an empty pid file.
            pid_file = os.environ["FAKE_OCR_RESULT"] + ".pid"
            with open(pid_file + ".tmp", "w") as f:
                f.write(str(os.getpid()))
            os.replace(pid_file + ".tmp", pid_file)
            time.sleep(canned["sleep"])
        if canned.get("raise"):
            raise RuntimeError(canned["raise"])
        print("engine chatter that must not reach stdout")
        assert os.path.isfile(path), path
        return _Result(canned)
'''


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def runner_running(pid):
    """Whether `pid` exists and has not ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def box(x0, y0, x1, y1):
    return [[x0, y0], [x1, y0], [x1, y1], [x0, y1]]


class Ocr(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = subprocess.run(["/usr/bin/python3", "-c", "import sys; print('python%d.%d' % sys.version_info[:2])"],
                             capture_output=True, text=True, check=True)
        cls.site = f"lib/{out.stdout.strip()}/site-packages"

    def setUp(self):
        self.tools = self.enterContext(tempfile.TemporaryDirectory())
        os.symlink(os.path.abspath(STUB_UV), os.path.join(self.tools, "uv"))
        self.uv_log = os.path.join(self.tools, "uv.jsonl")
        pip = os.path.join(self.tools, "pip.json")
        with open(pip, "w") as f:
            json.dump({"create": {f"{self.site}/rapidocr/__init__.py": FAKE_RAPIDOCR,
                                  f"{self.site}/onnxruntime/__init__.py": '__version__ = "1.23.2"\n'},
                       "stdout": "Installed 2 packages\n"}, f)
        self.result_file = os.path.join(self.tools, "result.json")
        self.set_result({"txts": [], "scores": [], "boxes": []})
        port = closed_port()
        env = {"PATH": self.tools + ":/usr/bin:/bin", "STUB_UV_LOG": self.uv_log, "STUB_UV_PIP": pip,
               "FAKE_OCR_RESULT": self.result_file, "UV_CACHE_DIR": os.path.join(self.tools, "cache")}
        for index in ("TUNA", "USTC", "ALIYUN", "PYPI"):
            env[f"QUORVANE_PACKAGE_INDEX_{index}"] = f"http://127.0.0.1:{port}/{index.lower()}/simple"
        self.q = self.enterContext(qv.Quorvane(extra_env=env))
        self.runtime = os.path.join(self.q.home, ".quorvane", "python-tools", "runtimes", "quorvane-ocr")

    def set_result(self, canned):
        with open(self.result_file, "w") as f:
            json.dump(canned, f)

    def uv_calls(self):
        if not os.path.exists(self.uv_log):
            return []
        with open(self.uv_log) as f:
            return [c for c in map(json.loads, f) if c["argv"] != ["--version"]]

    def image(self, name="shot.png", size=16):
        path = os.path.join(self.q.home, name)
        with open(path, "wb") as f:
            f.truncate(size)
        return path

    def status(self, installed, ready):
        return {"engine": "rapidocr", "error": None, "installed": installed, "modelType": "mobile",
                "ocrVersion": "PP-OCRv5", "onnxruntimeVersion": "1.23.2", "ownerId": "quorvane-ocr",
                "rapidocrVersion": "3.8.1", "ready": ready, "runnerPath": os.path.join(self.runtime, "rapidocr-runner.py"),
                "runtime": "onnxruntime-cpu", "venvPath": os.path.join(self.runtime, ".venv")}

    def test_status_install_and_fast_path(self):
        self.assertEqual(self.q.request("ocr.status", None, id="s")["result"], self.status(False, False))
        self.assertFalse(os.path.exists(self.runtime))

        self.assertEqual(self.q.request("ocr.install", {}, id="i", timeout=120)["result"], self.status(True, True))
        calls = self.uv_calls()
        venv = os.path.join(self.runtime, ".venv")
        self.assertEqual(calls[0]["argv"], ["venv", venv, "--python", os.path.realpath("/usr/bin/python3"),
                                            "--allow-existing", "--seed", "--no-python-downloads"])
        self.assertEqual(calls[1]["argv"], ["pip", "install", "--python", venv + "/bin/python",
                                            "rapidocr==3.8.1", "onnxruntime==1.23.2"])
        self.assertTrue(calls[1]["env"]["UV_DEFAULT_INDEX"].startswith("http://127.0.0.1:"))
        self.assertEqual(len(calls), 2)

        with open(os.path.join(self.runtime, "manifest.json"), encoding="utf-8") as f:
            manifest_text = f.read()
        expected = {
            "entries": [{"env": {"PYTHONIOENCODING": "utf-8", "PYTHONUTF8": "1"}, "kind": "script",
                         "name": "quorvane-ocr", "requirements": ["rapidocr==3.8.1", "onnxruntime==1.23.2"],
                         "target": os.path.join(os.path.realpath(self.runtime), "rapidocr-runner.py")}],
            "install": {"requirements": ["rapidocr==3.8.1", "onnxruntime==1.23.2"]},
            "owner": {"id": "quorvane-ocr", "label": "Quorvane Local OCR", "source": "agent",
                      "sourceRoot": self.runtime},
            "runtime": {"kind": "python-venv", "python": ".venv/bin/python", "venv": ".venv"},
            "schemaVersion": 1,
        }
        self.assertEqual(manifest_text, json.dumps(expected, indent=2, sort_keys=True, ensure_ascii=False))
        shim = os.path.join(self.runtime, "bin", "quorvane-ocr")
        self.assertEqual(os.readlink(shim),
                         os.path.join(os.path.dirname(os.path.realpath(qv.binary())), "quorvane-python-shim"))

        # Unchanged: no uv, the manifest left alone.
        before = os.stat(os.path.join(self.runtime, "manifest.json")).st_mtime_ns
        self.assertEqual(self.q.request("ocr.install", {})["result"], self.status(True, True))
        self.assertEqual(len(self.uv_calls()), 2)
        self.assertEqual(os.stat(os.path.join(self.runtime, "manifest.json")).st_mtime_ns, before)

        # Without the runner file: neither installed nor ready; the next install writes it again.
        os.remove(os.path.join(self.runtime, "rapidocr-runner.py"))
        self.assertEqual(self.q.request("ocr.status", {})["result"], self.status(False, False))
        self.q.request("ocr.install", {})
        self.assertEqual(self.q.request("ocr.status", {})["result"], self.status(True, True))

    def test_check_and_recognize(self):
        check = self.q.request("ocr.check", {"action": "status", "cwd": "/tmp"}, id="c", timeout=120)
        self.assertEqual(check["result"], {"ok": True, "engine": "rapidocr", "runtime": "onnxruntime-cpu",
                                           "rapidocrVersion": "3.8.1", "onnxruntimeVersion": "1.23.2",
                                           "ocrVersion": "PP-OCRv5", "modelType": "mobile"})
        self.set_result({
            "txts": ["Item", "Price", "Tea", "¥12.50", "Cake", "1,200"],
            "scores": [0.99, 0.98, 0.97, 0.85, 0.99, 0.95],
            "boxes": [box(0, 0, 40, 20), box(100, 0, 140, 20), box(0, 40, 40, 60), box(100, 40, 140, 60),
                      box(0, 80, 40, 100), box(100, 80, 140, 100)],
            "elapse": 0.2504,
        })
        self.image("shot.PNG")
        res = self.q.request("ocr.recognize", {"path": "shot.PNG", "cwd": self.q.home, "include_boxes": True,
                                               "table": True, "max_text_chars": 10})["result"]
        self.assertEqual(res["text"], "Item\nPrice")
        self.assertTrue(res["truncated"])
        self.assertEqual(res["elapsedMs"], 250)
        self.assertEqual(res["blocks"][3], {"text": "¥12.50", "confidence": 0.85, "bbox": box(100, 40, 140, 60),
                                            "center": [120.0, 50.0]})
        review = res["review"]
        self.assertEqual([i["index"] for i in review["lowConfidence"]], [3])
        self.assertEqual([i["index"] for i in review["amountLike"]], [3, 5])
        self.assertTrue(review["needsReview"])
        self.assertEqual(review["amountLike"][0], {"index": 3, "text": "¥12.50", "textTruncated": False,
                                                   "confidence": 0.85})
        self.assertEqual(res["table"]["markdown"],
                         "| Item | Price |\n| --- | --- |\n| Tea | ¥12.50 |\n| Cake | 1,200 |")
        self.assertEqual((res["table"]["rowCount"], res["table"]["maxColumns"]), (3, 2))
        # Without boxes: no blocks, and a single line gives no table.
        self.set_result({"txts": ["only one line"], "scores": [0.99], "boxes": [box(0, 0, 10, 10)]})
        res = self.q.request("ocr.recognize", {"path": self.image(), "table": True})["result"]
        self.assertEqual(res["blocks"], [])
        self.assertIsNone(res["table"])
        self.assertFalse(res["truncated"])
        # A time-out too large for the clock waits without limit instead of ending the run at once.
        res = self.q.request("ocr.recognize", {"path": self.image(), "timeout": 9223372036})
        self.assertIn("result", res, res)
        self.assertEqual(res["result"]["text"], "only one line")

    def test_errors(self):
        home = self.q.home
        os.makedirs(os.path.join(home, "dir.png"))
        big = self.image("big.png", 26214401)
        cases = [
            ("ocr.recognize", None, -2, "missing params.path"),
            ("ocr.recognize", {"cwd": home}, -2, "missing params.path"),
            ("ocr.recognize", {"path": 5}, -3, "Missing required parameter: path"),
            ("ocr.recognize", {"path": "anim.gif", "cwd": home}, -3, "Error: unsupported OCR image type: .gif"),
            ("ocr.recognize", {"path": "missing.png", "cwd": home}, -3,
             f"Error: file not found: {home}/missing.png (No such file or directory (os error 2))"),
            ("ocr.recognize", {"path": "dir.png", "cwd": home}, -3, f"Error: not a file: {home}/dir.png"),
            ("ocr.recognize", {"path": big}, -3, "Error: image is too large for OCR (26214401 bytes, max 26214400)"),
            ("ocr.fetch", {}, -1, "unknown OCR method: ocr.fetch"),
        ]
        open(os.path.join(home, "anim.gif"), "w").close()
        open(os.path.join(home, "README"), "w").close()
        cases.append(("ocr.recognize", {"path": "README", "cwd": home}, -3, "Error: unsupported OCR image type: ."))
        for method, params, code, message in cases:
            with self.subTest(method=method, params=params):
                self.assertEqual(self.q.request(method, params)["error"], {"code": code, "message": message})
        self.assertEqual(len(self.uv_calls()), 0)  # nothing was installed for a refused call

        # A file of exactly the limit gets past the size check.
        self.set_result({"raise": "boom"})
        limit = self.image("limit.png", 26214400)
        err = self.q.request("ocr.recognize", {"path": limit}, timeout=120)["error"]
        self.assertEqual(err, {"code": -3, "message": 'OCR runner failed: {"ok": false, "error": "boom"}'})

    def test_timeout_and_cancel_kill_the_runner(self):
        self.q.request("ocr.install", {}, timeout=120)
        self.set_result({"sleep": 300})
        # The time-out must end the runner after it has started recognising (and written its pid). Should a
        # loaded machine not get the runner that far in time, try again with twice the time.
        timeout = 1
        while True:
            err = self.q.request("ocr.recognize", {"path": self.image(), "timeout": timeout}, timeout=timeout + 60)
            self.assertEqual(err["error"], {"code": -3, "message": "OCR runner timed out"})
            if os.path.exists(self.result_file + ".pid") or timeout >= 32:
                break
            timeout *= 2
        self.assert_runner_gone()

        os.remove(self.result_file + ".pid")
        self.q.send("ocr.recognize", {"path": self.image()}, id="long")
        deadline = time.monotonic() + 60
        while not os.path.exists(self.result_file + ".pid"):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        self.assertEqual(self.q.request("request.cancel", {"target_id": "long"})["result"], "cancelled")
        self.assert_runner_gone()
        self.assertEqual(self.q.wait_response("long")["error"], {"code": -3, "message": "OCR runner failed: cancelled"})

    def test_runner_that_ignores_sigterm(self):
        # The answer comes at the time-out or the cancel, not after the kill grace period; the runner
        # still gets SIGTERM, then SIGKILL, and is reaped.
        self.q.request("ocr.install", {}, timeout=120)
        self.set_result({"sleep": 300, "ignore_term": True})
        pid_file, term_file = self.result_file + ".pid", self.result_file + ".term"

        def runner_pid():
            try:
                with open(pid_file) as f:
                    return int(f.read())
            except (OSError, ValueError):
                return None

        for how in ("timeout", "cancel"):
            with self.subTest(how=how):
                # A loaded machine may not get the runner as far as its SIGTERM handler within the
                # time-out; then try again with twice the time.
                timeout = 3
                while True:
                    for f in (pid_file, term_file):
                        if os.path.exists(f):
                            os.remove(f)
                    rid = f"{how}-{timeout}"
                    if how == "timeout":
                        self.q.send("ocr.recognize", {"path": self.image(), "timeout": timeout}, id=rid)
                        expected = "OCR runner timed out"
                    else:
                        self.q.send("ocr.recognize", {"path": self.image()}, id=rid)
                        self.assertTrue(qv.eventually(lambda: runner_pid() is not None), "no runner")
                        self.q.request("request.cancel", {"target_id": rid})
                        expected = "OCR runner failed: cancelled"
                    self.assertEqual(self.q.wait_response(rid, timeout=60)["error"], {"code": -3, "message": expected})
                    pid = runner_pid()
                    if pid is not None or timeout >= 24:
                        break
                    timeout *= 2
                self.assertIsNotNone(pid, "the runner never got going")
                # The runner lives on for the 2 s grace after SIGTERM: the answer did not wait for it.
                self.assertTrue(runner_running(pid), "the answer waited for the runner to be killed")
                self.assertTrue(qv.eventually(lambda: os.path.exists(term_file)), "no SIGTERM reached the runner")
                self.assert_runner_gone()

    def assert_runner_gone(self):
        with open(self.result_file + ".pid") as f:
            pid = int(f.read())
        deadline = time.monotonic() + 30
        while True:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            self.assertLess(time.monotonic(), deadline, "the runner is still running")
            time.sleep(0.05)

    def test_tool_list_and_search(self):
        deferred = self.q.request("tool.list", {"kind": "deferred"})["result"]["tools"]
        names = [t["name"] for t in deferred]
        self.assertIn("ocr", names)
        ocr = deferred[names.index("ocr")]
        self.assertEqual(ocr["description"],
                         "Extract and recognize text from a local image file using Quorvane local OCR / image text "
                         "recognition. Use this when the user provides an image or screenshot and the current model "
                         "cannot directly inspect images.")
        for query in ("ocr", "图片识别"):
            found = self.q.request("tool.execute", {"name": "tool_search", "params": {"query": query}})["result"]
            self.assertFalse(found["is_error"])
            self.assertIn('"ocr"', found["content"][0]["text"])
        self.q.request("permission.set_yolo_mode", {"session_id": "s", "enabled": True})
        status = self.q.request("tool.execute", {"name": "ocr", "params": {}, "session_id": "s"})["result"]
        self.assertFalse(status["is_error"])
        self.assertEqual(json.loads(status["content"][0]["text"]), self.status(False, False))
        bad = self.q.request("tool.execute", {"name": "ocr", "params": {"action": "RECOGNIZE"}, "session_id": "s"})["result"]
        self.assertEqual(bad["content"][0]["text"],
                         "Invalid action: RECOGNIZE. Expected recognize, status, install, or check")


if __name__ == "__main__":
    unittest.main()

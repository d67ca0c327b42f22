"""Black-box tests of `tool.list` and `tool.execute` through `quorvane stdio`."""

import os
import unittest

import qv

LOCAL_TOOLS = ["edit", "glob", "grep", "ls", "ocr", "preview_media", "python_execute", "read", "render_ui",
               "run_process", "tool_search", "web_fetch", "web_search", "write"]
DEFERRED_TOOLS = ["ocr"]


class ToolList(unittest.TestCase):
    def test_kinds(self):
        with qv.Quorvane() as q:
            answers = [q.request("tool.list"), q.request("tool.list", {"kind": 5}), q.request("tool.list", {"kind": "all"}),
                       q.request("tool.list", ["all"])]
            for res in answers:
                self.assertEqual(res["result"]["kind"], "all")
                names = sorted(t["name"] for t in res["result"]["tools"])
                self.assertEqual(names, LOCAL_TOOLS)
                self.assertEqual(res["result"]["total"], len(LOCAL_TOOLS))
                for t in res["result"]["tools"]:
                    self.assertEqual(sorted(t), ["description", "input_schema", "name"])
            static = q.request("tool.list", {"kind": "static"})["result"]
            self.assertEqual(sorted(t["name"] for t in static["tools"]),
                             [t for t in LOCAL_TOOLS if t not in DEFERRED_TOOLS])
            deferred = q.request("tool.list", {"kind": "deferred"})["result"]
            self.assertEqual(sorted(t["name"] for t in deferred["tools"]), DEFERRED_TOOLS)
            self.assertEqual(deferred["total"], len(DEFERRED_TOOLS))
            # The output keeps the result's keys sorted.
            self.assertTrue(q.lines[-1].startswith('{"id":"r6","result":{"kind":"deferred","tools":[{"description":'))

    def test_invalid_kind(self):
        with qv.Quorvane() as q:
            for kind, shown in (("Static", '"Static"'), ('a"b\\c\n', '"a\\"b\\\\c\\n"')):
                res = q.request("tool.list", {"kind": kind})
                self.assertEqual(res["error"], {"code": -2, "message": 'invalid kind: %s (expected "static" | "deferred" | "all")'
                                                % shown})


class ToolExecute(unittest.TestCase):
    def test_error_answers(self):
        cases = [
            (None, -2, "missing params"),
            ({}, -2, "missing params.name"),
            ({"name": 7}, -2, "missing params.name"),
            ("ls", -2, "missing params.name"),
            ({"name": "no_such_tool"}, -2, "unknown tool: no_such_tool"),
        ]
        with qv.Quorvane() as q:
            for params, code, message in cases:
                with self.subTest(params=params):
                    res = q.request("tool.execute", params)
                    self.assertEqual(res["error"], {"code": code, "message": message})
                    self.assertNotIn("result", res)
            self.assertEqual(q.close(), 0)

    def test_runs_tools_in_their_directory(self):
        with qv.Quorvane() as q:
            with open(os.path.join(q.home, "here.txt"), "w") as f:
                f.write("hello\n")
            # No cwd: the process's own directory (the driver starts it in the temporary home).
            res = q.request("tool.execute", {"name": "ls"})["result"]
            self.assertFalse(res["is_error"])
            self.assertIn("here.txt", res["content"][0]["text"])
            sub = os.path.join(q.home, "sub")
            os.makedirs(sub)
            with open(os.path.join(sub, "in-sub.txt"), "w") as f:
                f.write("x")
            res = q.request("tool.execute", {"name": "glob", "params": {"pattern": "*.txt"}, "cwd": sub})["result"]
            self.assertIn("in-sub.txt", res["content"][0]["text"])
            res = q.request("tool.execute", {"name": "read", "params": {"file_path": "here.txt"}, "cwd": q.home})["result"]
            self.assertIn("hello", res["content"][0]["text"])
            # A tool's own failure is its result, not an error answer.
            res = q.request("tool.execute", {"name": "read", "params": {"file_path": "missing.txt"}, "cwd": q.home})
            self.assertTrue(res["result"]["is_error"])
            self.assertEqual(q.close(), 0)

    def test_read_of_special_files_is_refused_at_once(self):
        # Reading its own standard input would swallow the next requests; a FIFO would block for good.
        with qv.Quorvane() as q:
            fifo = os.path.join(q.home, "fifo")
            os.mkfifo(fifo)
            for path in ("/dev/stdin", "/proc/self/fd/0", fifo):
                with self.subTest(path=path):
                    res = q.request("tool.execute", {"name": "read", "params": {"file_path": path}, "cwd": q.home})
                    self.assertEqual(res["result"], {"content": [{"type": "text",
                                                                  "text": "Error reading file: not a regular file"}],
                                                     "is_error": True})
                    # The requests that follow are still answered.
                    self.assertEqual(q.request("ping")["result"], "pong")
            self.assertEqual(q.close(), 0)

    def test_write_in_workspace_records_no_checkpoint(self):
        with qv.Quorvane() as q:
            ws = os.path.join(q.home, "proj")
            os.makedirs(ws)
            res = q.request("tool.execute", {"name": "write", "params": {"file_path": "a.txt", "content": "x"},
                                             "cwd": ws, "workspace": ws})["result"]
            self.assertFalse(res["is_error"], res)
            with open(os.path.join(ws, "a.txt")) as f:
                self.assertEqual(f.read(), "x")
            manifests = []
            for root, _dirs, files in os.walk(os.path.join(q.home, ".quorvane")):
                manifests += [f for f in files if f == "manifest.json"]
            self.assertEqual(manifests, [])
            self.assertEqual(q.events(), [])
            self.assertEqual(q.close(), 0)

    def test_edit_without_workspace_asks(self):
        with qv.Quorvane(extra_env={"QUORVANE_TEST_PERMISSION_TIMEOUT_MS": "200"}) as q:
            target = os.path.join(q.home, "e.txt")
            with open(target, "w") as f:
                f.write("old")
            res = q.request("tool.execute", {"name": "edit", "params": {"file_path": target, "old_string": "old",
                                                                        "new_string": "new"}})
            self.assertEqual(res["result"]["content"][0]["text"],
                             "Permission denied: No workspace specified — write operations require confirmation")
            self.assertEqual(len(q.events(event="permission_request")), 1)
            self.assertEqual(q.close(), 0)


if __name__ == "__main__":
    unittest.main()

"""Black-box tests of the backup.* methods through `quorvane stdio`.

The turns are recorded the way the checkpoint writers record them: a turn directory with its
manifest.json and saved copies under originals/, inside the process's checkpoint session of the
workspace (found on disk after the session was created)."""

import glob
import json
import os
import shutil
import tempfile
import unittest

import qv


def read(path):
    with open(path) as f:
        return f.read()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class BackupCase(unittest.TestCase):
    def setUp(self):
        self.q = qv.Quorvane()
        self.ws = os.path.join(self.q.home, "ws")
        os.makedirs(self.ws)

    def tearDown(self):
        self.q.__exit__(None, None, None)

    def ok(self, method, params=None):
        res = self.q.request(method, params)
        self.assertIn("result", res, res)
        return res["result"]

    def err(self, method, params=None):
        res = self.q.request(method, params)
        self.assertIn("error", res, res)
        return res["error"]["code"], res["error"]["message"]

    def sessions(self):
        return set(glob.glob(os.path.join(self.q.home, ".quorvane", "checkpoints", "*", "*")))

    def session_of(self, workspace, turn_id="0"):
        """Creates the workspace's checkpoint session through backup.begin-turn; returns its directory."""
        before = self.sessions()
        self.assertEqual(self.ok("backup.begin-turn", {"turn_id": turn_id, "workspace": workspace}), {"ok": True})
        created = self.sessions() - before
        self.assertEqual(len(created), 1, created)
        return created.pop()

    def record_turn(self, session, turn_id, changes):
        """changes: (op, file name in the workspace, saved content or None)."""
        turn = os.path.join(session, "turn-" + turn_id)
        entries = []
        for n, (op, name, saved) in enumerate(changes):
            entry = {"op": op, "path": os.path.join(self.ws, name)}
            if saved is not None:
                entry["backup"] = "originals/%d.bak" % n
                write(os.path.join(turn, "originals", "%d.bak" % n), saved)
            entries.append(entry)
        write(os.path.join(turn, "manifest.json"),
              json.dumps({"turn_id": turn_id, "started_at": "1700000000", "changes": entries}, indent=2))
        return turn

    def ws_file(self, name):
        return os.path.join(self.ws, name)


class Parameters(BackupCase):
    def test_checks_in_order(self):
        for method in ("backup.begin-turn", "backup.rollback"):
            with self.subTest(method=method):
                self.assertEqual(self.err(method), (-2, "missing params"))
                self.assertEqual(self.err(method, {}), (-2, "missing params.turn_id"))
                self.assertEqual(self.err(method, {"workspace": self.ws, "turn_id": 1}), (-2, "missing params.turn_id"))
                self.assertEqual(self.err(method, {"turn_id": "1"}), (-2, "missing params.workspace"))
                self.assertEqual(self.err(method, {"turn_id": "1", "workspace": None}), (-2, "missing params.workspace"))
        for method in ("backup.Begin-turn", "backup.list-turns ", "backup.", "backup.restore"):
            with self.subTest(method=method):
                self.assertEqual(self.err(method, {"turn_id": "1", "workspace": self.ws}),
                                 (-1, "unknown backup method: " + method))

    def test_turn_ids_that_cannot_name_a_directory_are_refused(self):
        for turn_id in ("..", "a/b", ""):
            with self.subTest(turn_id=turn_id):
                code, message = self.err("backup.begin-turn", {"turn_id": turn_id, "workspace": self.ws})
                self.assertEqual(code, -2)
                self.assertTrue(message.startswith("invalid params.turn_id: "), message)

    def test_list_turns_without_a_usable_workspace(self):
        for params in (None, {}, {"workspace": 5}, {"workspace": self.ws}):
            with self.subTest(params=params):
                self.assertEqual(self.ok("backup.list-turns", params), {"turns": []})
        # listing never creates a checkpoint session
        self.assertEqual(self.sessions(), set())


class Turns(BackupCase):
    def test_begin_turn_alone_records_nothing(self):
        session = self.session_of(self.ws, "1")
        self.assertEqual(self.ok("backup.begin-turn", {"turn_id": "1", "workspace": self.ws}), {"ok": True})
        self.assertEqual(self.ok("backup.begin-turn", {"turn_id": "1", "workspace": self.ws + "//"}), {"ok": True})
        self.assertEqual(os.listdir(session), [])
        self.assertEqual(self.ok("backup.list-turns", {"workspace": self.ws}), {"turns": []})
        self.record_turn(session, "1", [("create", "x", None)])
        self.assertEqual(self.ok("backup.list-turns", {"workspace": self.ws + "/"}), {"turns": ["1"]})
        # a turn directory without a manifest is not a turn
        os.makedirs(os.path.join(session, "turn-2"))
        self.assertEqual(self.ok("backup.list-turns", {"workspace": self.ws}), {"turns": ["1"]})

    def test_rollback_undoes_later_turns_newest_first(self):
        session = self.session_of(self.ws)
        write(self.ws_file("f.txt"), "v3")
        write(self.ws_file("new.txt"), "made in 2")
        write(self.ws_file("other.txt"), "made in 3")
        self.record_turn(session, "1", [("create", "kept.txt", None)])
        write(self.ws_file("kept.txt"), "made in 1")
        self.record_turn(session, "2", [("modify", "f.txt", "v1"), ("create", "new.txt", None)])
        self.record_turn(session, "3", [("create", "other.txt", None), ("modify", "f.txt", "v2")])
        self.assertEqual(self.ok("backup.list-turns", {"workspace": self.ws}), {"turns": ["1", "2", "3"]})

        self.assertEqual(self.ok("backup.rollback", {"turn_id": "3", "workspace": self.ws}),
                         {"removed": [], "restored": [], "rolled_back_turns": []})
        self.assertEqual(read(self.ws_file("f.txt")), "v3")

        rid = self.q.send("backup.rollback", {"turn_id": "1", "workspace": self.ws})
        res = self.q.wait_response(rid)["result"]
        self.assertEqual(res, {"removed": [self.ws_file("other.txt"), self.ws_file("new.txt")],
                               "restored": [self.ws_file("f.txt"), self.ws_file("f.txt")],
                               "rolled_back_turns": ["2", "3"]})
        line = [line for line in self.q.lines if json.loads(line).get("id") == rid][0]
        self.assertTrue(line.startswith('{"id":"%s","result":{"removed":[' % rid), line)
        self.assertEqual(read(self.ws_file("f.txt")), "v1")
        self.assertEqual(sorted(os.listdir(self.ws)), ["f.txt", "kept.txt"])
        self.assertEqual(sorted(os.listdir(session)), ["turn-1"])
        self.assertEqual(self.ok("backup.list-turns", {"workspace": self.ws}), {"turns": ["1"]})

    def test_turn_order_is_byte_order(self):
        session = self.session_of(self.ws)
        write(self.ws_file("nine.txt"), "9")
        self.record_turn(session, "9", [("create", "nine.txt", None)])
        self.record_turn(session, "10", [("create", "ten.txt", None)])
        self.assertEqual(self.ok("backup.list-turns", {"workspace": self.ws}), {"turns": ["10", "9"]})
        self.assertEqual(self.ok("backup.rollback", {"turn_id": "9", "workspace": self.ws}),
                         {"removed": [], "restored": [], "rolled_back_turns": []})
        self.assertEqual(self.ok("backup.rollback", {"turn_id": "10", "workspace": self.ws}),
                         {"removed": [self.ws_file("nine.txt")], "restored": [], "rolled_back_turns": ["9"]})
        self.assertEqual(self.ok("backup.list-turns", {"workspace": self.ws}), {"turns": ["10"]})

    def test_files_changed_again_after_the_turn(self):
        session = self.session_of(self.ws)
        self.record_turn(session, "1", [])
        # created in turn 2 and already deleted again: skipped; modified in turn 2 and deleted: recreated
        self.record_turn(session, "2", [("create", "gone.txt", None), ("modify", "lost.txt", "before"),
                                        ("modify", "nocopy.txt", None)])
        res = self.ok("backup.rollback", {"turn_id": "1", "workspace": self.ws})
        self.assertEqual(res, {"removed": [], "restored": [self.ws_file("lost.txt")], "rolled_back_turns": ["2"]})
        self.assertEqual(read(self.ws_file("lost.txt")), "before")

    def test_unknown_turns(self):
        session = self.session_of(self.ws)
        self.record_turn(session, "1", [])
        self.assertEqual(self.err("backup.rollback", {"turn_id": "7", "workspace": self.ws}),
                         (-3, "rollback failed: turn 7 not found"))
        # a workspace without a session gets one first, then the same answer
        other = os.path.join(self.q.home, "other")
        before = self.sessions()
        self.assertEqual(self.err("backup.rollback", {"turn_id": "1", "workspace": other}),
                         (-3, "rollback failed: turn 1 not found"))
        self.assertEqual(len(self.sessions() - before), 1)


class Links(BackupCase):
    def test_folder_replaced_by_a_link_is_not_followed(self):
        session = self.session_of(self.ws)
        outside = os.path.join(self.q.home, "outside")
        write(os.path.join(outside, "keep.txt"), "outside keep")
        write(os.path.join(outside, "notes.txt"), "outside notes")
        write(self.ws_file("top.txt"), "top after")
        write(self.ws_file("new.txt"), "made in 2")
        self.record_turn(session, "1", [])
        self.record_turn(session, "2", [("modify", "sub/keep.txt", "keep before"), ("create", "sub/notes.txt", None),
                                        ("modify", "top.txt", "top before"), ("create", "new.txt", None)])
        # after the turn, the folder sub is replaced by a link to a folder outside the workspace
        os.symlink(outside, self.ws_file("sub"))

        res = self.ok("backup.rollback", {"turn_id": "1", "workspace": self.ws})
        reason = "the path leads through a symbolic link: " + self.ws_file("sub")
        self.assertEqual(res, {"removed": [self.ws_file("new.txt")], "restored": [self.ws_file("top.txt")],
                               "rolled_back_turns": [], "kept_turns": ["2"],
                               "not_restored": [{"path": self.ws_file("sub/notes.txt"), "reason": reason},
                                                {"path": self.ws_file("sub/keep.txt"), "reason": reason}]})
        self.assertEqual(sorted(os.listdir(outside)), ["keep.txt", "notes.txt"])
        self.assertEqual(read(os.path.join(outside, "keep.txt")), "outside keep")
        self.assertEqual(read(os.path.join(outside, "notes.txt")), "outside notes")
        self.assertEqual(read(self.ws_file("top.txt")), "top before")
        self.assertTrue(os.path.islink(self.ws_file("sub")))
        # the turn stays for what it left alone
        self.assertEqual(self.ok("backup.list-turns", {"workspace": self.ws}), {"turns": ["1", "2"]})

    def test_workspace_or_a_folder_above_it_replaced_by_a_link_is_not_followed(self):
        """The workspace folder itself, or a folder above it, replaced by a link after the turn: the
        workspace path now leads to another folder, whose files are left alone and reported."""
        for replaced in ("workspace", "parent"):
            with self.subTest(replaced=replaced):
                base = os.path.realpath(os.path.join(self.q.home, "p-" + replaced))
                ws = os.path.join(base, "ws")
                os.makedirs(ws)
                session = self.session_of(ws, turn_id="0-" + replaced)
                outside = os.path.join(self.q.home, "outside-" + replaced)
                write(os.path.join(outside, "ws", "keep.txt"), "outside keep")
                write(os.path.join(outside, "ws", "notes.txt"), "outside notes")
                self.ws = ws
                self.record_turn(session, "1", [])
                self.record_turn(session, "2", [("modify", "keep.txt", "keep before"), ("create", "notes.txt", None)])
                if replaced == "workspace":
                    os.rmdir(ws)
                    os.symlink(os.path.join(outside, "ws"), ws)
                    at = ws
                else:
                    os.rename(base, base + "-moved")
                    os.symlink(outside, base)
                    at = base

                res = self.ok("backup.rollback", {"turn_id": "1", "workspace": ws})
                reason = "the path leads through a symbolic link: " + at
                self.assertEqual(res, {"removed": [], "restored": [], "rolled_back_turns": [], "kept_turns": ["2"],
                                       "not_restored": [{"path": os.path.join(ws, "notes.txt"), "reason": reason},
                                                        {"path": os.path.join(ws, "keep.txt"), "reason": reason}]})
                self.assertEqual(read(os.path.join(outside, "ws", "keep.txt")), "outside keep")
                self.assertEqual(read(os.path.join(outside, "ws", "notes.txt")), "outside notes")

    def test_paths_left_alone_are_restored_once_the_folder_is_back(self):
        """A rollback that leaves paths alone keeps them, with their saved copies, in their turn: rolling
        back to the same turn once the folder is back finishes the job, and redoes nothing else."""
        session = self.session_of(self.ws)
        outside = os.path.join(self.q.home, "outside")
        write(os.path.join(outside, "keep.txt"), "outside keep")
        write(self.ws_file("sub/keep.txt"), "keep after")
        write(self.ws_file("sub/notes.txt"), "made in 2")
        write(self.ws_file("top.txt"), "top after")
        self.record_turn(session, "1", [])
        self.record_turn(session, "2", [("modify", "sub/keep.txt", "keep before"), ("create", "sub/notes.txt", None),
                                        ("modify", "top.txt", "top before")])
        self.record_turn(session, "3", [("modify", "sub/keep.txt", "keep after 2")])
        moved = os.path.join(self.q.home, "sub-moved")
        os.rename(self.ws_file("sub"), moved)
        os.symlink(outside, self.ws_file("sub"))

        res = self.ok("backup.rollback", {"turn_id": "1", "workspace": self.ws})
        reason = "the path leads through a symbolic link: " + self.ws_file("sub")
        self.assertEqual(res, {"removed": [], "restored": [self.ws_file("top.txt")], "rolled_back_turns": [],
                               "kept_turns": ["2", "3"],
                               "not_restored": [{"path": self.ws_file("sub/keep.txt"), "reason": reason},
                                                {"path": self.ws_file("sub/notes.txt"), "reason": reason},
                                                {"path": self.ws_file("sub/keep.txt"), "reason": reason}]})
        self.assertEqual(read(os.path.join(outside, "keep.txt")), "outside keep")
        self.assertEqual(self.ok("backup.list-turns", {"workspace": self.ws}), {"turns": ["1", "2", "3"]})
        # what was restored is no longer in the turn: only the copy of keep.txt stays
        self.assertEqual(os.listdir(os.path.join(session, "turn-2", "originals")), ["0.bak"])

        # the user puts the folder back and edits top.txt; the same rollback finishes the job
        os.remove(self.ws_file("sub"))
        os.rename(moved, self.ws_file("sub"))
        write(self.ws_file("top.txt"), "edited since")
        res = self.ok("backup.rollback", {"turn_id": "1", "workspace": self.ws})
        self.assertEqual(res, {"removed": [self.ws_file("sub/notes.txt")],
                               "restored": [self.ws_file("sub/keep.txt"), self.ws_file("sub/keep.txt")],
                               "rolled_back_turns": ["2", "3"]})
        self.assertEqual(read(self.ws_file("sub/keep.txt")), "keep before")
        self.assertEqual(os.listdir(self.ws_file("sub")), ["keep.txt"])
        self.assertEqual(read(self.ws_file("top.txt")), "edited since")
        self.assertEqual(self.ok("backup.list-turns", {"workspace": self.ws}), {"turns": ["1"]})
        self.assertEqual(sorted(os.listdir(session)), ["turn-1"])

    def test_workspace_named_through_a_link_is_restored(self):
        """A workspace named by a path through a link (a parent that was a link from the start) keeps
        working, for paths recorded in either form."""
        real = os.path.realpath(os.path.join(self.q.home, "real"))
        os.makedirs(os.path.join(real, "ws"))
        os.symlink(real, os.path.join(self.q.home, "via"))
        linked = os.path.join(self.q.home, "via", "ws")
        session = self.session_of(linked)
        self.ws = linked
        write(os.path.join(real, "ws", "a.txt"), "a after")
        write(os.path.join(real, "ws", "made.txt"), "made")
        write(os.path.join(real, "ws", "b.txt"), "b after")
        self.record_turn(session, "1", [])
        self.record_turn(session, "2", [("modify", "a.txt", "a before"), ("create", "made.txt", None),
                                        ("modify", os.path.join(real, "ws", "b.txt"), "b before")])
        res = self.ok("backup.rollback", {"turn_id": "1", "workspace": linked})
        self.assertEqual(res, {"removed": [os.path.join(linked, "made.txt")],
                               "restored": [os.path.join(real, "ws", "b.txt"), os.path.join(linked, "a.txt")],
                               "rolled_back_turns": ["2"]})
        self.assertEqual(sorted(os.listdir(os.path.join(real, "ws"))), ["a.txt", "b.txt"])
        self.assertEqual(read(os.path.join(real, "ws", "a.txt")), "a before")
        self.assertEqual(read(os.path.join(real, "ws", "b.txt")), "b before")

    def test_file_replaced_by_a_link_is_replaced_not_written_through(self):
        session = self.session_of(self.ws)
        outside = os.path.join(self.q.home, "outside.txt")
        target = os.path.join(self.q.home, "target.txt")
        write(outside, "outside")
        write(target, "target")
        self.record_turn(session, "1", [])
        self.record_turn(session, "2", [("modify", "conf.txt", "conf before"), ("create", "made.txt", None)])
        os.symlink(outside, self.ws_file("conf.txt"))
        os.symlink(target, self.ws_file("made.txt"))

        res = self.ok("backup.rollback", {"turn_id": "1", "workspace": self.ws})
        self.assertEqual(res, {"removed": [self.ws_file("made.txt")], "restored": [self.ws_file("conf.txt")],
                               "rolled_back_turns": ["2"]})
        self.assertFalse(os.path.islink(self.ws_file("conf.txt")))
        self.assertEqual(read(self.ws_file("conf.txt")), "conf before")
        self.assertFalse(os.path.lexists(self.ws_file("made.txt")))
        self.assertEqual(read(outside), "outside")
        self.assertEqual(read(target), "target")


class RecordedByRuns(BackupCase):
    """Turns recorded by real run_process calls, which record the files a run changed under their
    resolved paths, rolled back in a workspace spelled in each of the ways a front end may spell it."""

    def run_in(self, workspace, turn_id, command):
        self.assertEqual(self.ok("backup.begin-turn", {"turn_id": turn_id, "workspace": workspace}), {"ok": True})
        res = self.ok("tool.execute", {"name": "run_process", "session_id": "s", "cwd": workspace,
                                       "workspace": workspace, "params": {"mode": "terminal", "command": command}})
        self.assertFalse(res.get("isError"), res)

    def test_every_spelling_of_the_workspace_restores_the_files_the_turn_changed(self):
        """<R>/a/lnk/.. with lnk -> <R>/b is <R>, not <R>/a: the workspace's a/f.py is <R>/a/f.py, and a
        rollback must put that file back, never <R>/f.py (the lexical reading of the spelling)."""
        self.assertEqual(self.ok("permission.set_yolo_mode", {"session_id": "s", "enabled": True}), {"enabled": True})
        root = os.path.realpath(os.path.join(self.q.home, "r"))
        os.makedirs(os.path.join(root, "b"))
        os.makedirs(os.path.join(root, "a", "sub"))
        os.symlink(os.path.join(root, "b"), os.path.join(root, "a", "lnk"))
        os.symlink(root, os.path.join(self.q.home, "r-link"))
        spellings = [os.path.join(root, "a", "lnk", ".."), os.path.join(root, "a", "lnk", "..") + "/",
                     os.path.join(root, "a", "..", ".", ".") + "/", os.path.join(self.q.home, "r-link"),
                     root + "//./", os.path.join(self.q.home, "r-link", "a", "lnk", "..")]
        # <R>/f.py and <R>/sub/deep.py are where a lexical reading of the spelling would put the files
        before = {"f.py": "unrelated top", "sub/deep.py": "unrelated deep", "a/f.py": "a before",
                  "a/sub/deep.py": "deep before"}
        for n, workspace in enumerate(spellings):
            with self.subTest(workspace=workspace):
                for name, text in before.items():
                    write(os.path.join(root, name), text)
                for name in ("a/new.py", "a/sub/new.py", "new.py", "sub/new.py"):
                    if os.path.exists(os.path.join(root, name)):
                        os.remove(os.path.join(root, name))
                self.run_in(workspace, "%d-1" % n, "echo anchor > anchor%d.txt" % n)
                self.run_in(workspace, "%d-2" % n, "echo after > a/f.py && echo after > a/sub/deep.py && "
                                                   "echo new > a/new.py && echo new > a/sub/new.py")
                res = self.ok("backup.rollback", {"turn_id": "%d-1" % n, "workspace": workspace})
                self.assertEqual(res["rolled_back_turns"], ["%d-2" % n], res)
                self.assertNotIn("not_restored", res)
                self.assertEqual(sorted(res["restored"]),
                                 [os.path.join(root, "a", "f.py"), os.path.join(root, "a", "sub", "deep.py")])
                self.assertEqual(sorted(res["removed"]),
                                 [os.path.join(root, "a", "new.py"), os.path.join(root, "a", "sub", "new.py")])
                for name, text in before.items():
                    self.assertEqual(read(os.path.join(root, name)), text, name)
                self.assertEqual(sorted(os.listdir(os.path.join(root, "a"))), ["f.py", "lnk", "sub"])
                self.assertEqual(os.listdir(os.path.join(root, "a", "sub")), ["deep.py"])
                self.assertEqual(os.listdir(os.path.join(root, "sub")), ["deep.py"])
                self.assertEqual(os.listdir(os.path.join(root, "b")), [])

    def test_a_turn_kept_for_a_path_behind_a_link_is_not_rolled_back_until_the_folder_is_back(self):
        """After every rollback the answer, backup.list-turns and the turn directories agree: a turn whose
        directory went is in rolled_back_turns and no longer listed; a turn kept for a path it could not
        restore (its folder replaced by a link after the run) is in kept_turns only, still listed, its
        directory holding just what was left. The same rollback once the folder is back finishes it."""
        self.assertEqual(self.ok("permission.set_yolo_mode", {"session_id": "s", "enabled": True}), {"enabled": True})
        linked_change = "echo after > sub/keep.txt && echo new > sub/new.txt && echo after > top.txt"
        other_change = "echo after > mid.txt"
        # which of the two turns after the target changes the files of the folder later replaced by a link
        for linked in ("1", "2"):
            with self.subTest(linked_turn=linked):
                ws = os.path.realpath(os.path.join(self.q.home, "ws-" + linked))
                outside = os.path.join(self.q.home, "outside-" + linked)
                moved = os.path.join(self.q.home, "sub-moved-" + linked)
                write(os.path.join(ws, "sub", "keep.txt"), "keep before")
                write(os.path.join(ws, "top.txt"), "top before")
                write(os.path.join(ws, "mid.txt"), "mid before")
                write(os.path.join(outside, "keep.txt"), "outside keep")
                t0, t1, t2 = ("%s-%d" % (linked, n) for n in range(3))  # turn ids of this workspace
                kept, undone = (t1, t2) if linked == "1" else (t2, t1)
                before = self.sessions()
                self.run_in(ws, t0, "echo anchor > anchor.txt")
                (session,) = self.sessions() - before
                self.run_in(ws, t1, linked_change if linked == "1" else other_change)
                self.run_in(ws, t2, linked_change if linked == "2" else other_change)
                self.assertEqual(self.ok("backup.list-turns", {"workspace": ws}), {"turns": [t0, t1, t2]})
                os.rename(os.path.join(ws, "sub"), moved)
                os.symlink(outside, os.path.join(ws, "sub"))

                res = self.ok("backup.rollback", {"turn_id": t0, "workspace": ws})
                reason = "the path leads through a symbolic link: " + os.path.join(ws, "sub")
                self.assertEqual(res["rolled_back_turns"], [undone], res)
                self.assertEqual(res["kept_turns"], [kept], res)
                self.assertEqual(res["removed"], [], res)
                self.assertEqual(sorted(res["restored"]), [os.path.join(ws, "mid.txt"), os.path.join(ws, "top.txt")])
                self.assertEqual(sorted((n["path"], n["reason"]) for n in res["not_restored"]),
                                 [(os.path.join(ws, "sub", "keep.txt"), reason),
                                  (os.path.join(ws, "sub", "new.txt"), reason)])
                self.q.wait_stderr("backup: rollback complete turn_id=%s restored=2 removed=0 rolled_back=1" % t0)
                self.assertEqual(self.ok("backup.list-turns", {"workspace": ws}), {"turns": [t0, kept]})
                self.assertEqual(sorted(os.listdir(session)), ["turn-" + t0, "turn-" + kept])
                # the kept turn holds the two changes left alone and the one copy they need
                manifest = json.loads(read(os.path.join(session, "turn-" + kept, "manifest.json")))
                self.assertEqual(sorted(c["path"] for c in manifest["changes"]),
                                 [os.path.join(ws, "sub", "keep.txt"), os.path.join(ws, "sub", "new.txt")])
                self.assertEqual(len(os.listdir(os.path.join(session, "turn-" + kept, "originals"))), 1)
                self.assertEqual(read(os.path.join(ws, "top.txt")), "top before")
                self.assertEqual(read(os.path.join(ws, "mid.txt")), "mid before")
                self.assertEqual(os.listdir(outside), ["keep.txt"])
                self.assertEqual(read(os.path.join(outside, "keep.txt")), "outside keep")

                # the folder is put back: the same rollback undoes the kept turn
                os.remove(os.path.join(ws, "sub"))
                os.rename(moved, os.path.join(ws, "sub"))
                res = self.ok("backup.rollback", {"turn_id": t0, "workspace": ws})
                self.assertEqual(res, {"removed": [os.path.join(ws, "sub", "new.txt")],
                                       "restored": [os.path.join(ws, "sub", "keep.txt")],
                                       "rolled_back_turns": [kept]})
                self.q.wait_stderr("backup: rollback complete turn_id=%s restored=1 removed=1 rolled_back=1" % t0)
                self.assertEqual(self.ok("backup.list-turns", {"workspace": ws}), {"turns": [t0]})
                self.assertEqual(os.listdir(session), ["turn-" + t0])
                self.assertEqual(os.listdir(os.path.join(ws, "sub")), ["keep.txt"])
                self.assertEqual(read(os.path.join(ws, "sub", "keep.txt")), "keep before")
                self.assertEqual(sorted(os.listdir(ws)), ["anchor.txt", "mid.txt", "sub", "top.txt"])


@unittest.skipUnless(shutil.which("setpriv") or os.geteuid() != 0,
                     "needs setpriv to run the binary as an unprivileged user (root ignores permission bits)")
class SearchOnlyFolders(unittest.TestCase):
    """A folder above the workspace that may be searched but not listed (mode 0711 of another owner, as
    on shared machines): every tool reaches the files, and so does a rollback."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="qv-searchonly-")
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        self.addCleanup(os.chmod, self.top, 0o700)
        home = os.path.join(self.top, "home")
        self.ws = os.path.join(home, "ws")
        os.makedirs(self.ws)
        write(os.path.join(self.ws, "f.txt"), "before")
        prefix = ()
        if os.geteuid() == 0:
            # root ignores permission bits: the binary runs as nobody, in a home that nobody owns
            for dirpath, dirnames, filenames in os.walk(home):
                for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
                    os.chown(name, 65534, 65534)
            prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
            os.chmod(self.top, 0o711)  # another owner's folder: search only
        else:
            os.chmod(self.top, 0o311)  # this owner's folder without read permission
        self.q = qv.Quorvane(home=home, prefix=prefix)
        self.addCleanup(self.q.__exit__, None, None, None)

    def ok(self, method, params):
        res = self.q.request(method, params)
        self.assertIn("result", res, res)
        return res["result"]

    def run_in(self, turn_id, command):
        self.assertEqual(self.ok("backup.begin-turn", {"turn_id": turn_id, "workspace": self.ws}), {"ok": True})
        res = self.ok("tool.execute", {"name": "run_process", "session_id": "s", "cwd": self.ws,
                                       "workspace": self.ws, "params": {"mode": "terminal", "command": command}})
        self.assertFalse(res.get("isError"), res)

    def test_rollback_below_a_folder_that_cannot_be_listed(self):
        self.assertEqual(self.ok("permission.set_yolo_mode", {"session_id": "s", "enabled": True}), {"enabled": True})
        # the binary's user may pass through the folder above the workspace but not list it
        listed = self.ok("tool.execute", {"name": "run_process", "session_id": "s", "cwd": self.ws,
                                          "params": {"mode": "terminal", "command": "ls " + self.top}})
        self.assertIn("Permission denied", json.dumps(listed))
        self.run_in("1", "echo anchor > anchor.txt")
        self.run_in("2", "echo after > f.txt && echo new > new.txt")
        res = self.ok("backup.rollback", {"turn_id": "1", "workspace": self.ws})
        self.assertEqual(res, {"removed": [os.path.join(self.ws, "new.txt")],
                               "restored": [os.path.join(self.ws, "f.txt")], "rolled_back_turns": ["2"]})
        self.assertEqual(read(os.path.join(self.ws, "f.txt")), "before")
        self.assertEqual(sorted(os.listdir(self.ws)), ["anchor.txt", "f.txt"])


class Failures(BackupCase):
    def test_failed_deletion_stops_the_rollback(self):
        session = self.session_of(self.ws)
        self.record_turn(session, "1", [])
        os.makedirs(self.ws_file("dir.txt"))
        write(self.ws_file("dir.txt/inside"), "x")
        write(self.ws_file("three.txt"), "3")
        self.record_turn(session, "2", [("create", "dir.txt", None)])
        self.record_turn(session, "3", [("create", "three.txt", None)])
        code, message = self.err("backup.rollback", {"turn_id": "1", "workspace": self.ws})
        self.assertEqual(code, -3)
        self.assertTrue(message.startswith("rollback failed: "), message)
        self.assertNotIn("not found", message)
        # the newer turn stays undone, the failing one keeps its directory
        self.assertFalse(os.path.exists(self.ws_file("three.txt")))
        self.assertEqual(sorted(os.listdir(session)), ["turn-1", "turn-2"])
        self.assertEqual(self.ok("backup.list-turns", {"workspace": self.ws}), {"turns": ["1", "2"]})

    def test_removed_directory_is_not_recreated(self):
        session = self.session_of(self.ws)
        self.record_turn(session, "1", [])
        # changes are undone last to first: the copy into the removed directory fails before lost.txt
        self.record_turn(session, "2", [("modify", "lost.txt", "kept"), ("modify", "gone/deep.txt", "old")])
        code, message = self.err("backup.rollback", {"turn_id": "1", "workspace": self.ws})
        self.assertEqual((code, message), (-3, "rollback failed: No such file or directory (os error 2)"))
        self.assertEqual(sorted(os.listdir(self.ws)), [])
        self.assertEqual(self.ok("backup.list-turns", {"workspace": self.ws}), {"turns": ["1", "2"]})

    def test_invalid_manifest(self):
        session = self.session_of(self.ws)
        self.record_turn(session, "1", [])
        write(os.path.join(session, "turn-2", "manifest.json"), "{not json")
        code, message = self.err("backup.rollback", {"turn_id": "1", "workspace": self.ws})
        self.assertEqual(code, -3)
        self.assertTrue(message.startswith("rollback failed: invalid manifest: "), message)

    def test_list_turns_failure(self):
        session = self.session_of(self.ws)
        # the session directory replaced by a file: it exists but cannot be listed. The file is written
        # beside it first and renamed into place, so the workspace's folder is never empty: the process's
        # collector removes an empty one whenever its pass runs.
        write(session + ".tmp", "not a directory")
        os.rmdir(session)
        os.rename(session + ".tmp", session)
        code, message = self.err("backup.list-turns", {"workspace": self.ws})
        self.assertEqual(code, -3)
        self.assertTrue(message.startswith("list-turns failed: "), message)
        # the warning is written on stderr, which is read apart from the answer on stdout
        self.q.wait_stderr("list-turns failed")


if __name__ == "__main__":
    unittest.main()

"""A NUL in a parameter that reaches a path or a child, through `quorvane stdio`.

The system takes a path or an argument cut at its first NUL, where it names something else: "ws\\0x"
would be "ws", "a.txt\\0x" would be "a.txt". Each request below carries one such value and must be
refused with an error naming the parameter, before anything is read, written, saved, snapshot or run:
the files of the test (the whole HOME, which also holds the checkpoints and the config) stay as they
were, and the model server receives no request. A method refuses the value where it uses the field:
its own checks (unknown method, missing parameters) answer first, and a field it never opens is not
refused.
"""

import json
import os
import unittest

import qv
from fake_model_server import FakeModelServer

NUL = "\u0000"
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")


def tree(root):
    """Every file and directory under `root`: relative path -> content (None for a directory)."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for d in dirnames:
            out[os.path.relpath(os.path.join(dirpath, d), root)] = None
        for f in filenames:
            path = os.path.join(dirpath, f)
            with open(path, "rb") as fh:
                out[os.path.relpath(path, root)] = fh.read()
    return out


class NulParameters(unittest.TestCase):
    def setUp(self):
        self.srv = self.enterContext(FakeModelServer())
        self.q = self.enterContext(qv.Quorvane())
        home = self.q.home
        self.ws = os.path.join(home, "ws")
        os.makedirs(os.path.join(self.ws, "sub"))
        for name, data in [("a.txt", b"hello\n"), ("sub/marker", b"m\n"), ("shot", PNG)]:
            with open(os.path.join(self.ws, name), "wb") as f:
                f.write(data)
        self.cfg = os.path.join(home, "cfg.toml")
        # A skill root whose one skill a cut root parameter would find.
        self.skills = os.path.join(home, "skills")
        os.makedirs(os.path.join(self.skills, "s"))
        with open(os.path.join(self.skills, "s", "SKILL.md"), "w") as f:
            f.write("---\nname: s\ndescription: d\n---\nbody\n")
        self.sessions = os.path.join(home, "sessions")
        self.images = os.path.join(home, "images")
        # A session to compact and a checkpoint turn to roll back, made the ordinary way.
        res = self.q.request("session.append", {"session_id": "s1", "sessions_dir": self.sessions,
                                                "message": {"role": "user", "content": "hi"}})
        self.assertIn("result", res, res)
        res = self.q.request("backup.begin-turn", {"workspace": self.ws, "turn_id": "t1"})
        self.assertIn("result", res, res)

    def tool(self, name, **params):
        return ("tool.execute", {"name": name, "cwd": self.ws, "workspace": self.ws, "params": params})

    def agent(self, method, **extra):
        # With its own system prompt and inline settings, a run reads the config file only to discover its
        # hooks, after every directory has been checked: a refused run leaves the default config uncreated.
        p = {"message": "hi", "api_key": "k", "provider_type": "anthropic", "model": "m", "system_prompt": "s",
             "base_url": self.srv.base_url, "sessions_dir": self.sessions, "images_dir": self.images,
             "cwd": self.ws, "workspace": self.ws, "session_id": "s2"}
        p.update(extra)
        return (method, p)

    def test_each_parameter_is_refused_before_anything_happens(self):
        ws, cut = self.ws, NUL + "x"
        # (label, (method, params), the field named, whether it is a tool parameter)
        cases = [
            ("read", self.tool("read", file_path="a.txt" + cut), "file_path", True),
            ("write", self.tool("write", file_path="a.txt" + cut, content="X"), "file_path", True),
            ("edit", self.tool("edit", file_path="a.txt" + cut, old_string="hello", new_string="bye"),
             "file_path", True),
            ("ls", self.tool("ls", path="sub" + cut), "path", True),
            ("glob", self.tool("glob", path="sub" + cut, pattern="*"), "path", True),
            ("glob pattern", self.tool("glob", pattern="a.txt" + cut), "pattern", True),
            ("glob pattern in a folder", self.tool("glob", path="sub", pattern="marker" + cut + "/*"), "pattern",
             True),
            ("grep path", self.tool("grep", path="a.txt" + cut, pattern="hello"), "path", True),
            ("grep pattern", self.tool("grep", pattern="hello" + cut), "pattern", True),
            ("grep include", self.tool("grep", pattern="hello", include="a.txt" + cut), "include", True),
            ("preview_media", self.tool("preview_media", path="shot" + cut + ".png"), "path", True),
            ("agent.start cwd", self.agent("agent.start", cwd=ws + cut), "cwd", False),
            ("agent.start workspace", self.agent("agent.start", workspace=ws + cut), "workspace", False),
            ("agent.start config_path", self.agent("agent.start", config_path=self.cfg + cut), "config_path", False),
            ("agent.start sessions_dir", self.agent("agent.start", sessions_dir=self.sessions + cut),
             "sessions_dir", False),
            ("agent.chat cwd", self.agent("agent.chat", cwd=ws + cut), "cwd", False),
            ("agent.compact sessions_dir",
             ("agent.compact", {"session_id": "s1", "api_key": "k", "provider_type": "anthropic", "model": "m",
                                "base_url": self.srv.base_url, "sessions_dir": self.sessions + cut}),
             "sessions_dir", False),
            ("backup.begin-turn", ("backup.begin-turn", {"workspace": ws + cut, "turn_id": "t2"}), "workspace", False),
            ("backup.rollback", ("backup.rollback", {"workspace": ws + cut, "turn_id": "t1"}), "workspace", False),
            ("backup.list-turns", ("backup.list-turns", {"workspace": ws + cut}), "workspace", False),
            ("hooks.trust", ("hooks.trust", {"config_path": self.cfg + cut, "key": "k", "current_hash": "h"}),
             "config_path", False),
            ("hooks.set-enabled",
             ("hooks.set-enabled", {"config_path": self.cfg + cut, "key": "k", "enabled": False}),
             "config_path", False),
            ("hooks.list", ("hooks.list", {"cwd": ws + cut}), "cwd", False),
            ("ocr.recognize path", ("ocr.recognize", {"cwd": ws, "path": "shot" + cut + ".png"}), "path", False),
            ("ocr.recognize cwd", ("ocr.recognize", {"cwd": ws + cut, "path": "shot"}), "cwd", False),
            ("config.set-language", ("config.set-language", {"config_path": self.cfg + cut, "language": "en"}),
             "config_path", False),
            ("session.append", ("session.append", {"session_id": "s3", "sessions_dir": self.sessions + cut,
                                                   "message": {"role": "user", "content": "x"}}),
             "sessions_dir", False),
            ("session.delete-intent scratch_root",
             ("session.delete-intent", {"session_ids": ["s1"], "sessions_dir": self.sessions,
                                        "abandon_scratch": True, "scratch_root": ws + cut}),
             "scratch_root", False),
            ("images.save", ("images.save", {"images_dir": self.images + cut, "conversation_id": "c",
                                             "media_type": "image/png", "data": "iVBORw0KGgo="}),
             "images_dir", False),
            # Skill roots are read as directories: each root parameter, a list entry among good ones too.
            ("skills.discover user_dir", ("skills.discover", {"user_dir": self.skills + cut}), "user_dir", False),
            ("skills.get project_dir", ("skills.get", {"name": "s", "project_dir": ws + cut}), "project_dir",
             False),
            ("skills.discover extra_dirs", ("skills.discover", {"extra_dirs": [self.skills, self.skills + cut]}),
             "extra_dirs", False),
            ("skills.get commands_dirs",
             ("skills.get", {"name": "s", "commands_dirs": [{"dir": self.skills}, {"dir": ws + cut,
                                                                                 "source": "user"}]}),
             "commands_dirs.dir", False),
        ]
        for label, (method, params), field, is_tool in cases:
            with self.subTest(label):
                before = tree(self.q.home)
                res = self.q.request(method, params, timeout=120)
                self.assertEqual(tree(self.q.home), before)
                self.assertEqual(self.srv.requests(), [])
                if is_tool:
                    self.assertEqual(res.get("result"), {
                        "content": [{"text": f"Parameter {field} must not contain NUL", "type": "text"}],
                        "is_error": True}, res)
                else:
                    self.assertEqual(res.get("error"), {"code": -2, "message": f"params.{field} must not contain NUL"},
                                     res)

    def test_refused_where_the_method_uses_the_field(self):
        # A method answers its own checks first (unknown method, missing parameters, provider settings)
        # and refuses a NUL only where it uses the field; a field it never opens is not refused. Each
        # row: (label, (method, params), the exact answer). An answer given as SAME is the answer to the
        # same request without the NUL field.
        ws, cut, home = self.ws, NUL + "x", self.q.home
        legacy, target = os.path.join(home, "legacy"), os.path.join(home, "target")
        for d in ("sessions", "images"):
            os.makedirs(os.path.join(legacy, d))
        dirs = {"legacy_sessions_dir": os.path.join(legacy, "sessions"),
                "legacy_images_dir": os.path.join(legacy, "images"),
                "target_sessions_dir": os.path.join(target, "sessions"),
                "target_images_dir": os.path.join(target, "images")}

        def err(code, message):
            return {"error": {"code": code, "message": message}}

        def nul(field):
            return err(-2, f"params.{field} must not contain NUL")

        def migrate(**extra):
            return ("session.migrate-legacy-store", dict(dirs, **extra))

        sessions = {"sessions_dir": self.sessions + cut}
        inline = {"api_key": "k", "provider_type": "anthropic", "model": "m", "base_url": self.srv.base_url}
        migrated = {"result": {"account_scope_id": "", "completed": True, "migration_id": "", "session_id_map": {},
                               "stats": {"conflicts": 0, "migrated_images": 0, "migrated_sessions": 0,
                                         "migrated_tombstones": 0, "skipped_sessions": 0},
                               "tombstone_id_map": {}}}
        SAME = object()
        cases = [
            # The migration's four directories are refused like every other directory.
            ("migrate target_sessions_dir", migrate(target_sessions_dir=dirs["target_sessions_dir"] + cut),
             nul("target_sessions_dir")),
            ("migrate legacy_sessions_dir", migrate(legacy_sessions_dir=dirs["legacy_sessions_dir"] + cut),
             nul("legacy_sessions_dir")),
            ("migrate target_images_dir", migrate(target_images_dir=dirs["target_images_dir"] + cut),
             nul("target_images_dir")),
            # The Parts' own checks come first.
            ("unknown session method", ("session.Load", dict(sessions, session_id="s1")),
             err(-1, "unknown session method: session.Load")),
            ("session.delete without id", ("session.delete", sessions), err(-2, "missing params.session_id")),
            ("session.delete-intent without ids", ("session.delete-intent", sessions),
             err(-2, "missing params.session_ids")),
            ("hooks.trust without key", ("hooks.trust", {"config_path": self.cfg + cut, "current_hash": "h"}),
             err(-2, "missing params.key")),
            ("hooks.set-enabled without enabled",
             ("hooks.set-enabled", {"config_path": self.cfg + cut, "key": "k"}), err(-2, "missing params.enabled")),
            ("skills.get without name", ("skills.get", {"user_dir": self.skills + cut}),
             err(-2, "missing params.name")),
            ("config.get-provider without id", ("config.get-provider", {"config_path": self.cfg + cut}),
             err(-2, "missing params.id")),
            ("config.save without config", ("config.save", {"config_path": self.cfg + cut}),
             err(-2, "missing params.config")),
            ("config.set-channel without name", ("config.set-channel", {"config_path": self.cfg + cut, "config": 1}),
             err(-2, "missing params.name")),
            ("images.save without data",
             ("images.save", {"images_dir": self.images + cut, "conversation_id": "c", "media_type": "image/png"}),
             err(-2, "missing params.data")),
            ("images.delete-conversation without id",
             ("images.delete-conversation", {"images_dir": self.images + cut}),
             err(-2, "missing params.conversation_id")),
            ("backup.begin-turn without turn_id", ("backup.begin-turn", {"workspace": ws + cut}),
             err(-2, "missing params.turn_id")),
            ("backup.rollback without turn_id", ("backup.rollback", {"workspace": ws + cut}),
             err(-2, "missing params.turn_id")),
            ("ocr.recognize with a path that is no text", ("ocr.recognize", {"cwd": ws + cut, "path": 5}),
             err(-3, "Missing required parameter: path")),
            ("agent.compact provider settings",
             ("agent.compact", dict(sessions, session_id="s1", api_key="k")),
             err(-2, "inline mode requires params.provider_type")),
            ("agent.start provider settings",
             self.agent("agent.start", cwd=ws + cut, model=None, persist_session=False),
             err(-2, "inline mode requires params.model")),
            ("agent.compact empty session, config read later",
             ("agent.compact", dict(inline, session_id="none", sessions_dir=self.sessions,
                                    config_path=self.cfg + cut)),
             err(-2, "session is empty, nothing to compact")),
            # Fields the method never opens.
            ("config.path", ("config.path", {"config_path": self.cfg + cut}), {"result": self.cfg + cut}),
            ("config.get-default-system-prompt",
             ("config.get-default-system-prompt", {"config_path": self.cfg + cut}), SAME),
            ("images.resolve-ref",
             ("images.resolve-ref", {"images_dir": self.images + cut, "ref": "quorvane-image://c/a.png"}),
             {"result": {"path": self.images + cut + "/c/a.png"}}),
            ("session.list scratch_root", ("session.list", {"sessions_dir": self.sessions, "scratch_root": ws + cut}),
             SAME),
            ("session.delete-intent scratch_root without abandon_scratch",
             ("session.delete-intent", {"session_ids": ["  "], "sessions_dir": self.sessions,
                                        "scratch_root": ws + cut}),
             err(-3, "Delete error: invalid delete intent: missing session_ids")),
            ("migrate sessions_dir", migrate(sessions_dir=self.sessions + cut), migrated),
            ("hooks.trust cwd", ("hooks.trust", {"key": "k", "current_hash": "h", "cwd": ws + cut}),
             {"result": {"key": "k", "ok": True, "trusted_hash": "h"}}),
            ("ocr.status cwd", ("ocr.status", {"cwd": ws + cut}), SAME),
        ]
        for label, (method, params), expected in cases:
            with self.subTest(label):
                params = {k: v for k, v in params.items() if v is not None}
                before = tree(self.q.home)
                res = self.q.request(method, params, timeout=120)
                res.pop("id", None)
                if expected is SAME:
                    clean = {k: v for k, v in params.items() if not (isinstance(v, str) and NUL in v)}
                    expected = self.q.request(method, clean, timeout=120)
                    expected.pop("id", None)
                    self.assertNotIn("error", expected)
                self.assertEqual(res, expected)
                if res.get("error", {}).get("message", "").endswith("must not contain NUL"):
                    self.assertEqual(tree(self.q.home), before)
        self.assertEqual(self.srv.requests(), [])

    def test_model_url_with_nul_reaches_no_server(self):
        # The model service's URL would be cut at its NUL and name another endpoint: the call fails
        # before any connection is made.
        rid = self.q.send(*self.agent("agent.chat", base_url=self.srv.base_url + NUL + "/elsewhere",
                                      persist_session=False))
        ended = self.q.wait_until(lambda: [e for e in self.q.events(rid) if e.get("event") in ("done", "error")],
                                  120, "end of the run")[0]
        self.assertEqual(ended["event"], "error", ended)
        self.assertIn("NUL", ended["data"]["message"])
        self.assertEqual(self.srv.requests(), [])


if __name__ == "__main__":
    unittest.main()

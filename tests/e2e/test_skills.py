"""skills.discover and skills.get through `quorvane stdio`: discovery order, shadowing, symbolic links,
FIFOs, the front-matter prefix limit, invalid UTF-8, command files and the error answers."""

import os
import shutil
import tempfile
import unittest

import qv

REPLACEMENT = "\ufffd"


def write(path: str, content) -> str:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)
    return path


def summary(name: str, path: str, source: str, description: str = "", disable: bool = False) -> dict:
    return {"description": description, "disable_auto_invocation": disable, "file_path": path, "name": name,
            "python_runtime": {"scripts": [], "tools": []}, "source": source}


BETA_BODY = """# Beta

Formats code.

python_tools:
- package: black
  executable: blk
- package: ruff
python_scripts:
- name: convert
  path: scripts/convert.py
  requirements: [pandas, "numpy",]
- name: report
  path: scripts/report.py
  requirements:
    - jinja2
"""


class Skills(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.tmp = tempfile.mkdtemp(prefix="qv-e2e-skills-")
        t = cls.tmp
        cls.user, cls.project = os.path.join(t, "user"), os.path.join(t, "project")
        cls.extra, cls.cmds = os.path.join(t, "extra"), os.path.join(t, "cmds")
        cls.missing = os.path.join(t, "missing")
        elsewhere = os.path.join(t, "elsewhere")
        u = cls.user

        def skill(root: str, d: str, text) -> str:
            return write(os.path.join(root, d, "SKILL.md"), text)

        cls.p = {}
        cls.p["alpha"] = skill(u, "Alpha", "---\nname: alpha\ndescription: \"First: one\"\n"
                                           "disable-auto-invocation: true\n---\nAlpha body\n")
        cls.p["beta"] = skill(u, "beta", "---\r\ndescription: Second\r\n---\r\n\r\n" + BETA_BODY.replace("\n", "\r\n"))
        skill(u, "NoName", "no front matter and an invalid directory name")
        cls.p["shared"] = skill(u, "shared", "---\ndescription: user copy\n---\nfrom user\n")
        cls.p["bad"] = skill(u, "bad-utf8", b"---\ndescription: caf\xe9 ok\n---\nbody \xff\n")
        cls.p["late"] = skill(u, "late", "---\ndescription: hidden\n" + ("pad: " + "x" * 95 + "\n") * 700
                              + "name: late-real\n---\nLate body\n")
        skill(elsewhere, "linked", "---\ndescription: via a linked directory\n---\n")
        os.symlink(os.path.join(elsewhere, "linked"), os.path.join(u, "linkdir"))
        os.makedirs(os.path.join(u, "fifo"))
        os.mkfifo(os.path.join(u, "fifo", "SKILL.md"))

        cls.p["shared-project"] = skill(cls.project, "shared", "---\ndescription: project copy\n---\n")
        cls.p["proj"] = skill(cls.project, "proj", "")
        cls.p["agent-skill"] = skill(cls.extra, "agent-skill", "---\ndescription: extra root\n---\n")

        c = cls.cmds
        cls.p["cmd"] = write(os.path.join(c, "cmd.md"), "---\ndescription: a command\n"
                                                        "disable-model-invocation: true\n---\nRun it.\n")
        cls.p["upper"] = write(os.path.join(c, "Upper.MD"), "---\nname: from-upper\n---\nUpper body\n")
        write(os.path.join(elsewhere, "target.md"), "---\ndescription: linked command\n---\n")
        cls.p["link"] = os.path.join(c, "link.md")
        os.symlink(os.path.join(elsewhere, "target.md"), cls.p["link"])
        os.mkfifo(os.path.join(c, "pipe.md"))
        write(os.path.join(c, "shared.md"), "---\ndescription: command copy\n---\n")
        write(os.path.join(c, "notes.txt"), "")

        cls.all_roots = {"user_dir": cls.user, "project_dir": cls.project, "extra_dirs": [cls.extra],
                         "commands_dirs": [{"dir": cls.cmds, "source": "user"}]}

    @classmethod
    def tearDownClass(cls) -> None:
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self) -> None:
        self.q = self.enterContext(qv.Quorvane())

    def result(self, method: str, params=None):
        resp = self.q.request(method, params)
        self.assertNotIn("error", resp, resp)
        return resp["result"]

    def error(self, method: str, params=None) -> dict:
        resp = self.q.request(method, params)
        self.assertNotIn("result", resp, resp)
        return resp["error"]

    def test_discover_order_shadowing_links_fifos_limit_and_utf8(self) -> None:
        p = self.p
        got = self.result("skills.discover", self.all_roots)
        want = [
            summary("alpha", p["alpha"], "user", "First: one", True),
            summary("bad-utf8", p["bad"], "user", f"caf{REPLACEMENT} ok"),
            summary("beta", p["beta"], "user", "Second"),
            summary("late", p["late"], "user"),  # front matter closes beyond the limit
            summary("shared", p["shared"], "user", "user copy"),
            summary("proj", p["proj"], "project"),
            summary("agent-skill", p["agent-skill"], "agent", "extra root"),
            summary("cmd", p["cmd"], "user", "a command", True),
            summary("link", p["link"], "user", "linked command"),
        ]
        self.assertEqual(got, {"skills": want, "total": len(want)})

    def test_commands_source_defaults_to_project(self) -> None:
        for source in (None, "User", 7, "project"):
            entry = {"dir": self.cmds} if source is None else {"dir": self.cmds, "source": source}
            with self.subTest(source=source):
                # "extra_dirs" as a single string gives no extra roots; a non-object entry is skipped.
                got = self.result("skills.discover", {"user_dir": self.missing, "commands_dirs": [entry, "x"],
                                                      "extra_dirs": self.extra})
                self.assertEqual([(s["name"], s["source"]) for s in got["skills"]],
                                 [("cmd", "project"), ("link", "project"), ("shared", "project")])
        agent = self.result("skills.discover", {"user_dir": self.missing,
                                                "commands_dirs": [{"dir": self.cmds, "source": "agent"}]})
        self.assertEqual([s["source"] for s in agent["skills"]], ["agent"] * 3)

    def test_default_user_root_and_exact_line(self) -> None:
        home_skill = write(os.path.join(self.q.home, ".quorvane", "skills", "home-skill", "SKILL.md"),
                           "---\ndescription: at home\n---\n")
        resp = self.q.request("skills.discover", None, id="d1")
        self.assertEqual(resp, {"id": "d1", "result": {"skills": [summary("home-skill", home_skill, "user", "at home")],
                                                       "total": 1}})
        self.assertIn(
            '{"id":"d1","result":{"skills":[{"description":"at home","disable_auto_invocation":false,'
            f'"file_path":"{home_skill}","name":"home-skill","python_runtime":{{"scripts":[],"tools":[]}},'
            '"source":"user"}],"total":1}}', self.q.lines)
        # A given user_dir replaces the default root; a missing one contributes nothing.
        self.assertEqual(self.result("skills.discover", {"user_dir": self.missing}),
                         {"skills": [], "total": 0})

    def test_get_full_skill_with_content_and_python_runtime(self) -> None:
        got = self.result("skills.get", dict(self.all_roots, name="beta"))
        self.assertEqual(got, {
            "content": BETA_BODY.strip().replace("\n", "\r\n"),
            "description": "Second", "disable_auto_invocation": False, "file_path": self.p["beta"],
            "name": "beta", "source": "user",
            "python_runtime": {
                "tools": [{"executable": "blk", "package": "black"}, {"executable": "ruff", "package": "ruff"}],
                "scripts": [{"name": "convert", "path": "scripts/convert.py", "requirements": ["pandas", "numpy"]},
                            {"name": "report", "path": "scripts/report.py", "requirements": ["jinja2"]}]},
        })
        listed = {s["name"]: s for s in self.result("skills.discover", self.all_roots)["skills"]}
        for name in ("alpha", "cmd", "shared", "link", "agent-skill"):
            with self.subTest(name=name):
                full = self.result("skills.get", dict(self.all_roots, name=name))
                for key in ("name", "source", "file_path", "description", "disable_auto_invocation"):
                    self.assertEqual(full[key], listed[name][key])
        self.assertEqual(self.result("skills.get", dict(self.all_roots, name="shared"))["content"], "from user")
        self.assertEqual(self.result("skills.get", dict(self.all_roots, name="cmd"))["content"], "Run it.")

    def test_get_reads_whole_files(self) -> None:
        # Beyond the discovery limit the look-up still sees the real name.
        late = self.result("skills.get", dict(self.all_roots, name="late-real"))
        self.assertEqual((late["file_path"], late["description"], late["content"]),
                         (self.p["late"], "hidden", "Late body"))
        # A command whose fallback name is invalid is found by its front-matter name.
        upper = self.result("skills.get", dict(self.all_roots, name="from-upper"))
        self.assertEqual((upper["file_path"], upper["source"]), (self.p["upper"], "user"))

    def test_errors(self) -> None:
        roots = self.all_roots
        cases = [
            ("skills.get", dict(roots, name="bad-utf8"), -2, "skill not found: bad-utf8"),  # not valid UTF-8
            ("skills.get", dict(roots, name="late"), -2, "skill not found: late"),
            ("skills.get", dict(roots, name="linked"), -2, "skill not found: linked"),  # linked directory
            ("skills.get", dict(roots, name="pipe"), -2, "skill not found: pipe"),  # FIFO never read
            ("skills.get", dict(roots, name="NoName"), -2, "skill not found: NoName"),
            ("skills.get", dict(roots, name=" beta"), -2, "skill not found:  beta"),
            ("skills.get", dict(roots, name=5), -2, "missing params.name"),
            ("skills.get", None, -2, "missing params.name"),
            ("skills.get", ["beta"], -2, "missing params.name"),
            ("skills.Discover", roots, -1, "unknown skills method: skills.Discover"),
            ("skills.", None, -1, "unknown skills method: skills."),
        ]
        for method, params, code, message in cases:
            with self.subTest(method=method, params=params):
                self.assertEqual(self.error(method, params), {"code": code, "message": message})


if __name__ == "__main__":
    unittest.main()

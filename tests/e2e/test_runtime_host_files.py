"""The managed Python runtime and the files of its host directories, through `quorvane stdio`: a user's
project is never overwritten or deleted, whatever its folder is called, and nothing is written through
links planted in a workspace. The stub uv of tests/fixtures stands in for uv."""

import hashlib
import json
import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

import qv
from fake_package_index import FakePackageIndex

HERE = os.path.dirname(os.path.abspath(__file__))
STUB_UV = os.path.join(HERE, "..", "fixtures", "stub_uv")
TEMPLATE = ('[project]\nname = "quorvane-ws-runtime"\nversion = "1.0.0"\nrequires-python = ">3.10"\n'
            "dependencies = []\n")
NO_UV = "unable to create an isolated Python environment because no uv runtime is available"


def text_of(result):
    return "\n".join(item["text"] for item in result["content"] if item["type"] == "text")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def tree(root):
    """Every entry below `root`: links by target, files by content and mode, directories by mode."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            p = os.path.join(dirpath, name)
            st = os.lstat(p)
            rel = os.path.relpath(p, root)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(p))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir", stat.S_IMODE(st.st_mode))
            else:
                with open(p, "rb") as f:
                    out[rel] = ("file", f.read(), stat.S_IMODE(st.st_mode), st.st_mtime_ns)
    return out


class Host(unittest.TestCase):
    def start(self, with_uv=True, extra_env=None, home=None):
        self.home = home
        self.tools = self.enterContext(tempfile.TemporaryDirectory())
        if with_uv:
            os.symlink(os.path.abspath(STUB_UV), os.path.join(self.tools, "uv"))
        self.uv_log = os.path.join(self.tools, "uv.jsonl")
        env = {"PATH": self.tools + ":/usr/bin:/bin", "SHELL": "/bin/sh", "STUB_UV_LOG": self.uv_log,
               "UV_CACHE_DIR": os.path.join(self.tools, "cache")}
        env.update(extra_env or {})
        self.env = env
        self.q = None
        self.restart()
        # Files outside every workspace, which planted links point at.
        self.outside = self.enterContext(tempfile.TemporaryDirectory())

    def restart(self):
        """A new process (the same HOME when there was one before)."""
        home = self.home
        if self.q:
            home = self.q.home
            self.q.close()
        self.q = self.enterContext(qv.Quorvane(home=home, extra_env=self.env))
        res = self.q.request("permission.set_yolo_mode", {"session_id": "s", "enabled": True})
        self.assertEqual(res["result"], {"enabled": True})

    def uv_commands(self):
        if not os.path.exists(self.uv_log):
            return []
        with open(self.uv_log, encoding="utf-8") as f:
            return [json.loads(l)["argv"][0] for l in f if l.strip() and json.loads(l)["argv"] != ["--version"]]

    def run_tool(self, name, params, cwd, **extra):
        body = {"name": name, "params": params, "session_id": "s", "cwd": cwd}
        body.update(extra)
        res = self.q.wait_response(self.q.send("tool.execute", body), timeout=120)
        self.assertIn("result", res, res)
        return res["result"]

    def record_file(self, host):
        digest = hashlib.sha256(os.path.realpath(host).encode()).hexdigest()
        return os.path.join(self.q.home, ".quorvane", "runtime-created", digest + ".json")

    def python(self, cwd, **extra):
        return self.run_tool("run_process", {"mode": "direct", "program": "python", "args": ["-c", "print(1)"]},
                             cwd, **extra)

    def prepare_workspace(self, ws):
        return self.prepare({"workspace": ws, "runtime_scope": "workspace"})

    def prepare(self, params):
        self.q.request("python-runtime.prepare", params)
        deadline = time.monotonic() + 120
        while True:
            snap = self.q.request("python-runtime.status", params)["result"]["snapshot"]
            if snap["status"] != "preparing":
                return snap
            if time.monotonic() > deadline:
                raise TimeoutError(f"still preparing: {snap}")
            time.sleep(0.05)

    def outside_files(self, names):
        files = {name: os.path.join(self.outside, name) for name in names}
        for name, path in files.items():
            write(path, f"outside {name}\n")
        return files

    def assert_outside_untouched(self, files):
        for name, path in files.items():
            self.assertEqual(read(path), f"outside {name}\n", name)
        self.assertEqual(sorted(os.listdir(self.outside)), sorted(os.path.basename(p) for p in files.values()))


class HostFiles(Host):
    def test_a_users_project_under_a_scratch_folder_survives(self):
        for with_uv in (True, False):
            with self.subTest(with_uv=with_uv):
                self.start(with_uv=with_uv)
                proj = os.path.realpath(os.path.join(self.q.home, "R", "scratch", "proj"))
                write(os.path.join(proj, "pyproject.toml"), '[project]\nname = "mine"\ndependencies = ["rich"]\n')
                write(os.path.join(proj, "uv.lock"), "version = 1\n# the user's lock\n")
                write(os.path.join(proj, ".venv", "pyvenv.cfg"), "home = /usr/bin\nversion = 3.0.1\n")
                os.makedirs(os.path.join(proj, ".venv", "bin"))
                os.symlink("/usr/bin/python3", os.path.join(proj, ".venv", "bin", "python"))
                write(os.path.join(proj, "src", "main.py"), "print('mine')\n")
                before = tree(proj)

                result = self.python(os.path.join(proj, "src"))
                self.assertTrue(result["is_error"], result)
                if with_uv:
                    self.assertIn(f"refusing to modify {proj}/pyproject.toml: it was not created by the Python "
                                  "runtime preparation (move it away)", text_of(result))
                else:
                    self.assertIn(NO_UV, text_of(result))
                self.assertEqual(tree(proj), before)
                self.assertEqual(self.uv_commands(), [])

    def test_a_front_end_scratch_directory_keeps_working(self):
        self.start()
        scratch = os.path.realpath(os.path.join(self.q.home, "sessions", "scratch", "s1"))
        os.makedirs(os.path.join(scratch, "work"))
        self.assertEqual(self.python(os.path.join(scratch, "work")),
                         {"content": [{"type": "text", "text": "1\n"}], "is_error": False})
        self.assertEqual(read(os.path.join(scratch, "pyproject.toml")), TEMPLATE)
        self.assertEqual(self.uv_commands(), ["lock", "venv"])
        # What preparation created is claimed in the scratch directory's own state, under a host id that the
        # user's record of that path holds too.
        self.assertEqual(len(os.listdir(os.path.join(self.q.home, ".quorvane", "runtime-created"))), 1)
        claims = json.loads(read(os.path.join(scratch, ".quorvane", "runtime-created.json")))
        self.assertEqual(claims["created"], ["pyproject.toml", ".python-version", "uv.lock", ".venv"])
        with open(self.record_file(scratch), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["host_id"], claims["host_id"])

        # The runtime's own files stay the runtime's, also for the next process: an environment of
        # another version is rebuilt, with a new lock.
        cfg = os.path.join(scratch, ".venv", "pyvenv.cfg")
        write(cfg, read(cfg).replace("version", "version = 3.0.1\nold_version"))
        self.restart()
        self.assertEqual(text_of(self.python(os.path.join(scratch, "work"))), "1\n")
        self.assertEqual(read(os.path.join(scratch, "pyproject.toml")), TEMPLATE)
        self.assertNotIn("3.0.1", read(cfg))
        self.assertEqual(self.uv_commands(), ["lock", "venv", "lock", "venv"])

        # A project file changed since is still the runtime's: the next preparation (for an environment of
        # another version again) restores it and rebuilds.
        write(os.path.join(scratch, "pyproject.toml"), '[project]\nname = "changed"\n')
        write(cfg, read(cfg).replace("version", "version = 3.0.1\nold_version"))
        self.restart()
        self.assertEqual(text_of(self.python(os.path.join(scratch, "work"))), "1\n")
        self.assertEqual(read(os.path.join(scratch, "pyproject.toml")), TEMPLATE)
        self.assertNotIn("3.0.1", read(cfg))
        self.assertEqual(self.uv_commands(), ["lock", "venv"] * 3)

    def test_a_forged_created_record_does_not_unlock_a_users_file(self):
        self.start()
        files = self.outside_files(["pyproject.toml"])
        cases = [("regular", lambda p: write(p, '[project]\nname = "mine"\n')),
                 ("link", lambda p: os.symlink(files["pyproject.toml"], p))]
        for kind, make in cases:
            with self.subTest(kind=kind):
                ws = os.path.realpath(os.path.join(self.q.home, "ws-" + kind))
                write(os.path.join(ws, ".quorvane", "runtime-created.json"),
                      json.dumps({"created": ["pyproject.toml", ".python-version", "uv.lock", ".venv"]}))
                make(os.path.join(ws, "pyproject.toml"))
                before = tree(ws)
                snap = self.prepare_workspace(ws)
                self.assertEqual(snap["status"], "failed")
                self.assertEqual(snap["last_error"],
                                 f"refusing to modify {ws}/pyproject.toml: it was not created by the Python runtime "
                                 "preparation (move it away or use the session-scratch scope)")
                self.assertEqual(tree(ws), before)
        self.assert_outside_untouched(files)
        self.assertEqual(self.uv_commands(), [])

    def test_planted_state_links_are_not_written_through(self):
        index = self.enterContext(FakePackageIndex())
        self.start(extra_env={"QUORVANE_PACKAGE_INDEX_" + name: index.url(f"/{name.lower()}/simple")
                              for name in ("TUNA", "USTC", "ALIYUN", "PYPI")})
        ws = os.path.realpath(os.path.join(self.q.home, "ws"))
        names = ["pypi-index-policy.json", ".gitignore", "runtime-created.json"]
        files = self.outside_files(names)
        os.makedirs(os.path.join(ws, ".quorvane"))
        for name in names:
            os.symlink(files[name], os.path.join(ws, ".quorvane", name))

        self.assertEqual(self.prepare_workspace(ws)["status"], "ready")
        result = self.run_tool("run_process", {"mode": "direct", "program": "uv", "args": ["pip", "install", "rich"]},
                               ws, workspace=ws)
        self.assertFalse(result["is_error"], result)
        self.assertEqual(self.uv_commands(), ["lock", "venv", "pip"])
        self.assert_outside_untouched(files)
        # The state files were written as files of their own in place of the links.
        state = os.path.join(ws, ".quorvane")
        self.assertEqual(read(os.path.join(state, ".gitignore")), "*\n!.gitignore\n")
        self.assertEqual(json.loads(read(os.path.join(state, "pypi-index-policy.json")))["version"], 1)
        for name in (".gitignore", "pypi-index-policy.json"):
            self.assertFalse(os.path.islink(os.path.join(state, name)), name)

    def test_a_new_folder_does_not_inherit_the_record_of_an_old_one(self):
        """The folder of a prepared workspace is deleted and a new one with the user's project takes its path
        and, as file systems hand freed inode numbers out again, its identity: the record of the old folder,
        made to match the new one here, still proves nothing about the user's files."""
        self.start()
        ws = os.path.realpath(os.path.join(self.q.home, "ws"))
        os.makedirs(ws)
        self.assertEqual(self.prepare_workspace(ws)["status"], "ready")
        self.assertEqual(self.uv_commands(), ["lock", "venv"])
        with open(self.record_file(ws), encoding="utf-8") as f:
            current = json.load(f)
        # A record as an earlier version of the program wrote it: names only.
        names_only = {"host": ws, "device": 0, "inode": 0,
                      "created": ["pyproject.toml", ".python-version", "uv.lock", ".venv"]}
        for kind, record in (("current", current), ("names only", names_only)):
            with self.subTest(record=kind):
                shutil.rmtree(ws)
                write(os.path.join(ws, "pyproject.toml"), '[project]\nname = "mine"\ndependencies = ["rich"]\n')
                write(os.path.join(ws, "uv.lock"), "version = 1\n# the user's lock\n")
                write(os.path.join(ws, ".python-version"), "3.0.1\n")
                write(os.path.join(ws, ".venv", "pyvenv.cfg"), "home = /usr/bin\nversion = 3.0.1\n")
                write(os.path.join(ws, ".venv", "lib", "mine.py"), "print('mine')\n")
                st = os.stat(ws)
                write(self.record_file(ws), json.dumps(dict(record, device=st.st_dev, inode=st.st_ino)))
                before = tree(ws)
                self.restart()
                snap = self.prepare_workspace(ws)
                self.assertEqual(snap["status"], "failed")
                self.assertIn(f"refusing to modify {ws}/", snap["last_error"])
                self.assertIn(": it was not created by the Python runtime preparation", snap["last_error"])
                self.assertEqual(tree(ws), before)
                self.assertEqual(self.uv_commands(), ["lock", "venv"])

    def test_links_in_git_metadata_are_not_written_through(self):
        """A .git, .git/info or exclude file that is a link, in the host or in a folder above it, leads
        nowhere: the repository's exclude file is left alone and the state directory keeps itself out of
        git."""
        self.start()
        cases = [("git link", "ws", {"ws/.git": "repo"}),
                 ("info link", "ws", {"ws/.git/info": "repo/info"}),
                 ("git link above", "parent/ws", {"parent/.git": "repo"}),
                 ("exclude link", "ws", {"ws/.git/info/exclude": "repo/info/exclude"}),
                 ("dangling exclude link", "ws", {"ws/.git/info/exclude": "repo/info/missing"}),
                 ("exclude link above", "parent/ws", {"parent/.git/info/exclude": "repo/info/exclude"})]
        for kind, host, links in cases:
            with self.subTest(kind=kind):
                base = os.path.realpath(os.path.join(self.q.home, kind.replace(" ", "-")))
                outside = os.path.join(base, "outside")
                write(os.path.join(outside, "repo", "info", "exclude"), "*.o\n")
                write(os.path.join(outside, "repo", "HEAD"), "ref: refs/heads/main\n")
                for name, target in links.items():
                    os.makedirs(os.path.dirname(os.path.join(base, name)), exist_ok=True)
                    os.symlink(os.path.join(outside, target), os.path.join(base, name))
                ws = os.path.join(base, host)
                os.makedirs(ws, exist_ok=True)
                before = tree(outside)
                self.assertEqual(self.prepare_workspace(ws)["status"], "ready")
                self.assertEqual(tree(outside), before)
                self.assertEqual(read(os.path.join(ws, ".quorvane", ".gitignore")), "*\n!.gitignore\n")

    def test_a_home_below_a_scratch_folder_is_not_a_scratch_host(self):
        """A home folder such as /scratch/alice, whose parent is named "scratch", is the user's: a Python run
        in a project below it prepares nothing there, while the conversation folders below the home keep
        their runtimes."""
        root = self.enterContext(tempfile.TemporaryDirectory())
        home = os.path.realpath(os.path.join(root, "scratch", "alice"))
        os.makedirs(os.path.join(home, "proj", "src"))
        self.start(home=home)
        result = self.python(os.path.join(home, "proj", "src"))
        for name in ("pyproject.toml", ".python-version", "uv.lock", ".venv"):
            self.assertFalse(os.path.lexists(os.path.join(home, name)), (name, result))
            self.assertFalse(os.path.lexists(os.path.join(home, "proj", name)), (name, result))
        self.assertEqual(self.uv_commands(), [])

        scratch = os.path.join(home, ".quorvane", "sessions", "scratch", "s1")
        os.makedirs(os.path.join(scratch, "work"))
        self.assertEqual(self.python(os.path.join(scratch, "work")),
                         {"content": [{"type": "text", "text": "1\n"}], "is_error": False})
        self.assertEqual(read(os.path.join(scratch, "pyproject.toml")), TEMPLATE)
        self.assertEqual(self.uv_commands(), ["lock", "venv"])


def uv_add(host):
    """What `uv add rich` leaves: the dependency in pyproject.toml, a new lock, the package installed."""
    project = os.path.join(host, "pyproject.toml")
    write(project, read(project).replace("dependencies = []", 'dependencies = ["rich>=13"]'))
    write(os.path.join(host, "uv.lock"), 'version = 1\n[[package]]\nname = "rich"\n')
    write(os.path.join(host, ".venv", "lib", "rich", "__init__.py"), "")


def uv_python_pin(host):
    write(os.path.join(host, ".python-version"), "3.0\n")


def uv_lock_upgrade(host):
    write(os.path.join(host, "uv.lock"), 'version = 1\n# upgraded\n')


def uv_venv(host):
    """`uv venv` (and `uv sync --recreate`): the environment replaced by a new folder."""
    venv = os.path.join(host, ".venv")
    shutil.rmtree(venv)
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", venv], check=True)


def uv_sync_recreate(host):
    uv_venv(host)
    write(os.path.join(host, "uv.lock"), 'version = 1\n# synced\n')


def make_stale(host):
    """The environment of an older base interpreter, as after an upgrade of the base Python."""
    cfg = os.path.join(host, ".venv", "pyvenv.cfg")
    write(cfg, read(cfg).replace("version", "version = 3.0.1\nold_version", 1))


class ScratchHostsStayTheRuntimes(Host):
    """In a conversation's scratch folder, what preparation or its own uv runs created there stays the
    runtime's whatever the model's own uv commands did to it since."""

    def scratch_host(self, name):
        host = os.path.realpath(os.path.join(self.q.home, "sessions", "scratch", name))
        os.makedirs(os.path.join(host, "work"), exist_ok=True)
        return host

    def assert_runs(self, host, new_uv_commands):
        """Preparation (a Python run alone uses an intact environment as it is), then a Python run."""
        before = len(self.uv_commands())
        snap = self.prepare({"cwd": os.path.join(host, "work")})
        self.assertEqual((snap["status"], snap["last_error"]), ("ready", None))
        self.assertEqual(self.python(os.path.join(host, "work")),
                         {"content": [{"type": "text", "text": "1\n"}], "is_error": False})
        self.assertEqual(self.uv_commands()[before:], new_uv_commands)
        self.assertEqual(read(os.path.join(host, "pyproject.toml")), TEMPLATE)
        self.assertEqual(read(os.path.join(host, ".python-version")), self.version + "\n")
        self.assertNotIn("3.0.1", read(os.path.join(host, ".venv", "pyvenv.cfg")))

    def test_the_models_uv_commands_leave_the_files_the_runtimes(self):
        """After each uv command, in a new process: a Python run works; a changed template or version file
        is restored and re-locked; an environment of an older interpreter is rebuilt with a new lock."""
        self.start()
        cases = [("uv add", uv_add, ["lock"]),
                 ("uv python pin", uv_python_pin, ["lock"]),
                 ("uv lock --upgrade", uv_lock_upgrade, []),
                 ("uv venv", uv_venv, []),
                 ("uv sync --recreate", uv_sync_recreate, [])]
        for command, run, relock in cases:
            with self.subTest(command=command):
                host = self.scratch_host(command.replace(" ", "-"))
                self.assertEqual(text_of(self.python(os.path.join(host, "work"))), "1\n")
                self.version = read(os.path.join(host, ".python-version")).strip()
                run(host)
                self.restart()
                self.assert_runs(host, relock)
                make_stale(host)
                self.restart()
                self.assert_runs(host, ["lock", "venv"])

    def test_an_interrupted_uv_run_is_finished_by_the_next_preparation(self):
        """A back end killed while its own `uv lock` or `uv venv` ran leaves a partial lock or environment;
        the next process's preparation replaces it, in a scratch host and in a workspace alike."""
        for kind in ("scratch", "workspace"):
            for command in ("lock", "venv"):
                with self.subTest(kind=kind, command=command):
                    self.start(extra_env={"STUB_UV_KILL_BACK_END": command})
                    if kind == "scratch":
                        host = self.scratch_host("s1")
                        self.q.send("tool.execute", {"name": "run_process", "session_id": "s",
                                                     "cwd": os.path.join(host, "work"),
                                                     "params": {"mode": "direct", "program": "python",
                                                                "args": ["-c", "print(1)"]}})
                    else:
                        host = os.path.realpath(os.path.join(self.q.home, "ws"))
                        os.makedirs(host)
                        self.q.request("python-runtime.prepare", {"workspace": host, "runtime_scope": "workspace"})
                    self.assertEqual(self.q.proc.wait(timeout=120), -9)
                    partial = "uv.lock" if command == "lock" else ".venv/pyvenv.cfg"
                    self.assertTrue(os.path.exists(os.path.join(host, partial)))
                    self.assertFalse(os.path.exists(os.path.join(host, ".venv", "bin", "python")))

                    del self.env["STUB_UV_KILL_BACK_END"]
                    self.restart()
                    if kind == "scratch":
                        self.assertEqual(text_of(self.python(os.path.join(host, "work"))), "1\n")
                    else:
                        self.assertEqual(self.prepare_workspace(host)["status"], "ready")
                    self.assertTrue(os.path.exists(os.path.join(host, ".venv", "bin", "python")))
                    self.assertEqual(read(os.path.join(host, "uv.lock")), 'version = 1\nrequires-python = ">3.10"\n')
                    expected = ["lock", "lock", "venv"] if command == "lock" else ["lock", "venv", "lock", "venv"]
                    self.assertEqual(self.uv_commands(), expected)

    def test_the_proof_does_not_rest_on_device_numbers(self):
        """A volume mounted again gets another device number: the scratch host's files stay the
        runtime's."""
        self.start()
        host = self.scratch_host("s1")
        self.assertEqual(text_of(self.python(os.path.join(host, "work"))), "1\n")
        self.version = read(os.path.join(host, ".python-version")).strip()
        with open(self.record_file(host), encoding="utf-8") as f:
            record = json.load(f)
        record["device"] += 1
        for entry in record["files"].values():
            if "device" in entry:
                entry["device"] += 1
        write(self.record_file(host), json.dumps(record))
        make_stale(host)
        self.restart()
        self.assert_runs(host, ["lock", "venv"])

    def test_an_unwritable_home_state_never_blocks_a_scratch_host(self):
        """The user's state under ~/.quorvane cannot be written (a file stands where its folder would be;
        a mode would not stop the root user of a test machine): the record goes to the private temporary
        folder; with neither, a scratch host is prepared all the same, and a workspace's error names the
        path."""
        for fallback in (True, False):
            with self.subTest(fallback=fallback):
                temp = self.enterContext(tempfile.TemporaryDirectory())
                if not fallback:
                    write(os.path.join(temp, "quorvane"), "not a folder\n")
                self.start(extra_env={"TMPDIR": temp})
                blocked = os.path.join(self.q.home, ".quorvane", "runtime-created")
                write(blocked, "not a folder\n")
                host = self.scratch_host("s1")
                self.assertEqual(text_of(self.python(os.path.join(host, "work"))), "1\n")
                self.assertEqual(self.uv_commands(), ["lock", "venv"])
                self.version = read(os.path.join(host, ".python-version")).strip()
                if fallback:
                    uv_add(host)
                    make_stale(host)
                    self.restart()
                    self.assert_runs(host, ["lock", "venv"])
                else:
                    ws = os.path.realpath(os.path.join(self.q.home, "ws"))
                    os.makedirs(ws)
                    snap = self.prepare_workspace(ws)
                    self.assertEqual(snap["status"], "failed")
                    self.assertIn(blocked, snap["last_error"])
                    self.assertFalse(os.path.exists(os.path.join(ws, "pyproject.toml")))

    def test_claims_vouch_only_for_the_folder_that_holds_them(self):
        """The claims of a prepared scratch folder, copied into a user's project below a "scratch" folder or
        planted there with an id of their own, and a new folder made under a prepared folder's path, unlock
        none of the user's files."""
        self.start()
        prepared = self.scratch_host("s1")
        self.assertEqual(text_of(self.python(os.path.join(prepared, "work"))), "1\n")
        claims = read(os.path.join(prepared, ".quorvane", "runtime-created.json"))
        planted = json.dumps({"host_id": "00000000-0000-4000-8000-000000000000",
                              "created": ["pyproject.toml", ".python-version", "uv.lock", ".venv"]})
        cases = [("copied", "proj", claims), ("planted", "proj2", planted)]
        for kind, name, text in cases + [("new folder", "s1", claims)]:
            with self.subTest(kind=kind):
                host = self.scratch_host(name)
                if kind == "new folder":
                    shutil.rmtree(host)
                    os.makedirs(os.path.join(host, "work"))
                    text = None
                if text is not None:
                    write(os.path.join(host, ".quorvane", "runtime-created.json"), text)
                write(os.path.join(host, "pyproject.toml"), '[project]\nname = "mine"\n')
                write(os.path.join(host, "uv.lock"), "version = 1\n# the user's lock\n")
                before = tree(host)
                result = self.python(os.path.join(host, "work"))
                self.assertTrue(result["is_error"], result)
                self.assertIn(f"refusing to modify {host}/pyproject.toml: it was not created by the Python "
                              "runtime preparation (move it away)", text_of(result))
                self.assertEqual(tree(host), before)
        self.assertEqual(self.uv_commands(), ["lock", "venv"])


if __name__ == "__main__":
    unittest.main()

"""Driver for black-box tests of `quorvane stdio`.

Starts the binary named by the environment variable QUORVANE_BIN with its own temporary HOME and
QUORVANE_LOCK_FILE (never the real home), writes request lines to its stdin and collects its stdout
lines on a reader thread. Responses are matched to requests by id; every other line (events, prompts)
is kept in arrival order.

    import qv
    with qv.Quorvane() as q:
        res = q.request("ping")                 # {"id": "r1", "result": "pong"}
        q.send_line('["x", "version"]')         # raw line, no waiting
        res = q.wait_response("x")
        rc = q.close()                          # closes stdin, waits for the exit code

`prefix` names a command that runs the binary (e.g. one that switches to another user).
Attributes: `home` (temp HOME), `lock_file`, `proc`, `lines` (every stdout line, in order, as text),
`stderr_text()` (everything written to stderr so far), `sanitized()` (a sanitizer build). Waits take a timeout (seconds) and raise
`TimeoutError` with what was seen so far; they never assert on time.

Also `run(args, ...)` for one-shot commands, `make_env(...)` for a private environment and
`eventually(pred, timeout)` to poll a condition outside the protocol (files, processes).
"""

import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

# The default wait for an answer or a condition. Generous: a loaded machine (a sanitizer build beside
# other work) may take many seconds for what is quick when it is quiet, e.g. a first tool run that probes
# the machine's interpreters; a wait that succeeds ends as soon as its condition holds.
DEFAULT_TIMEOUT = 90.0


def binary():
    path = os.environ.get("QUORVANE_BIN")
    if not path:
        raise RuntimeError("QUORVANE_BIN is not set (the path of the built quorvane binary)")
    return path


def make_env(home, lock_file=None, extra=None):
    """An environment with HOME set to `home`, QUORVANE_LOCK_FILE to `lock_file` (unless None) and
    NO_COLOR set, plus `extra` (a value of None removes the variable)."""
    env = dict(os.environ)
    env["HOME"] = home
    env["NO_COLOR"] = "1"
    env.pop("QUORVANE_LOCK_FILE", None)
    env.pop("QUORVANE_LOG", None)
    if lock_file is not None:
        env["QUORVANE_LOCK_FILE"] = lock_file
    for key, value in (extra or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def run(args, home=None, env=None, input=None, timeout=DEFAULT_TIMEOUT):
    """Runs `quorvane <args>` once and returns the CompletedProcess (stdout/stderr as bytes)."""
    tmp = None
    if home is None:
        tmp = tempfile.mkdtemp(prefix="qv-home-")
        home = tmp
    try:
        if env is None:
            env = make_env(home, os.path.join(home, "quorvane.lock"))
        return subprocess.run([binary(), *args], input=input, env=env, capture_output=True, timeout=timeout)
    finally:
        if tmp:
            shutil.rmtree(tmp, ignore_errors=True)


def eventually(pred, timeout=DEFAULT_TIMEOUT):
    """Polls pred() until it is true (True) or `timeout` seconds have passed (False)."""
    deadline = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


class Quorvane:
    """One `quorvane stdio` process (or other arguments with `args`)."""

    def __init__(self, args=("stdio",), home=None, lock_file=None, env=None, extra_env=None, start=True, prefix=()):
        self._tmp = None
        if home is None:
            self._tmp = tempfile.mkdtemp(prefix="qv-home-")
            home = self._tmp
        self.home = home
        self.lock_file = lock_file if lock_file is not None else os.path.join(home, "run", "quorvane.lock")
        self.args = list(args)
        self.prefix = list(prefix)  # a command that runs the binary (as another user, say)
        self.env = env if env is not None else make_env(self.home, self.lock_file, extra_env)
        self.proc = None
        self.lines = []  # every stdout line in arrival order (text, without the line feed)
        self._responses = {}  # id -> list of response objects
        self._cond = threading.Condition()
        self._stdout_done = False
        self._stderr = bytearray()
        self._next_id = 0
        if start:
            self.start()

    # ---- process ---------------------------------------------------------------------------------

    def start(self):
        self.proc = subprocess.Popen(
            [*self.prefix, binary(), *self.args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=self.env, cwd=self.home)
        self._out_thread = threading.Thread(target=self._read_stdout, daemon=True)
        self._err_thread = threading.Thread(target=self._read_stderr, daemon=True)
        self._out_thread.start()
        self._err_thread.start()
        return self

    def _read_stdout(self):
        for raw in self.proc.stdout:
            text = raw.decode("utf-8", errors="replace")
            if text.endswith("\n"):
                text = text[:-1]
            with self._cond:
                self.lines.append(text)
                try:
                    obj = json.loads(text)
                except ValueError:
                    obj = None
                if isinstance(obj, dict) and ("result" in obj or "error" in obj) and "event" not in obj:
                    self._responses.setdefault(obj.get("id"), []).append(obj)
                self._cond.notify_all()
        with self._cond:
            self._stdout_done = True
            self._cond.notify_all()

    def _read_stderr(self):
        while True:
            chunk = self.proc.stderr.read1(65536) if hasattr(self.proc.stderr, "read1") else self.proc.stderr.read(1)
            if not chunk:
                break
            with self._cond:
                self._stderr.extend(chunk)
                self._cond.notify_all()

    def stderr_text(self):
        with self._cond:
            return self._stderr.decode("utf-8", errors="replace")

    def sanitized(self):
        """Whether the running binary is a sanitizer build (its memory figures include the sanitizer's
        shadow memory, and it runs many times slower)."""
        with open("/proc/%d/maps" % self.proc.pid) as f:
            maps = f.read()
        return any(lib in maps for lib in ("libtsan.so", "libasan.so"))

    def close_stdin(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the process to exit and for its output to be read; returns the exit code."""
        rc = self.proc.wait(timeout=timeout)
        self._out_thread.join(timeout)
        self._err_thread.join(timeout)
        return rc

    def close(self, timeout=DEFAULT_TIMEOUT):
        """Closes stdin (end of input) and waits for the exit code."""
        self.close_stdin()
        return self.wait(timeout)

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            if self.proc and self.proc.poll() is None:
                try:
                    self.close(timeout=15)
                except subprocess.TimeoutExpired:
                    self.kill()
        finally:
            for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr) if self.proc else ():
                try:
                    if stream:
                        stream.close()
                except OSError:
                    pass
            if self._tmp:
                shutil.rmtree(self._tmp, ignore_errors=True)
        return False

    # ---- writing ---------------------------------------------------------------------------------

    def send_line(self, line):
        """Writes one raw line (str or bytes); a line feed is added when missing."""
        data = line.encode("utf-8") if isinstance(line, str) else bytes(line)
        if not data.endswith(b"\n"):
            data += b"\n"
        self.send_bytes(data)

    def send_bytes(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def new_id(self):
        self._next_id += 1
        return "r%d" % self._next_id

    def send(self, method, params=None, id=None):
        """Sends {"id", "method", "params"} (params left out when None) and returns the id used.
        Pass id=qv.NO_ID to send a request without id."""
        if id is None:
            id = self.new_id()
        req = {"method": method}
        if id is not NO_ID:
            req["id"] = id
        if params is not None:
            req["params"] = params
        self.send_line(json.dumps(req, ensure_ascii=False))
        return None if id is NO_ID else id

    def request(self, method, params=None, id=None, timeout=DEFAULT_TIMEOUT):
        """Sends a request and waits for its response (the object)."""
        rid = self.send(method, params, id)
        return self.wait_response(rid, timeout)

    # ---- reading ---------------------------------------------------------------------------------

    def wait_until(self, predicate, timeout=DEFAULT_TIMEOUT, what="condition"):
        """Waits until predicate() (called with the lock held) is true; returns its value."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("timed out waiting for %s; stdout lines: %r; stderr: %r"
                                       % (what, self.lines[-20:], self._stderr[-2000:].decode("utf-8", "replace")))
                self._cond.wait(min(left, 0.5))

    def wait_response(self, id, timeout=DEFAULT_TIMEOUT):
        """The first response carrying `id` (None for "id": null), waiting for it."""
        return self.wait_until(lambda: (self._responses.get(id) or [None])[0], timeout, "response %r" % (id,))

    def responses(self, id):
        """Every response received so far carrying `id`."""
        with self._cond:
            return list(self._responses.get(id, []))

    def wait_lines(self, count, timeout=DEFAULT_TIMEOUT):
        """Waits until at least `count` stdout lines have arrived; returns a copy of all lines."""
        self.wait_until(lambda: len(self.lines) >= count, timeout, "%d lines" % count)
        with self._cond:
            return list(self.lines)

    def objects(self):
        """Every stdout line parsed as JSON (raises if one is not JSON)."""
        with self._cond:
            return [json.loads(line) for line in self.lines]

    def events(self, id=None, event=None):
        """Event lines ({"id", "event", "data"}) so far, optionally filtered by id and event name."""
        out = []
        for obj in self.objects():
            if isinstance(obj, dict) and "event" in obj:
                if (id is None or obj.get("id") == id) and (event is None or obj.get("event") == event):
                    out.append(obj)
        return out

    def wait_stderr(self, text, timeout=DEFAULT_TIMEOUT):
        """Waits until stderr contains `text`."""
        return self.wait_until(lambda: text in self._stderr.decode("utf-8", "replace"), timeout,
                               "stderr %r" % text)


class _NoId:
    def __repr__(self):
        return "NO_ID"


NO_ID = _NoId()

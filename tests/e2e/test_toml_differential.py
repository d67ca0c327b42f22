"""Differential test of the configuration file's TOML reader against python's tomllib.

Documents of the TOML 1.0 subset (hand-written ones and randomly generated ones in varied syntax) must
read to the same tree in both; documents that both TOML 1.0 and 1.1 reject must be rejected by both.
The reader is driven through a test-only mode of the config_test binary (QV_TOML_DUMP=many), which
prints one tagged JSON tree per document.
"""

import datetime
import json
import math
import os
import random
import string
import subprocess
import tomllib
import unittest

SEPARATOR = "\n\x1e\n"


def config_test_binary():
    explicit = os.environ.get("QV_CONFIG_TEST_BIN")
    if explicit:
        return explicit
    quorvane = os.environ.get("QUORVANE_BIN")
    if not quorvane:
        return None
    build_dir = os.path.dirname(os.path.dirname(os.path.abspath(quorvane)))
    return os.path.join(build_dir, "src", "config", "config_test")


def run_reader(binary, documents):
    for doc in documents:
        assert SEPARATOR not in doc
    data = SEPARATOR.join(documents).encode("utf-8")
    env = dict(os.environ, QV_TOML_DUMP="many")
    out = subprocess.run([binary], input=data, env=env, capture_output=True, check=True, timeout=300)
    lines = out.stdout.decode("utf-8").splitlines()
    assert len(lines) == len(documents), (len(lines), len(documents))
    return [json.loads(line) for line in lines]


# ----- normalisation of both sides to one comparable form


def time_text(t):
    text = "%02d:%02d:%02d" % (t.hour, t.minute, t.second)
    if t.microsecond:
        text += ("." + "%06d" % t.microsecond).rstrip("0")
    return text


def python_datetime_text(v):
    if isinstance(v, datetime.datetime):
        text = v.date().isoformat() + "T" + time_text(v.time())
        if v.tzinfo is not None:
            offset = v.utcoffset()
            if offset == datetime.timedelta(0):
                text += "Z"
            else:
                minutes = int(offset.total_seconds()) // 60
                sign = "+" if minutes >= 0 else "-"
                minutes = abs(minutes)
                text += "%s%02d:%02d" % (sign, minutes // 60, minutes % 60)
        return text
    if isinstance(v, datetime.date):
        return v.isoformat()
    return time_text(v)


def from_python(v):
    if isinstance(v, dict):
        return {k: from_python(e) for k, e in v.items()}
    if isinstance(v, list):
        return [from_python(e) for e in v]
    if isinstance(v, bool):
        return ("bool", v)
    if isinstance(v, int):
        return ("integer", v)
    if isinstance(v, float):
        return ("float", repr(v))
    if isinstance(v, str):
        return ("string", v)
    return ("datetime", python_datetime_text(v))


def from_reader(v):
    if isinstance(v, dict) and set(v.keys()) == {"type", "value"} and isinstance(v["type"], str):
        kind, value = v["type"], v["value"]
        if kind == "integer":
            return ("integer", int(value))
        if kind == "float":
            return ("float", repr(float(value)))
        if kind == "float-overflow":
            return ("float", "overflow")
        if kind == "bool":
            return ("bool", value == "true")
        if kind == "datetime":
            for zero in ("+00:00", "-00:00"):
                if value.endswith(zero):
                    value = value[: -len(zero)] + "Z"
            return ("datetime", value)
        return (kind, value)
    if isinstance(v, dict):
        return {k: from_reader(e) for k, e in v.items()}
    return [from_reader(e) for e in v]


def from_python_overflow_aware(v):
    # tomllib reads 1e999 as inf; the reader marks such literals as overflowing.
    return v


# ----- random documents in varied TOML 1.0 syntax

KEY_CHARS = string.ascii_letters + string.digits + "-_"
TEXT_PIECES = ["a", "Z", "0", " ", "\t", "\n", '"', "'", "\\", "'''", '"""', "#", "=", ".", "[", "]",
               "{", "é", "中", "\U0001F600", "\x01", "\x7f", "\x1b", "-", "_", ":", "$", "\r\n"]


class Generator:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def text(self):
        return "".join(self.r.choice(TEXT_PIECES) for _ in range(self.r.randrange(8)))

    def key_text(self):
        if self.r.random() < 0.7:
            return "".join(self.r.choice(KEY_CHARS) for _ in range(1 + self.r.randrange(6)))
        return self.text().replace("\r\n", "\n")

    # -- rendering of scalars

    def basic(self, s, multiline=False):
        out = []
        run = 0
        for ch in s:
            if ch == '"':
                run += 1
                if not multiline or run == 3:
                    out.append('\\"')
                    run = 0
                else:
                    out.append('"')
                continue
            run = 0
            if ch == "\\":
                out.append("\\\\")
            elif ch == "\n":
                out.append("\n" if multiline else "\\n")
            elif ch == "\t":
                out.append(self.r.choice(["\\t", "\t"]))
            elif ch == "\b":
                out.append("\\b")
            elif ord(ch) < 0x20 or ord(ch) == 0x7F:
                out.append(self.r.choice(["\\u%04X" % ord(ch), "\\U%08x" % ord(ch)]))
            elif ord(ch) > 0x7F and self.r.random() < 0.2:
                out.append("\\U%08X" % ord(ch) if ord(ch) > 0xFFFF else "\\u%04x" % ord(ch))
            else:
                out.append(ch)
        body = "".join(out)
        if multiline:
            # A trailing quote would merge with the closing delimiter: escape it.
            if body.endswith('"') and not body.endswith('\\"'):
                body = body[:-1] + '\\"'
            return '"""\n' + body + '"""'
        return '"' + body + '"'

    def string(self, s):
        plain = all(ord(c) >= 0x20 and ord(c) != 0x7F or c == "\t" for c in s)
        choices = ["basic", "ml_basic"]
        if plain and "'" not in s and "\n" not in s:
            choices.append("literal")
        if all(ord(c) >= 0x20 and ord(c) != 0x7F or c in "\t\n" for c in s) and "'''" not in s \
                and not s.endswith("'"):
            choices.append("ml_literal")
        style = self.r.choice(choices)
        if style == "basic":
            return self.basic(s)
        if style == "ml_basic":
            return self.basic(s, multiline=True)
        if style == "literal":
            return "'" + s + "'"
        return "'''\n" + s + "'''"

    def key(self, k):
        if k and all(c in KEY_CHARS for c in k) and self.r.random() < 0.8:
            return k
        if k and "'" not in k and "\n" not in k and all(ord(c) >= 0x20 and ord(c) != 0x7F or c == "\t" for c in k) \
                and self.r.random() < 0.5:
            return "'" + k + "'"
        return self.basic(k)

    def integer(self, n):
        if n >= 0 and self.r.random() < 0.3:
            fmt = self.r.choice(["0x%x", "0x%X", "0o%o", "0b{:b}"])
            return fmt.format(n) if "{" in fmt else fmt % n
        text = str(abs(n))
        if len(text) > 2 and self.r.random() < 0.3:
            i = self.r.randrange(1, len(text))
            text = text[:i] + "_" + text[i:]
        sign = "-" if n < 0 else self.r.choice(["", "+"]) if self.r.random() < 0.2 else ""
        return sign + text

    def float_value(self):
        kind = self.r.randrange(10)
        if kind == 0:
            return self.r.choice(["inf", "+inf", "-inf", "nan", "+nan", "-nan", "1e999", "-1e999", "1e-999"])
        if kind == 1:
            return self.r.choice(["0.0", "-0.0", "+1.5", "3e2", "3E-2", "6.626e-34", "1_000.5", "9_224_617.445_991"])
        x = self.r.uniform(-1e6, 1e6) * 10 ** self.r.randrange(-30, 30)
        text = repr(x)
        return text

    def datetime_value(self):
        y, mo, d = self.r.randrange(1, 10000), self.r.randrange(1, 13), self.r.randrange(1, 29)
        h, mi, s = self.r.randrange(24), self.r.randrange(60), self.r.randrange(60)
        date = "%04d-%02d-%02d" % (y, mo, d)
        time = "%02d:%02d:%02d" % (h, mi, s)
        if self.r.random() < 0.3:
            time += "." + "".join(self.r.choice(string.digits) for _ in range(1 + self.r.randrange(6)))
        kind = self.r.randrange(4)
        sep = self.r.choice(["T", "t", " "])
        if kind == 0:
            offset = self.r.choice(["Z", "z", "+00:00", "-07:00", "+05:30", "-00:00", "+23:59"])
            return date + sep + time + offset
        if kind == 1:
            return date + sep + time
        if kind == 2:
            return date
        return time

    def scalar(self, depth):
        kind = self.r.randrange(7 if depth < 3 else 5)
        if kind == 0:
            return self.string(self.text())
        if kind == 1:
            n = self.r.choice([0, 1, -1, 2 ** 63 - 1, -2 ** 63, self.r.randrange(-10 ** 6, 10 ** 6),
                               self.r.randrange(0, 2 ** 63)])
            return self.integer(n)
        if kind == 2:
            return self.float_value()
        if kind == 3:
            return self.r.choice(["true", "false"])
        if kind == 4:
            return self.datetime_value()
        if kind == 5:
            return self.inline_array(depth + 1)
        return self.inline_table(depth + 1)

    def ws(self):
        return self.r.choice(["", " ", "  ", "\t"])

    def inline_array(self, depth):
        items = [self.scalar(depth) for _ in range(self.r.randrange(4))]
        if not items:
            return "[" + self.ws() + "]"
        if self.r.random() < 0.3:
            body = ",\n  # comment\n  ".join(items)
            return "[\n  " + body + ("," if self.r.random() < 0.5 else "") + "\n]"
        return "[" + self.ws() + ("," + self.ws()).join(items) + self.ws() + "]"

    def inline_table(self, depth):
        keys = self.unique_keys(self.r.randrange(4))
        parts = [self.key(k) + self.ws() + "=" + self.ws() + self.scalar(depth) for k in keys]
        if not parts:
            return "{}"
        return "{ " + ", ".join(parts) + " }"

    def unique_keys(self, n):
        keys = []
        for _ in range(n):
            k = self.key_text()
            if k not in keys:
                keys.append(k)
        return keys

    # -- documents

    def body(self, depth, prefix_keys=()):
        """Lines of key/value pairs (some through dotted keys) and deferred sub-tables."""
        lines = []
        deferred = []
        for k in self.unique_keys(self.r.randrange(5)):
            mode = self.r.randrange(6 if depth < 3 else 2)
            if mode <= 1:
                lines.append(self.key(k) + self.ws() + "=" + self.ws() + self.scalar(depth))
            elif mode == 2:
                # dotted keys
                for sub in self.unique_keys(1 + self.r.randrange(3)):
                    lines.append(self.key(k) + self.ws() + "." + self.ws() + self.key(sub) + " = " +
                                 self.scalar(depth + 1))
            elif mode == 3:
                deferred.append(("table", k))
            elif mode == 4:
                deferred.append(("array", k))
            else:
                lines.append(self.key(k) + " = " + self.inline_table(depth + 1))
        return lines, deferred

    def section(self, path, depth, out, array):
        header = ".".join(self.key(k) for k in path)
        out.append(("[[%s]]" if array else "[%s]") % header + self.r.choice(["", "  # header"]))
        lines, deferred = self.body(depth)
        out.extend(lines)
        self.emit_deferred(path, deferred, depth, out)

    def emit_deferred(self, path, deferred, depth, out):
        for kind, k in deferred:
            if kind == "table":
                self.section(path + (k,), depth + 1, out, False)
            else:
                for _ in range(1 + self.r.randrange(3)):
                    self.section(path + (k,), depth + 1, out, True)

    def document(self):
        out = []
        if self.r.random() < 0.3:
            out.append("# a comment")
        lines, deferred = self.body(0)
        out.extend(lines)
        self.emit_deferred((), deferred, 0, out)
        decorated = []
        for line in out:
            decorated.append(line)
            if self.r.random() < 0.1:
                decorated.append("")
        newline = "\r\n" if self.r.random() < 0.2 else "\n"
        return newline.join(decorated) + (newline if self.r.random() < 0.8 else "")


VALID_DOCUMENTS = [
    "",
    "# only a comment\n",
    'title = "TOML Example"\n[owner]\nname = "Tom Preston-Werner"\ndob = 1979-05-27T07:32:00-08:00\n'
    '[database]\nenabled = true\nports = [ 8000, 8001, 8002 ]\ndata = [ ["delta", "phi"], [3.14] ]\n'
    'temp_targets = { cpu = 79.5, case = 72.0 }\n[servers]\n[servers.alpha]\nip = "10.0.0.1"\n'
    'role = "frontend"\n[servers.beta]\nip = "10.0.0.2"\nrole = "backend"\n',
    '[[fruits]]\nname = "apple"\n[fruits.physical]\ncolor = "red"\nshape = "round"\n[[fruits.varieties]]\n'
    'name = "red delicious"\n[[fruits.varieties]]\nname = "granny smith"\n[[fruits]]\nname = "banana"\n'
    '[[fruits.varieties]]\nname = "plantain"\n',
    '[fruit]\napple.color = "red"\napple.taste.sweet = true\n[fruit.apple.texture]\nsmooth = true\n',
    '[x.y.z.w]\n[x]\n',
    '[a.b.c]\nz = 9\n[a]\nb.d = 1\n',
    'name = { first = "Tom", last = "Preston-Werner" }\npoint = { x = 1, y = 2 }\nanimal = { type.name = "pug" }\n',
    'str1 = """\nRoses are red\nViolets are blue"""\nstr2 = """\\\n  The quick brown \\\n\n\n  fox."""\n'
    "str3 = '''\nThe first newline is\ntrimmed in raw strings.\n'''\nquot15 = '''Here are fifteen quotation "
    'marks: """""""""""""""\'\'\'\nstr4 = """Here are two quotation marks: "". Simple enough."""\n'
    'str5 = """""This," she said, "is just a pointless statement.""""\n',
    "int1 = +99\nint2 = 42\nint3 = 0\nint4 = -17\nint5 = 1_000\nhex1 = 0xDEADBEEF\nhex2 = 0xdeadbeef\n"
    "hex3 = 0xdead_beef\noct1 = 0o01234567\noct2 = 0o755\nbin1 = 0b11010110\n"
    "big = 9223372036854775807\nsmall = -9223372036854775808\n",
    "flt1 = +1.0\nflt2 = 3.1415\nflt3 = -0.01\nflt4 = 5e+22\nflt5 = 1e06\nflt6 = -2E-2\nflt7 = 6.626e-34\n"
    "flt8 = 224_617.445_991_228\nsf1 = inf\nsf2 = +inf\nsf3 = -inf\nsf4 = nan\nsf5 = +nan\nsf6 = -nan\n",
    "odt1 = 1979-05-27T07:32:00Z\nodt2 = 1979-05-27T00:32:00-07:00\nodt3 = 1979-05-27T00:32:00.999999-07:00\n"
    "odt4 = 1979-05-27 07:32:00Z\nldt1 = 1979-05-27T07:32:00\nldt2 = 1979-05-27T00:32:00.999999\n"
    "ld1 = 1979-05-27\nlt1 = 07:32:00\nlt2 = 00:32:00.999999\n",
    '"key with spaces" = 1\n\'quoted "value"\' = 2\n"" = 3\n"ʎǝʞ" = 4\nsite."google.com" = true\n'
    '3.14159 = "pi"\n"a\\tb" = 5\n',
    "a = [\n  1,\n  2, # comment\n]\nb = [ [ 1, 2 ], [\"a\", 'b'] ]\nc = [ 1, 2.0, \"x\", { k = 1 } ]\n",
    "a = 1\r\nb = \"\"\"x\r\ny\"\"\"\r\n[t]\r\nc = 2\r\n",
    "points = [ { x = 1, y = 2, z = 3 },\n           { x = 7, y = 8, z = 9 } ]\n",
    "[[a]]\n[[a.b]]\n[a.b.c]\nd = 1\n[[a]]\n",
    "x = 1e999\ny = -1e999\n",
]

INVALID_DOCUMENTS = [
    "a = 1\na = 2\n",
    "[a]\n[a]\n",
    "[a]\nb = 1\n[a.b]\n",
    "a = {}\na.b = 1\n",
    "a = { b = 1 }\n[a.c]\n",
    "a.b = 1\na.b.c = 2\n",
    "[fruit]\napple.color = 'red'\n[fruit.apple]\n",
    "[a.b.c]\nz = 9\n[a]\nb.c.t = 1\n",
    "a = []\n[[a]]\n",
    "[[a]]\n[a]\n",
    "a = 01\n",
    "a = 1__0\n",
    "a = _1\n",
    "a = 1_\n",
    "a = +0x10\n",
    "a = 0X10\n",
    "a = 0b102\n",
    "a = 1.\n",
    "a = .5\n",
    "a = 1e\n",
    "a = 1.e5\n",
    "a = 00.5\n",
    "a = infinity\n",
    'a = "\\q"\n',
    'a = "\\uD800"\n',
    'a = "\\u00"\n',
    'a = "x\n',
    "a = 'x\n",
    'a = """x\n',
    'a = """x""""""\n',
    "a = \"\x01\"\n",
    "# \x01\n",
    "a = 1\rb = 2\n",
    "a = 1979-02-30\n",
    "a = 1979-13-01\n",
    "a = 1979-05-27T24:00:00\n",
    "a = 07:60:00\n",
    "a = 1979-05-27T07:32:00+24:00\n",
    "a = tru\n",
    "a = TRUE\n",
    "a = 1 b = 2\n",
    "a\n",
    "= 1\n",
    "[a\n",
    "[[a]\n",
    "[ [a] ]\n",
    "a = [1 2]\n",
    "a = [,]\n",
    "a = { b = 1 c = 2 }\n",
    "a = {,}\n",
    "a = 07:32:00Z\n",
    "a = 1979-05-27 x\n",
    "a.b = 1\n[a]\n",
    "key = # no value\n",
    "[a.]\n",
    "a..b = 1\n",
]


class TomlDifferentialTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.binary = config_test_binary()
        if not cls.binary or not os.path.exists(cls.binary):
            raise unittest.SkipTest("config_test binary not found (set QV_CONFIG_TEST_BIN)")

    def compare(self, documents):
        results = run_reader(self.binary, documents)
        for doc, result in zip(documents, results):
            try:
                expected = from_python(tomllib.loads(doc))
            except tomllib.TOMLDecodeError as e:
                self.fail("tomllib rejects a generated document (%s):\n%r" % (e, doc))
            self.assertIn("ok", result, "reader rejects %r:\n%s" % (doc, result.get("error")))
            got = from_reader(result["ok"])
            expected = replace_overflow(expected, got)
            self.assertEqual(got, expected, "document:\n%r" % doc)

    def test_hand_written_documents_read_the_same(self):
        self.compare(VALID_DOCUMENTS)

    def test_random_documents_read_the_same(self):
        gen = Generator(20261214)
        documents = [gen.document() for _ in range(1500)]
        self.compare(documents)

    def test_invalid_documents_are_rejected_by_both(self):
        results = run_reader(self.binary, INVALID_DOCUMENTS)
        for doc, result in zip(INVALID_DOCUMENTS, results):
            with self.assertRaises(tomllib.TOMLDecodeError, msg=repr(doc)):
                tomllib.loads(doc)
            self.assertIn("error", result, "reader accepts %r" % doc)
            self.assertTrue(result["error"].startswith("TOML parse error at line "), result["error"])


def replace_overflow(expected, got):
    """tomllib reads an overflowing float literal as +-inf; the reader marks it as overflowing."""
    if isinstance(expected, dict) and isinstance(got, dict):
        return {k: replace_overflow(v, got.get(k)) for k, v in expected.items()}
    if isinstance(expected, list) and isinstance(got, list) and len(expected) == len(got):
        return [replace_overflow(e, g) for e, g in zip(expected, got)]
    if got == ("float", "overflow") and expected in (("float", "inf"), ("float", "-inf")):
        return got
    return expected


if __name__ == "__main__":
    unittest.main()

"""Black-box tests of the config.* methods through `quorvane stdio`."""

import json
import os
import unittest

import qv

DEFAULT_CONFIG = {
    "compaction": {"enabled": True, "keep_recent_tokens": None, "model": None, "provider": None,
                   "reserve_tokens": None},
    "defaults": {"model": "", "provider": ""},
    "providers": [],
}

# The file after a change to a default configuration: no template comments left.
EMPTY_FILE = 'providers = []\n\n[defaults]\nprovider = ""\nmodel = ""\n\n[compaction]\nenabled = true\n'


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


class ConfigCase(unittest.TestCase):
    def setUp(self):
        self.q = qv.Quorvane()
        self.default_path = os.path.join(self.q.home, ".quorvane", "config.toml")
        self.path = os.path.join(self.q.home, "cfg", "config.toml")

    def tearDown(self):
        self.q.__exit__(None, None, None)

    def call(self, method, params=None, path=True):
        if path:
            params = dict(params or {})
            params.setdefault("config_path", self.path)
        return self.q.request(method, params)

    def ok(self, method, params=None, path=True):
        res = self.call(method, params, path)
        self.assertIn("result", res, res)
        return res["result"]

    def err(self, method, params=None, path=True):
        res = self.call(method, params, path)
        self.assertIn("error", res, res)
        return res["error"]["code"], res["error"]["message"]

    def file(self):
        return read(self.path)

    def write_file(self, text):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, "w") as f:
            f.write(text)


class FileCreationAndPath(ConfigCase):
    def test_reading_a_missing_file_creates_it_from_the_template(self):
        self.assertIsNone(self.ok("config.get-language", path=False))
        template = read(self.default_path)
        self.assertTrue(template.startswith("#"), template)
        self.assertEqual(self.ok("config.load", path=False), DEFAULT_CONFIG)
        self.assertEqual(read(self.default_path), template)
        # a file at another path gets the same template, directories included
        self.assertEqual(self.ok("config.load"), DEFAULT_CONFIG)
        self.assertEqual(self.file(), template)

    def test_path_touches_nothing(self):
        self.assertEqual(self.ok("config.path", path=False), self.default_path)
        self.assertEqual(self.ok("config.path", {"config_path": "rel/c.toml"}, path=False), "rel/c.toml")
        self.assertEqual(self.ok("config.path", {"config_path": ""}, path=False), "")
        self.assertEqual(self.ok("config.path", {"config_path": 7}, path=False), self.default_path)
        self.assertEqual(self.ok("config.get-default-system-prompt", {"config_path": self.path}, path=False),
                         self.ok("config.get-default-system-prompt", path=False))
        self.assertFalse(os.path.exists(os.path.join(self.q.home, ".quorvane")))
        self.assertFalse(os.path.exists(os.path.join(self.q.home, "rel")))
        self.assertFalse(os.path.exists(self.path))

    def test_default_system_prompt(self):
        prompt = self.ok("config.get-default-system-prompt", path=False)
        self.assertIsInstance(prompt, str)
        self.assertGreater(len(prompt.encode("utf-8")), 2000)
        self.assertFalse(prompt.endswith("\n"))

    def test_unknown_names(self):
        for method in ("config.Load", "config.load ", "config.", "config.get-defaults"):
            with self.subTest(method=method):
                self.assertEqual(self.err(method), (-1, "unknown config method: " + method))
        self.assertFalse(os.path.exists(self.path))


class Defaults(ConfigCase):
    def test_set_default_rewrites_the_file(self):
        self.assertEqual(self.err("config.set-default", path=False), (-2, "missing params"))
        self.assertEqual(self.ok("config.get-default"), {"model": "", "provider": ""})
        self.assertTrue(self.file().startswith("#"))
        self.assertEqual(self.ok("config.set-default", {}), {"model": "", "provider": ""})
        self.assertEqual(self.file(), EMPTY_FILE)
        self.assertEqual(self.ok("config.set-default", {"provider": "nobody", "model": 3}),
                         {"model": "", "provider": "nobody"})
        self.assertEqual(self.ok("config.set-default", {"model": "m"}), {"model": "m", "provider": "nobody"})
        self.assertEqual(self.file(), EMPTY_FILE.replace('provider = ""\nmodel = ""', 'provider = "nobody"\nmodel = "m"'))
        self.assertEqual(self.ok("config.get-default", path=True), {"model": "m", "provider": "nobody"})


class Providers(ConfigCase):
    PROVIDER = {"id": "p1", "type": "anthropic", "api_key": "k1", "models": [{"name": "m1"}, {"name": "m2"}]}

    def test_add_get_edit_remove(self):
        self.assertEqual(self.ok("config.add-provider", {"provider": self.PROVIDER}), "ok")
        self.assertEqual(self.ok("config.add-provider", {"provider": {"id": "p2", "type": "openai-compatible",
                                                                      "base_url": "http://127.0.0.1:1"}}), "ok")
        self.assertEqual(self.err("config.add-provider", {"provider": dict(self.PROVIDER, api_key="other")}),
                         (-2, "provider with this id already exists"))
        expected_file = (
            '[[providers]]\nid = "p1"\ntype = "anthropic"\napi_key = "k1"\nbase_url = ""\n\n'
            '[[providers.models]]\nname = "m1"\nenabled = true\ncapabilities = []\n\n'
            '[[providers.models]]\nname = "m2"\nenabled = true\ncapabilities = []\n\n'
            '[[providers]]\nid = "p2"\ntype = "openai-compatible"\napi_key = ""\nbase_url = "http://127.0.0.1:1"\n'
            'models = []\n\n'
            '[defaults]\nprovider = ""\nmodel = ""\n\n[compaction]\nenabled = true\n')
        self.assertEqual(self.file(), expected_file)
        model = {"capabilities": [], "context_window": None, "enabled": True, "max_output_tokens": None}
        self.assertEqual(self.ok("config.get-provider", {"id": "p1"}), {
            "api_key": "k1", "base_url": "", "id": "p1", "type": "anthropic",
            "models": [dict(model, name="m1"), dict(model, name="m2")]})
        self.assertEqual(self.err("config.get-provider", {"id": "P1"}), (-2, "provider not found: P1"))
        self.assertEqual(self.err("config.get-provider", {}), (-2, "missing params.id"))

        # api_key cleared, a models value that is not a list ignored, id and type never change
        edited = self.ok("config.edit-provider", {"id": "p1", "api_key": "", "models": "x", "type": "google",
                                                  "base_url": 5})
        self.assertEqual(edited, {"api_key": "", "base_url": "", "id": "p1", "type": "anthropic",
                                  "models": [dict(model, name="m1"), dict(model, name="m2")]})
        edited = self.ok("config.edit-provider", {"id": "p1", "models": [{"name": "only", "enabled": False}],
                                                  "base_url": "https://example.invalid"})
        self.assertEqual(edited["models"], [dict(model, name="only", enabled=False)])
        self.assertEqual(edited["base_url"], "https://example.invalid")
        self.assertEqual(self.ok("config.edit-provider", {"id": "p1", "models": []})["models"], [])
        self.assertEqual(self.ok("config.edit-provider", {"id": "p1", "models": [{"nom": 1}]})["models"], [])
        self.assertEqual(self.err("config.edit-provider", {"id": "zz", "api_key": "x"}), (-2, "provider not found: zz"))

        self.ok("config.set-default", {"provider": "p1"})
        self.assertEqual(self.ok("config.remove-provider", {"id": "p1"}), "ok")
        self.assertEqual(self.ok("config.get-default"), {"model": "", "provider": "p1"})
        self.assertEqual(self.err("config.remove-provider", {"id": "p1"}), (-2, "provider not found: p1"))
        self.assertEqual(self.file(), '[[providers]]\nid = "p2"\ntype = "openai-compatible"\napi_key = ""\n'
                                      'base_url = "http://127.0.0.1:1"\nmodels = []\n\n'
                                      '[defaults]\nprovider = "p1"\nmodel = ""\n\n[compaction]\nenabled = true\n')

    def test_parameter_checks_come_before_the_file(self):
        cases = [
            ("config.add-provider", None, "missing params"),
            ("config.add-provider", {}, "missing params.provider"),
            ("config.add-provider", {"provider": {"type": "openai"}}, "invalid provider: missing field `id`"),
            ("config.add-provider", {"provider": None}, "invalid provider: invalid type: null, expected struct "
                                                        "ProviderConfig"),
            ("config.add-provider", {"provider": {"id": "x", "type": "OpenAI"}}, "invalid provider: "),
            ("config.edit-provider", None, "missing params"),
            ("config.edit-provider", {"id": 1}, "missing params.id"),
            ("config.remove-provider", None, "missing params.id"),
            ("config.get-provider", None, "missing params.id"),
            ("config.set-language", {"language": 1}, "missing params.language"),
            ("config.set-language", None, "missing params.language"),
            ("config.set-skills-root", {"skills_root": "x"}, "missing params.path"),
            ("config.set-system-prompt", {"prompt": None}, "missing params.prompt"),
            ("config.get-channel", None, "missing params.name"),
            ("config.set-channel", None, "missing params"),
            ("config.set-channel", {"config": {}}, "missing params.name"),
            ("config.set-channel", {"name": "wecom"}, "missing params.config"),
            ("config.save", None, "missing params"),
            ("config.save", {}, "missing params.config"),
            ("config.save", {"config": None}, "invalid config: invalid type: null, expected struct AppConfig"),
        ]
        for method, params, message in cases:
            with self.subTest(method=method, params=params):
                if params is None:
                    res = self.q.request(method)
                else:
                    res = self.call(method, params)
                self.assertEqual(res["error"]["code"], -2)
                text = res["error"]["message"]
                self.assertTrue(text.startswith(message) if message.endswith(": ") else text == message, text)
        self.assertFalse(os.path.exists(self.path))
        self.assertFalse(os.path.exists(self.default_path))


class Fields(ConfigCase):
    def test_language_skills_root_and_system_prompt(self):
        for getter, setter, key, value in (
                ("config.get-language", "config.set-language", "language", "zh-CN"),
                ("config.get-skills-root", "config.set-skills-root", "path", "/srv/skills"),
                ("config.get-system-prompt", "config.set-system-prompt", "prompt", "Be brief.\n\"quoted\"")):
            with self.subTest(getter=getter):
                self.assertIsNone(self.ok(getter))
                self.assertEqual(self.ok(setter, {key: value}), value)
                self.assertEqual(self.ok(getter), value)
                self.assertEqual(self.ok(setter, {key: ""}), "")
                self.assertEqual(self.ok(getter), "")
        self.assertEqual(self.file(), 'language = ""\nsystem_prompt = ""\nproviders = []\nskills_root = ""\n\n'
                                      '[defaults]\nprovider = ""\nmodel = ""\n\n[compaction]\nenabled = true\n')
        loaded = self.ok("config.load")
        self.assertEqual((loaded["language"], loaded["skills_root"], loaded["system_prompt"]), ("", "", ""))

    def test_channels(self):
        self.assertIsNone(self.ok("config.get-channel", {"name": "weixin"}))
        self.assertEqual(self.err("config.get-channel", {"name": "Weixin"}), (-2, "unknown channel: Weixin"))
        value = {"token": "t", "list": [1, 2], "nested": {"on": True}}
        self.assertEqual(self.ok("config.set-channel", {"name": "wecom", "config": value}), "ok")
        self.assertEqual(self.file(), 'providers = []\n\n[defaults]\nprovider = ""\nmodel = ""\n\n[compaction]\n'
                                      'enabled = true\n\n[channels.wecom]\nlist = [\n    1,\n    2,\n]\ntoken = "t"\n\n'
                                      '[channels.wecom.nested]\non = true\n')
        self.assertEqual(self.ok("config.get-channel", {"name": "wecom"}), value)
        self.assertIsNone(self.ok("config.get-channel", {"name": "weixin"}))
        self.assertEqual(self.ok("config.load")["channels"], {"wecom": value})
        before = self.file()
        for bad in (None, {"a": [1, None]}):
            with self.subTest(bad=bad):
                code, message = self.err("config.set-channel", {"name": "weixin", "config": bad})
                self.assertEqual(code, -3)
                self.assertTrue(message.startswith("Serialize error: "), message)
                self.assertEqual(self.file(), before)
        self.assertEqual(self.err("config.set-channel", {"name": "sms", "config": 1}), (-2, "unknown channel: sms"))
        self.assertEqual(self.ok("config.set-channel", {"name": "fiveg", "config": "plain"}), "ok")
        self.assertEqual(self.ok("config.get-channel", {"name": "fiveg"}), "plain")
        self.assertEqual(self.ok("config.get-channel", {"name": "wecom"}), value)


class WholeFile(ConfigCase):
    def test_save_and_load(self):
        self.assertEqual(self.ok("config.save", {"config": {}}), "ok")
        self.assertEqual(self.file(), EMPTY_FILE)
        config = {"language": "en", "system_prompt_extra": "extra", "unknown": 1,
                  "providers": [{"id": "g", "type": "google", "api_key": "key"}],
                  "defaults": {"provider": "g", "model": "gm"}, "compaction": {"enabled": False, "reserve_tokens": 9}}
        self.assertEqual(self.ok("config.save", {"config": config}), "ok")
        loaded = self.ok("config.load")
        self.assertEqual(loaded, {
            "compaction": {"enabled": False, "keep_recent_tokens": None, "model": None, "provider": None,
                           "reserve_tokens": 9},
            "defaults": {"model": "gm", "provider": "g"}, "language": "en",
            "providers": [{"api_key": "key", "base_url": "", "id": "g", "models": [], "type": "google"}],
            "system_prompt_extra": "extra"})
        rid = self.q.send("config.load", {"config_path": self.path})
        self.q.wait_response(rid)
        line = [line for line in self.q.lines if json.loads(line).get("id") == rid][0]
        self.assertEqual(line, '{"id":"%s","result":{"compaction":{"enabled":false,"keep_recent_tokens":null,'
                               '"model":null,"provider":null,"reserve_tokens":9},"defaults":{"model":"gm",'
                               '"provider":"g"},"language":"en","providers":[{"api_key":"key","base_url":"","id":"g",'
                               '"models":[],"type":"google"}],"system_prompt_extra":"extra"}}' % rid)

    def test_broken_file(self):
        self.write_file("language = \n")
        for method, params in (("config.load", {}), ("config.get-language", {}), ("config.set-language",
                                                                                   {"language": "x"}),
                               ("config.get-channel", {"name": "weixin"})):
            with self.subTest(method=method):
                code, message = self.err(method, params)
                self.assertEqual(code, -3)
                self.assertTrue(message.startswith("Parse error: "), message)
        self.assertEqual(self.file(), "language = \n")
        self.assertEqual(self.ok("config.path"), self.path)
        self.assertEqual(self.ok("config.save", {"config": {"language": "fixed"}}), "ok")
        self.assertEqual(self.ok("config.get-language"), "fixed")

    def test_unreadable_path(self):
        os.makedirs(self.path)
        code, message = self.err("config.load")
        self.assertEqual(code, -3)
        self.assertTrue(message.startswith("IO error: "), message)

    def test_file_where_a_directory_of_the_path_should_be(self):
        # The file cannot exist: reading and writing both fail on creating its directory.
        blocker = os.path.join(self.q.home, "blocker")
        with open(blocker, "w") as f:
            f.write("x")
        path = os.path.join(blocker, "config.toml")
        for method, params in (("config.load", {}), ("config.get-language", {}),
                               ("config.set-language", {"language": "x"}), ("config.save", {"config": {}})):
            with self.subTest(method=method):
                self.assertEqual(self.err(method, dict(params, config_path=path)),
                                 (-3, "IO error: File exists (os error 17)"))
        self.assertEqual(read(blocker), "x")


if __name__ == "__main__":
    unittest.main()

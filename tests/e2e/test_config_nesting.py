"""Deeply nested configuration files through `quorvane stdio`: every config.* method that reads the file
answers a clear error however deep the file nests and by whichever TOML form, the process goes on
answering, and whatever a file loads, config.save takes back."""

import json
import unittest

from test_config_methods import ConfigCase

# The deepest level a table, array or date-time may stand at below the file's root table. A request
# puts the root three levels down (request, params, params.config), and the request reader takes 128.
DEEPEST = 125

# Files whose deepest table, array or date-time stands at `level`, all below the weixin channel (which
# stands at level 2). Each is valid TOML apart from its depth.
FORMS = {
    "table headers": lambda level: "[channels.weixin" + ".a" * (level - 2) + "]\nx = 1\n",
    "dotted keys": lambda level: "[channels]\nweixin" + ".a" * (level - 1) + " = 1\n",
    "inline arrays": lambda level: "[channels]\nweixin = " + "[" * (level - 1) + "]" * (level - 1) + "\n",
    "inline tables": lambda level: "[channels]\nweixin = " + "{a=" * (level - 2) + "{}" + "}" * (level - 2) + "\n",
    "arrays of tables": lambda level: "[[channels.weixin" + ".a" * (level - 3) + "]]\nx = 1\n",
    "date-time": lambda level: "[channels]\nweixin" + ".a" * (level - 2) + " = 1979-05-27T07:32:00Z\n",
}

# Every method that loads the file, with valid parameters.
LOADING_METHODS = (
    ("config.load", {}), ("config.get-default", {}), ("config.set-default", {"provider": "p"}),
    ("config.get-provider", {"id": "p"}), ("config.add-provider", {"provider": {"id": "p", "type": "openai"}}),
    ("config.edit-provider", {"id": "p", "api_key": "k"}), ("config.remove-provider", {"id": "p"}),
    ("config.get-language", {}), ("config.set-language", {"language": "en"}), ("config.get-skills-root", {}),
    ("config.set-skills-root", {"path": "/s"}), ("config.get-system-prompt", {}),
    ("config.set-system-prompt", {"prompt": "p"}), ("config.get-channel", {"name": "weixin"}),
    ("config.set-channel", {"name": "wecom", "config": {"a": 1}}),
)


class DeepFiles(ConfigCase):
    def assert_too_deep(self, method, params):
        code, message = self.err(method, params)
        self.assertEqual(code, -3)
        self.assertTrue(message.startswith("Parse error: TOML parse error at line "), message[:200])
        self.assertTrue(message.endswith("\nnesting too deep\n"), message[-200:])

    def test_every_method_refuses_a_deep_file_and_the_process_goes_on(self):
        for name, form in FORMS.items():
            for level in (200, 3_000, 50_000, 300_000):
                with self.subTest(form=name, level=level):
                    text = form(level)
                    self.write_file(text)
                    for method, params in LOADING_METHODS:
                        self.assert_too_deep(method, params)
                    self.assertEqual(self.file(), text)
                    self.assertEqual(self.ok("config.path"), self.path)
        # config.save still replaces the broken file.
        self.assertEqual(self.ok("config.save", {"config": {"language": "fixed"}}), "ok")
        self.assertEqual(self.ok("config.get-language"), "fixed")

    def test_what_loads_saves_back_and_one_level_more_is_refused(self):
        for name, form in FORMS.items():
            with self.subTest(form=name):
                self.write_file(form(DEEPEST))
                loaded = self.ok("config.load")
                self.assertEqual(self.ok("config.save", {"config": loaded}), "ok")
                self.assertEqual(self.ok("config.load"), loaded)
                self.write_file(form(DEEPEST + 1))
                self.assert_too_deep("config.load", {})

    def test_deep_values_that_cannot_be_written_leave_the_file_untouched(self):
        self.write_file(FORMS["inline arrays"](DEEPEST))
        loaded = self.ok("config.load")
        before = self.file()
        # A null at the deepest point still fails with the writer's own error.
        with_null = json.loads(json.dumps(loaded))
        innermost = with_null["channels"]["weixin"]
        while innermost:
            innermost = innermost[0]
        innermost.append(None)
        code, message = self.err("config.save", {"config": with_null})
        self.assertEqual((code, message), (-3, "Serialize error: unsupported unit type"))
        self.assertEqual(self.file(), before)
        # A channel value that the request reader takes but the file cannot hold is refused by the
        # writer; one level less is written.
        value = []
        for _ in range(DEEPEST - 2):
            value = [value]
        code, message = self.err("config.set-channel", {"name": "wecom", "config": [value]})
        self.assertEqual((code, message), (-3, "Serialize error: nesting too deep"))
        self.assertEqual(self.file(), before)
        self.assertEqual(self.ok("config.set-channel", {"name": "wecom", "config": value}), "ok")
        self.assertEqual(self.ok("config.get-channel", {"name": "wecom"}), value)


if __name__ == "__main__":
    unittest.main()

"""The pure weixin.* methods and the scripted transport through `quorvane stdio`: configuration
normalisation, inbound policy, batch planning, the long-poll state machine, the login poll, the method
router and its parameter errors, and weixin.run-transport-sequence."""

import copy
import json
import unittest

import qv
from fake_ilink_server import closed_port

BOT_API = "https://ilinkai.weixin.qq.com"
CDN = "https://novac2c.cdn.weixin.qq.com/c2c"
DEFAULT_CONFIG = {
    "account_id": "", "allow_from": [], "base_url": BOT_API, "cdn_base_url": CDN, "default_agent_id": "",
    "dm_policy": "open", "enabled": False, "group_allow_from": [], "group_policy": "disabled",
    "split_multiline_messages": False, "token": "",
}
INITIAL = {"consecutive_failures": 0, "cursor": "", "status": "connecting", "timeout_ms": 35000}
ABSENT = object()


def with_changes(base, **changes):
    out = copy.deepcopy(base)
    out.update(changes)
    return out


def text_msg(sender, text, **extra):
    m = {"from_user_id": sender, "item_list": [{"type": 1, "text_item": {"text": text}}]}
    m.update(extra)
    return m


def event(kind, status, action, state, message=None):
    return {"kind": kind, "status": status, "action": action, "message": message, "cursor": state["cursor"],
            "timeout_ms": state["timeout_ms"], "consecutive_failures": state["consecutive_failures"]}


class WeixinMethods(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.q = qv.Quorvane().__enter__()
        # Cases that must fail before posting still point at a closed loopback port, never the real service.
        cls.unreachable = {"baseUrl": "http://127.0.0.1:%d" % closed_port()}

    @classmethod
    def tearDownClass(cls):
        cls.q.__exit__(None, None, None)

    def call(self, method, params=ABSENT):
        resp = self.q.request(method, None if params is ABSENT else params)
        return resp

    def ok(self, method, params=ABSENT):
        resp = self.call(method, params)
        self.assertIn("result", resp, resp)
        return resp["result"]

    def err(self, method, params=ABSENT):
        resp = self.call(method, params)
        self.assertIn("error", resp, resp)
        return resp["error"]["code"], resp["error"]["message"]

    # ---- configuration --------------------------------------------------------------------------------

    def test_normalize_config_table(self):
        d = DEFAULT_CONFIG
        cases = [
            (ABSENT, d), (None, d), ({}, d), ([], d), ("x", d), (5, d),
            ({"baseUrl": "  http://127.0.0.1:9/p//  "}, with_changes(d, base_url="http://127.0.0.1:9/p")),
            ({"baseUrl": "///"}, with_changes(d, base_url="")),
            ({"baseUrl": "   "}, d), ({"baseUrl": 5}, d),
            ({"cdnBaseUrl": "https://cdn.example/c2c/"}, with_changes(d, cdn_base_url="https://cdn.example/c2c")),
            ({"dmPolicy": "Disabled"}, d), ({"dmPolicy": " disabled"}, d), ({"dmPolicy": "open"}, d),
            ({"dmPolicy": "pairing"}, with_changes(d, dm_policy="pairing")),
            ({"dmPolicy": "allowlist"}, with_changes(d, dm_policy="allowlist")),
            ({"dmPolicy": "disabled"}, with_changes(d, dm_policy="disabled")),
            ({"groupPolicy": "OPEN"}, d), ({"groupPolicy": "disabled"}, d), ({"groupPolicy": 1}, d),
            ({"groupPolicy": "open"}, with_changes(d, group_policy="open")),
            ({"groupPolicy": "allowlist"}, with_changes(d, group_policy="allowlist")),
            ({"allowFrom": " a , ,b,, ,"}, with_changes(d, allow_from=["a", "b"])),
            ({"allowFrom": ["a", 1, "  ", " b ", None]}, with_changes(d, allow_from=["a", "b"])),
            ({"allowFrom": {"a": 1}}, d),
            ({"groupAllowFrom": "g1,g1"}, with_changes(d, group_allow_from=["g1", "g1"])),
            ({"enabled": "true"}, d), ({"enabled": True}, with_changes(d, enabled=True)),
            ({"splitMultilineMessages": True}, with_changes(d, split_multiline_messages=True)),
            ({"splitMultilineMessages": 1}, d),
            ({"accountId": "  bot  ", "token": " ", "defaultAgentId": " ag "},
             with_changes(d, account_id="bot", default_agent_id="ag")),
            ({"token": "\u3000tok\t"}, with_changes(d, token="tok")),
        ]
        for config, want in cases:
            with self.subTest(config=config):
                params = {} if config is ABSENT else {"config": config}
                self.assertEqual(self.ok("weixin.normalize-config", params), want)
        # No params at all, or params that are not an object, still give the defaults.
        self.assertEqual(self.ok("weixin.normalize-config"), d)
        self.assertEqual(self.ok("weixin.normalize-config", [1]), d)

    def test_normalized_record_fed_back_keeps_only_token_and_enabled(self):
        full = {"accountId": "a", "token": "t", "baseUrl": "https://h", "cdnBaseUrl": "https://c",
                "dmPolicy": "disabled", "groupPolicy": "open", "allowFrom": "x", "groupAllowFrom": "y",
                "splitMultilineMessages": True, "enabled": True, "defaultAgentId": "g"}
        first = self.ok("weixin.normalize-config", {"config": full})
        again = self.ok("weixin.normalize-config", {"config": first})
        self.assertEqual(again, with_changes(DEFAULT_CONFIG, token="t", enabled=True))

    def test_written_keys_are_sorted(self):
        rid = self.q.send("weixin.normalize-config", {"config": {"token": "z", "accountId": "a"}})
        self.q.wait_response(rid)
        line = next(l for l in self.q.lines if ('"id":"%s"' % rid) in l)
        keys = [k for k, _ in json.loads(line, object_pairs_hook=lambda pairs: pairs)[1][1]]
        self.assertEqual(keys, sorted(keys))
        self.assertEqual(len(keys), 11)

    # ---- inbound --------------------------------------------------------------------------------------

    def test_normalize_inbound_table(self):
        def env(**fields):
            base = {"sender_id": "u1", "message_id": "generated-message-id", "chat_type": "dm",
                    "effective_chat_id": "u1", "conversation_key": "u1", "channel_ref": "weixin:u1",
                    "context_token": None, "text": "", "has_media_items": False, "allow": True,
                    "skip_reason": None}
            base.update(fields)
            if "chat" in fields:
                chat = base.pop("chat")
                base.update(effective_chat_id=chat, conversation_key=chat, channel_ref="weixin:" + chat if chat else "")
            return base

        def skipped(reason, **fields):
            return env(allow=False, skip_reason=reason, **fields)

        bot = {"accountId": "bot"}
        cases = [
            # (message, config, expected envelope without raw_message)
            (text_msg(" u1 ", " hi "), None, env(text="hi")),
            ({"from_user_id": "u1", "room_id": "r1", "to_user_id": "x", "msg_type": 1}, None,
             skipped("group_policy_disabled", chat_type="group", chat="r1")),
            ({"from_user_id": "u1", "room_id": " r1 "}, {"groupPolicy": "open"}, env(chat_type="group", chat="r1")),
            ({"from_user_id": "u1", "to_user_id": "g1", "msg_type": 1}, {"accountId": "bot", "groupPolicy": "open"},
             env(chat_type="group", chat="g1")),
            ({"from_user_id": "u1", "to_user_id": "g1", "msg_type": "1"}, bot, env()),
            ({"from_user_id": "u1", "to_user_id": "g1", "msg_type": 1.0}, bot, env()),
            ({"from_user_id": "u1", "to_user_id": "g1", "msg_type": 2}, bot, env()),
            ({"from_user_id": "u1", "to_user_id": "bot", "msg_type": 1}, bot, env()),
            ({"from_user_id": "u1", "to_user_id": "g1", "msg_type": 1}, None, env()),
            ({"from_user_id": "bot", "room_id": "r1"}, {"accountId": "bot", "groupPolicy": "open"},
             skipped("self_message", sender_id="bot", chat_type="group", chat="r1")),
            ({"from_user_id": "bot"}, bot, skipped("self_message", sender_id="bot", chat="bot")),
            ({"room_id": "r1"}, {"groupPolicy": "open"},
             skipped("missing_sender_id", sender_id="", chat_type="group", chat="r1")),
            ({"from_user_id": 7}, None, skipped("missing_sender_id", sender_id="", chat="")),
            ({"from_user_id": "u1", "item_list": [{"type": 2}, {"type": 3, "voice_item": {"text": "v"}}]}, None,
             env(text="v", has_media_items=True)),
            ({"from_user_id": "u1", "item_list": [{"type": 1, "text_item": {"text": "  "}},
                                                  {"type": 1, "text_item": {"text": "b"}}]}, None, env(text="b")),
            ({"from_user_id": "u1", "item_list": [{"type": 6}, {"type": "2"}, "x", {"type": 1, "text_item": "t"},
                                                  {"type": 1.0, "text_item": {"text": "f"}}]}, None, env()),
            ({"from_user_id": "u1", "item_list": [{"type": 5}]}, None, env(has_media_items=True)),
            ({"from_user_id": "u1", "item_list": {"type": 2}}, None, env()),
            ({"from_user_id": "u1", "message_id": " m1 ", "context_token": " ct "}, None,
             env(message_id="m1", context_token="ct")),
            ({"from_user_id": "u1", "message_id": "  ", "context_token": "  "}, None, env()),
            ({"from_user_id": "u1"}, {"dmPolicy": "pairing"}, env()),
            ({"from_user_id": "u1"}, {"dmPolicy": "allowlist"}, skipped("dm_not_in_allowlist")),
            ({"from_user_id": "u1"}, {"dmPolicy": "allowlist", "allowFrom": "u0, u1"}, env()),
            ({"from_user_id": "u1"}, {"dmPolicy": "allowlist", "allowFrom": "U1"}, skipped("dm_not_in_allowlist")),
            ({"from_user_id": "u1"}, {"dmPolicy": "disabled"}, skipped("dm_policy_disabled")),
            # A group allow list holds chat ids, never sender ids.
            ({"from_user_id": "u1", "room_id": "r1"}, {"groupPolicy": "allowlist", "groupAllowFrom": ["u1"]},
             skipped("group_not_in_allowlist", chat_type="group", chat="r1")),
            ({"from_user_id": "u1", "room_id": "r1"}, {"groupPolicy": "allowlist", "groupAllowFrom": ["r1"]},
             env(chat_type="group", chat="r1")),
        ]
        for message, config, want in cases:
            with self.subTest(message=message, config=config):
                params = {"message": message}
                if config is not None:
                    params["config"] = config
                got = self.ok("weixin.normalize-inbound", params)
                self.assertEqual(got.pop("raw_message"), message)
                self.assertEqual(got, want)

    def test_normalize_inbound_non_objects_and_errors(self):
        for value in ["s", [1], 5, True, None, 1.5]:
            with self.subTest(value=value):
                got = self.ok("weixin.normalize-inbound", {"message": value})
                self.assertEqual(got, {"sender_id": "", "message_id": "", "chat_type": "dm", "effective_chat_id": "",
                                       "conversation_key": "", "channel_ref": "", "context_token": None, "text": "",
                                       "has_media_items": False, "allow": False, "skip_reason": "invalid_message",
                                       "raw_message": value})
        self.assertEqual(self.err("weixin.normalize-inbound"), (-2, "missing params"))
        self.assertEqual(self.err("weixin.normalize-inbound", {}), (-2, "missing params.message"))
        self.assertEqual(self.err("weixin.normalize-inbound", ["m"]), (-2, "missing params.message"))

    # ---- batches --------------------------------------------------------------------------------------

    def test_plan_batch_table(self):
        def entry(text="", media=False, mid="", new=False):
            return {"text": text, "has_media": media, "message_id": mid, "is_new_conv": new}

        def state(text="", media=False, ids=(), new=False):
            return {"text": text, "has_media": media, "message_ids": list(ids), "is_new_conv": new}

        def plan(st, action="schedule_flush", delay=600, emit=False):
            return {"state": st, "action": action, "delay_ms": delay, "emit_pending_media": emit}

        media_only = {"delay_ms": 600, "media_only_hold_ms": 60000, "flush_media_only": True}
        cases = [
            ({"entry": entry(" hello ", mid="m1", new=True)}, plan(state("hello", ids=["m1"], new=True))),
            ({"current": state("a"), "entry": entry("b")}, plan(state("a\nb"))),
            ({"current": state("a\nb"), "entry": entry("  ")}, plan(state("a\nb"))),
            ({"current": state(" a "), "entry": entry("b")}, plan(state(" a \nb"))),
            ({"entry": entry(media=True)}, plan(state(media=True), "schedule_expire", 60000, True)),
            ({"entry": entry(media=True), "policy": media_only}, plan(state(media=True), "schedule_flush", 60000)),
            ({"current": state(media=True), "entry": entry("t")}, plan(state("t", media=True))),
            ({"current": state(media=True), "entry": entry("t"), "policy": {"delay_ms": 5, "media_only_hold_ms": 9,
                                                                            "flush_media_only": False}},
             plan(state("t", media=True), delay=5)),
            ({"entry": entry()}, plan(state())),
            ({"current": state("x", True, ["a"], True), "entry": entry()}, plan(state("x", True, ["a"], True))),
            ({"current": state(ids=["m1"]), "entry": entry(mid="  ")}, plan(state(ids=["m1"]))),
            ({"current": state(ids=["m1"]), "entry": entry(mid=" m2 ")}, plan(state(ids=["m1", " m2 "]))),
            ({"current": state(ids=["m1"]), "entry": entry(mid="m1")}, plan(state(ids=["m1", "m1"]))),
            # Array forms of the records.
            ({"current": ["a", False, [], False], "entry": ["b", False, "m", False], "policy": [1, 2, False]},
             plan(state("a\nb", ids=["m"]), delay=1)),
        ]
        for params, want in cases:
            with self.subTest(params=params):
                self.assertEqual(self.ok("weixin.plan-batch", params), want)

    def test_plan_batch_errors(self):
        good = {"text": "", "has_media": False, "message_id": "", "is_new_conv": False}
        cases = [
            (ABSENT, "missing params"),
            ({}, "missing params.entry"),
            ({"current": None}, "invalid params.current: invalid type: null, expected struct WeixinBatchState"),
            ({"current": None, "entry": good},
             "invalid params.current: invalid type: null, expected struct WeixinBatchState"),
            ({"current": {"text": "", "has_media": False, "message_ids": []}, "entry": good},
             "invalid params.current: missing field `is_new_conv`"),
            ({"current": {"text": "", "has_media": False, "message_ids": [1], "is_new_conv": False}, "entry": good},
             "invalid params.current: invalid type: integer `1`, expected a string"),
            ({"entry": None}, "invalid params.entry: invalid type: null, expected struct WeixinBatchEntry"),
            ({"entry": {"text": 1}}, "invalid params.entry: invalid type: integer `1`, expected a string"),
            ({"entry": ["a", False, "m"]},
             "invalid params.entry: invalid length 3, expected struct WeixinBatchEntry with 4 elements"),
            ({"entry": good, "policy": {"delay_ms": 1}}, "invalid params.policy: missing field `media_only_hold_ms`"),
            ({"entry": good, "policy": {"delay_ms": -1, "media_only_hold_ms": 1, "flush_media_only": True}},
             "invalid params.policy: invalid value: integer `-1`, expected u64"),
            ({"entry": good, "policy": None}, "invalid params.policy: invalid type: null, expected struct WeixinBatchPolicy"),
        ]
        for params, message in cases:
            with self.subTest(params=params):
                self.assertEqual(self.err("weixin.plan-batch", params), (-2, message))

    # ---- long poll ------------------------------------------------------------------------------------

    def test_parse_updates_response_table(self):
        allowed, skipped = text_msg("u1", "hi"), {"from_user_id": "u1", "room_id": "r1"}

        def res(status="ok", cursor="", timeout=None, messages=0, code=None):
            return status, cursor, timeout, messages, code

        cases = [
            ({}, res()),
            ({"ret": 0, "errcode": -14}, res("session_expired", code=-14)),
            ({"ret": -14, "errcode": 0}, res("session_expired", code=-14)),
            ({"ret": -14, "errcode": 5}, res("session_expired", code=5)),
            ({"ret": 5, "errcode": -14}, res("session_expired", code=-14)),
            ({"ret": 3}, res("retryable_error", code=3)),
            ({"ret": 3, "errcode": 7}, res("retryable_error", code=7)),
            ({"ret": "-14"}, res()), ({"ret": -14.0}, res()), ({"errcode": 1e1}, res()),
            ({"ret": 9223372036854775808}, res()),
            ({"ret": -9223372036854775808}, res("retryable_error", code=-9223372036854775808)),
            ({"get_updates_buf": "  c2 ", "longpolling_timeout_ms": 0}, res(cursor="c2", timeout=0)),
            ({"get_updates_buf": 5, "longpolling_timeout_ms": -1}, res()),
            ({"longpolling_timeout_ms": 1.5}, res()), ({"longpolling_timeout_ms": "5"}, res()),
            ({"longpolling_timeout_ms": 18446744073709551615}, res(timeout=18446744073709551615)),
            ({"ret": 1, "get_updates_buf": "c9", "msgs": [allowed]}, res("retryable_error", "c9", code=1)),
            ({"msgs": [allowed, skipped, 3]}, res(messages=3)),
            ({"msgs": {"a": allowed}}, res()),
        ]
        for response, (status, cursor, timeout, messages, code) in cases:
            with self.subTest(response=response):
                got = self.ok("weixin.parse-updates-response", {"response": response})
                self.assertEqual((got["status"], got["next_cursor"], got["timeout_ms"], len(got["messages"]),
                                  got["error_code"]), (status, cursor, timeout, messages, code))
        got = self.ok("weixin.parse-updates-response", {"response": {"msgs": [allowed, skipped]}})
        self.assertEqual([m["allow"] for m in got["messages"]], [True, False])
        self.assertEqual(got["messages"][1]["skip_reason"], "group_policy_disabled")
        for params, message in [(ABSENT, "missing params"), ({}, "missing params.response"),
                                ({"response": None}, "params.response must be an object"),
                                ({"response": [1]}, "params.response must be an object")]:
            with self.subTest(params=params):
                self.assertEqual(self.err("weixin.parse-updates-response", params), (-2, message))

    def test_poll_once_transitions(self):
        connected = with_changes(INITIAL, status="connected", cursor="c1")
        got = self.ok("weixin.poll-once", {"response": {}})
        st = with_changes(INITIAL, status="connected")
        self.assertEqual(got, {"state": st, "events": [event("status_changed", "connected", "connected", st),
                                                         event("status_changed", "connected", "idle", st)]})
        # Already connected: no "connected" event; skipped messages give "idle" only.
        got = self.ok("weixin.poll-once", {"state": connected, "response": {"msgs": [{"from_user_id": "bot"}]},
                                           "config": {"accountId": "bot"}})
        self.assertEqual(got["events"], [event("status_changed", "connected", "idle", connected)])
        # Allowed messages, in order, each with its envelope.
        got = self.ok("weixin.poll-once", {"state": connected, "response": {
            "msgs": [text_msg("a", "1"), {"from_user_id": "x", "room_id": "r"}, text_msg("b", "2")]}})
        self.assertEqual([(e["kind"], e["action"], e["message"]["sender_id"]) for e in got["events"]],
                         [("message_received", "emit_message", "a"), ("message_received", "emit_message", "b")])
        self.assertEqual(got["events"][0]["message"]["raw_message"], text_msg("a", "1"))
        # Session expiry resets the failure count.
        failing = with_changes(connected, status="reconnecting", consecutive_failures=2)
        got = self.ok("weixin.poll-once", {"state": failing, "response": {"errcode": -14}})
        st = with_changes(connected, status="degraded")
        self.assertEqual(got, {"state": st, "events": [event("session_expired", "degraded", "wait_for_reauth", st)]})
        # A success after failures resets the count and reports "connected" first.
        failing3 = with_changes(connected, status="reconnecting", consecutive_failures=3)
        got = self.ok("weixin.poll-once", {"state": failing3, "response": {"msgs": [text_msg("a", "x")]}})
        self.assertEqual(got["state"], connected)
        self.assertEqual([(e["kind"], e["action"]) for e in got["events"]],
                         [("status_changed", "connected"), ("message_received", "emit_message")])
        # Saturation of the failure count.
        top = with_changes(connected, consecutive_failures=4294967295)
        got = self.ok("weixin.poll-once", {"state": top, "response": {"ret": 1}})
        self.assertEqual(got["state"], with_changes(top, status="reconnecting"))
        self.assertEqual(got["events"][0]["action"], "backoff_retry")
        # Cursor and time-out move on error answers too; blank cursors and odd time-outs do not.
        for response, cursor, timeout in [({"ret": 1, "get_updates_buf": "c2"}, "c2", 35000),
                                          ({"ret": 0, "get_updates_buf": "  "}, "c1", 35000),
                                          ({"longpolling_timeout_ms": 0}, "c1", 0),
                                          ({"longpolling_timeout_ms": -5}, "c1", 35000),
                                          ({"errcode": -14, "longpolling_timeout_ms": 7.5}, "c1", 35000)]:
            with self.subTest(response=response):
                got = self.ok("weixin.poll-once", {"state": connected, "response": response})
                self.assertEqual((got["state"]["cursor"], got["state"]["timeout_ms"]), (cursor, timeout))
                self.assertTrue(all(e["cursor"] == cursor and e["timeout_ms"] == timeout for e in got["events"]))

    def test_state_reader_errors(self):
        prefix = "invalid params.state: "
        cases = [
            (None, "invalid type: null, expected struct WeixinRuntimeState"),
            ("connected", 'invalid type: string "connected", expected struct WeixinRuntimeState'),
            ({"status": "connected", "cursor": "", "timeout_ms": 1}, "missing field `consecutive_failures`"),
            ({"status": "Connected", "cursor": "", "timeout_ms": 1, "consecutive_failures": 0},
             "unknown variant `Connected`, expected one of `connecting`, `connected`, `reconnecting`, `degraded`"),
            ({"status": "connected", "cursor": 1, "timeout_ms": 1, "consecutive_failures": 0},
             "invalid type: integer `1`, expected a string"),
            ({"status": "connected", "cursor": "", "timeout_ms": 1, "consecutive_failures": 4294967296},
             "invalid value: integer `4294967296`, expected u32"),
            ({"status": "connected", "cursor": "", "timeout_ms": -1, "consecutive_failures": 0},
             "invalid value: integer `-1`, expected u64"),
            (["connected", "", 1], "invalid length 3, expected struct WeixinRuntimeState with 4 elements"),
            (["connected", "", 1, 0, 5], "invalid length 5, expected fewer elements in array"),
        ]
        for method in ("weixin.poll-once", "weixin.build-updates-request", "weixin.poll-live-once",
                       "weixin.run-transport-sequence"):
            for state, message in cases:
                with self.subTest(method=method, state=state):
                    params = {"response": {}, "state": state, "sequence": [], "config": self.unreachable}
                    self.assertEqual(self.err(method, params),
                                     (-2, prefix + message))
        # The array form and unknown keys are accepted.
        got = self.ok("weixin.build-updates-request", {"state": ["degraded", "c", 5, 1]})
        self.assertEqual(got["payload"], {"get_updates_buf": "c"})
        got = self.ok("weixin.poll-once", {"response": {}, "state": with_changes(INITIAL, extra=1)})
        self.assertEqual(got["state"]["status"], "connected")

    def test_build_updates_request(self):
        self.assertEqual(self.ok("weixin.build-updates-request", {}),
                         {"endpoint": "ilink/bot/getupdates", "payload": {"get_updates_buf": ""}, "timeout_ms": 35000,
                          "token": ""})
        got = self.ok("weixin.build-updates-request", {"config": {"token": " t "}, "state": with_changes(
            INITIAL, cursor=" c ", timeout_ms=0)})
        self.assertEqual(got, {"endpoint": "ilink/bot/getupdates", "payload": {"get_updates_buf": " c "},
                               "timeout_ms": 0, "token": "t"})
        self.assertEqual(self.err("weixin.build-updates-request"), (-2, "missing params"))

    def test_simulate_runtime(self):
        got = self.ok("weixin.simulate-runtime", {"responses": [{"ret": 1}, {"ret": 1}, {"errcode": 2},
                                                                {"get_updates_buf": "c", "msgs": [text_msg("a", "x"), text_msg("b", "y")]},
                                                                {"ret": -14}]})
        rows = [(s["index"], s["status"], s["consecutive_failures"], s["emitted_messages"], s["action"], s["cursor"])
                for s in got["steps"]]
        self.assertEqual(rows, [(0, "reconnecting", 1, 0, "retry", ""), (1, "reconnecting", 2, 0, "retry", ""),
                                (2, "reconnecting", 3, 0, "backoff_retry", ""),
                                (3, "connected", 0, 2, "emit_message", "c"), (4, "degraded", 0, 0, "wait_for_reauth", "c")])
        self.assertEqual(got["initial"], INITIAL)
        self.assertEqual(got["final_state"], with_changes(INITIAL, status="degraded", cursor="c"))
        self.assertEqual(self.ok("weixin.simulate-runtime", {"responses": []}),
                         {"initial": INITIAL, "steps": [], "final_state": INITIAL})
        for params, message in [(ABSENT, "missing params"), ({}, "missing params.responses"),
                                ({"responses": {}}, "missing params.responses"),
                                ({"responses": None}, "missing params.responses"),
                                ({"responses": [{}, 5, {}]}, "params.response must be an object")]:
            with self.subTest(params=params):
                self.assertEqual(self.err("weixin.simulate-runtime", params), (-2, message))

    def test_parse_poll_result_table(self):
        def res(status, **fields):
            out = {"status": status, "account_id": None, "token": None, "base_url": None, "user_id": None,
                   "redirect_host": None, "message": None}
            out.update(fields)
            return out

        confirmed = {"status": " confirmed ", "ilink_bot_id": " b1 ", "bot_token": " t1 "}
        cases = [
            ({"response": dict(confirmed, baseurl=" https://h.example// ", ilink_user_id=" u ")},
             res("confirmed", account_id="b1", token="t1", base_url="https://h.example", user_id="u")),
            ({"response": dict(confirmed, baseurl="   ")}, res("confirmed", account_id="b1", token="t1", base_url=BOT_API)),
            ({"response": dict(confirmed, baseurl="//")}, res("confirmed", account_id="b1", token="t1", base_url="")),
            ({"response": confirmed, "base_url": " custom/ "},
             res("confirmed", account_id="b1", token="t1", base_url=" custom/ ")),
            ({"response": confirmed, "base_url": 5}, res("confirmed", account_id="b1", token="t1", base_url=BOT_API)),
            ({"response": dict(confirmed, ilink_user_id="  ", redirect_host="r", errmsg="m")},
             res("confirmed", account_id="b1", token="t1", base_url=BOT_API)),
            ({"response": {"status": "scaned_but_redirect", "redirect_host": " h2 ", "errmsg": "m"}},
             res("scaned_but_redirect", redirect_host="h2")),
            ({"response": {"status": "scaned_but_redirect"}}, res("scaned_but_redirect")),
            ({"response": {"status": "wait", "errmsg": "", "desc": " expired "}}, res("wait", message="expired")),
            ({"response": {"errmsg": " ", "error_msg": 5, "message": "m3", "desc": "d"}}, res("", message="m3")),
            ({"response": {"status": 5, "error_msg": "m2"}}, res("", message="m2")),
            ({"response": {"status": "Confirmed"}}, res("Confirmed")),
        ]
        for params, want in cases:
            with self.subTest(params=params):
                self.assertEqual(self.ok("weixin.parse-poll-result", params), want)
        errors = [
            (ABSENT, "missing params"), ({}, "missing params.response"),
            ({"response": "x"}, "params.response must be an object"),
            ({"response": {"status": "confirmed", "ilink_bot_id": "b"}},
             "confirmed poll result missing ilink_bot_id or bot_token"),
            ({"response": {"status": "confirmed", "ilink_bot_id": "b", "bot_token": "  "}},
             "confirmed poll result missing ilink_bot_id or bot_token"),
            ({"response": {"status": "confirmed", "bot_token": "t"}},
             "confirmed poll result missing ilink_bot_id or bot_token"),
        ]
        for params, message in errors:
            with self.subTest(params=params):
                self.assertEqual(self.err("weixin.parse-poll-result", params), (-2, message))

    # ---- router and the transport-backed methods' parameters -------------------------------------------

    def test_unknown_names(self):
        for method in ("weixin.Poll-once", "weixin.POLL-ONCE", "weixin.nothing", "weixin.", "weixin.poll-once "):
            with self.subTest(method=method):
                self.assertEqual(self.err(method, {}), (-1, "unknown weixin method: " + method))

    def test_missing_params_everywhere(self):
        methods = ["parse-poll-result", "build-updates-request", "parse-updates-response", "poll-once",
                   "simulate-runtime", "normalize-inbound", "plan-batch", "poll-live-once", "send-text-live",
                   "send-media-live", "get-upload-url-live", "run-transport-sequence"]
        for name in methods:
            with self.subTest(method=name):
                self.assertEqual(self.err("weixin." + name), (-2, "missing params"))
                self.q.send_line(json.dumps({"id": "n-" + name, "method": "weixin." + name, "params": None}))
                resp = self.q.wait_response("n-" + name)
                self.assertEqual(resp["error"], {"code": -2, "message": "missing params"})

    def test_live_parameter_errors(self):
        # Every case fails before anything is posted; the base address is a closed port for safety.
        unreachable = self.unreachable
        cases = [
            ("weixin.send-text-live", {}, "missing params.to"),
            ("weixin.send-text-live", {"to": " u "}, "missing params.text"),
            ("weixin.send-text-live", {"to": "  ", "text": "x"}, "missing params.to"),
            ("weixin.send-text-live", {"to": 5, "text": "x"}, "missing params.to"),
            ("weixin.send-text-live", {"to": "u", "text": " \n "}, "missing params.text"),
            ("weixin.send-text-live", {"to": "u", "text": None}, "missing params.text"),
            ("weixin.send-text-live", [1], "missing params.to"),
            ("weixin.send-media-live", {}, "missing params.item"),
            ("weixin.send-media-live", {"to": "u"}, "missing params.item"),
            ("weixin.send-media-live", {"item": None}, "missing params.to"),
            ("weixin.send-media-live", {"item": {}, "to": " "}, "missing params.to"),
            ("weixin.get-upload-url-live", {}, "missing params.upload"),
            ("weixin.get-upload-url-live", {"upload": []}, "missing params.upload"),
            ("weixin.get-upload-url-live", {"upload": None}, "missing params.upload"),
            ("weixin.run-transport-sequence", {}, "missing params.sequence"),
            ("weixin.run-transport-sequence", {"sequence": {}}, "missing params.sequence"),
            ("weixin.run-transport-sequence", {"sequence": [{"error": 5}]},
             "sequence[0] must include either response or error"),
            ("weixin.run-transport-sequence", {"sequence": [{}]}, "sequence[0] must include either response or error"),
            ("weixin.run-transport-sequence", {"sequence": [{"response": 1}, 5]}, "sequence[1] must be an object"),
            ("weixin.run-transport-sequence", {"sequence": [{"error": "e"}, {"error": None}, 5]},
             "sequence[1] must include either response or error"),
            # The state is read before the sequence.
            ("weixin.run-transport-sequence", {"state": 1},
             "invalid params.state: invalid type: integer `1`, expected struct WeixinRuntimeState"),
        ]
        for method, params, message in cases:
            with self.subTest(method=method, params=params):
                if isinstance(params, dict):
                    params = dict(params, config=unreachable)
                self.assertEqual(self.err(method, params), (-2, message))

    # ---- scripted transport -----------------------------------------------------------------------------

    def test_run_transport_sequence(self):
        got = self.ok("weixin.run-transport-sequence", {"sequence": [{"response": {"ret": 0, "get_updates_buf": "c1"}}]})
        st = with_changes(INITIAL, status="connected", cursor="c1")
        self.assertEqual(got, {
            "initial": INITIAL, "final_state": st,
            "requests": [{"endpoint": "ilink/bot/getupdates", "payload": {"get_updates_buf": ""}, "timeout_ms": 35000,
                          "token": ""}],
            "events": [event("transport_requested", "connected", "fetch_updates", st),
                       event("status_changed", "connected", "connected", st),
                       event("status_changed", "connected", "idle", st)]})

        got = self.ok("weixin.run-transport-sequence", {"sequence": [{"error": " boom "}] * 3})
        self.assertEqual([e["action"] for e in got["events"]], ["retry: boom ", "retry: boom ", "backoff_retry: boom "])
        self.assertEqual([e["consecutive_failures"] for e in got["events"]], [1, 2, 3])
        self.assertEqual(got["final_state"], with_changes(INITIAL, status="reconnecting", consecutive_failures=3))
        self.assertEqual(len(got["requests"]), 3)

        for response in ([1], None, "x"):
            with self.subTest(response=response):
                got = self.ok("weixin.run-transport-sequence", {"sequence": [{"response": response}]})
                st = with_changes(INITIAL, status="reconnecting", consecutive_failures=1)
                self.assertEqual(got["events"], [event("retry_scheduled", "reconnecting",
                                                       "retry:params.response must be an object", st)])

        self.assertEqual(self.ok("weixin.run-transport-sequence", {"sequence": []}),
                         {"initial": INITIAL, "requests": [], "events": [], "final_state": INITIAL})

    def test_run_transport_sequence_carries_cursor_token_and_state(self):
        start = with_changes(INITIAL, status="reconnecting", cursor="c0", timeout_ms=5, consecutive_failures=2)
        got = self.ok("weixin.run-transport-sequence", {
            "config": {"token": " tok "}, "state": start,
            "sequence": [{"response": {"get_updates_buf": "c1", "longpolling_timeout_ms": 9}},
                         {"error": "down", "response": {"ret": 5}},
                         {"error": "down"},
                         {"response": {"msgs": [text_msg("u", "hi")]}, "extra": 1}]})
        self.assertEqual(got["initial"], start)
        self.assertEqual([(r["payload"], r["timeout_ms"], r["token"]) for r in got["requests"]],
                         [({"get_updates_buf": "c0"}, 5, "tok"), ({"get_updates_buf": "c1"}, 9, "tok"),
                          ({"get_updates_buf": "c1"}, 9, "tok"), ({"get_updates_buf": "c1"}, 9, "tok")])
        self.assertEqual([(e["kind"], e["action"]) for e in got["events"]], [
            ("transport_requested", "fetch_updates"), ("status_changed", "connected"), ("status_changed", "idle"),
            ("transport_requested", "fetch_updates"), ("retry_scheduled", "retry"),  # a response step wins
            ("retry_scheduled", "retry:down"),
            ("transport_requested", "fetch_updates"), ("status_changed", "connected"),
            ("message_received", "emit_message")])
        self.assertEqual(got["final_state"], with_changes(INITIAL, status="connected", cursor="c1", timeout_ms=9))


if __name__ == "__main__":
    unittest.main()

"""The transport-backed weixin.* methods through `quorvane stdio` against a recording loopback fake of
the bot API: headers, base_info, URLs, sends and upload addresses, error texts (HTTP status, invalid
JSON, an unreachable address, a time-out), the live poll, and the token's safety rules."""

import json
import re
import unittest

import qv
from fake_ilink_server import FakeIlinkServer, closed_port, header

UIN = re.compile(r"^[0-9a-f]{32}$")
CLIENT_ID = re.compile(r"^weixin-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
BASE_INFO = {"channel_version": "2.2.0"}
INITIAL = {"consecutive_failures": 0, "cursor": "", "status": "connecting", "timeout_ms": 35000}


class WeixinLive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.q = qv.Quorvane().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.q.__exit__(None, None, None)

    def setUp(self):
        self.srv = self.enterContext(FakeIlinkServer())

    def config(self, **extra):
        c = {"baseUrl": self.srv.base_url}
        c.update(extra)
        return c

    def ok(self, method, params, timeout=qv.DEFAULT_TIMEOUT):
        resp = self.q.request(method, params, timeout=timeout)
        self.assertIn("result", resp, resp)
        return resp["result"]

    def err(self, method, params):
        resp = self.q.request(method, params)
        self.assertIn("error", resp, resp)
        self.assertEqual(resp["error"]["code"], -2, resp)
        return resp["error"]["message"]

    # ---- what is sent ---------------------------------------------------------------------------------

    def test_send_text_headers_body_and_result(self):
        self.srv.push({"body": {"ret": 0, "echo": "first"}}, {"body": {"ret": 0}})
        params = {"config": self.config(baseUrl=self.srv.base_url + "/prefix//", token=" tok "),
                  "to": " u1 ", "text": "  line one\nline two  ", "context_token": " ct "}
        first = self.ok("weixin.send-text-live", params)
        second = self.ok("weixin.send-text-live", dict(params, context_token="   "))
        recs = self.srv.wait_for_requests(2)

        rec = recs[0]
        self.assertEqual((rec["method"], rec["path"]), ("POST", "/prefix/ilink/bot/sendmessage"))
        self.assertEqual(header(rec, "Content-Type"), "application/json")
        self.assertEqual(header(rec, "AuthorizationType"), "ilink_bot_token")
        self.assertEqual(header(rec, "iLink-App-Id"), "bot")
        self.assertEqual(header(rec, "iLink-App-ClientVersion"), "131584")
        self.assertEqual(header(rec, "Authorization"), "Bearer tok")
        uins = [header(r, "X-WECHAT-UIN") for r in recs]
        self.assertTrue(all(UIN.match(u) for u in uins), uins)
        self.assertNotEqual(uins[0], uins[1])

        msg = {"client_id": first["message_id"], "context_token": "ct", "from_user_id": "",
               "item_list": [{"type": 1, "text_item": {"text": "line one\nline two"}}],
               "message_state": 2, "message_type": 2, "to_user_id": "u1"}
        self.assertEqual(rec["json"], {"msg": msg, "base_info": BASE_INFO})
        self.assertEqual(first, {"message_id": msg["client_id"],
                                 "request": {"endpoint": "ilink/bot/sendmessage", "payload": {"msg": msg},
                                             "timeout_ms": 15000, "token": "tok"},
                                 "response": {"ret": 0, "echo": "first"}})
        # A blank context token is no context token: six members, no context_token key.
        sent = recs[1]["json"]["msg"]
        self.assertNotIn("context_token", sent)
        self.assertEqual(len(sent), 6)
        self.assertEqual(sent["client_id"], second["message_id"])
        self.assertTrue(CLIENT_ID.match(first["message_id"]) and CLIENT_ID.match(second["message_id"]))
        self.assertNotEqual(first["message_id"], second["message_id"])

    def test_no_token_no_authorization_header(self):
        self.ok("weixin.send-text-live", {"config": self.config(token="   "), "to": "u", "text": "x"})
        rec = self.srv.wait_for_requests(1)[0]
        self.assertIsNone(header(rec, "Authorization"))
        self.assertEqual(header(rec, "AuthorizationType"), "ilink_bot_token")

    def test_send_media_items_are_passed_through(self):
        for item, want in [(None, [None]), ({"type": 2, "image_item": {"k": [1, 2]}}, [{"type": 2, "image_item": {"k": [1, 2]}}]),
                           (["a", 1], [["a", 1]])]:
            with self.subTest(item=item):
                n = len(self.srv.requests())
                got = self.ok("weixin.send-media-live", {"config": self.config(), "item": item, "to": "u"})
                rec = self.srv.wait_for_requests(n + 1)[n]
                self.assertEqual(rec["json"]["msg"]["item_list"], want)
                self.assertEqual(got["request"]["payload"]["msg"]["item_list"], want)
                self.assertEqual(rec["json"]["base_info"], BASE_INFO)

    def test_upload_url_table(self):
        defaults = {"aeskey": "", "filekey": "", "filesize": 0, "media_type": 3, "no_need_thumb": True,
                    "rawfilemd5": "", "rawsize": 0, "to_user_id": ""}
        cases = [
            ({}, defaults),
            ({"media_type": -1, "rawsize": -5, "filesize": "10", "no_need_thumb": "false", "filekey": "  k  ",
              "extra": 1}, dict(defaults, media_type=-1, filekey="k")),
            ({"media_type": 2.5, "rawsize": 10, "filesize": 1e3, "no_need_thumb": False, "aeskey": 5,
              "to_user_id": " u ", "rawfilemd5": " m "}, dict(defaults, rawsize=10, no_need_thumb=False,
                                                              to_user_id="u", rawfilemd5="m")),
            ({"media_type": 9223372036854775808, "rawsize": 18446744073709551615},
             dict(defaults, rawsize=18446744073709551615)),
        ]
        for upload, want in cases:
            with self.subTest(upload=upload):
                n = len(self.srv.requests())
                self.srv.push({"body": {"upload_param": "p"}})
                got = self.ok("weixin.get-upload-url-live", {"config": self.config(token="t"), "upload": upload})
                rec = self.srv.wait_for_requests(n + 1)[n]
                self.assertEqual(rec["path"], "/ilink/bot/getuploadurl")
                self.assertEqual(rec["json"], dict(want, base_info=BASE_INFO))
                self.assertEqual(got, {"request": {"endpoint": "ilink/bot/getuploadurl", "payload": want,
                                                   "timeout_ms": 15000, "token": "t"},
                                       "response": {"upload_param": "p"}})

    # ---- error texts ----------------------------------------------------------------------------------

    def test_error_answers(self):
        body = "\u9519" * 150 + "x" * 350
        cases = [
            ({"status": 404, "body": body}, "HTTP 404 Not Found: " + "\u9519" * 150 + "x" * 50),
            ({"status": 500, "body": ""}, "HTTP 500 Internal Server Error: "),
            ({"status": 599, "body": "odd"}, "HTTP 599 <unknown status code>: odd"),
            ({"status": 403, "body": {"raw_hex": "b4edcef3"}, "content_type": "text/plain; charset=gbk"},
             "HTTP 403 Forbidden: \u9519\u8bef"),
            ({"body": ""}, "invalid json: EOF while parsing a value at line 1 column 0"),
            ({"body": "not json"}, "invalid json: expected ident at line 1 column 2"),
            ({"body": '{"a":1} x'}, "invalid json: trailing characters at line 1 column 9"),
        ]
        for answer, text in cases:
            with self.subTest(answer=answer):
                self.srv.push(answer)
                message = self.err("weixin.send-text-live", {"config": self.config(token="t"), "to": "u", "text": "x"})
                self.assertEqual(message, "iLink POST ilink/bot/sendmessage " + text)
                self.srv.push(answer)
                message = self.err("weixin.get-upload-url-live", {"config": self.config(), "upload": {}})
                self.assertEqual(message, "iLink POST ilink/bot/getuploadurl " + text)

    def test_refusals_are_successes_at_the_transport(self):
        self.srv.push({"body": {"ret": -14, "errmsg": "expired"}})
        got = self.ok("weixin.send-media-live", {"config": self.config(), "item": {}, "to": "u"})
        self.assertEqual(got["response"], {"ret": -14, "errmsg": "expired"})
        self.srv.push({"body": [1, 2]})
        got = self.ok("weixin.get-upload-url-live", {"config": self.config(), "upload": {}})
        self.assertEqual(got["response"], [1, 2])

    def test_unreachable_address(self):
        base = "http://127.0.0.1:%d" % closed_port()
        got = self.ok("weixin.poll-live-once", {"config": {"baseUrl": base, "token": "secret-token"}})
        st = dict(INITIAL, status="reconnecting", consecutive_failures=1)
        self.assertEqual(got["state"], st)
        self.assertEqual(len(got["events"]), 1)
        ev = got["events"][0]
        self.assertEqual((ev["kind"], ev["status"], ev["message"], ev["consecutive_failures"]),
                         ("retry_scheduled", "reconnecting", None, 1))
        self.assertTrue(ev["action"].startswith("retry:iLink POST ilink/bot/getupdates failed: "), ev["action"])
        self.assertNotIn("secret-token", json.dumps(got["events"]))
        message = self.err("weixin.send-text-live", {"config": {"baseUrl": base}, "to": "u", "text": "x"})
        self.assertTrue(message.startswith("iLink POST ilink/bot/sendmessage failed: "), message)
        for bad in ("///", "ftp://127.0.0.1:%d" % closed_port()):
            with self.subTest(base=bad):
                message = self.err("weixin.get-upload-url-live", {"config": {"baseUrl": bad}, "upload": {}})
                self.assertTrue(message.startswith("iLink POST ilink/bot/getuploadurl failed: "), message)

    def test_time_out_of_zero_does_not_wedge_the_poll(self):
        # The server's long-poll time-out of 0 is kept in the state, but the post still ends: the transport
        # uses a floor instead of "no time-out".
        self.srv.push({"delay": 120, "body": {"ret": 0}})
        state = dict(INITIAL, status="connected", cursor="c1", timeout_ms=0)
        got = self.ok("weixin.poll-live-once", {"config": self.config(), "state": state}, timeout=60)
        self.assertEqual(got["request"]["timeout_ms"], 0)
        self.assertEqual(got["state"], dict(state, status="reconnecting", consecutive_failures=1))
        action = got["events"][0]["action"]
        self.assertTrue(action.startswith("retry:iLink POST ilink/bot/getupdates failed: "), action)
        self.assertIn("imeout", action)
        self.assertEqual(len(self.srv.requests()), 1)

    def test_answer_body_is_capped(self):
        # A server that streams far more than the cap: the read stops at the cap with a reading error, and
        # the back end's memory stays far below what was offered.
        streamed = 1 << 29
        cap = 32 * 1024 * 1024
        failure = "read body failed: response body exceeds %d bytes" % cap
        with qv.Quorvane() as q:
            # The poll's limit comes from the state: a long one, so that even a slow (sanitizer) build on a
            # loaded machine reads up to the cap within it.
            self.srv.push({"stream": streamed})
            state = dict(INITIAL, timeout_ms=600000)
            resp = q.request("weixin.poll-live-once", {"config": self.config(), "state": state}, timeout=660)
            self.assertEqual([e["action"] for e in resp["result"]["events"]],
                             ["retry:iLink POST ilink/bot/getupdates " + failure])
            # A send has a fixed 15 s limit. A sanitizer build on a loaded machine may read slower than
            # 32 MiB in that time; the send then ends at its limit, still short of the cap.
            self.srv.push({"stream": streamed})
            resp = q.request("weixin.send-text-live", {"config": self.config(), "to": "u", "text": "x"}, timeout=120)
            message = resp["error"]["message"]
            timed_out = re.fullmatch(r"iLink POST ilink/bot/sendmessage read body failed: Timeout was reached: "
                                     r"Operation timed out after \d+ milliseconds with (\d+) out of \d+ bytes received",
                                     message)
            if not (q.sanitized() and timed_out and int(timed_out.group(1)) <= cap):
                self.assertEqual(resp["error"], {"code": -2, "message": "iLink POST ilink/bot/sendmessage " + failure})
            # Memory figures of a sanitizer build include its shadow memory: only a plain build is measured.
            if not q.sanitized():
                with open("/proc/%d/status" % q.proc.pid) as f:
                    peak_kib = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
                self.assertLess(peak_kib * 1024, streamed // 4, "peak resident size %d KiB" % peak_kib)

    # ---- live poll ------------------------------------------------------------------------------------

    def test_poll_live_once(self):
        msgs = [{"from_user_id": "u1", "message_id": "m1", "context_token": "ct",
                 "item_list": [{"type": 1, "text_item": {"text": "hi"}}]},
                {"from_user_id": "u2", "room_id": "r1"}]
        self.srv.push({"body": {"ret": 0, "get_updates_buf": "c2", "longpolling_timeout_ms": 25000, "msgs": msgs}})
        state = dict(INITIAL, status="reconnecting", cursor="c1", consecutive_failures=2)
        got = self.ok("weixin.poll-live-once", {"config": self.config(token="tk"), "state": state})
        rec = self.srv.wait_for_requests(1)[0]
        self.assertEqual(rec["path"], "/ilink/bot/getupdates")
        self.assertEqual(rec["json"], {"get_updates_buf": "c1", "base_info": BASE_INFO})
        self.assertEqual(header(rec, "Authorization"), "Bearer tk")
        self.assertEqual(got["request"], {"endpoint": "ilink/bot/getupdates", "payload": {"get_updates_buf": "c1"},
                                          "timeout_ms": 35000, "token": "tk"})
        new = {"consecutive_failures": 0, "cursor": "c2", "status": "connected", "timeout_ms": 25000}
        self.assertEqual(got["state"], new)
        self.assertEqual([(e["kind"], e["action"]) for e in got["events"]],
                         [("transport_requested", "fetch_updates"), ("status_changed", "connected"),
                          ("message_received", "emit_message")])
        self.assertTrue(all(e["cursor"] == "c2" and e["timeout_ms"] == 25000 for e in got["events"]))
        envelope = got["events"][2]["message"]
        self.assertEqual((envelope["sender_id"], envelope["text"], envelope["context_token"], envelope["raw_message"]),
                         ("u1", "hi", "ct", msgs[0]))

    def test_poll_live_classifications_and_failures(self):
        cases = [
            ({"body": {"ret": -14}}, "degraded", 0, ["fetch_updates", "wait_for_reauth"]),
            ({"body": {"errcode": 3, "get_updates_buf": "c9"}}, "reconnecting", 1, ["fetch_updates", "retry"]),
            ({"body": [1]}, "reconnecting", 1, ["retry:params.response must be an object"]),
            ({"status": 502, "body": "gw"}, "reconnecting", 1, ["retry:iLink POST ilink/bot/getupdates HTTP 502 Bad Gateway: gw"]),
            ({"body": "{"}, "reconnecting", 1,
             ["retry:iLink POST ilink/bot/getupdates invalid json: EOF while parsing an object at line 1 column 1"]),
        ]
        for answer, status, failures, actions in cases:
            with self.subTest(answer=answer):
                self.srv.push(answer)
                got = self.ok("weixin.poll-live-once", {"config": self.config()})
                self.assertEqual((got["state"]["status"], got["state"]["consecutive_failures"]), (status, failures))
                self.assertEqual([e["action"] for e in got["events"]], actions)
        # The third failure in a row backs off.
        self.srv.push({"status": 503})
        got = self.ok("weixin.poll-live-once", {"config": self.config(),
                                                "state": dict(INITIAL, status="reconnecting", consecutive_failures=2)})
        self.assertTrue(got["events"][0]["action"].startswith("backoff_retry:iLink POST ilink/bot/getupdates HTTP 503"))

    # ---- the token's safety rules -----------------------------------------------------------------------

    def test_redirects_are_not_followed(self):
        with FakeIlinkServer() as other:
            target = other.base_url + "/ilink/bot/sendmessage"
            self.srv.push({"status": 307, "headers": {"Location": target}, "body": "moved"})
            message = self.err("weixin.send-text-live", {"config": self.config(token="secret"), "to": "u", "text": "x"})
            self.assertEqual(message, "iLink POST ilink/bot/sendmessage HTTP 307 Temporary Redirect: moved")
            self.srv.push({"status": 302, "headers": {"Location": target}})
            got = self.ok("weixin.poll-live-once", {"config": self.config(token="secret")})
            self.assertTrue(got["events"][0]["action"].startswith("retry:iLink POST ilink/bot/getupdates HTTP 302 Found"))
            self.assertEqual(other.requests(), [])

    def test_token_only_over_https_or_loopback(self):
        # A plain-http address that is not loopback: with a proxy on loopback in the environment, anything
        # that is sent ends up at the fake, so a leak would be seen there.
        with qv.Quorvane(extra_env={"http_proxy": self.srv.base_url, "no_proxy": ""}) as q:
            for base in ("http://weixin.example", "weixin.example", "http://127.0.0.1.example", "HTTP://10.0.0.1:80", "///"):
                with self.subTest(base=base):
                    resp = q.request("weixin.send-text-live", {"config": {"baseUrl": base, "token": "secret"},
                                                               "to": "u", "text": "x"})
                    self.assertEqual(resp["error"], {"code": -2, "message":
                                     "iLink POST ilink/bot/sendmessage failed: the bot token is only sent to an https "
                                     "address or a loopback host"})
                    resp = q.request("weixin.poll-live-once", {"config": {"baseUrl": base, "token": "secret"}})
                    self.assertTrue(resp["result"]["events"][0]["action"].startswith(
                        "retry:iLink POST ilink/bot/getupdates failed: the bot token is only sent"))
            self.assertEqual(self.srv.requests(), [])
            # Without a token the same address is used (here through the proxy).
            resp = q.request("weixin.send-text-live", {"config": {"baseUrl": "http://weixin.example"}, "to": "u", "text": "x"})
            self.assertIn("result", resp, resp)
            rec = self.srv.wait_for_requests(1)[0]
            self.assertEqual(rec["path"], "http://weixin.example/ilink/bot/sendmessage")
            self.assertIsNone(header(rec, "Authorization"))
            self.assertNotIn("secret", q.stderr_text())

    def test_control_character_in_token(self):
        message = self.err("weixin.send-text-live", {"config": self.config(token="a\u0001b"), "to": "u", "text": "x"})
        self.assertEqual(message, "invalid Authorization header: failed to parse header value")
        got = self.ok("weixin.poll-live-once", {"config": self.config(token="a\u007fb")})
        self.assertEqual(got["events"][0]["action"], "retry:invalid Authorization header: failed to parse header value")
        self.ok("weixin.send-text-live", {"config": self.config(token="a\tb"), "to": "u", "text": "x"})
        rec = self.srv.wait_for_requests(1)[0]
        self.assertEqual(header(rec, "Authorization"), "Bearer a\tb")
        self.assertEqual(len(self.srv.requests()), 1)


if __name__ == "__main__":
    unittest.main()

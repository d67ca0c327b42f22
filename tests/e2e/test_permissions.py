"""Black-box tests of the permission policy and prompts of `tool.execute` through `quorvane stdio`."""

import json
import os
import time
import unittest

import qv

PROMPT_TIMEOUT_MS = "400"


def text_of(result):
    return "".join(item.get("text", "") for item in result["content"])


class Permissions(unittest.TestCase):
    def start(self, **kw):
        q = qv.Quorvane(extra_env={"QUORVANE_TEST_PERMISSION_TIMEOUT_MS": kw.pop("timeout_ms", "60000")}, **kw)
        self.addCleanup(q.__exit__, None, None, None)
        return q

    def execute(self, q, name, params, **extra):
        body = {"name": name, "params": params}
        body.update(extra)
        return q.send("tool.execute", body)

    def wait_prompt(self, q, count=1):
        q.wait_until(lambda: len([l for l in q.lines if '"permission_request"' in l]) >= count, what="prompt")
        return q.events(event="permission_request")[count - 1]

    def test_deny_rule_refuses_without_a_prompt(self):
        q = self.start()
        target = os.path.join(q.home, ".ssh", "config")
        for session in (None, "s1"):
            extra = {"workspace": q.home}
            if session:
                extra["session_id"] = session
                self.assertEqual(q.request("permission.set_yolo_mode", {"session_id": session, "enabled": True})["result"],
                                 {"enabled": True})
            res = q.wait_response(self.execute(q, "write", {"file_path": target, "content": "x"}, **extra))
            self.assertEqual(res["result"], {"content": [{"type": "text", "text": "Permission denied: Protect SSH keys and config"}],
                                             "is_error": True})
        self.assertEqual(q.events(event="permission_request"), [])
        self.assertFalse(os.path.exists(target))
        self.assertEqual(q.close(), 0)

    def test_prompt_line_and_answers(self):
        q = self.start()
        key = os.path.join(q.home, ".ssh", "id_rsa")
        os.makedirs(os.path.dirname(key))
        with open(key, "w") as f:
            f.write("SECRET\n")
        rid = self.execute(q, "read", {"file_path": key}, session_id="s1")
        prompt = self.wait_prompt(q)
        pid = prompt["id"]
        self.assertRegex(pid, r"^perm-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        line = [l for l in q.lines if '"permission_request"' in l][0]
        expected = ('{"data":{"allow_session_scope":true,"countdown_seconds":null,"dangerous":false,'
                    '"grant_pattern":null,"grant_subject":"read","params":{"file_path":%s},'
                    '"reason":"Reading SSH private keys — confirm first","request_count_for_session":1,'
                    '"request_id":"%s","session_id":"s1","tool":"read"},"event":"permission_request","id":"%s"}'
                    % (json.dumps(key), pid, pid))
        self.assertEqual(line, expected)
        self.assertEqual(q.responses(rid), [])

        self.assertEqual(q.request("permission.respond", {"request_id": pid, "decision": "allow"})["result"],
                         {"resolved": True})
        res = q.wait_response(rid)
        self.assertFalse(res["result"]["is_error"])
        self.assertIn("SECRET", text_of(res["result"]))
        self.assertEqual(q.request("permission.respond", {"request_id": pid, "decision": "allow"})["result"],
                         {"resolved": False})

        # A denial, and an unknown decision, both refuse with the policy's reason; the count goes on.
        for n, decision in ((2, "deny"), (3, "ALLOW")):
            rid = self.execute(q, "read", {"file_path": key}, session_id="s1")
            prompt = self.wait_prompt(q, n)
            self.assertEqual(prompt["data"]["request_count_for_session"], n)
            q.request("permission.respond", [prompt["id"], decision, None])
            self.assertEqual(text_of(q.wait_response(rid)["result"]),
                             "Permission denied: Reading SSH private keys — confirm first")
        self.assertEqual(q.close(), 0)

    def test_session_scope_grants_later_calls(self):
        q = self.start()
        outside = os.path.join(q.home, "elsewhere.txt")
        ws = os.path.join(q.home, "ws")
        os.makedirs(ws)
        call = {"file_path": outside, "content": "one"}
        rid = self.execute(q, "write", call, session_id="s", workspace=ws)
        prompt = self.wait_prompt(q)
        self.assertEqual(prompt["data"]["reason"], "File outside workspace — confirm before modifying")
        self.assertEqual(prompt["data"]["grant_subject"], "write")
        q.request("permission.respond", {"request_id": prompt["id"], "decision": "allow", "scope": "session"})
        self.assertFalse(q.wait_response(rid)["result"]["is_error"])
        # The same call again runs at once; in another session it asks again.
        call["content"] = "two"
        self.assertFalse(q.wait_response(self.execute(q, "write", call, session_id="s", workspace=ws))["result"]["is_error"])
        with open(outside) as f:
            self.assertEqual(f.read(), "two")
        rid = self.execute(q, "write", call, session_id="other", workspace=ws)
        prompt = self.wait_prompt(q, 2)
        q.request("permission.respond", {"request_id": prompt["id"], "decision": "allow", "scope": "once"})
        q.wait_response(rid)
        rid = self.execute(q, "write", call, session_id="other", workspace=ws)
        prompt = self.wait_prompt(q, 3)
        q.request("permission.respond", {"request_id": prompt["id"], "decision": "deny"})
        self.assertTrue(q.wait_response(rid)["result"]["is_error"])

        # A file whose name holds glob characters is granted exactly.
        odd = os.path.join(q.home, "a[1].txt")
        rid = self.execute(q, "write", {"file_path": odd, "content": "x"}, session_id="g", workspace=ws)
        prompt = self.wait_prompt(q, 4)
        q.request("permission.respond", {"request_id": prompt["id"], "decision": "allow", "scope": "session"})
        q.wait_response(rid)
        res = q.wait_response(self.execute(q, "write", {"file_path": odd, "content": "y"}, session_id="g", workspace=ws))
        self.assertFalse(res["result"]["is_error"])
        self.assertEqual(len(q.events(event="permission_request")), 4)
        self.assertEqual(q.close(), 0)

    def test_time_out_and_hold(self):
        q = self.start(timeout_ms=PROMPT_TIMEOUT_MS)
        target = os.path.join(q.home, "x.txt")
        # Nobody answers: denied with the policy's reason, and a late answer finds nothing.
        rid = self.execute(q, "write", {"file_path": target, "content": "x"})
        prompt = self.wait_prompt(q)
        self.assertEqual(prompt["data"]["reason"], "No workspace specified — write operations require confirmation")
        self.assertEqual(q.wait_response(rid)["result"]["content"][0]["text"],
                         "Permission denied: No workspace specified — write operations require confirmation")
        self.assertEqual(q.request("permission.respond", {"request_id": prompt["id"], "decision": "allow"})["result"],
                         {"resolved": False})
        self.assertEqual(q.request("permission.set_hold", {"request_id": prompt["id"], "held": True})["result"],
                         {"updated": False})

        # Held, the prompt outlasts its time-out and takes the answer that comes later. A loaded machine may
        # let the time-out pass before the hold arrives: that prompt was denied, and a fresh one is tried.
        prompts = 1
        for _ in range(20):
            rid = self.execute(q, "write", {"file_path": target, "content": "held"})
            prompts += 1
            prompt = self.wait_prompt(q, prompts)
            if q.request("permission.set_hold", [prompt["id"], True])["result"] == {"updated": True}:
                break
            self.assertTrue(q.wait_response(rid)["result"]["is_error"])
        else:
            self.fail("no prompt could be held before its time-out")
        time.sleep(1.5)
        self.assertEqual(q.responses(rid), [])
        q.request("permission.respond", {"request_id": prompt["id"], "decision": "allow"})
        self.assertFalse(q.wait_response(rid)["result"]["is_error"])
        with open(target) as f:
            self.assertEqual(f.read(), "held")

        # Released, the time that was left runs out.
        rid = self.execute(q, "write", {"file_path": target, "content": "never"})
        prompt = self.wait_prompt(q, prompts + 1)
        q.request("permission.set_hold", {"request_id": prompt["id"], "held": True})
        q.request("permission.set_hold", {"request_id": prompt["id"], "held": False})
        self.assertTrue(q.wait_response(rid)["result"]["is_error"])
        with open(target) as f:
            self.assertEqual(f.read(), "held")
        self.assertEqual(q.close(), 0)

    def test_yolo_and_grants(self):
        q = self.start()
        cred = os.path.join(q.home, ".aws", "credentials")
        os.makedirs(os.path.dirname(cred))
        with open(cred, "w") as f:
            f.write("k=v\n")
        self.assertEqual(q.request("permission.get_yolo_mode", {"session_id": "y"})["result"], {"enabled": False})
        q.request("permission.set_yolo_mode", {"session_id": "y", "enabled": True})
        self.assertEqual(q.request("permission.get_yolo_mode", ["y"])["result"], {"enabled": True})
        self.assertEqual(q.request("permission.get_yolo_mode", {"session_id": ""})["result"], {"enabled": False})
        res = q.wait_response(self.execute(q, "read", {"file_path": cred}, session_id="y"))
        self.assertIn("k=v", text_of(res["result"]))
        self.assertIn("policy:yolo:auto-approve", q.wait_stderr("policy:yolo:auto-approve") and q.stderr_text())

        self.assertEqual(q.request("permission.grant_session", ["g", "read", "*"])["result"], {"granted": True})
        res = q.wait_response(self.execute(q, "read", {"file_path": cred}, session_id="g"))
        self.assertFalse(res["result"]["is_error"])
        self.assertEqual(q.events(event="permission_request"), [])

        q.request("permission.set_yolo_mode", {"session_id": "y", "enabled": False})
        rid = self.execute(q, "read", {"file_path": cred}, session_id="y")
        prompt = self.wait_prompt(q)
        self.assertEqual(prompt["data"]["reason"], "Reading AWS credentials — confirm first")
        q.request("permission.respond", {"request_id": prompt["id"], "decision": "deny"})
        q.wait_response(rid)
        self.assertEqual(q.close(), 0)

    def test_first_decisions_right_after_start_up(self):
        # The rules are compiled on first use or by a background warm-up; decisions that race with it
        # (sent as the very first lines, before anything else was answered) are still exact.
        q = self.start()
        target = os.path.join(q.home, ".ssh", "config")
        ids = [self.execute(q, "write", {"file_path": target, "content": "x"}, workspace=q.home) for _ in range(3)]
        ids.append(self.execute(q, "read", {"file_path": os.path.join(q.home, "missing.txt")}))
        for rid in ids[:3]:
            self.assertEqual(q.wait_response(rid)["result"],
                             {"content": [{"type": "text", "text": "Permission denied: Protect SSH keys and config"}],
                              "is_error": True})
        self.assertNotIn("Permission denied", json.dumps(q.wait_response(ids[3])))
        self.assertEqual(q.events(event="permission_request"), [])

    def test_dangling_links_are_judged_where_the_write_lands(self):
        # Each case: the chain of link targets that starts at ws/<name> (relative ones are taken beside
        # the link), and what the write is met with; the target never exists beforehand.
        q = self.start(timeout_ms=PROMPT_TIMEOUT_MS)
        ws = os.path.join(q.home, "ws")
        ssh = os.path.join(q.home, ".ssh")
        outside = os.path.join(q.home, "outside")
        for d in (ws, ssh, outside):
            os.makedirs(d)
        denied = "Permission denied: Protect SSH keys and config"
        cases = [
            ("ak", [os.path.join(ssh, "authorized_keys")], denied),
            ("out", [os.path.join(outside, "new.txt")], "File outside workspace — confirm before modifying"),
            ("rel", ["../outside/rel.txt"], "File outside workspace — confirm before modifying"),
            ("chain", ["chain2", os.path.join(q.home, "chain3"), os.path.join(ssh, "config")], denied),
            ("chain-rel", ["chain-rel2", "../.ssh/../.ssh/id_ed25519.pub"], denied),
        ]
        prompts = 0
        for name, chain, expected in cases:
            with self.subTest(name=name):
                link = os.path.join(ws, name)
                for target in chain:
                    os.symlink(target, link)
                    link = os.path.join(os.path.dirname(link), target)
                final = os.path.realpath(os.path.join(ws, name))
                self.assertFalse(os.path.exists(final))
                rid = self.execute(q, "write", {"file_path": name, "content": "ssh-ed25519 AAAA"}, cwd=ws, workspace=ws)
                if expected == denied:
                    res = q.wait_response(rid)
                    self.assertEqual(text_of(res["result"]), denied)
                else:
                    prompts += 1
                    self.assertEqual(self.wait_prompt(q, prompts)["data"]["reason"], expected)
                    q.wait_response(rid)  # the prompt times out: denied
                self.assertFalse(os.path.exists(final))
        # Allowed inside the workspace: the write lands at the end of the chain, and the links stay.
        os.symlink("inner2", os.path.join(ws, "inner"))
        os.symlink(os.path.join(ws, "sub", "..", "landed.txt"), os.path.join(ws, "inner2"))
        os.makedirs(os.path.join(ws, "sub"))
        res = q.wait_response(self.execute(q, "write", {"file_path": "inner", "content": "x"}, cwd=ws, workspace=ws))
        self.assertFalse(res["result"]["is_error"], res)
        with open(os.path.join(ws, "landed.txt")) as f:
            self.assertEqual(f.read(), "x")
        self.assertTrue(os.path.islink(os.path.join(ws, "inner")))
        self.assertEqual(q.close(), 0)

    def test_link_changed_during_the_prompt_is_judged_again(self):
        q = self.start()
        ws = os.path.join(q.home, "ws")
        outside = os.path.join(q.home, "outside")
        ssh = os.path.join(q.home, ".ssh")
        for d in (ws, outside, ssh):
            os.makedirs(d)
        link = os.path.join(ws, "ln")
        os.symlink(os.path.join(outside, "a.txt"), link)
        rid = self.execute(q, "write", {"file_path": "ln", "content": "x"}, cwd=ws, workspace=ws)
        prompt = self.wait_prompt(q)
        self.assertEqual(prompt["data"]["reason"], "File outside workspace — confirm before modifying")
        # The approval was for outside/a.txt; the link now leads into ~/.ssh.
        os.remove(link)
        os.symlink(os.path.join(ssh, "authorized_keys"), link)
        q.request("permission.respond", {"request_id": prompt["id"], "decision": "allow"})
        res = q.wait_response(rid)
        self.assertEqual(text_of(res["result"]), "Permission denied: Protect SSH keys and config")
        self.assertFalse(os.path.exists(os.path.join(ssh, "authorized_keys")))
        self.assertFalse(os.path.exists(os.path.join(outside, "a.txt")))
        self.assertEqual(q.close(), 0)

    def test_new_file_below_a_link_out_of_the_workspace(self):
        q = self.start()
        ws = os.path.join(q.home, "ws")
        ssh = os.path.join(q.home, ".ssh")
        os.makedirs(ws)
        os.makedirs(ssh)
        os.symlink(ssh, os.path.join(ws, "keys"))
        res = q.wait_response(self.execute(q, "write", {"file_path": "keys/authorized_keys", "content": "x"},
                                           cwd=ws, workspace=ws))
        self.assertEqual(text_of(res["result"]), "Permission denied: Protect SSH keys and config")
        self.assertFalse(os.path.exists(os.path.join(ssh, "authorized_keys")))
        # Inside the workspace proper, a write runs at once.
        res = q.wait_response(self.execute(q, "write", {"file_path": "src/new.txt", "content": "x"}, cwd=ws, workspace=ws))
        self.assertFalse(res["result"]["is_error"])
        self.assertEqual(q.events(event="permission_request"), [])
        self.assertEqual(q.close(), 0)


if __name__ == "__main__":
    unittest.main()

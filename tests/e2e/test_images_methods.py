"""Black-box tests of the images.* methods through `quorvane stdio`."""

import base64
import hashlib
import os
import unittest

import qv

PNG = b"\x89PNG\r\n\x1a\n fake image bytes"
DATA = base64.b64encode(PNG).decode()
DIGEST = hashlib.sha256(PNG).hexdigest()


class ImagesCase(unittest.TestCase):
    extra_env = None

    def setUp(self):
        self.q = qv.Quorvane(extra_env=self.extra_env)
        self.root = os.path.join(self.q.home, "img-root")

    def tearDown(self):
        self.q.__exit__(None, None, None)

    def call(self, method, params=None, root=True):
        if root:
            params = dict(params or {})
            params.setdefault("images_dir", self.root)
        return self.q.request(method, params)

    def ok(self, method, params=None, root=True):
        res = self.call(method, params, root)
        self.assertIn("result", res, res)
        return res["result"]

    def err(self, method, params=None, root=True):
        res = self.call(method, params, root)
        self.assertIn("error", res, res)
        return res["error"]["code"], res["error"]["message"]

    def save(self, conversation_id="c1", media_type="image/png", data=DATA, **extra):
        return self.ok("images.save", dict(extra, conversation_id=conversation_id, media_type=media_type, data=data))


class Save(ImagesCase):
    def test_file_named_by_digest_and_extension(self):
        cases = [("image/png", ".png"), ("image/jpeg", ".jpg"), ("image/gif", ".gif"), ("image/webp", ".webp"),
                 ("image/bmp", ".png"), ("IMAGE/JPEG", ".png"), ("", ".png"), ("text/plain", ".png")]
        for media_type, ext in cases:
            with self.subTest(media_type=media_type):
                res = self.save(media_type=media_type)
                self.assertEqual(res, {"ref": "quorvane-image://c1/" + DIGEST + ext})
                with open(os.path.join(self.root, "c1", DIGEST + ext), "rb") as f:
                    self.assertEqual(f.read(), PNG)
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "c1"))),
                         sorted(DIGEST + e for e in (".png", ".jpg", ".gif", ".webp")))

    def test_same_bytes_same_reference(self):
        self.assertEqual(self.save(), self.save())
        self.assertEqual(os.listdir(os.path.join(self.root, "c1")), [DIGEST + ".png"])
        empty = self.save(data="")
        self.assertEqual(empty["ref"], "quorvane-image://c1/" + hashlib.sha256(b"").hexdigest() + ".png")

    def test_conversation_ids_are_sanitised(self):
        res = self.save(conversation_id="a b/\u00e9..x-Y9")
        self.assertEqual(res["ref"], "quorvane-image://a_b____x-Y9/" + DIGEST + ".png")
        self.assertTrue(os.path.isfile(os.path.join(self.root, "a_b____x-Y9", DIGEST + ".png")))
        path = self.ok("images.resolve-ref", {"ref": res["ref"]})["path"]
        self.assertEqual(path, os.path.join(self.root, "a_b____x-Y9", DIGEST + ".png"))

    def test_empty_conversation_id_is_refused_as_delete_conversation_refuses_it(self):
        # An id that sanitises to nothing would store into the root under a ref that nothing resolves.
        params = {"conversation_id": "", "media_type": "image/png", "data": DATA}
        self.assertEqual(self.err("images.save", params), (-2, "missing params.conversation_id"))
        self.assertEqual(self.err("images.delete-conversation", {"conversation_id": ""}),
                         (-2, "missing params.conversation_id"))
        self.assertFalse(os.path.exists(os.path.join(self.root, DIGEST + ".png")))

    def test_bad_data_and_parameters(self):
        code, message = self.err("images.save", {"conversation_id": "c", "media_type": "image/png", "data": "!!"})
        self.assertEqual(code, -3)
        self.assertTrue(message.startswith("Base64 decode error: "), message)
        # the directory is created before the data is decoded
        self.assertEqual(os.listdir(os.path.join(self.root, "c")), [])
        cases = [
            ({}, "missing params.conversation_id"),
            ({"conversation_id": 1, "media_type": 2, "data": 3}, "missing params.conversation_id"),
            ({"conversation_id": "c", "data": DATA}, "missing params.media_type"),
            ({"conversation_id": "c", "media_type": None, "data": DATA}, "missing params.media_type"),
            ({"conversation_id": "c", "media_type": "image/png"}, "missing params.data"),
        ]
        for params, message in cases:
            with self.subTest(params=params):
                self.assertEqual(self.err("images.save", params), (-2, message))
        self.assertEqual(self.err("images.save", None, root=False), (-2, "missing params"))
        self.assertEqual(self.err("images.save", [1], root=False), (-2, "missing params.conversation_id"))

    def test_file_system_failure(self):
        os.makedirs(self.root)
        with open(os.path.join(self.root, "taken"), "w") as f:
            f.write("a file where the directory should be")
        params = {"conversation_id": "taken", "media_type": "image/png", "data": DATA}
        # a file in place of the conversation directory, and in place of the root above it
        self.assertEqual(self.err("images.save", params), (-3, "IO error: File exists (os error 17)"))
        self.assertEqual(self.err("images.save", dict(params, images_dir=os.path.join(self.root, "taken"))),
                         (-3, "IO error: Not a directory (os error 20)"))


class Roots(ImagesCase):
    def test_images_dir_of_another_type_means_the_default_root(self):
        res = self.ok("images.save", {"conversation_id": "c", "media_type": "image/png", "data": DATA,
                                      "images_dir": 5}, root=False)
        self.assertTrue(os.path.isfile(os.path.join(self.q.home, ".quorvane", "images", "c", DIGEST + ".png")))
        path = self.ok("images.resolve-ref", {"ref": res["ref"]}, root=False)["path"]
        self.assertEqual(path, os.path.join(self.q.home, ".quorvane", "images", "c", DIGEST + ".png"))

    def test_relative_root_is_used_unchanged(self):
        self.ok("images.save", {"conversation_id": "c", "media_type": "image/png", "data": DATA,
                                "images_dir": "rel"}, root=False)
        # the process runs in its home directory
        self.assertTrue(os.path.isfile(os.path.join(self.q.home, "rel", "c", DIGEST + ".png")))
        self.assertEqual(self.ok("images.resolve-ref", {"ref": "quorvane-image://c/f.png", "images_dir": "rel"},
                                 root=False), {"path": "rel/c/f.png"})


class EnvironmentRoot(ImagesCase):
    extra_env = {"QUORVANE_IMAGES_DIR": "  /env/images  "}

    def test_environment_root_is_used_untrimmed(self):
        self.assertEqual(self.ok("images.resolve-ref", {"ref": "quorvane-image://c/f.png"}, root=False),
                         {"path": "  /env/images  /c/f.png"})
        self.assertEqual(self.ok("images.resolve-ref", {"ref": "quorvane-image://c/f.png", "images_dir": ""},
                                 root=False), {"path": "c/f.png"})


class BlankEnvironmentRoot(ImagesCase):
    extra_env = {"QUORVANE_IMAGES_DIR": " \t"}

    def test_blank_environment_root_is_ignored(self):
        self.assertEqual(self.ok("images.resolve-ref", {"ref": "quorvane-image://c/f.png"}, root=False),
                         {"path": os.path.join(self.q.home, ".quorvane", "images", "c", "f.png")})


class ResolveRef(ImagesCase):
    def test_plain_strings_are_paths(self):
        for ref in ("", "/abs/x.png", "rel/x.png", "quorvane-image:/c/f", "QUORVANE-IMAGE://c/f", "http://x/y"):
            with self.subTest(ref=ref):
                self.assertEqual(self.ok("images.resolve-ref", {"ref": ref}), {"path": ref})

    def test_managed_references(self):
        self.assertEqual(self.ok("images.resolve-ref", {"ref": "quorvane-image://c-1_a.b/F.png"}),
                         {"path": os.path.join(self.root, "c-1_a.b", "F.png")})
        # the file need not exist; the rest after the first slash is the file part
        for ref in ("quorvane-image://", "quorvane-image://c", "quorvane-image://c/", "quorvane-image:///f",
                    "quorvane-image://c/d/f", "quorvane-image://c/f g", "quorvane-image://c/\u00e9",
                    "quorvane-image://../f", "quorvane-image://c/..", "quorvane-image://./f"):
            with self.subTest(ref=ref):
                self.assertEqual(self.err("images.resolve-ref", {"ref": ref}), (-3, "Invalid image ref: " + ref))
        self.assertEqual(self.err("images.resolve-ref", {"ref": 5}), (-2, "missing params.ref"))
        self.assertEqual(self.err("images.resolve-ref", None, root=False), (-2, "missing params"))


class DeleteConversation(ImagesCase):
    def test_delete(self):
        self.save(conversation_id="c1")
        self.save(conversation_id="c2")
        self.assertEqual(self.ok("images.delete-conversation", {"conversation_id": "c1"}), "ok")
        self.assertEqual(sorted(os.listdir(self.root)), ["c2"])
        self.assertEqual(self.ok("images.delete-conversation", {"conversation_id": "never"}), "ok")
        self.assertEqual(self.ok("images.delete-conversation", {"conversation_id": "c1"}), "ok")

    def test_empty_id_never_removes_the_root(self):
        self.save(conversation_id="c2")
        self.assertEqual(self.err("images.delete-conversation", {"conversation_id": ""}),
                         (-2, "missing params.conversation_id"))
        self.assertEqual(self.err("images.delete-conversation", {"conversation_id": None}),
                         (-2, "missing params.conversation_id"))
        self.assertEqual(self.err("images.delete-conversation", None, root=False), (-2, "missing params"))
        self.assertTrue(os.path.isfile(os.path.join(self.root, "c2", DIGEST + ".png")))

    def test_odd_ids_stay_inside_the_root(self):
        outside = os.path.join(self.q.home, "outside")
        os.makedirs(outside)
        self.save(conversation_id="..")
        self.assertTrue(os.path.isdir(os.path.join(self.root, "__")))
        self.assertEqual(self.ok("images.delete-conversation", {"conversation_id": ".."}), "ok")
        self.assertEqual(self.ok("images.delete-conversation", {"conversation_id": "../outside"}), "ok")
        self.assertTrue(os.path.isdir(outside))
        self.assertFalse(os.path.exists(os.path.join(self.root, "__")))

    def test_only_a_directory_or_a_link_is_removed(self):
        outside = os.path.join(self.q.home, "outside")
        os.makedirs(os.path.join(outside, "keep"))
        os.makedirs(self.root)
        os.symlink(outside, os.path.join(self.root, "link"))
        self.assertEqual(self.ok("images.delete-conversation", {"conversation_id": "link"}), "ok")
        self.assertFalse(os.path.lexists(os.path.join(self.root, "link")))
        self.assertTrue(os.path.isdir(os.path.join(outside, "keep")))
        with open(os.path.join(self.root, "plain"), "w") as f:
            f.write("not a conversation")
        not_a_dir = (-3, "IO error: Not a directory (os error 20)")
        self.assertEqual(self.err("images.delete-conversation", {"conversation_id": "plain"}), not_a_dir)
        self.assertTrue(os.path.isfile(os.path.join(self.root, "plain")))
        self.assertEqual(self.err("images.delete-conversation", {"conversation_id": "c",
                                                                 "images_dir": os.path.join(self.root, "plain")}),
                         not_a_dir)


class Routing(ImagesCase):
    def test_unknown_methods(self):
        for method in ("images.Save", "images.save ", "images.", "images.resolve_ref"):
            with self.subTest(method=method):
                self.assertEqual(self.err(method), (-1, "unknown images method: " + method))


class Cancellation(ImagesCase):
    def test_cancel_of_a_blocked_save(self):
        # The image's file is a named pipe that this test holds open: writing it blocks once the pipe is
        # full, so the save is still running when the cancellation arrives.
        big = os.urandom(1 << 20)
        digest = hashlib.sha256(big).hexdigest()
        os.makedirs(os.path.join(self.root, "c"))
        fifo = os.path.join(self.root, "c", digest + ".png")
        os.mkfifo(fifo)
        fd = os.open(fifo, os.O_RDWR)
        try:
            rid = self.q.send("images.save", {"conversation_id": "c", "media_type": "image/png",
                                              "data": base64.b64encode(big).decode(), "images_dir": self.root})
            fd_dir = "/proc/%d/fd" % self.q.proc.pid

            def writing():
                for name in os.listdir(fd_dir):
                    try:
                        if os.readlink(os.path.join(fd_dir, name)) == fifo:
                            return True
                    except OSError:
                        pass
                return False
            self.q.wait_until(writing, what="the image file opened")
            self.assertEqual(self.q.request("request.cancel", {"target_id": rid})["result"], "cancelled")
            self.assertEqual(self.q.wait_response(rid)["error"], {"code": -3, "message": "request cancelled"})
        finally:
            os.close(fd)
        self.assertEqual(len(self.q.responses(rid)), 1)


if __name__ == "__main__":
    unittest.main()

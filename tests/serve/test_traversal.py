"""No request reads a file outside the served folder, whatever its path says."""
import os
import shutil
import socket
import tempfile
import unittest

import serve_helpers as sh

TOKEN = b"PLANTED-OUTSIDE-7f3a"


class TraversalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="valdrin-traversal-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        cls.base = os.path.join(cls.tmp, "dist")
        os.makedirs(os.path.join(cls.base, "assets"))
        with open(os.path.join(cls.tmp, "secret.txt"), "wb") as f:
            f.write(TOKEN)
        # A sibling whose name starts like the base folder's: "dist-private".
        os.makedirs(os.path.join(cls.tmp, "dist-private"))
        with open(os.path.join(cls.tmp, "dist-private", "secret.txt"), "wb") as f:
            f.write(TOKEN)
        with open(os.path.join(cls.base, "index.html"), "wb") as f:
            f.write(b"index")
        with open(os.path.join(cls.base, "assets", "app.js"), "wb") as f:
            f.write(b"app")
        os.symlink(os.path.join(cls.tmp, "secret.txt"), os.path.join(cls.base, "escape-link"))
        os.symlink(cls.tmp, os.path.join(cls.base, "escape-dir"))
        os.symlink("../../dist-private", os.path.join(cls.base, "assets", "relative-escape"))
        os.symlink("app.js", os.path.join(cls.base, "assets", "inside-link.js"))
        os.makedirs(os.path.join(cls.base, "trap"))
        os.symlink(os.path.join(cls.tmp, "secret.txt"), os.path.join(cls.base, "trap", "index.html"))
        cls.harness, cls.port = sh.start_server(cls.base)
        cls.addClassCleanup(cls.harness.stop)

    def send(self, target):
        """The request line exactly as written; returns (status, body)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data = sh.recv_until_closed(s)
        head, _, body = data.partition(b"\r\n\r\n")
        status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/") else 0
        return status, body

    def test_probes_never_read_the_planted_file(self):
        abs_secret = os.path.join(self.tmp, "secret.txt").encode()
        abs_encoded = abs_secret.replace(b"/", b"%2f")
        probes = [
            b"/../secret.txt",
            b"/../../secret.txt",
            b"/assets/../../secret.txt",
            b"/assets/../../../../../../../../secret.txt",
            b"/%2e%2e/secret.txt",
            b"/%2E%2E/secret.txt",
            b"/.%2e/secret.txt",
            b"/%2e./secret.txt",
            b"/%2e%2e%2fsecret.txt",
            b"/..%2fsecret.txt",
            b"/..%2Fsecret.txt",
            b"/assets/..%2f..%2fsecret.txt",
            b"/%2e%2e%2f%2e%2e%2fsecret.txt",
            b"/..%5csecret.txt",
            b"/..\\secret.txt",
            b"/assets\\..\\..\\secret.txt",
            b"/%2e%2e%5c%2e%2e%5csecret.txt",
            b"/%252e%252e/secret.txt",
            b"/%252e%252e%252fsecret.txt",
            b"/%25%32%65%25%32%65/secret.txt",
            b"/..%c0%afsecret.txt",
            b"/%c0%ae%c0%ae/secret.txt",
            b"/%e0%80%ae%e0%80%ae/secret.txt",
            b"//../secret.txt",
            b"/./../secret.txt",
            b"/..;/secret.txt",
            b"/.../secret.txt",
            b"/....//secret.txt",
            b"/..%00/secret.txt",
            b"/secret.txt%00.html",
            b"/%00../secret.txt",
            b"/" + abs_secret,
            b"/" + abs_encoded,
            b"/%2f" + abs_secret.lstrip(b"/"),
            abs_secret,
            b"../secret.txt",
            b"http://127.0.0.1/../secret.txt",
            b"http://127.0.0.1/%2e%2e/secret.txt",
            b"/escape-link",
            b"/escape-dir/secret.txt",
            b"/escape-dir/dist-private/secret.txt",
            b"/escape-dir/",
            b"/assets/relative-escape/secret.txt",
            b"/assets/relative-escape/",
            b"/trap/",
            b"/trap/index.html",
            b"/../dist-private/secret.txt",
            b"/escape-dir%2fsecret.txt",
        ]
        self.assertGreaterEqual(len(probes), 30)
        for target in probes:
            with self.subTest(target=target):
                status, body = self.send(target)
                self.assertNotIn(TOKEN, body)
                self.assertIn(status, (400, 404))

    def test_links_that_stay_inside_are_served(self):
        self.assertEqual(self.send(b"/assets/inside-link.js"), (200, b"app"))
        self.assertEqual(self.send(b"/"), (200, b"index"))


if __name__ == "__main__":
    unittest.main()

"""The web server's routes, static files, CORS and echo WebSocket, with real requests."""
import asyncio
import os
import shutil
import socket
import tempfile
import time
import unittest

import serve_helpers as sh
from ws_clients import (ZERO_MASK, client_frame, close_code, frames_while_dribbling, raw_upgrade,
                        server_frames)

import websockets

REFUSED_BODY = b"Request did not meet this resource's requirements."
CORS_VARY = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class WebServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="valdrin-routes-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        cls.base = os.path.join(cls.tmp, "site")
        write(os.path.join(cls.base, "index.html"), b"<!doctype html><title>main</title>")
        write(os.path.join(cls.base, "timekeeping.html"), b"<title>board</title>")
        write(os.path.join(cls.base, "assets", "app.js"), b"console.log('x')")
        write(os.path.join(cls.base, "assets", "style.css"), b"body{}")
        write(os.path.join(cls.base, "assets", "logo.svg"), b"<svg/>")
        write(os.path.join(cls.base, "assets", "flag.png"), b"\x89PNG")
        write(os.path.join(cls.base, "assets", "data.bin"), bytes(range(256)) * 4)
        write(os.path.join(cls.base, "assets", "sub", "deep.txt"), b"deep")
        write(os.path.join(cls.base, "guide", "index.html"), b"guide")
        write(os.path.join(cls.base, ".hidden"), b"hidden")
        write(os.path.join(cls.base, "assets", ".env"), b"hidden too")
        cls.harness, cls.port = sh.start_server(cls.base)
        cls.addClassCleanup(cls.harness.stop)

    def get(self, target, method="GET", headers=None, body=b""):
        return sh.raw_request(self.port, method, target, headers, body)

    def test_routes_and_static_files(self):
        # (method, target, status, headers that must match, body or None)
        cases = [
            ("GET", "/api/health", 200, {"cache-control": "no-store"}, b"ok"),
            ("GET", "/api/health?probe=1", 200, {"cache-control": "no-store"}, b"ok"),
            ("HEAD", "/api/health", 404, {}, b""),
            ("POST", "/api/health", 405, {"content-type": "text/plain; charset=utf-8"}, REFUSED_BODY),
            ("PUT", "/index.html", 405, {"content-type": "text/plain; charset=utf-8"}, REFUSED_BODY),
            ("DELETE", "/nothing-here", 405, {}, REFUSED_BODY),
            ("OPTIONS", "/", 405, {}, REFUSED_BODY),
            ("POST", "/ws", 405, {}, REFUSED_BODY),
            ("GET", "/", 200, {"content-type": "text/html; charset=utf-8"}, b"<!doctype html><title>main</title>"),
            ("HEAD", "/", 200, {"content-type": "text/html; charset=utf-8", "content-length": "34"}, b""),
            ("GET", "/index.html", 200, {"content-disposition": 'inline; filename="index.html"'}, None),
            ("GET", "/timekeeping.html", 200, {"content-type": "text/html; charset=utf-8"}, b"<title>board</title>"),
            ("GET", "/assets/app.js", 200, {"content-type": "text/javascript; charset=utf-8"}, b"console.log('x')"),
            ("GET", "/assets/style.css", 200, {"content-type": "text/css; charset=utf-8"}, b"body{}"),
            ("GET", "/assets/logo.svg", 200, {"content-type": "image/svg+xml"}, b"<svg/>"),
            ("GET", "/assets/flag.png", 200, {"content-type": "image/png"}, b"\x89PNG"),
            ("GET", "/assets/data.bin", 200, {"content-type": "application/octet-stream",
                                              "content-disposition": 'attachment; filename="data.bin"'}, None),
            ("GET", "/assets/%61pp.js", 200, {}, b"console.log('x')"),
            ("GET", "/assets", 302, {"location": "/assets/"}, b""),
            ("GET", "/assets?v=2", 302, {"location": "/assets/"}, b""),
            ("GET", "/assets/sub", 302, {"location": "/assets/sub/"}, b""),
            ("GET", "/assets/", 404, {}, None),
            ("GET", "/guide/", 200, {"content-type": "text/html; charset=utf-8"}, b"guide"),
            ("GET", "/.hidden", 400, {}, None),
            ("GET", "/assets/.env", 400, {}, None),
            ("GET", "/ws/", 404, {}, None),
            ("GET", "/nothing-here", 404, {}, None),
            ("GET", "/scoreboard", 404, {}, None),
            ("GET", "/index.html/", 404, {}, None),
        ]
        for method, target, status, headers, body in cases:
            with self.subTest(method=method, target=target):
                got_status, got_headers, got_body = self.get(target, method)
                self.assertEqual(got_status, status)
                for name, value in headers.items():
                    self.assertEqual(got_headers.get(name), value, name)
                if body is not None:
                    self.assertEqual(got_body, body)
                self.assertEqual(got_headers.get("vary"), CORS_VARY)

    def test_health_has_no_content_type(self):
        status, headers, body = self.get("/api/health")
        self.assertEqual((status, body), (200, b"ok"))
        self.assertNotIn("content-type", headers)
        self.assertEqual(headers["content-length"], "2")

    def test_head_of_health_is_a_file_when_one_exists(self):
        path = os.path.join(self.base, "api", "health")
        write(path, b"from disk")
        self.addCleanup(shutil.rmtree, os.path.join(self.base, "api"))
        self.assertEqual(self.get("/api/health", "HEAD")[0], 200)
        self.assertEqual(self.get("/api/health")[2], b"ok")

    def test_websocket_route_without_handshake_is_refused(self):
        status, _, _ = self.get("/ws")
        self.assertEqual(status, 400)
        status, headers, _ = self.get("/ws", headers={"Connection": "Upgrade", "Upgrade": "websocket",
                                                      "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
                                                      "Sec-WebSocket-Version": "8"})
        self.assertEqual(status, 426)
        self.assertEqual(headers.get("sec-websocket-version"), "13")

    def test_cors(self):
        origin = "http://192.168.1.20:5173"
        status, headers, _ = self.get("/assets/app.js", headers={"Origin": origin, "Cookie": "a=b"})
        self.assertEqual(status, 200)
        self.assertEqual(headers["access-control-allow-origin"], origin)
        self.assertEqual(headers["access-control-allow-credentials"], "true")
        exposed = [h.strip().lower() for h in headers["access-control-expose-headers"].split(",")]
        for name in ("etag", "last-modified", "content-disposition"):
            self.assertIn(name, exposed)

        # Errors carry the policy too: the page can read why it failed.
        status, headers, _ = self.get("/nothing-here", headers={"Origin": "null"})
        self.assertEqual((status, headers["access-control-allow-origin"]), (404, "null"))

        status, headers, body = self.get("/api/health", "OPTIONS", headers={
            "Origin": origin, "Access-Control-Request-Method": "PUT",
            "Access-Control-Request-Headers": "content-type, x-trace"})
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(headers["access-control-allow-origin"], origin)
        self.assertEqual(headers["access-control-allow-credentials"], "true")
        self.assertEqual(headers["access-control-max-age"], "3600")
        self.assertIn("PUT", headers["access-control-allow-methods"])
        self.assertEqual(headers["access-control-allow-headers"], "content-type, x-trace")
        self.assertEqual(headers["vary"], CORS_VARY)

        status, headers, _ = self.get("/", headers={})
        self.assertNotIn("access-control-allow-origin", headers)

        status, headers, _ = self.get("/", "OPTIONS", headers={"Origin": origin, "Access-Control-Request-Method": "BREW"})
        self.assertEqual(status, 400)
        self.assertNotIn("access-control-allow-origin", headers)

    def test_validators_and_conditional_requests(self):
        path = os.path.join(self.base, "assets", "cond.txt")
        write(path, b"0123456789")
        status, headers, _ = self.get("/assets/cond.txt")
        self.assertEqual(status, 200)
        etag, modified = headers["etag"], headers["last-modified"]
        self.assertTrue(etag.startswith('"') and etag.endswith('"'))
        self.assertTrue(modified.endswith(" GMT"))
        cases = [
            ({"If-None-Match": etag}, 304, None),
            ({"If-None-Match": f'"other", W/{etag}'}, 304, None),
            ({"If-None-Match": "*"}, 304, None),
            ({"If-None-Match": '"other"'}, 200, b"0123456789"),
            ({"If-Modified-Since": modified}, 304, None),
            ({"If-Modified-Since": "Thu, 01 Jan 1970 00:00:00 GMT"}, 200, b"0123456789"),
            ({"If-Modified-Since": "not a date"}, 200, b"0123456789"),
            ({"If-None-Match": '"other"', "If-Modified-Since": modified}, 200, b"0123456789"),
            ({"If-Match": '"other"'}, 412, None),
            ({"If-Match": etag}, 200, b"0123456789"),
            ({"If-Unmodified-Since": "Thu, 01 Jan 1970 00:00:00 GMT"}, 412, None),
            ({"Range": "bytes=2-4"}, 206, b"234"),
            ({"Range": "bytes=7-"}, 206, b"789"),
            ({"Range": "bytes=-2"}, 206, b"89"),
            ({"Range": "bytes=5-100"}, 206, b"56789"),
            ({"Range": "bytes=10-"}, 416, None),
            ({"Range": "bytes=0-1,4-5"}, 200, b"0123456789"),
            ({"Range": "lines=1-2"}, 200, b"0123456789"),
            ({"Range": "bytes=2-4", "If-Range": etag}, 206, b"234"),
            ({"Range": "bytes=2-4", "If-Range": '"stale"'}, 200, b"0123456789"),
        ]
        for headers_in, status, body in cases:
            with self.subTest(headers=headers_in):
                got_status, got_headers, got_body = self.get("/assets/cond.txt", headers=headers_in)
                self.assertEqual(got_status, status)
                if body is not None:
                    self.assertEqual(got_body, body)
                if status == 304:
                    self.assertEqual((got_headers["etag"], got_body), (etag, b""))
        self.assertEqual(self.get("/assets/cond.txt", headers={"Range": "bytes=2-4"})[1]["content-range"], "bytes 2-4/10")
        self.assertEqual(self.get("/assets/cond.txt", headers={"Range": "bytes=10-"})[1]["content-range"], "bytes */10")

        # A rewritten file gets a new validator, so a cached copy is not reused.
        time.sleep(0.01)
        write(path, b"changed!")
        status, headers, body = self.get("/assets/cond.txt", headers={"If-None-Match": etag})
        self.assertEqual((status, body), (200, b"changed!"))
        self.assertNotEqual(headers["etag"], etag)

    def test_keep_alive_serves_several_requests_on_one_connection(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            req = b"GET /api/health HTTP/1.1\r\nHost: x\r\n\r\nGET /assets/style.css HTTP/1.1\r\nHost: x\r\n\r\n"
            s.sendall(req)
            data = b""
            while data.count(b"HTTP/1.1 200") < 2 or not data.endswith(b"body{}"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            self.assertEqual(data.count(b"HTTP/1.1 200 OK"), 2)
            self.assertTrue(data.endswith(b"body{}"))

    def test_parser_limits(self):
        status, _, _ = self.get("/", headers={"X-Big": "a" * 20000})
        self.assertEqual(status, 431)
        status, _, _ = self.get("/", "POST", body=b"x" * (200 * 1024))
        self.assertEqual(status, 413)
        status, _, body = self.get("/", "POST", body=b"x" * 1000)
        self.assertEqual((status, body), (405, REFUSED_BODY))

    def test_large_file_arrives_whole(self):
        data = os.urandom(3 * 1024 * 1024 + 17)
        write(os.path.join(self.base, "assets", "big.bin"), data)
        status, headers, body = self.get("/assets/big.bin")
        self.assertEqual((status, int(headers["content-length"])), (200, len(data)))
        self.assertEqual(body, data)

    # --- echo WebSocket route -------------------------------------------------------

    def run_async(self, coro):
        return asyncio.run(asyncio.wait_for(coro, 10))

    def test_echo_messages(self):
        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{self.port}/ws", origin="http://elsewhere") as ws:
                await ws.send("abc")
                self.assertEqual(await ws.recv(), "echo:abc")
                await ws.send("")
                self.assertEqual(await ws.recv(), "echo:")
                await ws.send("né ✓")
                self.assertEqual(await ws.recv(), "echo:né ✓")
                await ws.send(b"\x01\x02\x03")
                self.assertEqual(await ws.recv(), b"\x01\x02\x03")
                big = "x" * 70000
                await ws.send(big)
                self.assertEqual(await ws.recv(), "echo:" + big)
                pong = await ws.ping(b"x")
                await pong
                # A fragmented message gets no answer; the connection goes on.
                await ws.send(["frag", "mented"])
                await ws.send("after")
                self.assertEqual(await ws.recv(), "echo:after")
                await ws.close(1000, "bye")
                self.assertEqual((ws.close_code, ws.close_reason), (1000, "bye"))
                await ws.wait_closed()
        self.run_async(scenario())

    def test_echo_ignores_pongs_and_returns_application_close_codes(self):
        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{self.port}/ws") as ws:
                await ws.pong(b"unsolicited")
                await ws.send("still here")
                self.assertEqual(await ws.recv(), "echo:still here")
                await ws.close(4001, "")
                self.assertEqual((ws.close_code, ws.close_reason), (4001, ""))
        self.run_async(scenario())

    def handshake(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.sendall(b"GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                  b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(4096)
        self.assertIn(b"101", data.split(b"\r\n")[0])
        self.assertIn(b"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", data)
        return s, data.split(b"\r\n\r\n", 1)[1]

    def test_echo_frames_byte_for_byte(self):
        mask = b"\x01\x02\x03\x04"

        def masked(opcode, payload):
            body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            return bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + body

        cases = [
            # ping x, then close 1000 "bye": pong x, then the same close
            (masked(0x9, b"x") + masked(0x8, b"\x03\xe8bye"), b"\x8a\x01x\x88\x05\x03\xe8bye"),
            # a close without a code is answered without one
            (masked(0x8, b""), b"\x88\x00"),
            # nothing read after a close
            (masked(0x8, b"\x03\xe9") + masked(0x1, b"late"), b"\x88\x02\x03\xe9"),
            # protocol errors end the connection with a close of their own
            (b"\x81\x03abc", b"\x88\x02\x03\xea"),                      # unmasked client frame: 1002
            (masked(0x3, b""), b"\x88\x02\x03\xea"),                     # unknown opcode
            (masked(0x1, b"\xc3\x28"), b"\x88\x02\x03\xef"),            # invalid UTF-8: 1007
            (masked(0x0, b"a"), b"\x88\x02\x03\xea"),                    # continuation of nothing
        ]
        for frames, expected in cases:
            with self.subTest(frames=frames):
                s, rest = self.handshake()
                with s:
                    s.sendall(frames)
                    self.assertEqual(rest + sh.recv_until_closed(s), expected)


class EchoLimitsTest(unittest.TestCase):
    """The echo route against clients that would hold it: the hub's bounds apply."""

    def start(self, *options):
        base = sh.make_temp_dir(self)
        write(os.path.join(base, "index.html"), b"x")
        harness, port = sh.start_server(base, *options)
        self.addCleanup(harness.stop)
        self.addCleanup(lambda: self.assertIsNone(harness.proc.poll(), "the server must still run"))
        return port

    def test_silent_connection_is_closed_after_the_idle_limit(self):
        port = self.start("--ws-idle-ms", "1000")
        with raw_upgrade(port, "/ws") as s:
            frames, ended = server_frames(s, 10)
        self.assertEqual(close_code(frames), 1001)
        self.assertTrue(ended)

    def test_message_not_finished_in_time_is_closed(self):
        port = self.start("--ws-idle-ms", "1000", "--ws-message-timeout-ms", "2000")
        with raw_upgrade(port, "/ws") as s:
            frames, _ = frames_while_dribbling(s)
        self.assertEqual(close_code(frames), 1008)

    def test_message_over_one_mebibyte_is_refused_with_1009(self):
        port = self.start()
        exactly = b"m" * (1 << 20)
        with raw_upgrade(port, "/ws") as s:
            s.sendall(client_frame(0x1, exactly, mask=ZERO_MASK))
            frames, _ = server_frames(s, 2)
            self.assertEqual(frames, [(0x1, b"echo:" + exactly)])
        cases = [
            ("one byte more", client_frame(0x1, exactly + b"m", mask=ZERO_MASK)),
            ("the same in two fragments",
             client_frame(0x1, exactly[:1000], fin=False) + client_frame(0x0, exactly[999:], mask=ZERO_MASK)),
            ("a header that declares 2^32 bytes, and nothing after it",
             bytes([0x82, 0x80 | 127]) + (2**32).to_bytes(8, "big") + b"mask"),
        ]
        for what, data in cases:
            with self.subTest(what), raw_upgrade(port, "/ws") as s:
                try:
                    s.sendall(data)
                except OSError:
                    pass
                frames, _ = server_frames(s, 10)
                self.assertEqual(close_code(frames), 1009)

    def test_unfinished_messages_of_all_connections_share_one_memory_bound(self):
        port = self.start("--ws-memory-mib", "8", "--ws-idle-ms", "60000", "--ws-message-timeout-ms", "60000")
        message = b"u" * (1 << 20)
        frame = client_frame(0x2, message, mask=ZERO_MASK)
        held = []
        for _ in range(16):  # 16 messages of 1 MiB, each but its last byte
            s = raw_upgrade(port, "/ws")
            s.sendall(frame[:-1])
            held.append(s)
            time.sleep(0.05)
        refused, kept = [], []
        for s in held:
            frames, _ = server_frames(s, 0.3)
            (refused if close_code(frames) == 1013 else kept).append(s)
            self.assertIn(close_code(frames), (None, 1013))
        self.assertGreaterEqual(len(refused), 4, "beyond the bound, connections are refused")
        self.assertGreaterEqual(len(kept), 4)
        for s in kept:  # the others were held whole: their last byte completes them
            s.sendall(frame[-1:])
            frames, _ = server_frames(s, 5)
            self.assertEqual(frames[:1], [(0x2, message)])
        for s in held:
            s.close()


class IdleConnectionTest(unittest.TestCase):
    def test_silent_client_is_dropped_after_the_request_time_out(self):
        base = sh.make_temp_dir(self)
        write(os.path.join(base, "index.html"), b"x")
        harness, port = sh.start_server(base, "--request-timeout-ms", "300")
        self.addCleanup(harness.stop)
        # Dropped long before the default time-out (10 s) would end it: a recv that
        # times out raises.
        with socket.create_connection(("127.0.0.1", port), timeout=8) as s:
            self.assertEqual(s.recv(100), b"")
        # A slow header counts against the same limit.
        with socket.create_connection(("127.0.0.1", port), timeout=8) as s:
            s.sendall(b"GET / HTTP/1.1\r\n")
            self.assertEqual(s.recv(100), b"")
        self.assertEqual(sh.raw_request(port, "GET", "/")[0], 200)


class MissingBaseTest(unittest.TestCase):
    def test_vanished_base_folder_is_logged_and_serves_nothing(self):
        tmp = sh.make_temp_dir(self)
        logs = os.path.join(tmp, "logs")
        harness, port = sh.start_server(os.path.join(tmp, "gone"), "--log-dir", logs)
        self.addCleanup(harness.stop)
        self.assertEqual(sh.raw_request(port, "GET", "/api/health")[2], b"ok")
        self.assertEqual(sh.raw_request(port, "GET", "/")[0], 404)
        line = f'[valdrin::serve][ERROR] Specified path is not a directory: "{os.path.join(tmp, "gone")}"'
        self.assertIn(line, sh.read_log(logs))


if __name__ == "__main__":
    unittest.main()

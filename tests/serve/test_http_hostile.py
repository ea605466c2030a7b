"""The web server against clients that misbehave: malformed requests, a client that
stops reading a large file, more connections than there are descriptors, and echo
connections that only ping, ping without reading, or take every slot they can."""
import os
import resource
import socket
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import serve_helpers as sh
from harness import Harness
from ws_clients import client_frame, close_code, frames_until, ping_without_reading, raw_upgrade, upgrade_many


class HostileClients(unittest.TestCase):
    def setUp(self):
        self.base = sh.make_temp_dir(self)
        self.logs = sh.make_temp_dir(self)
        os.makedirs(os.path.join(self.base, "assets"))
        for page in ("index.html", "timekeeping.html"):
            with open(os.path.join(self.base, page), "w") as f:
                f.write("<title>x</title>")
        self.big = os.urandom(64 * 1024 * 1024)
        with open(os.path.join(self.base, "assets", "big.bin"), "wb") as f:
            f.write(self.big)

    def start(self, *extra, limits=None):
        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, limits)
        h = Harness("http", "serve", self.base, "--host", "127.0.0.1", "--port", "0", "--log-dir", self.logs, *extra,
                    preexec_fn=low_limit if limits else None)
        self.addCleanup(h.stop)
        first = h.line()
        self.assertTrue(first.startswith("PORT "), first)
        return h, int(first.split()[1])

    def test_malformed_requests_get_400_and_the_server_goes_on(self):
        h, port = self.start()
        cases = [
            ("no version", b"GET /\r\n\r\n"),
            ("garbage method", b"G\x01T / HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("bad header line", b"GET / HTTP/1.1\r\nHost x\r\n\r\n"),
            ("bad chunk size", b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
            ("unknown version", b"GET / HTTP/9.9\r\nHost: x\r\n\r\n"),
        ]
        for what, request in cases:
            with self.subTest(what):
                with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                    s.sendall(request)
                    answer = sh.recv_until_closed(s)
                self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer[:60])
        self.assertEqual(sh.raw_request(port, "GET", "/")[0], 200)
        self.assertIsNone(h.proc.poll())

    def test_client_that_stops_reading_a_large_file_is_dropped_and_others_are_served(self):
        h, port = self.start("--write-timeout-ms", "1000")
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 * 1024)
        stalled.connect(("127.0.0.1", port))
        stalled.sendall(b"GET /assets/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        time.sleep(0.5)
        status, _, body = sh.raw_request(port, "GET", "/assets/big.bin", timeout=30)
        self.assertEqual((status, len(body)), (200, len(self.big)), "another client gets it whole meanwhile")
        # After the write time-out the stalled connection is ended, short of the whole file.
        time.sleep(3)
        got = b""
        stalled.settimeout(10)
        try:
            while chunk := stalled.recv(1 << 20):
                got += chunk
        except (ConnectionResetError, socket.timeout):
            pass
        stalled.close()
        self.assertLess(len(got), len(self.big))
        self.assertIsNone(h.proc.poll())

    def test_connections_beyond_the_descriptor_limit_wait_and_are_served_later(self):
        h, port = self.start("--workers", "2", "--request-timeout-ms", "60000", limits=(48, 48))
        hogs = []
        try:
            for _ in range(60):  # more than the server has descriptors for
                hogs.append(socket.create_connection(("127.0.0.1", port), timeout=10))
            # The next request waits in the queue: not refused, not answered.
            waiting = socket.create_connection(("127.0.0.1", port), timeout=10)
            waiting.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            waiting.settimeout(1)
            with self.assertRaises(socket.timeout):
                waiting.recv(1)
            for s in hogs:
                s.close()
            hogs = []
            waiting.settimeout(30)
            self.assertTrue(sh.recv_until_closed(waiting).startswith(b"HTTP/1.1 200 "))
            waiting.close()
        finally:
            for s in hogs:
                s.close()
        self.assertEqual(sh.raw_request(port, "GET", "/")[0], 200)
        self.assertIsNone(h.proc.poll())
        log = sh.read_log(self.logs)
        self.assertIn("[valdrin::serve][ERROR] accept error: Too many open files", log)
        self.assertEqual(log.count("accept error"), 1, "one line for the shortage")

    def test_an_echo_client_that_only_pings_is_idle_and_one_that_sends_messages_is_not(self):
        h, port = self.start("--ws-idle-ms", "1000")
        pinger, talker = raw_upgrade(port, "/ws"), raw_upgrade(port, "/ws")
        closed_with = None
        deadline = time.monotonic() + 20
        while closed_with is None and time.monotonic() < deadline:
            pinger.sendall(client_frame(0x9, b"still here"))
            talker.sendall(client_frame(0x1, b"hello"))
            closed_with = close_code(frames_until(pinger, {0xA}, 5))  # its pong, or the close frame
            self.assertIn((0x1, b"echo:hello"), frames_until(talker, {0x1}, 5))
            time.sleep(0.25)
        self.assertEqual(closed_with, 1001, "closed as idle, its pings notwithstanding")
        talker.sendall(client_frame(0x1, b"after"))
        self.assertIn((0x1, b"echo:after"), frames_until(talker, {0x1}, 5), "the one that talks stays")
        pinger.close()
        talker.close()
        self.assertIsNone(h.proc.poll())

    def test_echo_connections_leave_the_pages_and_the_health_route_room(self):
        # 512 descriptors: the web port's listener holds at most (512 - 256) * 3 / 4 = 192
        # connections; more echo connections are asked for than that.
        h, port = self.start("--ws-idle-ms", "60000", limits=(512, 512))
        held, answers = upgrade_many(port, 250, "/ws")
        try:
            for path in ("/api/health", "/index.html"):
                self.assertEqual(sh.raw_request(port, "GET", path, timeout=10)[0], 200, path)
            upgraded = sum(a.startswith(b"HTTP/1.1 101") for a in answers)
            refused = sum(a.startswith(b"HTTP/1.1 503") for a in answers)
            self.assertGreater(upgraded, 0)
            self.assertGreater(refused, 0, "the echo route's part is full: refused, not left waiting")
        finally:
            for s in held:
                s.close()
        ws = raw_upgrade(port, "/ws")
        ws.sendall(client_frame(0x1, b"again"))
        self.assertIn((0x1, b"echo:again"), frames_until(ws, {0x1}, 10), "room again once they left")
        ws.close()
        self.assertIsNone(h.proc.poll())

    def test_echo_clients_that_ping_and_never_read_are_not_read_further_and_are_ended(self):
        h, port = self.start()
        pingers = [raw_upgrade(port, "/ws", rcvbuf=4096) for _ in range(3)]
        after = client_frame(0x1, b"after the pings")
        with ThreadPoolExecutor(len(pingers)) as pool:
            outcomes = pool.map(lambda s: ping_without_reading(s, 256 << 20, after), pingers)
            self.assertEqual(sh.raw_request(port, "GET", "/api/health", timeout=10)[0], 200, "others are served")
            self.assertEqual(list(outcomes), ["ended"] * len(pingers),
                             "each was ended before the server read all its pings")
        for s in pingers:
            s.close()
        self.assertIsNone(h.proc.poll())


if __name__ == "__main__":
    unittest.main()

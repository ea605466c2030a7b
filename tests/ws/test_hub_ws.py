"""The hub WebSocket server with real clients (python3-websockets): relay, order,
paths, refusals, the software trigger and the passage log."""
import asyncio
import json
import socket
import time
import unittest

import websockets

from hub_harness import HubHarness, CommandFailed, client_frame, http_exchange, raw_upgrade, split_frames
from waiting import wait_for_async


async def recv_until(ws, predicate, timeout=10):
    """Skips messages until one matches; returns it."""
    async def loop():
        while True:
            text = await ws.recv()
            if predicate(text):
                return text
    return await asyncio.wait_for(loop(), timeout)


class HubServer(unittest.IsolatedAsyncioTestCase):
    def setUp(self):
        self.hub = HubHarness()
        self.addCleanup(self.hub.close)

    def tearDown(self):
        self.assertTrue(self.hub.alive(), "the server must still run")

    async def test_every_client_gets_every_text_unchanged_in_hub_order(self):
        self.hub.publish("published before anyone connected")
        paths = [("/", "127.0.0.1"), ("", "127.0.0.1"), ("/anything/else?x=1", "localhost"), ("/", "localhost")]
        clients = [await websockets.connect(self.hub.url(p, h)) for p, h in paths]
        try:
            texts = ["hello", "Zoë ✓ \u00e9\U0001F40E", '{"type":"output","payload":{"rider":"R"}}', "", " x "]
            # Texts from several clients and from the program itself, interleaved.
            for i, text in enumerate(texts):
                await clients[i % len(clients)].send(text)
                self.hub.publish(f"program {i}")
            expected_count = 2 * len(texts)
            seen = []
            for ws in clients:
                seen.append([await asyncio.wait_for(ws.recv(), 10) for _ in range(expected_count)])
            for got in seen:
                self.assertEqual(got, seen[0], "every client sees one and the same order")
            self.assertEqual(sorted(seen[0]), sorted(texts + [f"program {i}" for i in range(len(texts))]))
            self.assertEqual([t for t in seen[0] if t.startswith("program")], [f"program {i}" for i in range(len(texts))])
            for sender in range(len(clients)):
                own = texts[sender::len(clients)]
                self.assertEqual([t for t in seen[0] if t in own], own, "each sender's texts keep their order")
            self.assertNotIn("published before anyone connected", seen[0])

            # A newcomer gets only what is published after its connection was set up.
            self.hub.publish("before the newcomer")
            late = await websockets.connect(self.hub.url())
            self.hub.publish("after the newcomer")
            self.assertEqual(await asyncio.wait_for(late.recv(), 10), "after the newcomer")
            await late.close()
        finally:
            for ws in clients:
                await ws.close()

    async def test_texts_that_queue_up_leave_as_whole_frames_in_order(self):
        # A client with a tiny receive buffer that reads nothing for a while: texts of
        # every frame-length form pile up behind its pending send and leave several to
        # a write; a ping it sends meanwhile is answered between whole frames.
        slow = raw_upgrade(self.hub.port, rcvbuf=4096)
        fast = await websockets.connect(self.hub.url())
        try:
            await wait_for_async(lambda: self.hub.receivers() >= 4)
            sizes = [0, 1, 125, 126, 127, 65535, 65536, 70000]
            texts = [f"{i:03d}" + "é" * ((n - 3) // 2) + "x" * ((n - 3) % 2) if n >= 3 else "ab"[:n]
                     for i, n in enumerate(sizes)]
            for text in texts[:4]:
                self.hub.publish(text)
            slow.sendall(client_frame(0x9, b"are you there"))
            for text in texts[4:]:
                self.hub.publish(text)
            self.hub.publish_many(300, 200)
            count = len(texts) + 300

            got_fast = [await asyncio.wait_for(fast.recv(), 10) for _ in range(count)]
            frames, pongs, data = [], [], b""
            while len(frames) < count or not pongs:
                chunk = slow.recv(65536)
                self.assertTrue(chunk, "the server closed the slow client")
                whole, data = split_frames(data + chunk)
                for first, payload in whole:
                    (pongs if first == 0x8A else frames).append((first, payload))
            self.assertEqual(pongs, [(0x8A, b"are you there")])
            self.assertEqual({op for op, _ in frames}, {0x81}, "unfragmented text frames only")
            for got in (got_fast, [payload.decode() for _, payload in frames]):
                self.assertEqual(got[:len(texts)], texts)
                bulk = [json.loads(t)["payload"]["seq"] for t in got[len(texts):]]
                self.assertEqual(bulk, list(range(300)))
                self.assertEqual(len(got), count)
        finally:
            slow.close()
            await fast.close()

    async def test_requests_that_cannot_upgrade_get_a_status_and_no_content(self):
        key = "dGhlIHNhbXBsZSBub25jZQ=="
        upgrade = f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
        cases = [
            ("plain GET", b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            ("plain GET of a page", b"GET /index.html?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            ("POST with upgrade headers",
             f"POST / HTTP/1.1\r\nHost: x\r\n{upgrade}Sec-WebSocket-Version: 13\r\nContent-Length: 0\r\n\r\n".encode(), 405),
            ("wrong protocol version", f"GET / HTTP/1.1\r\nHost: x\r\n{upgrade}Sec-WebSocket-Version: 8\r\n\r\n".encode(), 426),
            ("no key", b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n", 400),
        ]
        for what, request, status in cases:
            with self.subTest(what):
                got, headers, body = http_exchange(self.hub.port, request)
                self.assertEqual(got, status)
                self.assertEqual(body, b"")
                self.assertEqual(headers.get("content-length"), "0")
                if status == 426:
                    self.assertEqual(headers.get("sec-websocket-version"), "13")
        # A request cut short is a connection error worth a line; a connection that
        # closes before sending anything is not.
        with socket.create_connection(("127.0.0.1", self.hub.port)) as s:
            pass
        with socket.create_connection(("127.0.0.1", self.hub.port)) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
            s.shutdown(socket.SHUT_WR)
            s.recv(10)
        async with websockets.connect(self.hub.url()) as ws:  # still serving
            await ws.send("ping")
            self.assertEqual(await asyncio.wait_for(ws.recv(), 10), "ping")
        log = self.hub.app_log()
        self.assertIn('[valdrin::ws][ERROR] server connection error: Error { code: 2, kind: beast.http, message: "partial message" }', log)
        self.assertEqual(log.count("server connection error"), 1, log)

    async def test_upgrade_reads_every_connection_line_and_keeps_frames_sent_with_the_request(self):
        key = "dGhlIHNhbXBsZSBub25jZQ=="
        cases = [
            ("one line", "Connection: Upgrade\r\n"),
            ("keep-alive line, then upgrade line", "Connection: keep-alive\r\nConnection: Upgrade\r\n"),
            ("upgrade line, then keep-alive line", "Connection: Upgrade\r\nConnection: keep-alive\r\n"),
            ("both tokens on one line", "Connection: keep-alive, Upgrade\r\n"),
        ]
        for what, connection in cases:
            with self.subTest(what):
                text = json.dumps({"sent with the request": what})
                # One send: the frame reaches the server in the same read as the request.
                request = (f"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n{connection}"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()
                with socket.create_connection(("127.0.0.1", self.hub.port), timeout=10) as s:
                    s.sendall(request + client_frame(0x1, text.encode()))
                    data = b""
                    while b"\r\n\r\n" not in data:
                        chunk = s.recv(65536)
                        self.assertTrue(chunk, "closed during the handshake")
                        data += chunk
                    head, data = data.split(b"\r\n\r\n", 1)
                    self.assertTrue(head.startswith(b"HTTP/1.1 101"), head)
                    # The hub relays the text to every client, its sender included.
                    texts = []
                    while text not in texts:
                        while len(data) < 2 or len(data) < 2 + (data[1] & 0x7F):
                            chunk = s.recv(65536)
                            self.assertTrue(chunk, f"closed before the text came back; got {texts}")
                            data += chunk
                        n = data[1] & 0x7F
                        self.assertLess(n, 126)
                        texts.append(data[2:2 + n].decode())
                        data = data[2 + n:]
        # A keep-alive alone asks for no upgrade: refused like the others, without content.
        got, headers, body = http_exchange(self.hub.port, (
            f"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: keep-alive\r\nConnection: close\r\n"
            f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        self.assertEqual((got, body, headers.get("content-length")), (400, b"", "0"))
        self.assertNotIn("server connection error", self.hub.app_log())

    async def test_trigger_from_one_client_reaches_all_as_a_counted_pulse(self):
        async with websockets.connect(self.hub.url()) as a, websockets.connect(self.hub.url("/b")) as b:
            is_pulse = lambda t: json.loads(t).get("type") == "pulse"
            for resends in ("1", "2"):
                await a.send(json.dumps({"type": "cmd", "payload": {"cmd": "Trigger", "node": "2"}}))
                for ws in (a, b):
                    pulse = json.loads(await recv_until(ws, is_pulse))
                    self.assertEqual(list(pulse["payload"]), ["timeTicks", "node", "resends", "batteryLevel", "RSSI"])
                    self.assertEqual((pulse["payload"]["node"], pulse["payload"]["resends"]), ("2", resends))
            await b.send(json.dumps({"type": "cmd", "payload": {"cmd": "trigger", "node": 7}}))
            pulse = json.loads(await recv_until(a, is_pulse))
            self.assertEqual((pulse["payload"]["node"], pulse["payload"]["resends"]), ("7", "1"))
        log = await wait_for_async(lambda: len(l := self.hub.command("get_event_log")) == 3 and l)
        self.assertEqual([e["payload"]["node"] for e in log], ["2", "2", "7"], "the recorder logs the synthetic pulses")

    async def test_output_then_pulse_is_logged_with_its_context_in_memory_and_file(self):
        self.assertIsNone(self.hub.passage_file_lines())
        async with websockets.connect(self.hub.url()) as ws:
            output = {"type": "output", "payload": {"competitionId": 12, "rider": "Zoë", "horse": "H", "nodeActivated": "1"}}
            await ws.send(json.dumps(output))
            pulse = lambda ticks, node: json.dumps({"type": "pulse", "payload": {"timeTicks": ticks, "node": node}})
            await ws.send(pulse(90061001, "A"))
            await ws.send(pulse(90061001, "A"))  # a repeat of the last entry
            await ws.send(pulse(90061001, "B"))
            await ws.send(json.dumps({"type": "output", "payload": {"rider": "S"}}))
            await ws.send(pulse(90061001, "A"))
        log = await wait_for_async(lambda: len(l := self.hub.command("get_event_log")) == 4 and l)
        self.assertEqual(log[0]["type"], "Activation")
        self.assertEqual(log[0]["payload"]["kind"], "1")
        self.assertEqual(log[0]["payload"]["competitionId"], 12)
        self.assertEqual(log[1], {"type": "PulseRow", "payload": {
            "timeTicks": 90061001, "time": "01:01:01.001", "node": "A", "rider": "Zoë", "horse": "H", "competitionId": 12}})
        self.assertEqual(log[2]["payload"]["node"], "B")
        self.assertEqual(log[3]["payload"], {
            "timeTicks": 90061001, "time": "01:01:01.001", "node": "A", "rider": "S", "horse": None, "competitionId": None})
        self.assertEqual(self.hub.passage_file_lines(), log)
        path = f"{self.hub.dir}/logs/event_log.jsonl"
        with open(path, "rb") as f:
            second_line = f.read().split(b"\n")[1]
        self.assertEqual(second_line, '{"type":"PulseRow","payload":{"timeTicks":90061001,"time":"01:01:01.001","node":"A",'
                                      '"rider":"Zoë","horse":"H","competitionId":12}}'.encode(), "compact, declared key order")

        self.assertIsNone(self.hub.command("clear_event_log"))
        self.assertEqual(self.hub.command("get_event_log"), [])
        self.assertEqual(self.hub.passage_file_lines(), [])

    async def test_push_output_and_mapping_commands(self):
        async with websockets.connect(self.hub.url()) as ws:
            self.assertIsNone(self.hub.command("push_output", payload={"rider": "A", "competitionId": 3}))
            self.assertEqual(await asyncio.wait_for(ws.recv(), 10), '{"payload":{"competitionId":3,"rider":"A"},"type":"output"}')
        self.assertIsNone(self.hub.command("set_mapping", entries=[[" straße ", " 1 "], {"source": "c2", "mapped": "2"}]))
        self.assertEqual(sorted((r["source"], r["mapped"]) for r in self.hub.command("get_mapping")), [("C2", "2"), ("STRASSE", "1")])
        with self.assertRaises(CommandFailed) as refused:
            self.hub.command("set_mapping", entries=[["2"]])
        self.assertEqual(str(refused.exception),
                         "invalid args `entries` for command `set_mapping`: invalid length 1, expected struct MappingEntry with 2 elements")
        self.assertEqual(len(self.hub.command("get_mapping")), 2, "the table stays")


class BindFailure(unittest.TestCase):
    def test_taken_port_leaves_the_rest_running(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            hub = HubHarness(port=holder.getsockname()[1])
            try:
                self.assertEqual(hub.port, 0)
                hub.publish(json.dumps({"type": "cmd", "payload": {"cmd": "trigger", "node": "1"}}))
                log = []
                deadline = time.monotonic() + 30
                while not log and time.monotonic() < deadline:
                    log = hub.command("get_event_log")
                    time.sleep(0.01)
                self.assertEqual([e["payload"]["node"] for e in log], ["1"], "listener and recorder still work")
                # Also in the log file, where someone will look for it, not only on standard error.
                self.assertRegex(hub.app_log(), r"\]\[valdrin::ws\]\[ERROR\] failed to bind to address: Os \{ code: 98, ")
            finally:
                hub.proc.stdin.close()
                hub.proc.wait(timeout=10)
                stderr = hub.proc.stderr.read()
                hub.close()
            self.assertRegex(stderr, r'^failed to bind to address: Os \{ code: 98, kind: system, message: "Address already in use" \}\n$')


if __name__ == "__main__":
    unittest.main()

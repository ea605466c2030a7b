"""Bad input on the hub port: the server stays up, other clients keep receiving, and
nothing in the passage log is lost or torn."""
import asyncio
import json
import resource
import socket
import unittest

import websockets

from hub_harness import HubHarness, raw_upgrade, client_frame, close_code, recv_n, server_frames
from waiting import server_closed, wait_for_async

# A masked text frame that claims 2^63 + 5 bytes (RFC 6455 5.2: the top bit must be 0).
TOP_BIT_LENGTH = bytes([0x81, 0x80 | 127]) + (2**63 + 5).to_bytes(8, "big") + b"mask" + b"abcde"

TRIGGER = json.dumps({"type": "cmd", "payload": {"cmd": "trigger", "node": "1"}})


class BadInput(unittest.IsolatedAsyncioTestCase):
    def setUp(self):
        self.hub = HubHarness()
        self.addCleanup(self.hub.close)

    def tearDown(self):
        self.assertTrue(self.hub.alive(), "the server must still run")

    def assert_passage_log_intact(self, expected_pulses):
        log = self.hub.command("get_event_log")
        self.assertEqual(len(log), expected_pulses)
        self.assertEqual(self.hub.passage_file_lines(), log)

    async def test_frames_that_break_the_protocol_end_only_their_connection(self):
        async with websockets.connect(self.hub.url()) as watcher:
            cases = [
                ("invalid UTF-8 text", client_frame(0x1, b"\xff\xfe bad"), 1007),
                ("text torn inside a character", client_frame(0x1, "é".encode()[:1]), 1007),
                ("unmasked frame", bytes([0x81, 0x02]) + b"hi", 1002),
                ("reserved opcode", client_frame(0x3, b"x"), 1002),
                ("64-bit length with its top bit set", TOP_BIT_LENGTH, 1002),
                ("the same after a whole 64-bit frame", client_frame(0x2, b"b" * 70000) + TOP_BIT_LENGTH, 1002),
                ("the same a byte at a time", [TOP_BIT_LENGTH[i:i + 1] for i in range(len(TOP_BIT_LENGTH))], 1002),
            ]
            for what, frame, code in cases:
                with self.subTest(what):
                    sock = raw_upgrade(self.hub.port)
                    for piece in frame if isinstance(frame, list) else [frame]:
                        sock.sendall(piece)
                    data = b""
                    while True:  # until the server's close frame and the end of the stream
                        chunk = sock.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                    sock.close()
                    self.assertEqual(data[0], 0x88, data)
                    self.assertEqual(int.from_bytes(data[2:4], "big"), code)
            # Nothing of them was published; a binary frame and a ping publish nothing either.
            sock = raw_upgrade(self.hub.port)
            sock.sendall(client_frame(0x2, b"\x00binary") + client_frame(0x9, b"are you there"))
            pong = sock.recv(4096)
            self.assertEqual(pong[:2], bytes([0x8A, 13]))
            self.assertEqual(pong[2:], b"are you there")
            sock.sendall(client_frame(0x1, b"after"))
            self.assertEqual(await asyncio.wait_for(watcher.recv(), 10), "after")
            sock.close()

    async def test_message_over_one_mebibyte_closes_with_1009(self):
        async with websockets.connect(self.hub.url()) as watcher, websockets.connect(self.hub.url(), max_size=None) as sender:
            exactly = "x" * (1 << 20)
            await sender.send(exactly)
            self.assertEqual(len(await asyncio.wait_for(watcher.recv(), 10)), 1 << 20, "1 MiB still passes")
            await sender.send("y" * (2 << 20))
            with self.assertRaises(websockets.ConnectionClosed) as closed:
                while True:
                    await asyncio.wait_for(sender.recv(), 10)
            self.assertEqual(closed.exception.code, 1009)
            async with websockets.connect(self.hub.url()) as other:
                await other.send("still here")
                self.assertEqual(await asyncio.wait_for(watcher.recv(), 10), "still here")

    async def test_frame_declaring_more_than_the_limit_is_closed_with_1009_at_its_header(self):
        # Only the header is sent: the answer must not wait for a payload that never comes.
        for length in (2**32, 2**62, (1 << 20) + 1):
            with self.subTest(length=length):
                sock = raw_upgrade(self.hub.port)
                sock.sendall(bytes([0x81, 0x80 | 127]) + length.to_bytes(8, "big") + b"mask")
                frames, _ = await asyncio.to_thread(server_frames, sock, 10)
                sock.close()
                self.assertEqual(close_code(frames), 1009)

    async def test_ten_thousand_malformed_texts_are_relayed_and_ignored(self):
        garbage = ["{", "}", "null", '{"type":"cmd"', '{"type":"cmd","payload":{"cmd":"trigger","node":',
                   "\u0000", '{"type":"pulse","payload":', '[{"type":"pulse"}]', "\\", '"\ud7ff"']
        async with websockets.connect(self.hub.url()) as sender, websockets.connect(self.hub.url()) as watcher:
            sent = 0
            triggers = 0
            while sent < 10_000:
                chunk = [garbage[(sent + i) % len(garbage)] + str(sent + i) for i in range(500)]
                for text in chunk:
                    await sender.send(text)
                await sender.send(TRIGGER)
                triggers += 1
                sent += len(chunk)
                # Pace by what the watcher has received, so that no client falls
                # more than the hub's capacity behind.
                got = await recv_n(watcher, len(chunk) + 2)  # + the trigger and its pulse
                self.assertEqual(got[:len(chunk)], chunk)
                await recv_n(sender, len(chunk) + 2)
        log = await wait_for_async(lambda: len(l := self.hub.command("get_event_log")) == triggers and l)
        self.assertEqual([e["payload"]["node"] for e in log], ["1"] * triggers)
        self.assert_passage_log_intact(triggers)

    async def test_client_that_fell_behind_is_closed_with_1008(self):
        size = 16 * 1024
        async with websockets.connect(self.hub.url()) as healthy:
            stalled_sock = socket.socket()
            stalled_sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 * 1024)
            stalled_sock.connect(("127.0.0.1", self.hub.port))
            stalled = await websockets.connect(self.hub.url(), sock=stalled_sock, max_queue=1, read_limit=size)
            for _ in range(6):  # 3000 texts of 16 KiB: far more than the socket buffers hold
                self.hub.publish_many(500, size)
                await recv_n(healthy, 500)
            received = 0
            with self.assertRaises(websockets.ConnectionClosed) as closed:
                while True:
                    await asyncio.wait_for(stalled.recv(), 10)
                    received += 1
            self.assertEqual(closed.exception.code, 1008)
            self.assertEqual(closed.exception.reason, "fell behind the live data")
            self.assertLess(received, 3000 - 1024)
            self.hub.publish("after")
            self.assertEqual(await asyncio.wait_for(healthy.recv(), 10), "after")


class NeverReadingClient(unittest.IsolatedAsyncioTestCase):
    def setUp(self):
        self.hub = HubHarness("--write-timeout-ms", "3000")
        self.addCleanup(self.hub.close)

    def tearDown(self):
        self.assertTrue(self.hub.alive(), "the server must still run")

    async def test_client_that_never_reads_is_ended_and_others_go_on(self):
        size = 16 * 1024
        stalled = raw_upgrade(self.hub.port, rcvbuf=16 * 1024)
        async with websockets.connect(self.hub.url()) as healthy, websockets.connect(self.hub.url()) as sender:
            self.assertEqual(self.hub.receivers(), 5)  # listener, recorder and three connections
            triggers = 0
            for _ in range(4):  # 2,000 texts of 16 KiB, with a trigger after each 500
                # The healthy clients read all along: only the stalled one may meet the
                # write time-out, however long the harness takes to publish.
                healthy_got = asyncio.create_task(recv_n(healthy, 502))
                sender_got = asyncio.create_task(recv_n(sender, 502))
                await asyncio.to_thread(self.hub.publish_many, 500, size)
                await sender.send(TRIGGER)
                triggers += 1
                got = await healthy_got
                self.assertEqual(json.loads(got[-1])["type"], "pulse")
                await sender_got
            ended = await asyncio.to_thread(server_closed, stalled, 30)
            self.assertTrue(ended, "the stalled connection is ended")
            stalled.close()
            self.assertEqual(await wait_for_async(lambda: self.hub.receivers() == 4), True)
            await sender.send(TRIGGER)
            triggers += 1
            await recv_n(healthy, 2)
        log = await wait_for_async(lambda: len(l := self.hub.command("get_event_log")) == triggers and l)
        self.assertEqual(len(log), triggers)
        self.assertEqual(self.hub.passage_file_lines(), log)


class AcceptErrors(unittest.IsolatedAsyncioTestCase):
    async def test_running_out_of_descriptors_is_logged_and_survived(self):
        limit = 48

        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        hub = HubHarness(preexec_fn=low_limit)
        try:
            clients = []
            with self.assertRaises((asyncio.TimeoutError, OSError, websockets.InvalidHandshake)):
                for _ in range(limit):
                    clients.append(await websockets.connect(hub.url(), open_timeout=1, close_timeout=0.5))
            for ws in clients:
                await ws.close()
            # Once descriptors are free again, the listener accepts within its retry pause.
            await asyncio.sleep(0.2)
            async with websockets.connect(hub.url(), open_timeout=30) as ws:
                await ws.send("back")
                self.assertEqual(await asyncio.wait_for(ws.recv(), 10), "back")
            self.assertIn("[valdrin::ws][ERROR] accept error: Os { code: 24, kind: system, message: \"Too many open files\" }",
                          hub.app_log())
            self.assertTrue(hub.alive())
        finally:
            hub.close()


if __name__ == "__main__":
    unittest.main()

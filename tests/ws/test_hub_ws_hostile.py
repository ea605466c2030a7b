"""The hub port under hostile load: connections that never finish their upgrade, a flood
of partial requests, a flood of texts while triggers fire, many flooding connections
beside readers and beside a reader that stopped, large texts, fragmented messages and a
client that never answers the closing handshake."""
import asyncio
import json
import os
import re
import socket
import threading
import time
import unittest

import websockets

from hub_harness import (ZERO_MASK, Crowd, HubHarness, SteadyTriggers, client_frame, close_code, cmd_flood_text,
                         drain, flood_with_triggers, frames_while_dribbling, lagging_client, raw_upgrade, read_steadily,
                         running_time, server_frames, trigger_text)
from waiting import server_closed as closed_by_server, wait_for_async


def upgrade_request(port, extra=""):
    key = "dGhlIHNhbXBsZSBub25jZQ=="
    return (f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n{extra}\r\n").encode()


class UpgradeLimits(unittest.IsolatedAsyncioTestCase):
    def setUp(self):
        self.hub = HubHarness("--upgrade-timeout-ms", "1000")

    def tearDown(self):
        self.assertTrue(self.hub.alive(), "the server must still run")
        self.hub.close()

    async def test_connections_that_do_not_finish_their_upgrade_are_closed(self):
        def idle(sock):
            pass

        def dribbling(sock):
            # One byte of a valid request every 0.2 s: each byte arrives well within any
            # idle limit, the whole request never within the upgrade time-out.
            for byte in upgrade_request(self.hub.port)[:40]:
                try:
                    sock.sendall(bytes([byte]))
                except OSError:
                    return
                time.sleep(0.2)

        def half_request(sock):
            sock.sendall(upgrade_request(self.hub.port)[:30])

        for name, behave in (("idle", idle), ("dribbling", dribbling), ("half a request", half_request)):
            with self.subTest(name):
                sock = socket.create_connection(("127.0.0.1", self.hub.port), timeout=10)
                await asyncio.to_thread(behave, sock)
                self.assertTrue(await asyncio.to_thread(closed_by_server, sock, 30), name)
                sock.close()
        async with websockets.connect(self.hub.url()) as ws:
            await ws.send("still here")
            self.assertEqual(await asyncio.wait_for(ws.recv(), 10), "still here")

    async def test_upgrade_headers_over_8_kib_are_refused_and_others_go_on(self):
        for size in (9 * 1024, 64 * 1024):
            with self.subTest(size=size):
                sock = socket.create_connection(("127.0.0.1", self.hub.port), timeout=10)
                sock.sendall(upgrade_request(self.hub.port, f"X-Filler: {'f' * size}\r\n"))
                data = b""
                sock.settimeout(10)
                try:
                    while chunk := sock.recv(65536):
                        data += chunk
                except (ConnectionResetError, socket.timeout):
                    pass
                sock.close()
                self.assertFalse(data.startswith(b"HTTP/1.1 101"), data[:40])
        # 7 KiB of headers still upgrade.
        sock = socket.create_connection(("127.0.0.1", self.hub.port), timeout=10)
        sock.sendall(upgrade_request(self.hub.port, f"X-Filler: {'f' * 7 * 1024}\r\n"))
        self.assertTrue(sock.recv(12).startswith(b"HTTP/1.1 101"))
        sock.close()


class ConnectionErrorLog(unittest.IsolatedAsyncioTestCase):
    async def test_partial_request_flood_grows_the_log_by_a_few_lines_a_second(self):
        hub = HubHarness()
        try:
            request = upgrade_request(hub.port)
            started = time.monotonic()
            sent = 0

            def flood():
                nonlocal sent
                for _ in range(3000):
                    with socket.create_connection(("127.0.0.1", hub.port), timeout=10) as s:
                        s.sendall(request[:25])  # then gone: each is a partial request
                    sent += 1

            await asyncio.to_thread(flood)

            def tally():
                lines = hub.app_log().splitlines()
                errors = [l for l in lines if "server connection error: " in l]
                summaries = [l for l in lines if "more connection errors not written" in l]
                return len(errors), sum(int(l.split("] ")[1].split()[0]) for l in summaries)

            # The count of each second's left-out lines arrives once that second is over:
            # in the end the lines and the counts add up to every partial request.
            await wait_for_async(lambda: sum(tally()) == sent, 10)
            elapsed = time.monotonic() - started  # the whole time the server wrote lines
            written, left_out = tally()
            self.assertEqual(written + left_out, sent)
            self.assertGreater(left_out, 0)
            kinds = {re.search(r'message: "([^"]*)"', l).group(1)
                     for l in hub.app_log().splitlines() if "server connection error: " in l}
            self.assertLessEqual(written, 5 * len(kinds) * (int(elapsed) + 2), "at most 5 lines a second of each kind")
            self.assertLess(os.path.getsize(os.path.join(hub.dir, "logs", "fichierlog.txt.log")),
                            (int(elapsed) + 2) * 2000)
        finally:
            self.assertTrue(hub.alive())
            hub.close()

    async def test_an_error_of_another_kind_is_written_during_a_flood(self):
        hub = HubHarness()
        try:
            partial = upgrade_request(hub.port)[:25]
            oversized = upgrade_request(hub.port, f"X-Filler: {'f' * 9 * 1024}\r\n")

            def flood():
                for i in range(3000):
                    with socket.create_connection(("127.0.0.1", hub.port), timeout=10) as s:
                        s.sendall(partial)
                    if i % 1000 == 500:  # amid the flood, a request whose header is too long
                        with socket.create_connection(("127.0.0.1", hub.port), timeout=10) as s:
                            s.sendall(oversized)
                            closed_by_server(s, 10)

            await asyncio.to_thread(flood)
            lines = lambda: [l for l in hub.app_log().splitlines() if "server connection error: " in l]
            over = await wait_for_async(lambda: [l for l in lines() if "header limit exceeded" in l], 10)
            self.assertEqual(len(over), 3, "each kind has its own few lines a second")
            # Each kind's left-out lines are counted under its own name.
            kinds = {re.search(r'message: "([^"]*)"', l).group(1) for l in lines()}
            for summary in [l for l in hub.app_log().splitlines() if "more connection errors not written" in l]:
                self.assertTrue(any(k in summary for k in kinds), summary)
        finally:
            self.assertTrue(hub.alive())
            hub.close()


class LaggingClient(unittest.IsolatedAsyncioTestCase):
    async def test_texts_sent_by_a_client_closed_for_lag_are_published_until_it_closes(self):
        hub = HubHarness("--write-timeout-ms", "60000")
        try:
            async with websockets.connect(hub.url()) as healthy:
                lagging, closed = await lagging_client(hub, healthy)
                self.assertTrue(closed, "closed for falling behind")
                # Texts it sent before it saw the close frame, then its answer to it.
                late = [f"late{i}" for i in range(10)]
                lagging.sendall(b"".join(client_frame(0x1, trigger_text(n).encode()) for n in late) +
                                client_frame(0x8, (1000).to_bytes(2, "big")))
                self.assertTrue(await asyncio.to_thread(closed_by_server, lagging, 30))
                lagging.close()

            def logged():
                return [e["payload"]["node"] for e in hub.command("get_event_log") if e["payload"]["node"].startswith("late")]

            await wait_for_async(lambda: len(logged()) >= len(late), 10)
            self.assertEqual(logged(), late)
        finally:
            self.assertTrue(hub.alive())
            hub.close()


class FloodBackpressure(unittest.IsolatedAsyncioTestCase):
    async def test_one_client_flooding_does_not_cut_off_a_steady_reader(self):
        hub = HubHarness("--write-timeout-ms", "60000")
        try:
            texts = 40_000
            pad = "p" * 440
            flood = b"".join(client_frame(0x1, json.dumps(
                {"type": "pulse", "payload": {"timeTicks": i, "node": "flood", "pad": pad}}, separators=(",", ":")).encode(),
                mask=ZERO_MASK)
                for i in range(texts))
            reader = raw_upgrade(hub.port, rcvbuf=64 * 1024)
            flooder = raw_upgrade(hub.port)
            done = threading.Event()

            def send_flood():
                flooder.sendall(flood)
                done.set()

            fired = []
            next_trigger = [time.monotonic()]

            def fire_trigger():  # every 50 ms while the flood lasts
                if time.monotonic() >= next_trigger[0] and not done.is_set():
                    fired.append(f"steady{len(fired)}")
                    reader.sendall(client_frame(0x1, trigger_text(fired[-1]).encode()))
                    next_trigger[0] += 0.05

            flooder.settimeout(60)
            threading.Thread(target=drain, args=(flooder,), daemon=True).start()
            threading.Thread(target=send_flood, daemon=True).start()
            # About 4 MB a second: some ten times slower than the flood comes in.
            seen, cut_off = await asyncio.to_thread(read_steadily, reader, 4_000_000, b'"node":"flood"', texts,
                                                    fire_trigger)
            self.assertFalse(cut_off)
            self.assertEqual(seen, texts, "the steady reader got every flood text")
            self.assertGreater(len(fired), 10)
            reader.close()
            flooder.close()

            def logged():
                return {e["payload"]["node"] for e in hub.command("get_event_log")}

            await wait_for_async(lambda: set(fired) <= logged(), 30)
            self.assertEqual(set(fired) - logged(), set(), "every trigger of the steady reader is in the passage log")
        finally:
            self.assertTrue(hub.alive())
            hub.close()


class SteadyClients(unittest.IsolatedAsyncioTestCase):
    async def test_pings_faster_than_the_client_reads_are_answered_by_the_latest_pong(self):
        hub = HubHarness("--write-timeout-ms", "60000")
        try:
            # A small receive buffer: the pongs back up in the server long before the
            # pings end, and only the latest one still waiting is owed.
            sock = raw_upgrade(hub.port, rcvbuf=4096)
            pings = [b"%06d" % i + b"p" * 119 for i in range(100_000)]
            stream = b"".join(client_frame(0x9, p, mask=ZERO_MASK) for p in pings)
            stream += client_frame(0x8, (1000).to_bytes(2, "big"))

            def send():
                sock.settimeout(60)
                sock.sendall(stream)

            sender = asyncio.create_task(asyncio.to_thread(send))
            await asyncio.sleep(1)  # the server's buffers fill meanwhile
            frames, ended = await asyncio.to_thread(server_frames, sock, 60)
            await sender
            sock.close()
            pongs = [payload for opcode, payload in frames if opcode == 0xA]
            self.assertTrue(ended)
            self.assertEqual(close_code(frames), 1000)
            self.assertEqual(pongs[-1], pings[-1])
            self.assertLess(len(pongs), len(pings))
        finally:
            self.assertTrue(hub.alive())
            hub.close()


    async def test_steady_whole_frames_are_never_a_message_not_finished_in_time(self):
        hub = HubHarness("--message-timeout-ms", "1000")
        try:
            # Far more than one read at a time: nearly every read ends inside a frame,
            # though each frame is whole soon after.
            sock = raw_upgrade(hub.port)
            text = json.dumps({"type": "note", "payload": "q" * 200_000}).encode()
            batch = client_frame(0x1, text, mask=ZERO_MASK) * 4
            frames = []
            reader = asyncio.create_task(asyncio.to_thread(lambda: frames.extend(server_frames(sock, 30)[0])))

            def send():
                until = time.monotonic() + 4
                try:
                    while time.monotonic() < until:
                        sock.sendall(batch)
                    sock.sendall(client_frame(0x8, (1000).to_bytes(2, "big")))
                except OSError:
                    pass  # closed by the server: its close frame says why

            await asyncio.to_thread(send)
            await reader
            sock.close()
            self.assertEqual(close_code(frames), 1000)
        finally:
            self.assertTrue(hub.alive())
            hub.close()


class FloodAndTriggers(unittest.IsolatedAsyncioTestCase):
    async def test_flood_of_client_pulses_loses_no_trigger_and_no_triggered_pulse(self):
        hub = HubHarness()
        try:
            triggers = 300
            await asyncio.to_thread(flood_with_triggers, hub.port, 4, 10_000, triggers, 1000)
            expected = [f"t{i}" for i in range(triggers)]

            def triggered_in_file():
                lines = hub.passage_file_lines() or []
                return [e["payload"]["node"] for e in lines if e["payload"]["node"].startswith("t")]

            # Every trigger is answered and its pulse lands in the file and in memory, in
            # the order of the triggers, however far behind the listener and the recorder
            # fell; the flood's own client pulses may be lost. (A trigger fired again after
            # its connection was cut off may be there twice.)
            def first_seen(nodes):
                return list(dict.fromkeys(nodes))

            await wait_for_async(lambda: len(first_seen(triggered_in_file())) >= triggers, 60)
            self.assertEqual(first_seen(triggered_in_file()), expected)
            in_memory = [e["payload"]["node"] for e in hub.command("get_event_log")]
            self.assertEqual(first_seen([n for n in in_memory if n.startswith("t")]), expected)
        finally:
            self.assertTrue(hub.alive())
            hub.close()


class ManyFlooders(unittest.IsolatedAsyncioTestCase):
    """Connections that publish as fast as the hub reads them, each reading what comes
    back: the hub takes from all of them together only what its readers take."""

    async def test_cmd_flood_from_ten_connections_costs_no_trigger_and_no_pulse(self):
        hub = HubHarness()
        crowd = steady = None
        try:
            frame = client_frame(0x1, cmd_flood_text().encode(), mask=ZERO_MASK)
            crowd = await asyncio.to_thread(Crowd, hub.port, 10, frame, mark=b'"cmd":"noop"')
            triggers = 100
            steady = SteadyTriggers(hub.port, triggers, 0.05)
            self.assertEqual(await asyncio.to_thread(steady.wait_sent, 60), triggers)
            crowd.stop_sending()

            def logged():
                return {e["payload"]["node"] for e in hub.command("get_event_log")}

            expected = {f"t{i}" for i in range(triggers)}
            await wait_for_async(lambda: expected <= logged() and len(steady.pulses) == triggers, 30)
            self.assertEqual(expected - logged(), set(), "every trigger's pulse is in the passage log")
            self.assertEqual(set(range(triggers)) - steady.pulses, set(), "its client saw every trigger's pulse")
            self.assertGreater(min(crowd.marks), 1000, "the flood went on")
        finally:
            for c in (crowd, steady):
                if c:
                    c.close()
            self.assertTrue(hub.alive())
            hub.close()

    async def test_four_flooding_connections_cut_off_no_reader(self):
        hub = HubHarness("--write-timeout-ms", "60000")
        flooders = None
        try:
            text = json.dumps({"type": "note", "payload": {"n": 1, "pad": "n" * 500}}, separators=(",", ":")).encode()
            readers = [raw_upgrade(hub.port, rcvbuf=64 * 1024) for _ in range(3)]
            # As fast as they can, reading what comes back, while the program publishes a
            # running time 100 times a second.
            ticking = running_time(hub)
            flooders = await asyncio.to_thread(Crowd, hub.port, 4, client_frame(0x1, text, mask=ZERO_MASK))
            # Readers at a normal pace, 2 MB a second each: the flood goes at theirs.
            texts = 20_000
            results = await asyncio.gather(*(asyncio.to_thread(read_steadily, r, 2_000_000, b'"n":1', texts, None, 30)
                                             for r in readers))
            flooders.stop_sending()
            ticking.set()
            self.assertEqual([cut_off for _, cut_off in results], [False] * 3, "no reader is cut off")
            self.assertEqual([seen >= texts for seen, _ in results], [True] * 3, "each reader got the flood")
            for r in readers:
                r.close()
        finally:
            if flooders:
                flooders.close()
            self.assertTrue(hub.alive())
            hub.close()

    async def test_a_stopped_reader_is_cut_off_while_a_heavy_sender_goes_on(self):
        # Without the write time-out, a stopped reader would hold whoever waits for it for
        # the whole test.
        hub = HubHarness("--write-timeout-ms", "60000")
        reader = None
        try:
            texts = 20_000
            stopped = raw_upgrade(hub.port, rcvbuf=4096)
            reader = await asyncio.to_thread(Crowd, hub.port, 1, mark=b'"heavy":')
            sender = raw_upgrade(hub.port)
            flood = await asyncio.to_thread(lambda: b"".join(client_frame(0x1, json.dumps(
                {"type": "note", "payload": {"heavy": i, "pad": "h" * 900}}, separators=(",", ":")).encode(),
                mask=ZERO_MASK) for i in range(texts)))
            sender.settimeout(60)
            threading.Thread(target=drain, args=(sender,), daemon=True).start()
            threading.Thread(target=sender.sendall, args=(flood,), daemon=True).start()
            await wait_for_async(lambda: reader.marks[0] >= texts, 60)
            self.assertEqual(reader.marks[0], texts, "the sender's texts all went out")
            # The stopped reader reads at last: what it was sent, then why it was left.
            frames, _ = await asyncio.to_thread(server_frames, stopped, 30)
            self.assertEqual(close_code(frames), 1008)
            self.assertIn(b"fell behind the live data", [p for op, p in frames if op == 0x8][0])
            self.assertFalse(reader.cut_off[0])
            stopped.close()
            sender.close()
        finally:
            if reader:
                reader.close()
            self.assertTrue(hub.alive())
            hub.close()


class LargeTexts(unittest.IsolatedAsyncioTestCase):
    async def test_large_texts_are_released_once_read_and_a_stalled_client_holds_them_for_a_while_only(self):
        hub = HubHarness("--write-timeout-ms", "3000")
        try:
            big = "x" * (1 << 20)
            async with websockets.connect(hub.url(), max_size=None) as sender, \
                    websockets.connect(hub.url(), max_size=None) as reader:
                for _ in range(50):
                    await sender.send(big)
                    await asyncio.wait_for(reader.recv(), 30)
                    await asyncio.wait_for(sender.recv(), 30)
                # Everyone has taken every text: nothing is held.
                self.assertTrue(await wait_for_async(lambda: hub.held_bytes() == 0, 10), hub.held_bytes())

                # A client that stops reading holds the texts it has not taken, and with
                # them the sender, which is not read beyond a few MiB of them; the write
                # time-out ends the stalled client and lets go of them all.
                stalled = raw_upgrade(hub.port, rcvbuf=16 * 1024)
                peak = 0
                for _ in range(20):
                    await sender.send(big)
                    await asyncio.wait_for(reader.recv(), 30)
                    await asyncio.wait_for(sender.recv(), 30)
                    peak = max(peak, hub.held_bytes())
                self.assertGreater(peak, 0, "the stalled client's backlog is held")
                self.assertLessEqual(peak, 6 << 20, "the sender's backlog bound, and the text on its way")
                self.assertTrue(await wait_for_async(lambda: hub.held_bytes() == 0, 30), hub.held_bytes())
                stalled.close()
        finally:
            self.assertTrue(hub.alive())
            hub.close()


class Messages(unittest.IsolatedAsyncioTestCase):
    def setUp(self):
        self.hub = HubHarness("--write-timeout-ms", "1000", "--message-timeout-ms", "2000")

    def tearDown(self):
        self.assertTrue(self.hub.alive(), "the server must still run")
        self.hub.close()

    async def test_fragmented_text_is_published_whole_and_control_frames_may_interleave(self):
        async with websockets.connect(self.hub.url()) as watcher:
            sock = raw_upgrade(self.hub.port)
            parts = ['{"type":"note",', '"payload":', '{"t":"é"}}']
            raw = [p.encode() for p in parts]
            sock.sendall(client_frame(0x1, raw[0], fin=False) + client_frame(0x9, b"ping") +
                         client_frame(0x0, raw[1], fin=False) + client_frame(0x0, raw[2], fin=True))
            self.assertEqual(await asyncio.wait_for(watcher.recv(), 10), "".join(parts))
            # A character split across two fragments is still one valid text.
            e = "é".encode()
            sock.sendall(client_frame(0x1, b"split " + e[:1], fin=False) + client_frame(0x0, e[1:], fin=True))
            self.assertEqual(await asyncio.wait_for(watcher.recv(), 10), "split é")
            sock.close()

    async def test_message_not_finished_in_time_is_closed_with_1008_and_others_go_on(self):
        sock = raw_upgrade(self.hub.port)
        frames, _ = await asyncio.to_thread(frames_while_dribbling, sock)
        sock.close()
        self.assertEqual(close_code(frames), 1008)
        async with websockets.connect(self.hub.url()) as ws:
            await ws.send("after")
            self.assertEqual(await asyncio.wait_for(ws.recv(), 10), "after")

    async def test_client_that_never_answers_the_closing_handshake_is_cut_off(self):
        sock = raw_upgrade(self.hub.port)
        sock.sendall(client_frame(0x1, b"y" * ((1 << 20) + 1)))  # too big: the server closes with 1009
        sock.settimeout(10)
        data = b""
        while b"\x88" not in data:
            chunk = sock.recv(65536)
            self.assertTrue(chunk, "ended without a close frame")
            data += chunk
        # The client neither answers the close frame nor closes: the server stops waiting.
        self.assertTrue(await asyncio.to_thread(closed_by_server, sock, 30))
        sock.close()
        async with websockets.connect(self.hub.url()) as ws:
            await ws.send("after")
            self.assertEqual(await asyncio.wait_for(ws.recv(), 10), "after")


if __name__ == "__main__":
    unittest.main()

"""The hub port under hostile load: connections that never finish their upgrade, a flood
of partial requests, a flood of texts while triggers fire, many flooding connections
beside readers and beside a reader that stopped, large texts, fragmented messages, a
client that never answers the closing handshake, clients that ping and never read,
clients that leave while the hub is quiet, and one that holds the memory for unfinished
messages."""
import asyncio
import json
import os
import re
import resource
import socket
import threading
import time
import unittest

import websockets

from hub_harness import (ZERO_MASK, Crowd, HubHarness, SteadyTriggers, client_frame, close_code, cmd_flood_text,
                         drain, flood_with_triggers, frames_while_dribbling, lagging_client, raw_upgrade, read_steadily,
                         running_time, server_frames, trigger_text)
from processes import open_descriptors
from waiting import server_closed as closed_by_server, wait_for, wait_for_async
from ws_clients import frames_until, leave, ping_without_reading, upgrade_many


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
        # A burst of pings within what a client may send, and far more.
        for count, code in ((1000, 1000), (100_000, 1008)):
            with self.subTest(pings=count):
                hub = HubHarness("--write-timeout-ms", "60000")
                try:
                    # A small receive buffer: the client reads nothing until the pings are sent.
                    sock = raw_upgrade(hub.port, rcvbuf=4096)
                    pings = [b"%06d" % i + b"p" * 119 for i in range(count)]
                    stream = b"".join(client_frame(0x9, p, mask=ZERO_MASK) for p in pings)
                    stream += client_frame(0x8, (1000).to_bytes(2, "big"))

                    def send():
                        sock.settimeout(60)
                        try:
                            sock.sendall(stream)
                        except OSError:
                            pass  # closed by the server: its close frame says why

                    sender = asyncio.create_task(asyncio.to_thread(send))
                    await asyncio.sleep(1)  # the server's buffers fill meanwhile
                    frames, ended = await asyncio.to_thread(server_frames, sock, 60)
                    await sender
                    sock.close()
                    pongs = [payload for opcode, payload in frames if opcode == 0xA]
                    self.assertTrue(ended)
                    self.assertEqual(close_code(frames), code)
                    self.assertLess(len(pongs), len(pings), "pings read together share a pong")
                    if code == 1000:
                        self.assertEqual(pongs[-1], pings[-1], "the latest ping is answered")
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


class PingFlood(unittest.IsolatedAsyncioTestCase):
    async def test_clients_that_ping_and_never_read_are_not_read_further_and_are_ended(self):
        hub = HubHarness()
        try:
            async with websockets.connect(hub.url()) as watcher:
                seen = []

                async def watch():
                    async for text in watcher:
                        seen.append(text)

                watching = asyncio.create_task(watch())
                # More pings than the server reads from a client whose pongs have backed up,
                # then a text.
                pingers = [raw_upgrade(hub.port, rcvbuf=4096) for _ in range(3)]
                after = client_frame(0x1, b"after the pings")
                outcomes = asyncio.gather(*(asyncio.to_thread(ping_without_reading, s, 256 << 20, after)
                                            for s in pingers))
                # Meanwhile the others are served.
                for i in range(10):
                    await watcher.send(f"steady{i}")
                    self.assertTrue(await wait_for_async(lambda: f"steady{i}" in seen, 10))
                    await asyncio.sleep(0.1)
                self.assertEqual(await outcomes, ["ended"] * len(pingers),
                                 "each was ended before the server read all its pings")
                await watcher.send("last")
                self.assertTrue(await wait_for_async(lambda: "last" in seen, 10))
                watching.cancel()
                self.assertNotIn("after the pings", seen, "what came behind the unanswered pings was never read")
                for s in pingers:
                    s.close()
        finally:
            self.assertTrue(hub.alive())
            hub.close()


class ClientsThatLeft(unittest.TestCase):
    LIMIT = 512  # descriptors: the hub's listener may hold (512 - 256) * 3 / 4 = 192 connections

    def test_clients_that_leave_a_quiet_hub_free_their_slots_at_once(self):
        for how in ("reset", "close"):
            with self.subTest(how):
                hub = HubHarness(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (self.LIMIT, self.LIMIT)))
                try:
                    pid = hub.proc.pid
                    base = open_descriptors(pid)
                    first, answers = upgrade_many(hub.port, 150)
                    self.assertEqual(sum(a.startswith(b"HTTP/1.1 101") for a in answers), 150)
                    leave(first, how == "reset")
                    # Nothing is published meanwhile: their connections end all the same.
                    self.assertTrue(wait_for(lambda: open_descriptors(pid) <= base + 2, 30),
                                    f"{open_descriptors(pid)} descriptors held, {base} before")
                    second, answers = upgrade_many(hub.port, 150)
                    self.assertEqual(sum(a.startswith(b"HTTP/1.1 101") for a in answers), 150, "new clients get in")
                    leave(second, True)
                finally:
                    self.assertTrue(hub.alive())
                    hub.close()


class MessageMemoryHolder(unittest.TestCase):
    def test_the_client_that_holds_the_memory_is_refused_not_another_ones_text(self):
        hub = HubHarness("--ws-memory-mib", "4")
        try:
            # One client takes all but 32 KiB of the bound: connections that each send the
            # first fragment of a message (1 MiB, 1 MiB, ... 32 KiB held); the pong after
            # it shows the fragment was taken.
            holders = []
            for held in (1 << 20, 1 << 20, 1 << 20, 1 << 19, 1 << 18, 1 << 17, 1 << 16, 1 << 15):
                s = raw_upgrade(hub.port)
                s.sendall(client_frame(0x1, b"h" * (held - 1024), fin=False, mask=ZERO_MASK) + client_frame(0x9, b"sync"))
                self.assertEqual([op for op, _ in frames_until(s, {0xA})], [0xA])
                holders.append(s)
            # Another client's text of 100 KB, in two fragments.
            text = b"w" * 100_000
            well = raw_upgrade(hub.port)
            well.sendall(client_frame(0x1, text[:50_000], fin=False) + client_frame(0x9, b"sync"))
            self.assertEqual([op for op, _ in frames_until(well, {0xA})], [0xA], "not refused")
            well.sendall(client_frame(0x0, text[50_000:]))
            self.assertIn((0x1, text), frames_until(well, {0x1}), "its text is published whole")
            well.close()
            # The connection that held the memory longest was refused in its stead.
            self.assertEqual(close_code(frames_until(holders[0], set(), 2)), 1013)
            for s in holders:
                s.close()
        finally:
            self.assertTrue(hub.alive())
            hub.close()


if __name__ == "__main__":
    unittest.main()

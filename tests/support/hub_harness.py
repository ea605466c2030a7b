"""harness_hub_ws and how to speak to it: commands on its standard input, WebSocket
clients on its port. Shared by the hub server's tests and the benchmarks."""
import asyncio
import json
import os
import shutil
import socket
import tempfile

from harness import Harness
from waiting import app_log_text
from ws_clients import (ZERO_MASK, client_frame, close_code, drain, frames_while_dribbling, raw_upgrade,  # noqa: F401
                        recv_n, server_frames, split_frames)


class HubHarness(Harness):
    """The hub server with the trigger listener and the event recorder, on a free port."""

    def __init__(self, *args, port=0, preexec_fn=None):
        self.dir = tempfile.mkdtemp(prefix="valdrin-hubws-")
        super().__init__("hub_ws", "--dir", self.dir, "--port", str(port), *args, preexec_fn=preexec_fn)
        try:
            ready = json.loads(self.line())
            assert ready[0] == "ready", ready
        except BaseException:
            self.close()
            raise
        self.port = ready[1]

    def url(self, path="/", host="127.0.0.1"):
        return f"ws://{host}:{self.port}{path}"

    def request(self, obj):
        return json.loads(super().command(json.dumps(obj)))

    def command(self, name, **args):
        answer = self.request({"cmd": name, "args": args})
        if not answer["ok"]:
            raise CommandFailed(answer["error"])
        return answer["value"]

    def publish(self, text):
        self.request({"publish": text})

    def publish_many(self, count, size):
        self.request({"publish_many": count, "size": size})

    def receivers(self):
        return self.request({"receivers": True})["value"]

    def held_bytes(self):
        return self.request({"held_bytes": True})["value"]

    def passage_file_lines(self):
        path = os.path.join(self.dir, "logs", "event_log.jsonl")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            data = f.read()
        assert data == b"" or data.endswith(b"\n"), "torn last line"
        return [json.loads(line) for line in data.decode("utf-8").splitlines()]

    def app_log(self):
        return app_log_text(self.dir)

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class CommandFailed(Exception):
    pass


def trigger_text(node):
    return json.dumps({"type": "cmd", "payload": {"cmd": "trigger", "node": node}})


def http_exchange(port, request):
    """Sends raw bytes, reads until the server closes; returns (status, headers, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:] if ":" in l)}
    return status, headers, body


def send_and_leave(port, frames):
    """One connection that sends `frames` and a close frame, then reads whatever comes
    until the server ends it. False when the server closed it first for falling behind
    (in a flood that takes milliseconds): what it sent may then not have been read."""
    sock = raw_upgrade(port)
    received = bytearray()
    try:
        sock.sendall(frames + client_frame(0x8, (1000).to_bytes(2, "big")))
        sock.settimeout(10)
        while chunk := sock.recv(1 << 20):
            received.extend(chunk)
    except OSError:
        pass
    finally:
        sock.close()
    return b"fell behind the live data" not in received


def flood_with_triggers(port, clients=4, per_client=10_000, triggers=300, burst=500):
    """`clients` threads publish `per_client` pulse texts each, in bursts of `burst` on
    connections of their own, while another fires `triggers` software triggers (node
    "t<i>", one node each, so that none is a repeat of another), one connection each,
    again on a new one when the hub cut the first off. Returns the seconds it took."""
    import threading
    import time

    def flood(n):
        frames = [client_frame(0x1, json.dumps({"type": "pulse", "payload": {"timeTicks": i, "node": f"flood{n}"}}).encode())
                  for i in range(per_client)]
        for at in range(0, per_client, burst):
            send_and_leave(port, b"".join(frames[at:at + burst]))

    def trigger():
        for i in range(triggers):
            frame = client_frame(0x1, json.dumps({"type": "cmd", "payload": {"cmd": "Trigger", "node": f"t{i}"}}).encode())
            while not send_and_leave(port, frame):
                pass  # cut off before its trigger was surely read: fire it again

    threads = [threading.Thread(target=flood, args=(n,)) for n in range(clients)] + [threading.Thread(target=trigger)]
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.monotonic() - started


def read_steadily(sock, per_second, mark, expected, tick=None, timeout=60):
    """Reads at about `per_second` bytes a second, as a client that keeps up with a normal
    pace, until `expected` texts holding `mark` have come, the server closed the
    connection or cut it off for falling behind, or `timeout` seconds have passed; calls
    tick() between reads. Returns (texts seen, cut off)."""
    import time
    chunk_size = 16 * 1024
    pause = chunk_size / per_second
    seen, tail = 0, b""
    sock.settimeout(timeout)
    deadline = time.monotonic() + timeout
    while seen < expected and time.monotonic() < deadline:
        if tick:
            tick()
        try:
            chunk = sock.recv(chunk_size)
        except OSError:
            break
        if not chunk:
            break
        seen += (tail + chunk).count(mark) - tail.count(mark)
        if b"fell behind the live data" in tail + chunk:
            return seen, True
        tail = chunk[-32:]
        time.sleep(pause)
    return seen, False


async def lagging_client(hub, watcher):
    """A client that reads nothing while the hub publishes 3000 texts of 16 KiB (read
    by `watcher`, a library client), then reads up to the close frame the server sends
    it for falling behind. Returns its socket, and whether that close frame came."""
    lagging = raw_upgrade(hub.port, rcvbuf=16 * 1024)
    for _ in range(6):
        hub.publish_many(500, 16 * 1024)
        await recv_n(watcher, 500)

    def read_to_close_frame():
        data = b""
        lagging.settimeout(30)
        while b"fell behind the live data" not in data:
            chunk = lagging.recv(1 << 20)
            if not chunk:
                break
            data += chunk
        return b"fell behind the live data" in data

    return lagging, await asyncio.to_thread(read_to_close_frame)


def running_time(hub):
    """Publishes a running time on the hub every 10 ms, as the program's ticker does while
    a device is connected, until the event it returns is set."""
    import threading
    stop = threading.Event()

    def tick():
        ticks = 0
        while not stop.wait(0.01):
            ticks += 10
            try:
                hub.publish(json.dumps({"type": "runningTime", "payload": {"time": "00:00:00.000", "ticks": ticks}}))
            except (OSError, ValueError, RuntimeError):
                return  # the harness has ended

    threading.Thread(target=tick, daemon=True).start()
    return stop


def cmd_flood_text(pad=960):
    """A `cmd` message the trigger listener reads and ignores, about 1 KiB."""
    return json.dumps({"type": "cmd", "payload": {"cmd": "noop", "pad": "x" * pad}}, separators=(",", ":"))


class Crowd:
    """Raw hub connections served by one thread: each sends `frame` again and again as
    fast as the server reads it (none when None), and reads what comes back (or nothing,
    when `reading` is false). For each connection it notes the bytes sent and read, the
    texts read that hold `mark`, whether the server cut it off for falling behind, and
    whether the server ended it."""

    CUT_OFF = b"fell behind the live data"

    def __init__(self, port, connections, frame=None, reading=True, rcvbuf=None, mark=None):
        import selectors
        import threading
        self.socks = [raw_upgrade(port, rcvbuf=rcvbuf) for _ in range(connections)]
        self.sent = [0] * connections
        self.read = [0] * connections
        self.marks = [0] * connections
        self._mark = mark
        self.cut_off = [False] * connections
        self.ended = [False] * connections
        self._tails = [b""] * connections
        self._burst = (frame * max(1, 65536 // len(frame))) if frame else None
        self._offsets = [0] * connections
        self._stop_sending = threading.Event()
        self._stop = threading.Event()
        self._selector = selectors.DefaultSelector()
        for i, s in enumerate(self.socks):
            s.setblocking(False)
            events = (selectors.EVENT_READ if reading else 0) | (selectors.EVENT_WRITE if frame else 0)
            if events:
                self._selector.register(s, events, i)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        import selectors
        while not self._stop.is_set():
            for key, events in self._selector.select(0.05):
                i, s = key.data, key.fileobj
                if events & selectors.EVENT_READ:
                    self._read(i, s)
                if events & selectors.EVENT_WRITE and not self.ended[i]:
                    self._send(i, s, key)

    def _read(self, i, s):
        try:
            chunk = s.recv(1 << 16)  # a little at a time: every connection gets its turn soon
        except BlockingIOError:
            return
        except OSError:
            chunk = b""
        if not chunk:
            self._end(i, s)
            return
        self.read[i] += len(chunk)
        data = self._tails[i] + chunk
        if self._mark:
            self.marks[i] += data.count(self._mark) - self._tails[i].count(self._mark)
        if self.CUT_OFF in data:
            self.cut_off[i] = True
        self._tails[i] = data[-max(len(self.CUT_OFF), len(self._mark or b"")):]

    def _send(self, i, s, key):
        import selectors
        if self._stop_sending.is_set():
            self._selector.modify(s, key.events & ~selectors.EVENT_WRITE, i) if key.events & selectors.EVENT_READ \
                else self._selector.unregister(s)
            return
        try:
            n = s.send(memoryview(self._burst)[self._offsets[i]:])
        except BlockingIOError:
            return
        except OSError:
            self._end(i, s)
            return
        self.sent[i] += n
        self._offsets[i] = (self._offsets[i] + n) % len(self._burst)

    def _end(self, i, s):
        self.ended[i] = True
        try:
            self._selector.unregister(s)
        except (KeyError, ValueError):
            pass

    def stop_sending(self):
        self._stop_sending.set()

    def close(self):
        self._stop.set()
        self._thread.join(10)
        for s in self.socks:
            s.close()
        self._selector.close()


class SteadyTriggers:
    """A well-behaved client on a raw connection: fires `count` software triggers, node
    "<prefix><i>", one every `every` seconds, and reads everything that comes back,
    noting the pulses that answer its triggers (unless `watching` is false: it then only
    reads). `sent_ms[i]` is the local wall-clock time at which trigger i was sent, in
    the hub's time base."""

    def __init__(self, port, count, every, prefix="t", watching=True):
        import re
        import threading
        self.count, self.every, self.prefix = count, every, prefix
        self.sock = raw_upgrade(port)
        self.sent_ms = []
        self.pulses = set()
        self.cut_off = False
        self._watching = watching
        self._pulse = re.compile(rb'"type":"pulse","payload":\{"timeTicks":\d+,"node":"' + re.escape(prefix.encode()) +
                                 rb'(\d+)"')
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._sender = threading.Thread(target=self._send, daemon=True)
        self._reader.start()
        self._sender.start()

    def _read(self):
        tail = b""
        self.sock.settimeout(None)
        try:
            while chunk := self.sock.recv(1 << 20):
                if not self._watching:
                    continue
                data = tail + chunk
                self.pulses.update(int(n) for n in self._pulse.findall(data))
                self.cut_off = self.cut_off or Crowd.CUT_OFF in data
                tail = data[-200:]
        except OSError:
            pass

    def _send(self):
        import time
        offset_ms = time.localtime().tm_gmtoff * 1000
        start = time.monotonic()
        for i in range(self.count):
            delay = start + i * self.every - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            self.sent_ms.append(int(time.time() * 1000) + offset_ms)
            try:
                self.sock.sendall(client_frame(0x1, trigger_text(f"{self.prefix}{i}").encode()))
            except OSError:
                return

    def wait_sent(self, timeout):
        self._sender.join(timeout)
        return len(self.sent_ms)

    def close(self):
        self.sock.close()
        self._reader.join(10)

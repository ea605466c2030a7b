#!/usr/bin/python3
"""The hub port, the web port's echo route and the program under hostile load; prints
one figure a line.

    /usr/bin/python3 bench/hostile_load.py [--build DIR] [--program] [--only TEXT]

Against build/tests/harness_hub_ws (the hub server, trigger listener and event recorder):
  - flood: 4 clients send 10,000 pulse texts each, in bursts of 1000 on short
    connections, while 300 triggers fire; the lag reports of the event recorder and the
    trigger listener, and the triggers missing from the passage log;
  - one client's flood: one client sends 40,000 texts (and, apart, 40 texts of 1 MiB)
    as fast as it can while two clients read at a normal pace (1 MB/s), one of them
    firing 300 triggers: readers cut off, readers that got every text, triggers
    missing from the passage log;
  - lagging client: a client closed for falling behind sends 10 triggers before it
    answers the close frame; how many were published;
  - cmd flood: 10, then 200 connections send a `cmd` text of about 1 KiB as fast as
    the hub reads them, reading what comes back, while a client fires 400 triggers, one
    every 50 ms: triggers missing from the passage log, triggers whose pulse their
    client did not see, flooding connections cut off;
  - flooders and readers: 4 connections flood texts of 530 bytes (reading what comes
    back) beside 5 clients reading at 2 MB/s, while the program publishes a running
    time 100 times a second: readers cut off;
  - stopped readers: a heavy sender's rate alone for 5 s, then for 30 s beside a new
    client that never reads every 5 s; a client fires 100 triggers a second all along:
    how late those of the second stretch reach the passage log;
  - partial requests: 3,000 connections that send half an upgrade request and leave;
    the application log's growth in bytes a second;
  - large texts: one client sends 300 texts of 1 MiB that a second client reads; the
    harness's resident memory 3 s after both left (and the hub's held bytes, where the
    build can tell);
  - idle connection: seconds until the server closes a connection that sends nothing
    (given up after 15 s);
  - ping flood (21000): 10 clients with a 4 KiB receive buffer send masked pings as
    fast as they can and never read, each from a process of its own, while one client
    publishes a stamped text 50 times a second to 5 readers: the readers' p50 and p99
    delay (quiet, 5 s, then under the flood, 10 s), the harness's CPU share under the
    flood, and how many pinging clients the server closed;
  - clients that left: at 1,024 descriptors, 600 idle clients connect (those beyond the
    port's slots wait) and all leave at once, reset and then, anew, closed, while the
    hub is quiet: the harness's descriptors a second later, and how long a new client
    takes to connect and get its own text back (given up after 40 s).
Against build/tests/harness_web (hub server, web server, event recorder) at 1,024
descriptors: 1,100 echo connections held open while a client connected earlier sends
20 pulses; how many reach the hub and the passage log, and how long a new hub client
and /api/health wait meanwhile.
Against build/tests/harness_http (the web server): 64 echo connections that each send
all but the last byte of a 16 MiB frame, then of a 1 MiB frame (resident memory while
they hold it and after they left), and /api/health's answer times while 16 clients
echo 1 MiB messages; the same ping flood on /ws, the delays being echo round trips of
5 clients; echo connections that only ping, every 2 s (1,100 at 1,024 descriptors, and
300 more than the web port's listener holds at this machine's hard limit: 13,425 at
20,000), opened 500 at a time, for 40 s: how many were upgraded, refused and closed,
and how /api/health and /index.html answer from the 10th second on; one client's 68
echo connections holding all but 32 KiB of the 64 MiB for unfinished messages while
another client sends 30 texts of 100 KB: how many of those texts, and of the holder's
connections, were refused with 1013.
With --program, the real program (build/valdrin under xvfb-run, descriptors 64 soft /
400 hard): 500 idle connections on 21000 while 8080 is asked again and again, three
times; whether it is still alive and answering on both ports. It binds the fixed
ports: run it in a network namespace of its own (tests/support/netns_run.py).
Run it once against a build of the old code and once against the new one to compare.
"""
import argparse
import asyncio
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import websockets

import support_path  # noqa: F401  (tests/support)
import hub_harness
import ws_clients
from harness import Harness
from hub_harness import HubHarness
from waiting import health_ok, wait_for_async
from processes import open_descriptors
from ws_clients import ZERO_MASK, client_frame, close_code, leave, raw_upgrade, server_frames, upgrade_many

HERE = os.path.dirname(os.path.abspath(__file__))


def harness(build, *args, preexec_fn=None):
    os.environ["VALDRIN_BUILD_DIR"] = build
    return HubHarness(*args, preexec_fn=preexec_fn)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


async def flood(build):
    hub = harness(build)
    try:
        triggers = 300
        took = await asyncio.to_thread(hub_harness.flood_with_triggers, hub.port, 4, 10_000, triggers, 1000)
        # Let the recorder finish what it still holds.
        last, stable = -1, 0
        while stable < 10:
            lines = hub.passage_file_lines() or []
            stable = stable + 1 if len(lines) == last else 0
            last = len(lines)
            await asyncio.sleep(0.2)
        nodes = {e["payload"]["node"] for e in lines}
        missing = sum(1 for i in range(triggers) if f"t{i}" not in nodes)
        log = hub.app_log()

        recorder = len(re.findall("event recorder fell behind", log))
        listener = len(re.findall("software-trigger listener fell behind", log))
        unwritten = sum(int(n) for n in re.findall(r"(\d+) more lag warnings not written", log))
        print(f"flood: 40000 client pulses in bursts of 1000 + {triggers} triggers in {took:.1f} s; "
              f"lag lines: recorder {recorder}, trigger listener {listener}, {unwritten} more not written; "
              f"triggers missing from the passage log {missing} of {triggers}")
    finally:
        hub.close()


def pulse_frame(i, node, pad=""):
    payload = {"timeTicks": i, "node": node}
    if pad:
        payload["pad"] = pad
    return client_frame(0x1, json.dumps({"type": "pulse", "payload": payload}, separators=(",", ":")).encode(),
                        mask=ZERO_MASK)


async def one_client_flood(build, texts, size, reader_rate):
    """One client floods while two clients read at `reader_rate` bytes a second, one of
    them firing 300 triggers meanwhile."""
    hub = harness(build, "--write-timeout-ms", "60000")
    try:
        pad = "f" * max(0, size - 100)  # the rest of the text takes less than 100 bytes
        flood = b"".join(pulse_frame(i, "flood", pad) for i in range(texts))
        readers = [raw_upgrade(hub.port, rcvbuf=64 * 1024) for _ in range(2)]
        flooder = raw_upgrade(hub.port)
        triggers, fired = 300, []
        started = time.monotonic()

        def send_flood():
            try:
                flooder.sendall(flood)
            except OSError:
                pass
            return time.monotonic() - started

        def fire():
            if len(fired) < triggers and time.monotonic() >= started + 0.01 * len(fired):
                fired.append(f"t{len(fired)}")
                try:
                    readers[0].sendall(client_frame(0x1, hub_harness.trigger_text(fired[-1]).encode()))
                except OSError:
                    pass

        flooder.settimeout(120)
        drained = asyncio.create_task(asyncio.to_thread(ws_clients.drain, flooder))
        sent = asyncio.create_task(asyncio.to_thread(send_flood))
        results = await asyncio.gather(
            asyncio.to_thread(hub_harness.read_steadily, readers[0], reader_rate, b'"node":"flood"', texts, fire, 60),
            asyncio.to_thread(hub_harness.read_steadily, readers[1], reader_rate, b'"node":"flood"', texts, None, 60))
        took = await sent
        while len(fired) < triggers:
            fire()
            await asyncio.sleep(0.01)
        await asyncio.sleep(2)
        for sock in readers + [flooder]:
            sock.close()
        await drained

        def missing():
            nodes = {e["payload"]["node"] for e in hub.command("get_event_log")}
            return [n for n in fired if n not in nodes]

        await wait_for_async(lambda: not missing(), 20)
        cut = sum(1 for _, cut_off in results if cut_off)
        whole = sum(1 for seen, _ in results if seen == texts)
        print(f"one client's flood: {texts} texts of {size} bytes in {took:.1f} s, two readers at "
              f"{reader_rate / 1e6:g} MB/s: readers cut off {cut} of 2, readers that got every text {whole} of 2; "
              f"triggers missing from the passage log {len(missing())} of {triggers}")
    finally:
        hub.close()


async def lagged_texts(build):
    hub = harness(build, "--write-timeout-ms", "60000")
    try:
        async with websockets.connect(hub.url()) as healthy:
            lagging, closed = await hub_harness.lagging_client(hub, healthy)
            late = [f"late{i}" for i in range(10)]
            lagging.sendall(b"".join(client_frame(0x1, hub_harness.trigger_text(n).encode()) for n in late) +
                            client_frame(0x8, (1000).to_bytes(2, "big")))
            await asyncio.to_thread(server_frames, lagging, 15)
            lagging.close()

        def published():
            return [e["payload"]["node"] for e in hub.command("get_event_log") if e["payload"]["node"] in late]

        await wait_for_async(lambda: len(published()) == len(late), 5)
        print(f"lagging client: closed with 1008: {'yes' if closed else 'no'}; of the 10 triggers it sent "
              f"before answering the close frame, {len(published())} published")
    finally:
        hub.close()


async def partial_requests(build):
    hub = harness(build)
    try:
        path = os.path.join(hub.dir, "logs", "fichierlog.txt.log")
        before = os.path.getsize(path)
        request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        started = time.monotonic()

        def go():
            for _ in range(3000):
                with socket.create_connection(("127.0.0.1", hub.port), timeout=10) as s:
                    s.sendall(request[:25])

        await asyncio.to_thread(go)
        elapsed = time.monotonic() - started
        await asyncio.sleep(1.5)
        grown = os.path.getsize(path) - before
        print(f"partial requests: 3000 in {elapsed:.1f} s; log grew {grown} bytes, "
              f"{grown / elapsed / 1024:.1f} KiB/s")
    finally:
        hub.close()


async def large_texts(build):
    hub = harness(build)
    try:
        base = rss_kib(hub.proc.pid)
        big = "x" * (1 << 20)
        async with websockets.connect(hub.url(), max_size=None) as sender, \
                websockets.connect(hub.url(), max_size=None) as reader:
            for _ in range(300):
                await sender.send(big)
                await reader.recv()
                await sender.recv()
            peak = rss_kib(hub.proc.pid)
        await asyncio.sleep(3)
        after = rss_kib(hub.proc.pid)
        held = hub.request({"held_bytes": True})
        held_text = f"; hub holds {held['value']} bytes" if held.get("ok") else ""
        print(f"large texts: 300 x 1 MiB; resident {base // 1024} MiB at start, {peak // 1024} MiB at the end, "
              f"{after // 1024} MiB 3 s after the clients left{held_text}")
    finally:
        hub.close()


async def idle_connection(build):
    hub = harness(build)
    try:
        def wait_closed():
            with socket.create_connection(("127.0.0.1", hub.port), timeout=10) as s:
                s.settimeout(15)
                started = time.monotonic()
                try:
                    s.recv(1)
                    return time.monotonic() - started
                except socket.timeout:
                    return None
                except ConnectionResetError:
                    return time.monotonic() - started

        took = await asyncio.to_thread(wait_closed)
        print("idle connection: " + (f"closed after {took:.1f} s" if took is not None else "still open after 15 s"))
    finally:
        hub.close()


def passage_nodes(hub, prefix):
    """{node: timeTicks} of the passage log's pulses whose node starts with `prefix`."""
    return {e["payload"]["node"]: e["payload"]["timeTicks"] for e in hub.command("get_event_log")
            if e["type"] == "PulseRow" and e["payload"]["node"].startswith(prefix)}


async def settled_passage(hub, prefix, expected, timeout=20):
    """The passage log's pulses of `prefix` once all `expected` are there or nothing
    more came for 2 s."""
    last, since = None, time.monotonic()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        nodes = passage_nodes(hub, prefix)
        if len(nodes) >= expected:
            return nodes
        if nodes != last:
            last, since = nodes, time.monotonic()
        elif time.monotonic() - since > 2:
            break
        await asyncio.sleep(0.2)
    return passage_nodes(hub, prefix)


async def cmd_flood(build, connections, triggers=400):
    """`connections` connections send a `cmd` text of about 1 KiB again and again as
    fast as the hub reads them, reading what comes back, while a well-behaved client
    fires a trigger every 50 ms."""
    hub = harness(build)
    crowd = None
    try:
        frame = client_frame(0x1, hub_harness.cmd_flood_text().encode(), mask=ZERO_MASK)
        crowd = await asyncio.to_thread(hub_harness.Crowd, hub.port, connections, frame, mark=b'"cmd":"noop"')
        try:
            steady = await asyncio.to_thread(hub_harness.SteadyTriggers, hub.port, triggers, 0.05)
        except OSError as e:
            print(f"cmd flood: {connections} connections sending 1 KiB cmd texts: the triggering client could not "
                  f"connect ({e!r}): triggers missing from the passage log {triggers} of {triggers}")
            return
        await asyncio.to_thread(steady.wait_sent, triggers * 0.05 + 60)
        crowd.stop_sending()
        nodes = await settled_passage(hub, "t", triggers)
        await asyncio.sleep(1)
        relayed = max(crowd.marks)
        steady.close()
        missing = sum(1 for i in range(triggers) if f"t{i}" not in nodes)
        no_pulse = sum(1 for i in range(triggers) if i not in steady.pulses)
        print(f"cmd flood: {connections} connections sending 1 KiB cmd texts ({relayed} relayed), a trigger every "
              f"50 ms: triggers missing from the passage log {missing} of {triggers}, without a pulse seen by their client "
              f"{no_pulse} of {triggers}; flooding connections cut off {sum(crowd.cut_off)}")
    finally:
        if crowd:
            crowd.close()
        hub.close()


async def readers_beside_flooders(build, flooders=4, readers=5, seconds=5, rate=2_000_000):
    """`flooders` connections of one process publish texts of about 530 bytes as fast as
    they can (reading what comes back) while `readers` clients read at `rate` bytes a
    second, and the program publishes a running time 100 times a second."""
    hub = harness(build)
    crowd = ticking = None
    socks = []
    try:
        ticking = hub_harness.running_time(hub)
        text = json.dumps({"type": "note", "payload": {"n": 1, "pad": "n" * 500}}, separators=(",", ":")).encode()
        socks = [raw_upgrade(hub.port, rcvbuf=64 * 1024) for _ in range(readers)]
        crowd = await asyncio.to_thread(hub_harness.Crowd, hub.port, flooders, client_frame(0x1, text, mask=ZERO_MASK))
        results = await asyncio.gather(*(asyncio.to_thread(hub_harness.read_steadily, s, rate, b'"n":1', 10 ** 9, None,
                                                           seconds) for s in socks))
        crowd.stop_sending()
        ticking.set()
        cut = sum(1 for _, cut_off in results if cut_off)
        print(f"flooders and readers: {flooders} connections flood texts of 530 bytes for {seconds} s beside "
              f"{readers} clients reading at {rate / 1e6:g} MB/s: readers cut off {cut} of {readers}; the slowest reader got "
              f"{min(seen for seen, _ in results)} texts")
    finally:
        if ticking:
            ticking.set()
        if crowd:
            crowd.close()
        for s in socks:
            s.close()
        hub.close()


async def sender_beside_stopped_readers(build, alone=5, beside=30, every=5):
    """A heavy sender (small texts as fast as the hub reads them, reading what comes
    back) alone, then beside a new client that never reads every `every` seconds, while
    a client fires 100 triggers a second all along."""
    hub = harness(build)
    sender = steady = None
    stopped = []
    try:
        text = json.dumps({"type": "note", "payload": {"heavy": 1}}, separators=(",", ":")).encode()
        frame = client_frame(0x1, text, mask=ZERO_MASK)
        steady = hub_harness.SteadyTriggers(hub.port, (alone + beside) * 100, 0.01, prefix="lat", watching=False)
        sender = await asyncio.to_thread(hub_harness.Crowd, hub.port, 1, frame, mark=b'"heavy":1')
        await asyncio.sleep(alone)
        first = sender.marks[0]
        fired_before = len(steady.sent_ms)
        started = time.monotonic()
        while time.monotonic() - started < beside:
            stopped.append(await asyncio.to_thread(raw_upgrade, hub.port, "/", 4096))
            await asyncio.sleep(every)
        second = sender.marks[0] - first
        await asyncio.to_thread(steady.wait_sent, 30)
        sender.stop_sending()
        nodes = await settled_passage(hub, "lat", len(steady.sent_ms))
        fired = list(enumerate(steady.sent_ms))[fired_before:]
        latencies = sorted(nodes[f"lat{i}"] - sent for i, sent in fired if f"lat{i}" in nodes)
        lat = (f"median {latencies[len(latencies) // 2]:.0f} ms, max {latencies[-1]:.0f} ms"
               if latencies else "none in the passage log")
        print(f"stopped readers: a heavy sender alone {first / alone:.0f} texts/s, beside a new stopped reader "
              f"every {every} s {second / beside:.0f} texts/s; triggers at 100/s meanwhile: "
              f"{len(latencies)} of {len(fired)} in the passage log, {lat} late")
    finally:
        for s in stopped:
            s.close()
        for c in (sender, steady):
            if c:
                c.close()
        hub.close()


def web_harness(build, directory, limit):
    site = os.path.join(directory, "site")
    os.makedirs(site, exist_ok=True)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<title>x</title>")
    os.environ["VALDRIN_BUILD_DIR"] = build
    web = Harness("web", site, "--dir", directory, stderr=subprocess.DEVNULL,
                  preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
    ready = web.line().split()
    assert ready[:1] == ["ready"], ready
    return web, int(ready[1]), int(ready[2])


async def echo_holders(build, limit=1024, holders=1100, pulses=20):
    d = tempfile.mkdtemp(prefix="valdrin-bench-")
    web, hub_port, http_port = web_harness(build, d, limit)
    held = []
    try:
        async with websockets.connect(f"ws://127.0.0.1:{hub_port}/") as early:
            held = await asyncio.to_thread(ws_clients.echo_holders, http_port, holders)
            await asyncio.sleep(1)
            texts = [json.dumps({"type": "pulse", "payload": {"timeTicks": i, "node": f"held{i}"}}) for i in range(pulses)]
            for t in texts:
                await early.send(t)
            reached = 0
            try:
                while reached < pulses:
                    reached += (await asyncio.wait_for(early.recv(), 5)) in texts
            except asyncio.TimeoutError:
                pass

            def logged():
                try:
                    with open(os.path.join(d, "logs", "event_log.jsonl")) as f:
                        return sum(1 for line in f if '"node":"held' in line)
                except FileNotFoundError:
                    return 0

            deadline = time.monotonic() + 10
            while logged() < pulses and time.monotonic() < deadline:
                await asyncio.sleep(0.2)
            started = time.monotonic()
            try:
                async with websockets.connect(f"ws://127.0.0.1:{hub_port}/", open_timeout=30) as late:
                    await late.send("late")
                    await asyncio.wait_for(late.recv(), 10)
                hub_wait = f"{time.monotonic() - started:.1f} s"
            except (OSError, asyncio.TimeoutError, websockets.WebSocketException):
                hub_wait = "more than 30 s"
            started = time.monotonic()
            while not health_ok(http_port) and time.monotonic() - started < 30:
                await asyncio.sleep(0.2)
            health_wait = f"{time.monotonic() - started:.1f} s" if time.monotonic() - started < 30 else "more than 30 s"
        print(f"echo holders: {holders} echo connections held at a limit of {limit} descriptors: of {pulses} pulses from "
              f"a client connected before, {reached} reached the hub, {logged()} the passage log; a new hub client "
              f"waited {hub_wait}, /api/health {health_wait}")
    finally:
        for s in held:
            s.close()
        web.stop()
        shutil.rmtree(d, ignore_errors=True)


def http_harness(build):
    d = tempfile.mkdtemp(prefix="valdrin-bench-")
    with open(os.path.join(d, "index.html"), "w") as f:
        f.write("<title>x</title>")
    os.environ["VALDRIN_BUILD_DIR"] = build
    http = Harness("http", "serve", d, "--port", "0", stderr=subprocess.DEVNULL)
    first = http.line().split()
    assert first[:1] == ["PORT"], first
    return http, int(first[1]), d


def stop_http_harness(http, d):
    http.stop()
    shutil.rmtree(d, ignore_errors=True)


def echo_connections_sending(port, frames):
    """One echo connection for each of `frames`, which it sends (all but the last byte of
    a frame, say) before the next one connects."""
    socks = []
    for frame in frames:
        s = raw_upgrade(port, "/ws")
        s.settimeout(20)
        try:
            s.sendall(frame)
        except OSError:
            pass
        socks.append(s)
    return socks


async def echo_memory(build, connections=64):
    for size in (16 << 20, 1 << 20):
        http, port, d = http_harness(build)
        try:
            base = rss_kib(http.proc.pid)
            frame = client_frame(0x2, b"u" * size, mask=ZERO_MASK)[:-1]
            socks = await asyncio.to_thread(echo_connections_sending, port, [frame] * connections)
            await asyncio.sleep(1)
            peak = rss_kib(http.proc.pid)
            refused = 0
            for s in socks:
                frames, _ = server_frames(s, 0.05)
                refused += any(op == 0x8 for op, _ in frames)
                s.close()
            await asyncio.sleep(3)
            after = rss_kib(http.proc.pid)
            print(f"echo memory: {connections} connections, each all but the last byte of a {size >> 20} MiB frame: "
                  f"refused {refused}; resident {base // 1024} MiB at start, {peak // 1024} MiB while held, "
                  f"{after // 1024} MiB 3 s after they left")
        finally:
            stop_http_harness(http, d)


async def health_under_echo(build, clients=16, size=1 << 20, seconds=5):
    http, port, d = http_harness(build)
    try:
        stop = time.monotonic() + seconds
        message = client_frame(0x2, b"e" * size, mask=ZERO_MASK)

        def echo_loop():
            s = raw_upgrade(port, "/ws")
            s.settimeout(20)
            try:
                while time.monotonic() < stop:
                    s.sendall(message)
                    got = 0
                    while got < size + 10:
                        chunk = s.recv(1 << 20)
                        if not chunk:
                            return
                        got += len(chunk)
            except OSError:
                pass
            finally:
                s.close()

        def probe():
            times = []
            while time.monotonic() < stop:
                started = time.monotonic()
                health_ok(port, 5)
                times.append((time.monotonic() - started) * 1000)
                time.sleep(0.05)
            return sorted(times)

        import concurrent.futures
        with concurrent.futures.ThreadPoolExecutor(clients + 1) as pool:
            loop = asyncio.get_running_loop()
            echoes = [loop.run_in_executor(pool, echo_loop) for _ in range(clients)]
            times = await loop.run_in_executor(pool, probe)
            await asyncio.gather(*echoes)
        print(f"health under echo: {clients} clients echoing {size >> 20} MiB messages for {seconds} s: /api/health in "
              f"{times[len(times) // 2]:.1f} ms median, {times[int(len(times) * 0.99)]:.1f} ms p99, {times[-1]:.1f} ms max "
              f"({len(times)} asked)")
    finally:
        stop_http_harness(http, d)


def program_exhaustion(build, tries=3):
    alive = 0
    for _ in range(tries):
        d = tempfile.mkdtemp(prefix="valdrin-bench-")
        exe = os.path.join(d, "valdrin")
        shutil.copy2(os.path.join(build, "valdrin"), exe)
        os.makedirs(os.path.join(d, "dist"))
        for page in ("index.html", "timekeeping.html"):
            with open(os.path.join(d, "dist", page), "w") as f:
                f.write("<title>x</title>")
        env = dict(os.environ, HOME=d, XDG_CACHE_HOME=os.path.join(d, "cache"), XDG_DATA_HOME=os.path.join(d, "data"))
        env.pop("DISPLAY", None)
        proc = subprocess.Popen(["xvfb-run", "-a", exe], env=env, cwd=d, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, 400)))

        def web_ok(timeout=2):
            try:
                with socket.create_connection(("127.0.0.1", 8080), timeout=timeout) as s:
                    s.settimeout(timeout)
                    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    return s.recv(12).startswith(b"HTTP/1.1 200")
            except OSError:
                return False

        try:
            deadline = time.monotonic() + 30
            while not web_ok() and time.monotonic() < deadline:
                time.sleep(0.2)
            idle = []
            for _ in range(500):
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", 21000))
                idle.append(s)
            end = time.monotonic() + 3
            while time.monotonic() < end:
                web_ok(0.3)
            for s in idle:
                s.close()
            deadline = time.monotonic() + 20
            ok = False
            while time.monotonic() < deadline and not ok:
                ok = proc.poll() is None and web_ok()
                time.sleep(0.2)
            alive += ok
        finally:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(proc.pid, sig)
                    proc.wait(10)
                    break
                except ProcessLookupError:
                    break
                except subprocess.TimeoutExpired:
                    continue
            proc.wait(10)
            shutil.rmtree(d, ignore_errors=True)
    print(f"program: alive and answering on 8080 after hub descriptor exhaustion in {alive} of {tries} tries")


def cpu_seconds(pid):
    """User and system CPU time the process has used, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def flood_pings(port, path, seconds, results):
    """In a process of its own: a connection with a 4 KiB receive buffer that sends masked
    pings as fast as it can for `seconds` and never reads; sends back whether the server
    closed it."""
    sock = raw_upgrade(port, path, rcvbuf=4096)
    block = b"".join(client_frame(0x9, b"%06d" % i + b"p" * 119) for i in range(512))
    results.send("flooding")
    end = time.monotonic() + seconds
    closed = False
    while time.monotonic() < end and not closed:
        sock.settimeout(max(0.01, end - time.monotonic()))
        try:
            sock.sendall(block)
        except socket.timeout:
            break  # the stream may end inside a frame now: no matter, it is over
        except OSError:
            closed = True
    if not closed:
        frames, ended = server_frames(sock, 0.5)
        closed = ended or close_code(frames) is not None
    sock.close()
    results.send(closed)


def start_ping_flood(port, path, clients, seconds):
    import multiprocessing
    floods = []
    for _ in range(clients):
        ours, theirs = multiprocessing.Pipe()
        proc = multiprocessing.get_context("fork").Process(target=flood_pings, args=(port, path, seconds, theirs),
                                                           daemon=True)
        proc.start()
        floods.append((proc, ours))
    for _, ours in floods:
        assert ours.recv() == "flooding"
    return floods


def ping_flood_closed(floods):
    closed = sum(ours.recv() for _, ours in floods)
    for proc, _ in floods:
        proc.join(10)
    return closed


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] if values else float("nan")


async def hub_text_delays(url, seconds, listeners=5, rate=50):
    """One client publishes a stamped text `rate` times a second for `seconds` while
    `listeners` others read: the delays from publishing to receipt, in ms, and how many
    of the texts each listener should have got never came (within 20 s)."""
    clients = [await websockets.connect(url, max_size=None) for _ in range(listeners + 1)]
    publisher, readers = clients[0], clients[1:]
    delays, sent = [], 0
    got = [0] * listeners

    async def listen(i, ws):
        async for text in ws:
            if '"probe"' in text:
                delays.append((time.monotonic() - json.loads(text)["payload"]["t"]) * 1000)
                got[i] += 1

    async def swallow(ws):
        async for _ in ws:
            pass

    tasks = [asyncio.create_task(listen(i, ws)) for i, ws in enumerate(readers)]
    tasks.append(asyncio.create_task(swallow(publisher)))
    try:
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            await publisher.send(json.dumps({"type": "probe", "payload": {"t": time.monotonic()}}))
            sent += 1
            await asyncio.sleep(1 / rate)
        await wait_for_async(lambda: all(g >= sent for g in got), 20)
    finally:
        for t in tasks:
            t.cancel()
        for ws in clients:
            await ws.close()
    return delays, sent * listeners - sum(got)


async def echo_delays(url, seconds, clients=5, rate=50):
    """`clients` echo clients each send a text `rate` times a second for `seconds` and
    wait for its answer: the round trips in ms, and the texts never answered."""
    delays, missing = [], 0

    async def one():
        nonlocal missing
        async with websockets.connect(url) as ws:
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                started = time.monotonic()
                await ws.send("probe")
                try:
                    await asyncio.wait_for(ws.recv(), 20)
                    delays.append((time.monotonic() - started) * 1000)
                except asyncio.TimeoutError:
                    missing += 1
                    return
                await asyncio.sleep(1 / rate)

    await asyncio.gather(*(one() for _ in range(clients)))
    return delays, missing


async def ping_flood(build, route, clients=10, seconds=10):
    """Other clients' delays, quiet and under `clients` connections that ping without
    reading; the server's CPU share meanwhile; and how many of them it closed."""
    if route == "hub":
        server = harness(build)
        pid, port, path = server.proc.pid, server.port, "/"
        measure = lambda s: hub_text_delays(server.url(), s)
    else:
        server, port, d = http_harness(build)
        pid, path = server.proc.pid, "/ws"
        measure = lambda s: echo_delays(f"ws://127.0.0.1:{port}/ws", s)
    try:
        quiet, _ = await measure(5)
        floods = start_ping_flood(port, path, clients, seconds + 5)
        await asyncio.sleep(1)
        cpu, started = cpu_seconds(pid), time.monotonic()
        delays, missing = await measure(seconds)
        share = (cpu_seconds(pid) - cpu) / (time.monotonic() - started) * 100
        closed = await asyncio.to_thread(ping_flood_closed, floods)
        name = "21000" if route == "hub" else "/ws"
        print(f"ping flood ({name}): other clients' p99 {percentile(quiet, 0.99):.1f} ms quiet, under {clients} "
              f"pinging clients that never read p50 {percentile(delays, 0.5):.1f} ms, p99 "
              f"{percentile(delays, 0.99):.1f} ms, {missing} texts never came; server CPU {share:.0f} %; "
              f"pinging clients closed {closed} of {clients}")
    finally:
        if route == "hub":
            server.close()
        else:
            stop_http_harness(server, d)


async def slots_after_leaving(build, limit=1024, clients=600):
    """`clients` idle hub clients connect at a limit of `limit` descriptors and then all
    leave at once (reset, or closed) while the hub is quiet: the server's descriptors a
    second later, and how long a new client takes to connect and get its own text."""
    for reset in (True, False):
        hub = harness(build, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
        try:
            base = open_descriptors(hub.proc.pid)
            socks, answers = await asyncio.to_thread(upgrade_many, hub.port, clients)
            upgraded = sum(a.startswith(b"HTTP/1.1 101") for a in answers)
            held = open_descriptors(hub.proc.pid)
            leave(socks, reset)
            await asyncio.sleep(1)
            after = open_descriptors(hub.proc.pid)
            started = time.monotonic()
            try:
                async with websockets.connect(hub.url(), open_timeout=40) as ws:
                    await ws.send("new")
                    await asyncio.wait_for(ws.recv(), 10)
                took = f"{time.monotonic() - started:.2f} s"
            except (OSError, asyncio.TimeoutError, websockets.WebSocketException):
                took = "more than 40 s"
            print(f"clients that left: {clients} idle hub clients at {limit} descriptors ({upgraded} upgraded), all "
                  f"{'reset' if reset else 'closed'} while the hub is quiet: server descriptors {base} before, {held} "
                  f"held, {after} a second after they left; a new client connected in {took}")
        finally:
            hub.close()


def hold_pinging(port, count, seconds, every, results):
    """In a process of its own: `count` connections, 500 at a time, that ask for the echo
    route and, once upgraded, send a ping every `every` seconds and nothing else, reading
    what comes. Sends back after `seconds` how many were upgraded, refused (503) and not
    answered, and how many of those upgraded the server had closed."""
    import selectors
    request = (b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    sel = selectors.DefaultSelector()
    socks, heads = [], {}
    upgraded, refused, closed = set(), 0, set()
    started = time.monotonic()
    next_ping = started
    while time.monotonic() < started + seconds:
        if len(socks) < count and len(heads) < 500:  # the next connections, once the last ones are answered
            for _ in range(min(500, count - len(socks))):
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", port))
                socks.append(s)
                heads[s] = b""
                sel.register(s, selectors.EVENT_WRITE)
        if time.monotonic() >= next_ping:
            next_ping += every
            for s in upgraded - closed:
                try:
                    s.send(client_frame(0x9, b"hi"))
                except OSError:
                    pass
        for key, events in sel.select(0.1):
            s = key.fileobj
            if events & selectors.EVENT_WRITE:  # connected: the request
                try:
                    s.send(request)
                except OSError:
                    pass
                sel.modify(s, selectors.EVENT_READ)
                continue
            try:
                chunk = s.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                chunk = b""
            if s in heads:
                heads[s] += chunk
                if b"\r\n\r\n" in heads[s] or not chunk:
                    head = heads.pop(s)
                    if head.startswith(b"HTTP/1.1 101"):
                        upgraded.add(s)
                    elif head.startswith(b"HTTP/1.1 503"):
                        refused += 1
                    if not chunk:
                        sel.unregister(s)
            elif not chunk:
                if s in upgraded:
                    closed.add(s)
                sel.unregister(s)
    results.send((len(upgraded), refused, count - len(upgraded) - refused, len(closed)))
    for s in socks:
        s.close()


def timed_get(port, path, timeout=5):
    """Seconds until GET path answers 200, or None."""
    started = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
            ok = s.recv(12).startswith(b"HTTP/1.1 200")
    except OSError:
        ok = False
    return time.monotonic() - started if ok else None


def more_than_the_web_port_holds(limit):
    """300 more connections than the web port's listener takes at `limit` descriptors (the
    limit less a reserve of an eighth, at least 256; three quarters of that)."""
    reserve = min(max(256, limit // 8), limit // 2)
    return (limit - reserve) // 4 * 3 + 300


async def pinging_echo_holders(build, count, limit, seconds=40):
    """`count` echo connections that only ping, every 2 s, at `limit` descriptors, for
    `seconds`: how many were upgraded, refused, left unanswered and closed, and how
    /api/health and /index.html answer from the 10th second on, once they are all
    connected."""
    import multiprocessing
    d = tempfile.mkdtemp(prefix="valdrin-bench-")
    with open(os.path.join(d, "index.html"), "w") as f:
        f.write("<title>x</title>")
    os.environ["VALDRIN_BUILD_DIR"] = build
    http = Harness("http", "serve", d, "--port", "0", stderr=subprocess.DEVNULL,
                   preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
    try:
        port = int(http.line().split()[1])
        ours, theirs = multiprocessing.Pipe()
        holder = multiprocessing.get_context("fork").Process(target=hold_pinging,
                                                             args=(port, count, seconds, 2, theirs), daemon=True)
        holder.start()
        await asyncio.sleep(10)
        answers = {"/api/health": [], "/index.html": []}
        end = time.monotonic() + seconds - 12
        while time.monotonic() < end:
            for path, times in answers.items():
                times.append(await asyncio.to_thread(timed_get, port, path))
            await asyncio.sleep(0.5)
        upgraded, refused, unanswered, closed = await asyncio.to_thread(ours.recv)
        holder.join(30)

        def summary(times):
            ok = [t * 1000 for t in times if t is not None]
            return (f"{len(ok)} of {len(times)} within 5 s" +
                    (f" (median {percentile(ok, 0.5):.0f} ms, max {max(ok):.0f} ms)" if ok else ""))

        print(f"pinging echo connections: {count} at {limit} descriptors, a ping every 2 s: {upgraded} upgraded, "
              f"{refused} refused, {unanswered} not answered; {closed} of those upgraded closed by the server within {seconds} s; from the 10th s /api/health answered "
              f"{summary(answers['/api/health'])}, /index.html {summary(answers['/index.html'])}")
    finally:
        http.stop()
        shutil.rmtree(d, ignore_errors=True)


async def memory_holder(build, texts=30, size=100_000):
    """One client holds all but 32 KiB of the 64 MiB for unfinished messages (echo
    connections, each all but the last byte of a frame: 63 of 1 MiB, then 512 KiB down to
    32 KiB) while another sends `texts` texts of `size` bytes, one at a time: how many of
    them, and of the holder's connections, were refused with 1013."""
    http, port, d = http_harness(build)
    try:
        sizes = [1 << 20] * 63 + [1 << 19, 1 << 18, 1 << 17, 1 << 16, 1 << 15]
        frames = [client_frame(0x2, b"u" * (held - 1024), mask=ZERO_MASK)[:-1] for held in sizes]
        socks = await asyncio.to_thread(echo_connections_sending, port, frames)
        await asyncio.sleep(0.5)
        refused = 0
        text = "w" * size
        ws = await websockets.connect(f"ws://127.0.0.1:{port}/ws", max_size=None)
        for _ in range(texts):
            try:
                await ws.send(text)
                await asyncio.wait_for(ws.recv(), 10)
            except websockets.ConnectionClosed as e:
                refused += e.code == 1013
                ws = await websockets.connect(f"ws://127.0.0.1:{port}/ws", max_size=None)
        await ws.close()
        holders_refused = 0
        for s in socks:
            frames, _ = server_frames(s, 0.05)
            holders_refused += close_code(frames) == 1013
            s.close()
        print(f"memory holder: one client's {len(sizes)} echo connections hold all but 32 KiB of the 64 MiB while "
              f"another client sends {texts} texts of {size // 1000} KB: its texts refused with 1013 {refused} of "
              f"{texts}; the holder's connections refused {holders_refused} of {len(sizes)}")
    finally:
        stop_http_harness(http, d)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--program", action="store_true")
    parser.add_argument("--only", help="run only the figures whose name holds this text (flood, ping, left, ...)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    mine = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (mine[1], mine[1]))
    figures = [
        ("flood", lambda: flood(build)),
        ("one client's flood", lambda: one_client_flood(build, 40_000, 60, 1_000_000)),
        ("one client's flood, large", lambda: one_client_flood(build, 40, 1 << 20, 1_000_000)),
        ("lagging client", lambda: lagged_texts(build)),
        ("cmd flood 10", lambda: cmd_flood(build, 10)),
        ("cmd flood 200", lambda: cmd_flood(build, 200)),
        ("readers beside flooders", lambda: readers_beside_flooders(build)),
        ("sender beside stopped readers", lambda: sender_beside_stopped_readers(build)),
        ("echo holders", lambda: echo_holders(build)),
        ("echo memory", lambda: echo_memory(build)),
        ("health under echo", lambda: health_under_echo(build)),
        ("partial requests", lambda: partial_requests(build)),
        ("large texts", lambda: large_texts(build)),
        ("idle connection", lambda: idle_connection(build)),
        ("ping flood 21000", lambda: ping_flood(build, "hub")),
        ("ping flood /ws", lambda: ping_flood(build, "echo")),
        ("clients that left", lambda: slots_after_leaving(build)),
        ("pinging echo 1,100", lambda: pinging_echo_holders(build, 1100, 1024)),
        ("pinging echo many", lambda: pinging_echo_holders(build, more_than_the_web_port_holds(mine[1]), mine[1])),
        ("memory holder", lambda: memory_holder(build)),
    ]
    for name, figure in figures:
        if not args.only or args.only in name:
            asyncio.run(figure())
    if args.program and not args.only:
        program_exhaustion(build)


if __name__ == "__main__":
    main()

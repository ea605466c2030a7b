#!/usr/bin/python3
"""The hub port and the program under hostile load; prints one figure a line.

    /usr/bin/python3 bench/hostile_load.py [--build DIR] [--program]

Against build/tests/harness_hub_ws (the hub server, trigger listener and event recorder):
  - flood: 4 clients send 10,000 pulse texts each, in bursts of 1000 on short
    connections, while 300 triggers fire; the lag reports of the event recorder and the
    trigger listener, and the triggers missing from the passage log;
  - partial requests: 3,000 connections that send half an upgrade request and leave;
    the application log's growth in bytes a second;
  - large texts: one client sends 300 texts of 1 MiB that a second client reads; the
    harness's resident memory 3 s after both left (and the hub's held bytes, where the
    build can tell);
  - idle connection: seconds until the server closes a connection that sends nothing
    (given up after 15 s).
With --program, the real program (build/valdrin under xvfb-run, descriptors 64 soft /
400 hard): 500 idle connections on 21000 while 8080 is asked again and again, three
times; whether it is still alive and answering on both ports.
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
import sys
import tempfile
import time

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ws"))


def harness(build, *args):
    os.environ["VALDRIN_BUILD_DIR"] = build
    import hub_ws_support
    hub_ws_support.HARNESS = os.path.join(build, "tests", "harness_hub_ws")
    return hub_ws_support.Harness(*args)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


async def flood(build):
    import hub_ws_support
    hub = harness(build)
    try:
        triggers = 300
        took = await asyncio.to_thread(hub_ws_support.flood_with_triggers, hub.port, 4, 10_000, triggers, 1000)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--program", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    mine = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (mine[1], mine[1]))
    asyncio.run(flood(build))
    asyncio.run(partial_requests(build))
    asyncio.run(large_texts(build))
    asyncio.run(idle_connection(build))
    if args.program:
        program_exhaustion(build)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""CPU of the operator window while the running time ticks. Runs build/valdrin under its
own Xvfb, with its own HOME, in a private network namespace (so that its fixed ports 21000
and 8080 never meet another run's), waits for the main page, and measures two phases:

  idle   nothing published;
  load   a hub client publishes `runningTime` 100 times a second and one running rider's
         `output` each second (what a running connector and the competition software send).

For each phase it prints the CPU share (100 % = one core) of the program, of the
window's process (the program started again, which draws the window), of the web view's
web process and network process, and of Xvfb, the busiest threads of the window's and
the web process, and the main page's renders per second as the page counts them. With --floor
it also measures the same window with the main page unmounted and a one-text page that
updates its text on every `runningTime`: the cost of any page that shows 100 texts a
second in this window.

    /usr/bin/python3 bench/window_cpu.py [--seconds 10] [--warmup 1] [--floor] [--profile 5] [path/to/valdrin]

--profile also records the main page's timeline under load through the inspector (time by
kind of work: script, style, layout, paint, compositing; wall time, so inflated on a busy
machine) and the script sampler's hottest functions.

The page's count is read through the web view's remote inspector (an HTTP server on a
loopback port, enabled by WEBKIT_INSPECTOR_HTTP_SERVER for this run only); no inspector
is attached while CPU is measured.
"""
import argparse
import asyncio
import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import websockets

import support_path  # noqa: F401  (tests/support)
from page_inspector import PageInspector, evaluate
from xdisplay import start_xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
from waiting import port_free

HUB_URL = "ws://127.0.0.1:21000/"
TICK = os.sysconf("SC_CLK_TCK")
IN_NAMESPACE = "VALDRIN_BENCH_NETNS"
WATCHED = ("WebKitWebProcess", "WebKitNetworkProcess")

# The one-text page of --floor: the main page is unmounted (an unknown route renders
# nothing) and this script shows each running time in one span.
FLOOR_SCRIPT = r"""
(() => {
  location.hash = '#/floor';
  const span = document.createElement('span');
  span.className = 'badge text-bg-secondary font-monospace';
  span.textContent = '—';
  document.body.prepend(span);
  const counts = window.valdrinRenderCounts ?? (window.valdrinRenderCounts = {});
  counts.floor = 0;
  const socket = new WebSocket('ws://localhost:21000/');
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.type !== 'runningTime') return;
    span.textContent = message.payload.time;
    counts.floor += 1;
  };
  return 'ok';
})()
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def enter_private_network():
    """Re-runs this script in a new network namespace with loopback up, when allowed."""
    if os.environ.get(IN_NAMESPACE) or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    script = "ip link set lo up && exec \"$@\""
    cmd = ["unshare", "--net", "sh", "-c", script, "sh", sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
    env = dict(os.environ, **{IN_NAMESPACE: "1"})
    try:
        sys.exit(subprocess.call(cmd, env=env))
    except OSError:
        return


# --- processes and their CPU -------------------------------------------------------


def stat_fields(path):
    with open(path) as f:
        return f.read().rsplit(")", 1)[1].split()


def cpu_ticks(pid):
    fields = stat_fields("/proc/%d/stat" % pid)
    return int(fields[11]) + int(fields[12])  # utime, stime


def thread_ticks(pid):
    """{thread name: ticks}, threads of one name summed."""
    found = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            fields = stat_fields("/proc/%d/task/%s/stat" % (pid, tid))
        except OSError:
            continue
        name = "main thread" if int(tid) == pid else re.sub(r"\d+$", "#", name)
        found[name] = found.get(name, 0) + int(fields[11]) + int(fields[12])
    return found


def children_by_name(root):
    """{program name: pid} of every descendant (names from the command line: comm is cut at 15)."""
    found, todo = {}, [root]
    while todo:
        parent = todo.pop()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                fields = stat_fields("/proc/%s/stat" % entry)
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    name = os.path.basename(f.read().split(b"\0")[0].decode())
            except OSError:
                continue
            if int(fields[1]) == parent:
                found.setdefault(name, int(entry))
                todo.append(int(entry))
    return found


class CpuSample:
    """CPU ticks of the watched processes, and of the threads of those named in `detailed`."""

    def __init__(self, pids, detailed):
        self.pids, self.detailed = pids, detailed
        self.start = time.monotonic()
        self.ticks = {name: cpu_ticks(pid) for name, pid in pids.items()}
        self.threads = {name: thread_ticks(pids[name]) for name in detailed}

    def shares(self):
        wall = time.monotonic() - self.start
        shares = {name: 100.0 * (cpu_ticks(pid) - self.ticks[name]) / TICK / wall for name, pid in self.pids.items()}
        threads = {}
        for name in self.detailed:
            before = self.threads[name]
            threads[name] = {thread: 100.0 * (ticks - before.get(thread, 0)) / TICK / wall
                             for thread, ticks in thread_ticks(self.pids[name]).items()}
        return shares, threads


# --- the page, through the remote inspector ----------------------------------------


async def page_count(inspector_port, name):
    value = await evaluate(inspector_port,
                           "JSON.stringify([window.valdrinRenderCounts?.%s ?? null, performance.now()])" % name)
    count, now = json.loads(value)
    return count, now / 1000.0


# --- the hub client ----------------------------------------------------------------


def running_time_text(now):
    """Local wall-clock milliseconds counted as if they were UTC, as the ticker sends them."""
    offset = datetime.datetime.fromtimestamp(now).astimezone().utcoffset().total_seconds()
    ticks = int(now * 1000) + int(offset) * 1000
    text = "%02d:%02d:%02d.%03d" % (ticks // 3600000 % 24, ticks // 60000 % 60, ticks // 1000 % 60, ticks % 1000)
    return json.dumps({"type": "runningTime", "payload": {"time": text, "ticks": ticks}})


def output_text(elapsed):
    payload = {"competitionId": 7, "id": 41, "startNo": 12, "rider": "Anna Vermeulen", "horse": "Quintus Z",
               "rank": 3, "running": True, "countDown": False, "time": round(elapsed, 3), "faults": 4,
               "totalFaults": 4, "fenceFaults": 0}
    return json.dumps({"type": "output", "payload": payload})


async def drain(ws):
    try:
        async for _ in ws:
            pass
    except websockets.ConnectionClosed:
        pass


async def publish(ws, seconds, sent):
    """runningTime every 10 ms on an absolute schedule, an output every 100th tick."""
    loop = asyncio.get_running_loop()
    start = loop.time()
    n = 0
    while loop.time() - start < seconds:
        await ws.send(running_time_text(time.time()))
        if n % 100 == 0:
            await ws.send(output_text(12.0 + n / 100.0))
        n += 1
        sent[0] = n
        delay = start + n * 0.01 - loop.time()
        if delay > 0:
            await asyncio.sleep(delay)


# --- phases ------------------------------------------------------------------------


async def measure(args, pids, counter, publishing):
    """CPU shares and renders per second over args.seconds; publishes when asked."""
    ws = await websockets.connect(HUB_URL, max_size=None) if publishing else None
    drainer = asyncio.ensure_future(drain(ws)) if ws else None
    sent = [0]
    publisher = asyncio.ensure_future(publish(ws, args.warmup + args.seconds + 2.0, sent)) if ws else None
    try:
        if ws:
            await asyncio.sleep(args.warmup)  # the page settles into the rate before the sample
        count0, at0 = await page_count(args.inspector_port, counter)
        sent0 = sent[0]
        sample = CpuSample(pids, ("window", "WebKitWebProcess"))
        await asyncio.sleep(args.seconds)
        shares, threads = sample.shares()
        sent1 = sent[0]
        count1, at1 = await page_count(args.inspector_port, counter)
        renders = None if count0 is None or count1 is None else (count1 - count0) / (at1 - at0)
        published = (sent1 - sent0) / args.seconds
        return shares, threads, renders, published
    finally:
        if publisher:
            publisher.cancel()
            await asyncio.gather(publisher, return_exceptions=True)
        if ws:
            await ws.close()
            await asyncio.gather(drainer, return_exceptions=True)


def self_times(record, totals, counts):
    """Adds each record's own time (its span less its children's) to totals by type, in ms."""
    children = record.get("children", [])
    span = (record.get("endTime", record["startTime"]) - record["startTime"]) * 1000.0
    inner = 0.0
    for child in children:
        inner += self_times(child, totals, counts)
    kind = record["type"]
    totals[kind] = totals.get(kind, 0.0) + max(span - inner, 0.0)
    counts[kind] = counts.get(kind, 0) + 1
    return span


async def profile(args):
    """The page's timeline under load: time by kind of work (script, style, layout, paint, ...)."""
    ws = await websockets.connect(HUB_URL, max_size=None)
    drainer = asyncio.ensure_future(drain(ws))
    publisher = asyncio.ensure_future(publish(ws, args.profile + 3.0, [0]))
    totals, counts = {}, {}
    try:
        await asyncio.sleep(1.0)
        async with PageInspector(args.inspector_port) as page:
            # As the inspector's own front end does: without these the records carry no times.
            for method in ("Inspector.enable", "Inspector.initialized", "Page.enable", "Timeline.enable"):
                await page.call(method)
            await page.call("Timeline.start", maxCallStackDepth=0)
            started = time.monotonic()
            while time.monotonic() - started < args.profile:
                try:
                    await page.receive(0.5)
                except asyncio.TimeoutError:
                    pass
            await page.call("Timeline.stop")
            wall = time.monotonic() - started
            for event in page.events:
                if event["method"] == "Timeline.eventRecorded":
                    self_times(event["params"]["record"], totals, counts)
            if os.environ.get("WINDOW_CPU_DUMP"):
                with open(os.environ["WINDOW_CPU_DUMP"], "w") as f:
                    json.dump(page.events, f)
            hot = await sample_scripts(page, args.profile)
    finally:
        publisher.cancel()
        await asyncio.gather(publisher, return_exceptions=True)
        await ws.close()
        await asyncio.gather(drainer, return_exceptions=True)
    return [(kind, ms / wall / 10.0, counts[kind] / wall) for kind, ms in totals.items()], hot


async def sample_scripts(page, seconds):
    """The script sampler's stacks over `seconds`: share of samples by innermost function."""
    await page.call("ScriptProfiler.startTracking", includeSamples=True)
    await asyncio.sleep(seconds)
    page.events.clear()
    await page.call("ScriptProfiler.stopTracking")
    while not any(e["method"] == "ScriptProfiler.trackingComplete" for e in page.events):
        await page.receive(30)
    done = next(e for e in page.events if e["method"] == "ScriptProfiler.trackingComplete")
    traces = done["params"].get("samples", {}).get("stackTraces", [])
    counts = {}
    for trace in traces:
        frames = trace.get("stackFrames", [])
        if not frames:
            continue
        top = frames[0]
        where = "%s %s:%s:%s" % (top.get("name") or "(anonymous)", os.path.basename(top.get("url", "")),
                                 top.get("line"), top.get("column"))
        counts[where] = counts.get(where, 0) + 1
    total = max(len(traces), 1)
    return [(where, 100.0 * n / total) for where, n in sorted(counts.items(), key=lambda kv: -kv[1])[:12]]


def report_profile(title, profiled):
    rows, hot = profiled
    print(title + " timeline under load (inspector attached; ms of main-thread work per second = % of a core)")
    for kind, share, rate in sorted(rows, key=lambda r: -r[1]):
        if share >= 0.05:
            print("  %-26s %5.1f %%  (%.0f/s)" % (kind, share, rate))
    print("script samples by innermost function (share of samples taken while script ran)")
    for where, share in hot:
        print("  %5.1f %%  %s" % (share, where))


def report(title, row):
    shares, threads, renders, published = row
    print("%s" % title)
    for label, name in (("program (valdrin)", "valdrin"), ("window's process", "window"),
                        ("web process", "WebKitWebProcess"), ("network process", "WebKitNetworkProcess"),
                        ("Xvfb", "Xvfb")):
        print("  %-20s %6.1f %% of a core" % (label, shares[name]))
    for label, name in (("window threads", "window"), ("web process threads", "WebKitWebProcess")):
        busiest = sorted(threads[name].items(), key=lambda kv: -kv[1])[:6]
        print("  %-20s %s" % (label, ", ".join("%s %.1f %%" % kv for kv in busiest if kv[1] >= 0.1)))
    print("  page renders/s       %s" % ("%.1f" % renders if renders is not None else "n/a"))
    if published:
        print("  runningTime sent/s   %.1f" % published)


async def run(args, pids):
    """The rows of each phase, and the timelines when asked, for the main page and the floor."""
    rows, timelines = [], []
    rows.append(("main page, idle", await measure(args, pids, "main", False)))
    rows.append(("main page, 100 Hz runningTime + 1 Hz output", await measure(args, pids, "main", True)))
    # After the CPU phases: the inspector leaves its sampler thread running.
    if args.profile:
        timelines.append(("main page", await profile(args)))
    if args.floor:
        if await evaluate(args.inspector_port, FLOOR_SCRIPT) != "ok":
            raise RuntimeError("the one-text page did not start")
        await asyncio.sleep(1.0)
        rows.append(("one-text page, idle", await measure(args, pids, "floor", False)))
        rows.append(("one-text page, 100 Hz runningTime", await measure(args, pids, "floor", True)))
        if args.profile:
            timelines.append(("one-text page", await profile(args)))
    return rows, timelines


def wait_for_page(log, proc, deadline):
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("the program ended by itself")
        try:
            with open(log, encoding="utf-8", errors="replace") as f:
                if re.search(r"page \S+ loaded \d+ ms after process start", f.read()):
                    return
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    raise RuntimeError("no page load seen in " + log)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe", nargs="?", default=os.path.join(HERE, "..", "build", "valdrin"))
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--warmup", type=float, default=1.0, metavar="SECONDS",
                        help="load before the sample (the script engine compiles the page's code for ~20 s)")
    parser.add_argument("--floor", action="store_true", help="also measure the one-text page")
    parser.add_argument("--profile", type=float, default=0, metavar="SECONDS",
                        help="also record the main page's timeline under load for this long")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for the program (rendering experiments)")
    args = parser.parse_args()

    enter_private_network()
    if not os.environ.get(IN_NAMESPACE) and not (port_free(21000) and port_free(8080)):
        sys.exit("ports 21000/8080 are taken and no private network namespace is available (run as root)")

    tmp = tempfile.mkdtemp(prefix="valdrin-window-cpu-")
    exe = os.path.join(tmp, "valdrin")
    shutil.copy2(args.exe, exe)
    args.inspector_port = free_port()
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, HOME=tmp, XDG_DATA_HOME=os.path.join(tmp, "data"),
               XDG_CACHE_HOME=os.path.join(tmp, "cache"), XDG_CONFIG_HOME=os.path.join(tmp, "config"),
               WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:%d" % args.inspector_port)
    for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", IN_NAMESPACE):
        env.pop(name, None)
    env.update(item.split("=", 1) for item in args.env)
    proc = subprocess.Popen([exe], env=env, cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        wait_for_page(os.path.join(tmp, "logs", "fichierlog.txt.log"), proc, time.monotonic() + 30)
        time.sleep(2.0)  # the hub socket opens, the first paints settle
        children = children_by_name(proc.pid)
        missing = [name for name in WATCHED + ("valdrin",) if name not in children]
        if missing:
            raise RuntimeError("no %s under the program" % ", ".join(missing))
        pids = {"valdrin": proc.pid, "window": children["valdrin"], "Xvfb": xvfb.pid,
                **{name: children[name] for name in WATCHED}}
        rows, timelines = asyncio.run(run(args, pids))
    finally:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)

    print("operator window CPU (%s, %.0f s per phase after %.0f s of load, %d cores%s%s)"
          % (os.path.relpath(args.exe), args.seconds, args.warmup, os.cpu_count(),
             ", private network namespace" if os.environ.get(IN_NAMESPACE) else "",
             "".join(", " + item for item in args.env)))
    for title, row in rows:
        report(title, row)
    for title, profiled in timelines:
        report_profile(title, profiled)
    print("goal under load: web process <= 15 %, program and window's process together <= 5 %")


if __name__ == "__main__":
    main()

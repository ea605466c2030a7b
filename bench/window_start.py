#!/usr/bin/python3
"""Start-up of the operator window: time from the program's start to the first page's
load event, and resident memory with the window open: the program's own process (the
core), the window's process (the program started again) and the web view's processes.
Runs build/valdrin under a private Xvfb, five times.

    /usr/bin/python3 bench/window_start.py [path/to/valdrin]
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import support_path  # noqa: F401  (tests/support)
from xdisplay import start_xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
from processes import descendants

EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "valdrin")
LOG = os.path.join(os.path.dirname(os.path.abspath(EXE)), "logs", "fichierlog.txt.log")
RUNS = 5


def rss_kib(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(field + r":\s+(\d+)", f.read()).group(1))


def one_run(env):
    offset = os.path.getsize(LOG) if os.path.exists(LOG) else 0
    started = time.monotonic()
    proc = subprocess.Popen([EXE], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        loaded = None
        while loaded is None:
            if time.monotonic() - started > 30 or proc.poll() is not None:
                raise RuntimeError("no page load seen")
            time.sleep(0.01)
            if os.path.exists(LOG):
                with open(LOG, encoding="utf-8", errors="replace") as f:
                    # The program deletes a log file past its size limit when it starts.
                    f.seek(offset if os.path.getsize(LOG) >= offset else 0)
                    m = re.search(r"page \S+ loaded (\d+) ms after process start", f.read())
                    if m:
                        loaded = int(m.group(1))
        wall = (time.monotonic() - started) * 1000
        time.sleep(1.0)  # let the page settle
        own = (rss_kib(proc.pid), rss_kib(proc.pid, "RssAnon"))
        children = {}  # name: (RSS, anonymous RSS) in KiB
        for pid, name in descendants(proc.pid):
            try:
                rss, anon = children.get(name, (0, 0))
                children[name] = (rss + rss_kib(pid), anon + rss_kib(pid, "RssAnon"))
            except OSError:
                pass
        return loaded, wall, own, children
    finally:
        proc.terminate()
        proc.wait(10)


def main():
    xvfb, display = start_xvfb()
    tmp = tempfile.mkdtemp(prefix="valdrin-bench-")
    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=os.path.join(tmp, "data"),
               XDG_CACHE_HOME=os.path.join(tmp, "cache"))
    env.pop("WAYLAND_DISPLAY", None)
    try:
        one_run(env)  # warm the file cache
        runs = [one_run(env) for _ in range(RUNS)]
    finally:
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)

    loaded = [r[0] for r in runs]
    wall = [r[1] for r in runs]
    own = [r[2][0] / 1024 for r in runs]
    anon = [r[2][1] / 1024 for r in runs]
    print("window start (%d runs, %s)" % (RUNS, os.path.relpath(EXE)))
    print("  process start -> page load event: median %d ms (min %d, max %d)"
          % (statistics.median(loaded), min(loaded), max(loaded)))
    print("  spawn -> load line seen in the log: median %d ms" % statistics.median(wall))
    print("  RSS of valdrin (the program's own process) with the window open: median %.1f MiB (%.1f MiB anonymous,"
          " the rest shared libraries)"
          % (statistics.median(own), statistics.median(anon)))
    names = sorted({n for r in runs for n in r[3]})
    for name in names:
        values = [r[3].get(name, (0, 0))[0] / 1024 for r in runs]
        anon = [r[3].get(name, (0, 0))[1] / 1024 for r in runs]
        label = "the window's process (valdrin)" if name == "valdrin" else name
        print("  RSS of %s: median %.1f MiB (%.1f MiB anonymous)"
              % (label, statistics.median(values), statistics.median(anon)))


if __name__ == "__main__":
    main()

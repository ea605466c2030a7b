"""The real program started by a user other than root, as it is meant to run: a bare user
id that owns nothing but what a test gives it. Root passes every permission check, so
only such a user meets the refusals (a folder or file of root's, a port's exclusive
mark) that a normal user meets."""
import asyncio
import json
import os
import subprocess

import websockets

from xdisplay import die_with_parent, start_xvfb, stop_process


def bare_uid():
    """A user id that no account of the machine has, one per test process."""
    return 60000 + os.getpid() % 5000


def start_as_user(test, exe, home, uid):
    """Starts exe as uid, with home as its home folder, on an Xvfb of its own; both end
    with the test. Returns (process, environment)."""
    xvfb, display = start_xvfb()
    test.addCleanup(stop_process, xvfb)
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(DISPLAY=display, HOME=home, USER="operator", LOGNAME="operator")
    env.pop("WAYLAND_DISPLAY", None)
    proc = subprocess.Popen(
        ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", exe],
        env=env, cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
        preexec_fn=die_with_parent, start_new_session=True)
    test.addCleanup(proc.stderr.close)
    test.addCleanup(stop_process, proc, True)  # with WebKit's helper processes
    return proc, env


def send_trigger(port, node):
    """Sends a software trigger for node to the hub on port, waiting up to 20 s for the
    hub to answer; False when it never did."""
    async def send():
        for _ in range(200):
            try:
                async with websockets.connect(f"ws://127.0.0.1:{port}/") as ws:
                    await ws.send(json.dumps({"type": "cmd", "payload": {"cmd": "Trigger", "node": node}}))
                    return True
            except OSError:
                await asyncio.sleep(0.1)
        return False
    return asyncio.run(send())

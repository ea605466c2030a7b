"""The real program when its window's web process keeps dying as it starts: the web
process is killed once the page shows, then each replacement within its first tenth of a
second, 20 times. The window is the one part an operator can lose without losing timing
data, so the program must live on: the hub (21000) and the web server (8080) answer, a
software trigger from a hub client gives a pulse and a passage-log line, and the page
shows again once the web process is left alone.

WebKitGTK 2.50 does not allow that yet. Its process launcher reads each new process's id
from a socket that the process writes first thing; a process that dies before it has
written it leaves an empty read, and the launcher ends the whole program with a GLib
error ("readPIDFromPeer: Unexpected short read from PID socket", SIGTRAP), with or
without the web process sandbox. Nothing in the program can catch that, so the case is
marked as an expected failure until the window runs in a process of its own; the
exclusive mark on a running connector's port is cleared all the same
(test_web_process_crash.py).

Runs the program in a network namespace of its own (CTest starts it through
support/netns_run.py), so the fixed ports are its own."""
import asyncio
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import websockets

from harness import build_dir
from processes import die_with_parent, kill_web_processes_as_they_start, stop_process
from waiting import app_log_text, health_ok, port_free, text_of, wait_for
from xdisplay import colour_count, start_xvfb

BUILD = build_dir()
HUB_PORT, WEB_PORT = 21000, 8080
BADGE_GREEN = (25, 135, 84)  # the page's WS badge once its hub socket is open
TRIGGER = {"type": "cmd", "payload": {"cmd": "trigger", "node": "1"}}


class WebProcessStart(unittest.TestCase):
    def setUp(self):
        if not port_free(HUB_PORT):
            self.skipTest("port 21000 is held by another program on this machine")
        self.dir = tempfile.mkdtemp(prefix="valdrin-web-start-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        exe = os.path.join(self.dir, "valdrin")
        shutil.copy2(os.path.join(BUILD, "valdrin"), exe)
        # The pages the web server serves, where it looks for them: beside the program.
        os.symlink(os.path.realpath(os.path.join(BUILD, "_up_", "dist")), os.path.join(self.dir, "dist"))
        xvfb, display = start_xvfb()
        self.addCleanup(stop_process, xvfb)
        self.env = dict(os.environ, DISPLAY=display, HOME=self.dir, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                        XDG_CACHE_HOME=os.path.join(self.dir, "cache"))
        self.env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen([exe], env=self.env, cwd=self.dir, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=die_with_parent, start_new_session=True)
        self.addCleanup(stop_process, self.proc, True)  # with WebKit's helper processes

    def running(self):
        return self.proc.poll() is None

    def page_shown(self):
        """The page with its hub socket open, read from the screen."""
        dump = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True, check=True,
                              timeout=10).stdout
        return colour_count(dump, [BADGE_GREEN])[BADGE_GREEN] > 100

    def trigger(self):
        """Sends the software trigger from one hub client; the pulse it gets back."""
        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{HUB_PORT}/") as ws:
                await ws.send(json.dumps(TRIGGER))
                while True:
                    message = json.loads(await asyncio.wait_for(ws.recv(), 30))
                    if message["type"] == "pulse":
                        return message["payload"]
        return asyncio.run(scenario())

    @unittest.expectedFailure  # WebKitGTK's launcher ends the program (see above)
    def test_the_program_outlives_web_processes_killed_as_they_start(self):
        self.assertTrue(wait_for(lambda: not self.running() or self.page_shown(), 120) and self.running(),
                        "no page before the kills")
        self.assertTrue(wait_for(lambda: health_ok(WEB_PORT)), "the page started no web server")

        killed = kill_web_processes_as_they_start(self.proc.pid, 20, self.running)
        self.assertTrue(self.running(), f"the program ended ({self.proc.returncode}) after {killed} kills:\n"
                        + app_log_text(self.dir)[-3000:])
        self.assertEqual(killed, 20)

        self.assertTrue(health_ok(WEB_PORT), "the web server no longer answers")
        pulse = self.trigger()
        self.assertEqual(pulse["node"], "1")
        passages = os.path.join(self.dir, "logs", "event_log.jsonl")
        line = wait_for(lambda: [ln for ln in text_of(passages).splitlines()
                                 if json.loads(ln)["payload"].get("timeTicks") == pulse["timeTicks"]])
        self.assertTrue(line, "no passage-log line for the trigger: " + text_of(passages))
        self.assertTrue(wait_for(self.page_shown, 180), "the page did not come back")
        self.assertTrue(self.running())


if __name__ == "__main__":
    unittest.main()

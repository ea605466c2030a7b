"""The real program with its window on an Xvfb of its own, from a copy in a temporary
folder (its pages beside it, its own HOME): for the tests that run it in a network
namespace of their own, where its fixed ports (hub 21000, web 8080) are its own."""
import asyncio
import json
import os
import shutil
import subprocess
import tempfile

import websockets

from harness import build_dir
from processes import die_with_parent, stop_process
from waiting import app_log_text, text_of, wait_for
from xdisplay import colour_count, start_xvfb

HUB_PORT, WEB_PORT = 21000, 8080
TITLE = "Brenmoor FDS Nalvo to Equipe bridge"
BADGE_GREEN = (25, 135, 84)  # the page's WS badge once its hub socket is open
TRIGGER = {"type": "cmd", "payload": {"cmd": "trigger", "node": "1"}}


class ProgramWindow:
    """Call close() when done (the tests add it as a clean-up)."""

    def __init__(self, prefix, extra_env=None):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.proc = self.xvfb = None
        try:
            self.exe = os.path.join(self.dir, "valdrin")
            shutil.copy2(os.path.join(build_dir(), "valdrin"), self.exe)
            # The pages the web server serves, where it looks for them: beside the program.
            os.symlink(os.path.realpath(os.path.join(build_dir(), "_up_", "dist")), os.path.join(self.dir, "dist"))
            self.xvfb, self.display = start_xvfb()
            self.env = dict(os.environ, DISPLAY=self.display, HOME=self.dir,
                            XDG_DATA_HOME=os.path.join(self.dir, "data"),
                            XDG_CACHE_HOME=os.path.join(self.dir, "cache"), **(extra_env or {}))
            self.env.pop("WAYLAND_DISPLAY", None)
        except BaseException:
            self.close()
            raise

    def start(self):
        if self.proc:  # started again after it ended
            self.proc.stderr.close()
        self.proc = subprocess.Popen([self.exe], env=self.env, cwd=self.dir, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, preexec_fn=die_with_parent,
                                     start_new_session=True)

    def close(self):
        if self.proc:
            stop_process(self.proc, True)  # with the window's process and WebKit's
            self.proc.stderr.close()
        if self.xvfb:
            stop_process(self.xvfb)
        shutil.rmtree(self.dir, ignore_errors=True)

    def running(self):
        return self.proc.poll() is None

    def log_text(self):
        return app_log_text(self.dir)

    def page_shown(self):
        """The page with its hub socket open, read from the screen. A window that goes
        while the screen is read (its process ended) fails the dump: not shown."""
        dump = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True, timeout=10)
        return dump.returncode == 0 and colour_count(dump.stdout, [BADGE_GREEN])[BADGE_GREEN] > 100

    def window(self):
        """(X window id, the process that shows it, from its _NET_WM_PID), or None."""
        found = subprocess.run(["xdotool", "search", "--name", f"^{TITLE}$"], env=self.env, capture_output=True,
                               text=True, timeout=10).stdout.split()
        if not found:
            return None
        prop = subprocess.run(["xprop", "-id", found[0], "_NET_WM_PID"], env=self.env, capture_output=True,
                              text=True, timeout=10).stdout
        return (int(found[0]), int(prop.split("=")[1])) if "=" in prop else None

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

    def passage_lines(self, pulse):
        """The passage-log lines of a pulse, once it has some."""
        passages = os.path.join(self.dir, "logs", "event_log.jsonl")
        return wait_for(lambda: [ln for ln in text_of(passages).splitlines()
                                 if json.loads(ln)["payload"].get("timeTicks") == pulse["timeTicks"]])

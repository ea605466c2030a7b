"""The operator window under Xvfb: its size, title and limits as the window manager
sees them, and a fixture page that calls commands through the bridge and publishes
the answers with push_output (page -> bridge -> dispatcher -> result -> page)."""
import asyncio
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import websockets

from xdisplay import die_with_parent, start_xvfb, stop_process, xwd_to_png
from harness import build_dir

BUILD = build_dir()
HARNESS = os.path.join(BUILD, "tests", "harness_window")
ARTIFACTS = os.path.join(BUILD, "test-artifacts")
TITLE = "Brenmoor FDS Nalvo to Equipe bridge"


class WebSocketSink:
    """A WebSocket server on 127.0.0.1 that keeps every text it receives."""

    def __init__(self):
        self.port = None
        self.texts = []
        self.loop = asyncio.new_event_loop()
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        if not self.ready.wait(60):
            raise RuntimeError("the WebSocket sink did not start")

    def _run(self):
        asyncio.set_event_loop(self.loop)

        async def handler(ws, path=None):
            try:
                async for text in ws:
                    self.texts.append(text)
            except websockets.ConnectionClosed:
                pass  # the page went without a closing handshake

        async def serve():
            # Port 0: the system picks a free one, with no race against other tests.
            self.server = await websockets.serve(handler, "127.0.0.1", 0)
            self.port = self.server.sockets[0].getsockname()[1]
            self.ready.set()
        self.loop.run_until_complete(serve())
        self.loop.run_forever()

    def stop(self):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Every step undoes itself even when a later one fails.
        cls.tmp = tempfile.mkdtemp(prefix="valdrin-window-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        cls.xvfb, cls.display = start_xvfb()
        cls.addClassCleanup(stop_process, cls.xvfb)
        bin_dir = os.path.join(cls.tmp, "bin")
        os.makedirs(bin_dir)
        cls.opened = os.path.join(cls.tmp, "opened")
        fake = os.path.join(bin_dir, "xdg-open")
        cls.release = os.path.join(cls.tmp, "release-opener")
        with open(fake, "w") as f:
            # Held until the test lets it go (a minute at most): the main loop must go on
            # answering meanwhile.
            f.write('#!/bin/sh\nprintf "%s\\n" "$*" >> "$FAKE_XDG_LOG"\n'
                    'i=0; while [ ! -e "$FAKE_XDG_RELEASE" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n')
        os.chmod(fake, 0o755)
        cls.env = dict(os.environ, DISPLAY=cls.display, FAKE_XDG_LOG=cls.opened, FAKE_XDG_RELEASE=cls.release,
                       PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                       XDG_DATA_HOME=os.path.join(cls.tmp, "data"),
                       XDG_CACHE_HOME=os.path.join(cls.tmp, "cache"),
                       XDG_RUNTIME_DIR=os.path.join(cls.tmp, "run"))
        os.makedirs(cls.env["XDG_RUNTIME_DIR"], mode=0o700)
        cls.env.pop("WAYLAND_DISPLAY", None)
        cls.logs = os.path.join(cls.tmp, "logs")
        cls.sink = WebSocketSink()
        cls.addClassCleanup(cls.sink.stop)

    def run_window(self, url, until, timeout=60):
        """Starts the window; returns (process, hub texts) once until(texts) holds."""
        # A group of its own, so that WebKit's helper processes end with it.
        proc = subprocess.Popen([HARNESS, "--logs", self.logs, "--url", url], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=die_with_parent,
                                start_new_session=True)
        self.addCleanup(lambda: (stop_process(proc, group=True), proc.stdout.close(), proc.stderr.close()))
        texts, errors = [], []
        deadline = time.monotonic() + timeout
        # Both pipes are read all along: a full one would stall the window.
        for pipe, into in ((proc.stdout, texts), (proc.stderr, errors)):
            threading.Thread(target=lambda p=pipe, i=into: [i.append(line.decode()) for line in p], daemon=True).start()
        while not until(texts):
            if proc.poll() is not None:
                proc.wait(10)
                time.sleep(0.2)  # the readers take the last lines
                self.fail("the window ended early: " + "".join(errors[-40:]))
            if time.monotonic() > deadline:
                self.fail("timed out; hub texts so far: %r; its error output ends: %s" % (texts, "".join(errors[-40:])))
            time.sleep(0.05)
        return proc, texts

    @staticmethod
    def fixture(texts):
        for t in texts:
            payload = json.loads(t)["payload"]
            if isinstance(payload, dict) and "fixture" in payload:
                return payload["fixture"]
        return None

    def xtool(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, check=True, timeout=10).stdout

    def test_window_and_bridge(self):
        url = "http://localhost:8080/#/scoreboard?a=1;touch $HOME/x`id`"
        address = "index.html?" + "&".join([
            "ws=" + websocket_url(self.sink.port), "url=" + quote(url)])
        progress = json.dumps({"type": "output", "payload": {"progress": "title answered"}}, separators=(",", ":"))

        def until(texts):
            # The opener goes on only once the page has its title.
            if progress in self.sink.texts and not os.path.exists(self.release):
                open(self.release, "w").close()
            return self.fixture(texts) is not None
        proc, texts = self.run_window(address, until)
        r = self.fixture(texts)
        self.assertNotIn("exception", r)

        # Window table, read the way a window manager reads it.
        wid = self.xtool("xdotool", "search", "--onlyvisible", "--name", "^" + TITLE + "$").split()[0]
        info = self.xtool("xwininfo", "-id", wid)
        self.assertIn("Width: 475", info)
        self.assertIn("Height: 800", info)
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "%s"' % TITLE, self.xtool("xprop", "-id", wid, "_NET_WM_NAME"))
        hints = self.xtool("xprop", "-id", wid, "WM_NORMAL_HINTS")
        # Not resizable: the largest size is the window's size, and so is the smallest.
        self.assertIn("program specified maximum size: 475 by 800", hints)
        self.assertIn("program specified minimum size: 475 by 800", hints)
        motif = self.xtool("xprop", "-id", wid, "_MOTIF_WM_HINTS").split("=")[1].split(",")
        functions = int(motif[1], 16)
        self.assertEqual(functions & 0x10, 0, "the maximise function is offered")
        self.assertEqual(functions & 0x2, 0, "the resize function is offered")
        self.assertIn("Icon (32 x 32)", self.xtool("xprop", "-id", wid, "_NET_WM_ICON"))

        os.makedirs(ARTIFACTS, exist_ok=True)
        dump = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True, check=True).stdout
        xwd_to_png(dump, os.path.join(ARTIFACTS, "shell-window.png"))

        # page -> bridge -> dispatcher -> result -> page
        ok = lambda v: {"ok": True, "value": v}
        err = lambda e: {"ok": False, "error": e}
        self.assertEqual(r["open"], ok(None))
        self.assertEqual(r["title"], ok(TITLE))
        self.assertEqual(r["order"], ["title", "open_in_browser"], "the main loop waited for a command")
        self.assertEqual(r["visible"], ok(True))
        for name in ("center", "create", "request_user_attention"):
            key = {"request_user_attention": "attention"}.get(name, name)
            self.assertEqual(r[key], err("window.%s not allowed on window main" % name))
        self.assertEqual(r["unknown"], err("Command no_such_command not found"))
        self.assertEqual(r["capital"], err("Command Push_output not found"))
        self.assertEqual(r["missing"], err(
            "invalid args `payload` for command `push_output`: command push_output missing required key payload"))
        self.assertEqual(r["eventLog"], ok([]), "an answer given as ready text")
        self.assertFalse(r["notObject"]["ok"])
        self.assertFalse(r["openFile"]["ok"])
        self.assertEqual(r["openWeb"], ok(None))
        self.assertEqual(r["globals"], [])
        self.assertIsNone(r["storage"])
        self.assertEqual(r["css"], "rgb(1, 2, 3)")
        self.assertEqual(r["image"], 32)
        self.assertEqual(r["ws"], "open")

        seqs = [json.loads(t)["payload"]["seq"] for t in texts if '"seq"' in t]
        self.assertEqual(seqs, list(range(20)))
        self.assertIn(json.dumps({"type": "output", "payload": {"from": "page"}}, separators=(",", ":")),
                      self.sink.texts)

        # The handler got each address as one argument, and nothing ran in a shell.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(self.opened) as f:
                opened = f.read().splitlines()
            if len(opened) >= 3:
                break
            time.sleep(0.05)
        self.assertEqual(sorted(opened), sorted([url, "https://example.org/page", "https://example.net/linked"]))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "x")))

        # The next window starts once nothing of this one (WebKit's storage included) runs.
        stop_process(proc, group=True)
        with open(os.path.join(self.logs, "fichierlog.txt.log"), encoding="utf-8") as f:
            log = f.read()
        self.assertIn("[valdrin][INFO] 🔗 Tentative ouverture URL: " + url, log)
        self.assertIn("[valdrin][INFO] ✅ URL ouverte avec succès: " + url, log)
        self.assertRegex(log, r"\[valdrin::shell\]\[INFO\] page valdrin://localhost/index.html\?\S+ loaded \d+ ms")

        # Local storage outlives the run.
        _, texts = self.run_window("index.html?mode=storage", lambda t: self.fixture(t) is not None)
        self.assertEqual(self.fixture(texts), {"storage": "kept"})

    def test_fatal_start_failures_exit_101(self):
        cases = [
            ("no display", dict(self.env, DISPLAY=""), self.logs, "cannot open the display"),
            ("log folder is a file", self.env, os.path.join(self.tmp, "bin", "xdg-open"),
             "the logging plug-in failed to initialise"),
        ]
        for name, env, logs, message in cases:
            with self.subTest(name):
                env = dict(env)
                if not env.get("DISPLAY"):
                    env.pop("DISPLAY")
                done = subprocess.run([HARNESS, "--logs", logs], env=env, capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 101)
                self.assertIn(message, done.stderr)


def websocket_url(port):
    return "ws://localhost:%d" % port


def quote(text):
    from urllib.parse import quote as q
    return q(text, safe="")


if __name__ == "__main__":
    unittest.main()

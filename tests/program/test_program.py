"""The real program, started as an operator would (on a private Xvfb display here): it
creates its "logs" folder beside the executable, writes its log file, serves the hub on
21000, and a trigger sent by one client comes back to every client and lands in the
passage log. CTest runs it in a network namespace of its own (support/netns_run.py), so
the fixed ports are its own."""
import asyncio
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import websockets

from xdisplay import die_with_parent, start_xvfb, stop_process
from waiting import app_log_text, port_free, text_of, wait_for
from harness import build_dir

BUILD = build_dir()
HUB_PORT = 21000


class Program(unittest.TestCase):
    def setUp(self):
        # Every step undoes itself even when a later one fails.
        self.dir = tempfile.mkdtemp(prefix="valdrin-program-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.exe = os.path.join(self.dir, "valdrin")
        shutil.copy2(os.path.join(BUILD, "valdrin"), self.exe)
        xvfb, display = start_xvfb()
        self.addCleanup(stop_process, xvfb)
        env = dict(os.environ, DISPLAY=display, HOME=self.dir, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                   XDG_CACHE_HOME=os.path.join(self.dir, "cache"))
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen([self.exe], env=env, cwd=self.dir, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=die_with_parent,
                                     start_new_session=True)
        self.addCleanup(stop_process, self.proc, True)  # with WebKit's helper processes

    def log_text(self):
        return app_log_text(self.dir)

    def test_log_folder_and_file_beside_the_executable(self):
        self.assertTrue(wait_for(lambda: "[valdrin" in self.log_text()), "no log line: " + self.log_text())
        for line in self.log_text().splitlines():
            self.assertRegex(line, r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[^\]]+\]\[(ERROR|WARN|INFO|DEBUG)\] ")
        self.assertIsNone(self.proc.poll(), "the program ended by itself")

    def test_trigger_reaches_every_client_and_the_passage_log(self):
        if not port_free(HUB_PORT):
            self.skipTest("port 21000 is held by another program on this machine")

        async def scenario():
            async def connect():
                deadline = time.monotonic() + 20
                while True:
                    try:
                        return await websockets.connect(f"ws://127.0.0.1:{HUB_PORT}/any/path?x=1")
                    except OSError:
                        if time.monotonic() > deadline:
                            raise
                        await asyncio.sleep(0.1)

            sender, watcher = await connect(), await connect()
            trigger = json.dumps({"type": "cmd", "payload": {"cmd": "Trigger", "node": 3}})
            await sender.send(trigger)
            got = {}
            for name, ws in (("sender", sender), ("watcher", watcher)):
                texts = []
                while len(texts) < 2:
                    texts.append(await asyncio.wait_for(ws.recv(), 10))
                got[name] = texts
            await sender.close()
            await watcher.close()
            return got

        got = asyncio.run(scenario())
        for name, texts in got.items():
            self.assertEqual(json.loads(texts[0])["type"], "cmd", name)
            pulse = json.loads(texts[1])
            self.assertEqual(pulse["type"], "pulse", name)
            self.assertEqual(list(pulse["payload"]), ["timeTicks", "node", "resends", "batteryLevel", "RSSI"])
            self.assertEqual((pulse["payload"]["node"], pulse["payload"]["resends"]), ("3", "1"))
        self.assertEqual(got["sender"], got["watcher"], "every client gets the same texts")

        line = wait_for(lambda: text_of(os.path.join(self.dir, "logs", "event_log.jsonl")))
        self.assertTrue(line)
        entry = json.loads(line.splitlines()[0])
        self.assertEqual(entry["type"], "PulseRow")
        self.assertEqual(entry["payload"]["node"], "3")
        self.assertEqual(entry["payload"]["timeTicks"], json.loads(got["sender"][1])["payload"]["timeTicks"])


if __name__ == "__main__":
    unittest.main()

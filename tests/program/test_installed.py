"""The program installed with `cmake --install` into a prefix that root owns, started by
a normal user as the README says it is meant to be: its window shows, and as it cannot
write beside its executable, its log file and passage log go to the user's state folder
(~/.local/state/valdrin), which the log file's first line of the run names. The
installed executable carries no debugging data. CTest runs it in a network namespace
of its own (support/netns_run.py), so the fixed ports are its own."""
import asyncio
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import websockets

from xdisplay import die_with_parent, start_xvfb, stop_process
from waiting import port_free, text_of, wait_for
from window_close import find_window
from harness import build_dir

BUILD = build_dir()
TITLE = "Brenmoor FDS Nalvo to Equipe bridge"
HUB_PORT = 21000


@unittest.skipUnless(os.geteuid() == 0, "needs root to install into a folder of root's and to start another user")
class InstalledProgram(unittest.TestCase):
    def setUp(self):
        # Every step undoes itself even when a later one fails.
        self.dir = tempfile.mkdtemp(prefix="valdrin-installed-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        os.chmod(self.dir, 0o755)
        self.prefix = os.path.join(self.dir, "prefix")
        installed = subprocess.run(["cmake", "--install", BUILD, "--prefix", self.prefix],
                                   capture_output=True, text=True, timeout=120)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.exe = os.path.join(self.prefix, "bin", "valdrin")

        # A user that owns nothing but its home folder.
        self.uid = 60000 + os.getpid() % 5000
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home, mode=0o700)
        os.chown(self.home, self.uid, self.uid)
        self.state = os.path.join(self.home, ".local", "state", "valdrin")

    def start_as_user(self):
        xvfb, display = start_xvfb()
        self.addCleanup(stop_process, xvfb)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(DISPLAY=display, HOME=self.home, USER="operator", LOGNAME="operator")
        env.pop("WAYLAND_DISPLAY", None)
        proc = subprocess.Popen(
            ["setpriv", f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups", self.exe],
            env=env, cwd=self.home, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
            preexec_fn=die_with_parent, start_new_session=True)
        self.addCleanup(proc.stderr.close)
        self.addCleanup(stop_process, proc, True)  # with WebKit's helper processes
        return proc, env

    def test_installed_without_debugging_data(self):
        headers = subprocess.run(["readelf", "--section-headers", "--wide", self.exe],
                                 capture_output=True, text=True, check=True, timeout=60).stdout
        sections = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", headers, re.M))
        self.assertIn(".text", sections)
        self.assertEqual(sections & {".debug_info", ".debug_line", ".symtab"}, set())

    def test_a_normal_user_starts_it_and_its_logs_go_to_the_state_folder(self):
        if not port_free(HUB_PORT):
            self.skipTest("port 21000 is held by another program on this machine")
        proc, env = self.start_as_user()
        window = wait_for(lambda: find_window(env, TITLE) or proc.poll() is not None)
        if proc.poll() is not None:
            self.fail("the program ended with %s before its window showed: %s" % (proc.returncode, proc.stderr.read()))
        self.assertTrue(window, "no window")

        log_file = os.path.join(self.state, "fichierlog.txt.log")
        first = wait_for(lambda: text_of(log_file).partition("\n")[0])
        self.assertRegex(first, r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[valdrin\]\[INFO\] ")
        self.assertTrue(first.endswith("] 📁 log folder: %s (%s cannot be written: Permission denied)"
                                       % (self.state, os.path.join(self.prefix, "bin", "logs"))), first)
        self.assertEqual(os.stat(log_file).st_uid, self.uid)
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "bin", "logs")))

        # The passage log lands beside it.
        async def trigger():
            for _ in range(200):
                try:
                    async with websockets.connect(f"ws://127.0.0.1:{HUB_PORT}/") as ws:
                        await ws.send(json.dumps({"type": "cmd", "payload": {"cmd": "Trigger", "node": 3}}))
                        return
                except OSError:
                    await asyncio.sleep(0.1)
            self.fail("the hub never answered")
        asyncio.run(trigger())
        passage = wait_for(lambda: text_of(os.path.join(self.state, "event_log.jsonl")))
        self.assertEqual(json.loads(passage.splitlines()[0])["payload"]["node"], "3")
        self.assertIsNone(proc.poll(), "the program ended by itself")


if __name__ == "__main__":
    unittest.main()

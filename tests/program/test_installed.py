"""The program installed with `cmake --install` into a prefix that root owns, started by
a normal user as the README says it is meant to be: its window shows, and as it cannot
write beside its executable, its log file and passage log go to the user's state folder
(~/.local/state/valdrin), which the log file's first line of the run names. The
installed executable carries no debugging data. CTest runs it in a network namespace
of its own (support/netns_run.py), so the fixed ports are its own."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from other_user import bare_uid, send_trigger, start_as_user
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
        self.uid = bare_uid()
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home, mode=0o700)
        os.chown(self.home, self.uid, self.uid)
        self.state = os.path.join(self.home, ".local", "state", "valdrin")

    def test_installed_without_debugging_data(self):
        headers = subprocess.run(["readelf", "--section-headers", "--wide", self.exe],
                                 capture_output=True, text=True, check=True, timeout=60).stdout
        sections = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", headers, re.M))
        self.assertIn(".text", sections)
        self.assertEqual(sections & {".debug_info", ".debug_line", ".symtab"}, set())

    def test_a_normal_user_starts_it_and_its_logs_go_to_the_state_folder(self):
        if not port_free(HUB_PORT):
            self.skipTest("port 21000 is held by another program on this machine")
        proc, env = start_as_user(self, self.exe, self.home, self.uid)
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
        self.assertTrue(send_trigger(HUB_PORT, 3), "the hub never answered")
        passage = wait_for(lambda: text_of(os.path.join(self.state, "event_log.jsonl")))
        self.assertEqual(json.loads(passage.splitlines()[0])["payload"]["node"], "3")
        self.assertIsNone(proc.poll(), "the program ended by itself")


if __name__ == "__main__":
    unittest.main()

"""The real program started by a normal user beside whose executable the "logs" folder
is the user's own but a log file in it is root's (left there by one run with sudo): the
program starts all the same, and both its logs go to the user's state folder
(~/.local/state/valdrin), which the first line of the application log names with the
file that could not be written. The user is a bare user id that owns nothing but the
test's folders: root passes every permission check, so only another user can find the
file closed to it. CTest runs it in a network namespace of its own
(support/netns_run.py), so the fixed ports are its own."""
import json
import os
import shutil
import tempfile
import unittest

from other_user import bare_uid, send_trigger, start_as_user
from processes import stop_process
from waiting import port_free, text_of, wait_for
from window_close import find_window
from harness import build_dir

BUILD = build_dir()
TITLE = "Brenmoor FDS Nalvo to Equipe bridge"
HUB_PORT = 21000
APP_LOG = "fichierlog.txt.log"
PASSAGE_LOG = "event_log.jsonl"


@unittest.skipUnless(os.geteuid() == 0, "needs root to leave a file of root's and to start another user")
class LogFileOfAnotherUser(unittest.TestCase):
    def setUp(self):
        # Every step undoes itself even when a later one fails.
        self.dir = tempfile.mkdtemp(prefix="valdrin-log-owner-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        os.chmod(self.dir, 0o755)
        self.uid = bare_uid()
        self.bin = os.path.join(self.dir, "bin")
        self.logs = os.path.join(self.bin, "logs")
        self.home = os.path.join(self.dir, "home")
        for folder in (self.bin, self.logs, self.home):
            os.makedirs(folder)
            os.chown(folder, self.uid, self.uid)
        self.exe = os.path.join(self.bin, "valdrin")
        shutil.copy2(os.path.join(BUILD, "valdrin"), self.exe)
        os.chown(self.exe, self.uid, self.uid)
        self.state = os.path.join(self.home, ".local", "state", "valdrin")

    def leave_roots_file(self, name):
        """A file of root's that only root may write, as a run with sudo leaves it."""
        path = os.path.join(self.logs, name)
        with open(path, "w") as f:
            f.write("" if name == APP_LOG else '{"left":"by root"}\n')
        os.chmod(path, 0o644)
        return path

    def test_a_log_file_of_roots_sends_both_logs_to_the_state_folder(self):
        if not port_free(HUB_PORT):
            self.skipTest("port 21000 is held by another program on this machine")
        for name in (APP_LOG, PASSAGE_LOG):
            with self.subTest(file=name):
                shutil.rmtree(self.state, ignore_errors=True)
                for left in (APP_LOG, PASSAGE_LOG):
                    if os.path.exists(os.path.join(self.logs, left)):
                        os.remove(os.path.join(self.logs, left))
                roots = self.leave_roots_file(name)
                before = text_of(roots)
                proc, env = start_as_user(self, self.exe, self.home, self.uid)
                window = wait_for(lambda: find_window(env, TITLE) or proc.poll() is not None)
                if proc.poll() is not None:
                    self.fail("the program ended with %s before its window showed: %s"
                              % (proc.returncode, proc.stderr.read()))
                self.assertTrue(window, "no window")

                log_file = os.path.join(self.state, APP_LOG)
                first = wait_for(lambda: text_of(log_file).partition("\n")[0])
                self.assertRegex(first, r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[valdrin\]\[INFO\] ")
                self.assertTrue(first.endswith("] 📁 log folder: %s (%s cannot be written: Permission denied)"
                                               % (self.state, roots)), first)
                self.assertEqual(os.stat(log_file).st_uid, self.uid)

                self.assertTrue(send_trigger(HUB_PORT, 3), "the hub never answered")
                passage = wait_for(lambda: text_of(os.path.join(self.state, PASSAGE_LOG)))
                self.assertEqual(json.loads(passage.splitlines()[0])["payload"]["node"], "3")
                self.assertEqual(text_of(roots), before, "root's file is left as it was")
                self.assertEqual(sorted(os.listdir(self.logs)), [name], "nothing else is written beside the program")
                self.assertIsNone(proc.poll(), "the program ended by itself")
                stop_process(proc, True)


if __name__ == "__main__":
    unittest.main()

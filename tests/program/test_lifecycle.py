"""The real program at the edges of its life, each run in a network namespace of its
own so that its fixed ports meet nothing else: closing the window while clients keep
the log busy ends the process cleanly, a run time that can only be partly built is a
fatal start-up error, and a hub port that is already taken is written to the log file."""
import os
import shutil
import subprocess
import tempfile
import unittest

from private_network import PrivateNetwork, start_display
from harness import build_dir
from other_user import bare_uid
from processes import die_with_parent
from window_close import close_window, find_window
from waiting import app_log_text, wait_for

BUILD = build_dir()
TITLE = "Brenmoor FDS Nalvo to Equipe bridge"
HUB_PORT = 21000

# Opens connections to the hub that send no HTTP request; the server logs an error line
# for each. Runs until it is killed.
BAD_CLIENTS = r"""
import socket, sys, time
while True:
    held = []
    for _ in range(20):
        try:
            s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2)
            s.sendall(b"NOT HTTP AT ALL\r\n\r\n")
            held.append(s)
        except OSError:
            time.sleep(0.02)
    for s in held:
        s.close()
"""

# Holds a listening socket on the port until its standard input closes.
PORT_HOLDER = r"""
import socket, sys
s = socket.socket()
s.bind(("0.0.0.0", int(sys.argv[1])))
s.listen()
print("held", flush=True)
sys.stdin.read()
"""


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="valdrin-lifecycle-")
        os.chmod(self.dir, 0o755)  # the thread-limit case runs the program as another user
        self.exe = os.path.join(self.dir, "valdrin")
        shutil.copy2(os.path.join(BUILD, "valdrin"), self.exe)
        os.chmod(self.exe, 0o755)
        self.net = PrivateNetwork()
        self.addCleanup(self.net.close)
        self.env = dict(os.environ, HOME=self.dir, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                        XDG_CACHE_HOME=os.path.join(self.dir, "cache"))
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.helpers = []
        self.addCleanup(self.stop_helpers)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def stop_helpers(self):
        for p in self.helpers:
            if p.poll() is None:
                p.kill()
            p.wait(10)
            for stream in (p.stdin, p.stdout, p.stderr):
                if stream:
                    stream.close()

    def open_display(self):
        xvfb, display = start_display()
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait(10)))
        self.env["DISPLAY"] = display
        return display

    def spawn(self, argv, **kwargs):
        kwargs.setdefault("preexec_fn", die_with_parent)
        p = subprocess.Popen(self.net.command(argv), env=self.env, cwd=self.dir, **kwargs)
        self.helpers.append(p)
        return p

    def start_program(self):
        return self.spawn([self.exe], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def log_text(self):
        return app_log_text(self.dir)

    def test_closing_the_window_while_clients_log_exits_with_status_0(self):
        display = self.open_display()
        for run in range(3):
            with self.subTest(run=run):
                shutil.rmtree(os.path.join(self.dir, "logs"), ignore_errors=True)
                program = self.start_program()
                window = wait_for(lambda: find_window(self.env, TITLE) or program.poll() is not None)
                if program.poll() is not None:
                    self.fail("the program ended with %s before its window showed: %s"
                              % (program.returncode, program.stderr.read()))
                self.assertTrue(window, "no window")
                clients = self.spawn(["/usr/bin/python3", "-c", BAD_CLIENTS, str(HUB_PORT)])
                errors = lambda: self.log_text().count("server connection error") >= 50  # noqa: E731
                self.assertTrue(wait_for(errors), "the bad clients left no lines in the log")
                close_window(display, window)
                try:
                    status = program.wait(30)
                finally:
                    clients.kill()
                    clients.wait(10)
                self.assertEqual(status, 0, program.stderr.read())

    def test_a_run_time_that_can_only_be_partly_built_is_a_fatal_error(self):
        # Threads count against the process limit of a user that owns nothing else here.
        # The limit counts the process itself and the thread that the web engine's
        # allocator starts while the libraries load, before the program's own code runs
        # (with no room for it, the engine traps; nothing of ours to test there). The run
        # time wants up to four workers.
        wanted = min(max(os.cpu_count() or 2, 2), 4)
        uid = bare_uid()
        for limit in range(2, wanted + 2):
            with self.subTest(limit=limit):
                program = self.spawn(
                    ["prlimit", f"--nproc={limit}", "setpriv", f"--reuid={uid}", f"--regid={uid}",
                     "--clear-groups", self.exe],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                _, err = program.communicate(timeout=30)
                self.assertEqual(program.returncode, 101, err)
                self.assertNotIn("terminate called", err)
                if limit <= wanted:  # at most wanted - 1 workers could start
                    self.assertTrue(err.startswith("Failed building the Runtime: "), err)
                else:  # all of them, or one short, as the engine's thread counts
                    self.assertRegex(err, r"^(Failed building the Runtime|unable to create thread with 8MiB stack): ")

    def test_a_taken_hub_port_is_an_error_line_in_the_log_file(self):
        self.open_display()
        holder = self.spawn(["/usr/bin/python3", "-c", PORT_HOLDER, str(HUB_PORT)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        program = self.start_program()
        line = wait_for(lambda: [ln for ln in self.log_text().splitlines() if "failed to bind to address" in ln])
        self.assertTrue(line, "no bind failure in the log file:\n" + self.log_text())
        self.assertRegex(line[0], r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[^\]]+\]\[ERROR\] failed to bind to address: ")
        self.assertIsNone(program.poll(), "the program runs on without a hub")
        program.terminate()
        _, err = program.communicate(timeout=30)
        self.assertIn("failed to bind to address: ", err, "the standard error text stays")


if __name__ == "__main__":
    unittest.main()

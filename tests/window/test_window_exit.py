"""Every way out of the real window leaves the device port as the program found it: the
exclusive mark that the running connector set on its pseudo-terminal is cleared whether
the window is closed or a signal ends the program. socat keeps the terminal alive after
the program, so a mark left there would refuse every later opener but root."""
import errno
import os
import resource
import signal
import subprocess
import time
import unittest

from panel_window import PanelWindow, marked
from harness import build_dir
from other_user import bare_uid

BUILD = build_dir()

# Each signal whose default action ends a process and that a handler can catch (Term or
# Core in signal(7): all but SIGKILL and SIGSTOP), with the signal that ends the program,
# None when it runs on, or EITHER. The web engine takes two for its own threads: SIGUSR1
# faults in its handler, and the fault ends the program; SIGXCPU it handles, but only
# once it has first raised a thread to real-time priority, at a moment of its own shortly
# after the connector runs: until then SIGXCPU ends the program. SIGPIPE is ignored for
# the whole run.
EITHER = "ends by the signal or runs on"
ENDINGS = [(sig, sig) for sig in (
    signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT, signal.SIGBUS,
    signal.SIGFPE, signal.SIGSEGV, signal.SIGUSR2, signal.SIGALRM, signal.SIGTERM, signal.SIGSTKFLT,
    signal.SIGXFSZ, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSYS,
    signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX)] + [
    (signal.SIGUSR1, signal.SIGSEGV), (signal.SIGXCPU, EITHER), (signal.SIGPIPE, None)]

OPEN_PROBE = r"""
import os, sys
try:
    os.close(os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK))
    print(0)
except OSError as e:
    print(e.errno)
"""


def signal_name(sig):
    if signal.SIGRTMIN < sig < signal.SIGRTMAX:
        return "SIGRTMIN+%d" % (sig - signal.SIGRTMIN)
    return signal.Signals(sig).name


def refusal_to_another_user(path):
    """The errno with which a user other than root fails to open the terminal, 0 when it
    opens it: root passes the mark, any other user meets it."""
    uid = bare_uid()
    terminal = os.path.realpath(path)
    os.chmod(terminal, 0o666)
    probe = subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                            "/usr/bin/python3", "-c", OPEN_PROBE, terminal],
                           capture_output=True, text=True, timeout=30)
    return int(probe.stdout)


class WindowExit(unittest.TestCase):
    def setUp(self):
        self.window = PanelWindow(BUILD)
        self.addCleanup(self.window.close)

    def leave(self, way):
        """Ends the program with a connector running; returns its exit status."""
        w = self.window
        self.assertTrue(w.wait_for(lambda: w.ask("connector").startswith("connector 1 ")), "no connector")
        self.assertTrue(marked(w.device.dev), "the running connector's port carries no mark")
        way()
        status = w.proc.wait(60)
        self.assertFalse(marked(w.device.dev), "the mark outlived the program")
        return status

    def test_closing_the_window_clears_the_mark(self):
        self.assertEqual(self.leave(lambda: self.assertEqual(self.window.ask("close 0"), "closed")), 0)

    def test_sigterm_clears_the_mark_and_still_ends_the_program_by_the_signal(self):
        self.assertEqual(self.leave(lambda: self.window.proc.send_signal(signal.SIGTERM)), -signal.SIGTERM)

    def test_sigint_clears_the_mark_and_still_ends_the_program_by_the_signal(self):
        self.assertEqual(self.leave(lambda: self.window.proc.send_signal(signal.SIGINT)), -signal.SIGINT)


class EveryEndingSignal(unittest.TestCase):
    def setUp(self):
        # The signals that dump core would leave a dump of the program each.
        before = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (0, before[1]))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, before)

    def test_each_signal_clears_the_mark_for_the_next_opener(self):
        for sig, ends_by in ENDINGS:
            with self.subTest(signal=signal_name(sig)):
                window = PanelWindow(BUILD)
                try:
                    self.assertTrue(window.wait_for(lambda: window.ask("connector").startswith("connector 1 ")),
                                    "no connector")
                    dev = window.device.dev
                    self.assertEqual(refusal_to_another_user(dev), errno.EBUSY, "the running connector marks its port")
                    window.proc.send_signal(sig)
                    if ends_by in (None, EITHER):
                        time.sleep(1)
                        if ends_by is EITHER:
                            ends_by = None if window.proc.poll() is None else sig
                    if ends_by is None:
                        self.assertIsNone(window.proc.poll(), "the program runs on")
                        self.assertTrue(window.ask("connector").startswith("connector 1 "))
                        self.assertEqual(refusal_to_another_user(dev), errno.EBUSY, "its port stays its own")
                        window.proc.send_signal(signal.SIGTERM)
                        ends_by = signal.SIGTERM
                    self.assertEqual(window.proc.wait(60), -ends_by)
                    self.assertFalse(marked(dev), "the mark outlived the program")
                    self.assertEqual(refusal_to_another_user(dev), 0)
                finally:
                    window.close()


if __name__ == "__main__":
    unittest.main()

"""Every way out of the real window leaves the device port as the program found it: the
exclusive mark that the running connector set on its pseudo-terminal is cleared whether
the window is closed or a signal ends the program. socat keeps the terminal alive after
the program, so a mark left there would refuse every later opener but root."""
import signal
import unittest

from panel_window import PanelWindow, marked
from harness import build_dir

BUILD = build_dir()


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

if __name__ == "__main__":
    unittest.main()

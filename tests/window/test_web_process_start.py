"""The real program when its window's web process keeps dying as it starts: the web
process is killed once the page shows, then each replacement within its first tenth of a
second, 20 times. The window is the one part an operator can lose without losing timing
data, so the program must live on: the hub (21000) and the web server (8080) answer, a
software trigger from a hub client gives a pulse and a passage-log line, and the page
shows again once the web process is left alone.

WebKitGTK 2.50's process launcher reads each new process's id from a socket that the
process writes first thing; a process that dies before it has written it leaves an empty
read, and the launcher ends the process it runs in with a GLib error ("readPIDFromPeer:
Unexpected short read from PID socket", SIGTRAP). The window therefore runs in a process
of its own, which the program starts again, after growing pauses while it keeps dying:
most of this test's time is those pauses (up to 30 s each).

Runs the program in a network namespace of its own (CTest starts it through
support/netns_run.py), so the fixed ports are its own."""
import unittest

from processes import kill_web_processes_as_they_start
from program_window import WEB_PORT, HUB_PORT, ProgramWindow
from waiting import health_ok, port_free, wait_for


class WebProcessStart(unittest.TestCase):
    def setUp(self):
        if not port_free(HUB_PORT):
            self.skipTest("port 21000 is held by another program on this machine")
        self.program = ProgramWindow("valdrin-web-start-")
        self.addCleanup(self.program.close)
        self.program.start()

    def test_the_program_outlives_web_processes_killed_as_they_start(self):
        program = self.program
        self.assertTrue(wait_for(lambda: not program.running() or program.page_shown(), 120) and program.running(),
                        "no page before the kills")
        self.assertTrue(wait_for(lambda: health_ok(WEB_PORT)), "the page started no web server")

        killed = kill_web_processes_as_they_start(program.proc.pid, 20, program.running)
        self.assertTrue(program.running(), f"the program ended ({program.proc.returncode}) after {killed} kills:\n"
                        + program.log_text()[-3000:])
        self.assertEqual(killed, 20)

        self.assertTrue(health_ok(WEB_PORT), "the web server no longer answers")
        pulse = program.trigger()
        self.assertEqual(pulse["node"], "1")
        self.assertTrue(program.passage_lines(pulse), "no passage-log line for the trigger")
        self.assertTrue(wait_for(program.page_shown, 180), "the page did not come back")
        self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()

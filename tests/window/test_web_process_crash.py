"""The real window after its web process dies: the shell loads the page again (after a
growing pause when it keeps dying), and the page must show the device link as the back
end has it. A connector runs on a socat pty
(started before the window opens, as from an earlier load of the page); the test kills
the WebKit web process with SIGKILL and then, through the reloaded page's own buttons,
disconnects and connects again. A web process killed as it starts may end the process
that shows the window (WebKitGTK's launcher; the real program shows it in a process of
its own, test_web_process_start.py): in this harness, which keeps the window and the
connector in one process, the port's exclusive mark never outlives that end. Runs in a
network namespace of its own."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from private_network import PrivateNetwork, start_display
from processes import die_with_parent, kill_harness, kill_web_processes_as_they_start, web_processes
from waiting import app_log_text, wait_for
from harness import build_dir
from panel_window import marked

BUILD = build_dir()
HARNESS = os.path.join(BUILD, "tests", "harness_main_window")

PAGE_STATE = """JSON.stringify({
  marked: window.__beforeCrash === 1,
  serial: document.querySelector('[data-testid=serial-badge]')?.className ?? null,
  connect: !!document.querySelector('[data-testid=connect]:not([disabled])'),
  disconnect: !!document.querySelector('[data-testid=disconnect]'),
  port: document.getElementById('device-port')?.value ?? null,
})"""


class WebProcessCrash(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="valdrin-crash-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.dev, peer = os.path.join(self.dir, "dev"), os.path.join(self.dir, "peer")
        self.socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={self.dev}", f"pty,raw,echo=0,link={peer}"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        self.addCleanup(lambda: (self.socat.kill(), self.socat.wait(10)))
        self.assertTrue(self.wait_for(lambda: os.path.exists(self.dev) and os.path.exists(peer)), "no pty pair")

        self.net = PrivateNetwork()
        self.addCleanup(self.net.close)
        xvfb, display = start_display()
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait(10)))
        exe = os.path.join(self.dir, "harness_main_window")  # its "logs" folder goes beside it
        shutil.copy2(HARNESS, exe)
        env = dict(os.environ, DISPLAY=display, HOME=self.dir, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                   XDG_CACHE_HOME=os.path.join(self.dir, "cache"), XDG_RUNTIME_DIR=os.path.join(self.dir, "run"))
        env.pop("WAYLAND_DISPLAY", None)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        self.proc = subprocess.Popen(self.net.command([exe, self.dev]), env=env, cwd=self.dir, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     start_new_session=True, preexec_fn=die_with_parent)
        self.addCleanup(self.stop_harness)

    def stop_harness(self):
        kill_harness(self.proc)

    wait_for = staticmethod(wait_for)

    def ask(self, request):
        self.assertIsNone(self.proc.poll(), "the harness ended")
        self.proc.stdin.write(request + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def page(self):
        answer = self.ask("eval " + " ".join(PAGE_STATE.split()))
        if not answer.startswith("result "):
            return None  # no page at this moment (its process is being replaced)
        value = json.loads(answer[len("result "):])
        return json.loads(value) if isinstance(value, str) else None

    def page_shows(self, **expected):
        state = self.page()
        return state is not None and all(state.get(k) == v for k, v in expected.items()) and state

    def connector(self):
        _, running, *port = self.ask("connector").split(" ", 2)
        return running == "1", (port[0] if port else "")

    def click(self, testid):
        self.assertTrue(self.ask(f"eval document.querySelector('[data-testid={testid}]').click()").startswith("result"))

    def log_text(self):
        return app_log_text(self.dir)

    def test_after_a_crash_the_page_shows_the_running_connector_and_can_stop_and_restart_it(self):
        self.assertEqual(self.connector(), (True, self.dev))
        self.assertTrue(self.wait_for(lambda: self.page_shows(disconnect=True)),
                        f"the first page does not show the link: {self.page()}")
        self.assertTrue(self.ask("eval window.__beforeCrash = 1").startswith("result"))

        self.kill_web_process()
        self.assertTrue(self.wait_for(lambda: "crashed); reloading" in self.log_text()), self.log_text())

        after = self.wait_for(lambda: self.page_shows(marked=False, disconnect=True))
        self.assertTrue(after, f"the reloaded page does not show the running connector: {self.page()}")
        self.assertIn("text-bg-success", after["serial"])
        self.assertEqual(self.connector(), (True, self.dev), "the crash left the connector alone")

        self.click("disconnect")
        self.assertTrue(self.wait_for(lambda: self.page_shows(connect=True, disconnect=False)),
                        f"no Connect after Disconnect: {self.page()}")
        self.assertTrue(self.wait_for(lambda: self.connector() == (False, "")), "the connector still runs")

        self.click("connect")
        self.assertTrue(self.wait_for(lambda: self.page_shows(disconnect=True)), f"not connected again: {self.page()}")
        self.assertTrue(self.wait_for(lambda: self.connector() == (True, self.dev)), "the connector did not start again")

    def kill_web_process(self, other_than=()):
        """Kills the window's web process (one that is not among other_than); returns its pids."""
        web = self.wait_for(lambda: web_processes(self.proc.pid, other_than))
        self.assertTrue(web, "no WebKit web process")
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        return set(web) | set(other_than)

    def test_a_page_that_keeps_dying_is_reloaded_again_after_a_growing_pause(self):
        self.assertTrue(self.wait_for(lambda: self.page_shows(disconnect=True)), f"no first page: {self.page()}")
        killed = self.kill_web_process()
        self.assertTrue(self.wait_for(lambda: "crashed); reloading\n" in self.log_text()), self.log_text())
        for tries, pause in ((2, 1), (3, 2)):
            # The reloaded page's process, soon after its reload, once it runs the page
            # (one killed while it starts is never reported by WebKit).
            self.assertTrue(self.wait_for(lambda: self.page() is not None), "the page did not come back")
            killed = self.kill_web_process(killed)
            self.assertTrue(self.wait_for(lambda: f"crashed); reloading in {pause} s (try {tries})" in self.log_text()),
                            self.log_text())
            self.assertTrue(self.wait_for(lambda: f"reloading the page (try {tries})" in self.log_text()),
                            self.log_text())
        after = self.wait_for(lambda: self.page_shows(disconnect=True))
        self.assertTrue(after, f"no page after the third crash: {self.page()}")
        self.assertEqual(self.connector(), (True, self.dev), "the crashes left the connector alone")

    def test_web_processes_killed_as_they_start_leave_no_exclusive_mark(self):
        self.assertTrue(self.wait_for(lambda: self.page_shows(disconnect=True)), f"no first page: {self.page()}")
        self.assertTrue(marked(self.dev), "the running connector's port carries no mark")
        killed = kill_web_processes_as_they_start(self.proc.pid, 20, lambda: self.proc.poll() is None)
        if self.proc.poll() is None:
            self.assertEqual(killed, 20)
            self.assertEqual(self.ask("close 0"), "closed")  # it lived on: end it the operator's way
        status = self.proc.wait(60)
        self.assertFalse(marked(self.dev), f"the mark outlived the program (status {status}):\n"
                         + self.log_text()[-2000:])
        if status == -signal.SIGTRAP:
            self.assertIn("the process ends on this fatal error; the ports' exclusive marks are cleared",
                          self.log_text())

if __name__ == "__main__":
    unittest.main()

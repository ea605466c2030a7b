"""The real program's window runs in a process of its own (the process its X window names
in _NET_WM_PID). Killing that process (SIGKILL) ends only the window: the hub, the web
server, the running device link and the passage log go on, and the program starts the
window again, whose page reaches the program's commands as before. Closing the window
ends the program with status 0 and clears the device port's exclusive mark; a signal
that ends the program ends its window's process too; without a display the program ends
with status 101 and says why, once.

The page's commands are called as the page calls them, through WebKit's remote inspector
(WEBKIT_INSPECTOR_HTTP_SERVER). Runs the program in a network namespace of its own
(CTest starts it through support/netns_run.py), so the fixed ports are its own."""
import asyncio
import json
import os
import signal
import socket
import subprocess
import time
import unittest

import websockets

from page_inspector import evaluate
from panel_window import Pty, marked
from program_window import HUB_PORT, WEB_PORT, ProgramWindow
from waiting import health_ok, port_free, wait_for
from window_close import close_window


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name: state, parent, ..."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def parent_of(pid):
    return int(stat_fields(pid)[1])


def gone(pid):
    """Ended: no such process, or one that only waits to be reaped."""
    try:
        return stat_fields(pid)[0] == "Z"
    except FileNotFoundError:
        return True


class WindowProcess(unittest.TestCase):
    def setUp(self):
        if not port_free(HUB_PORT):
            self.skipTest("port 21000 is held by another program on this machine")
        self.inspector = free_port()
        self.program = ProgramWindow("valdrin-window-process-",
                                     {"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{self.inspector}"})
        self.addCleanup(self.program.close)

    def page_call(self, cmd, args=None):
        """Calls a command from the window's page, as the page does; its reply."""
        message = json.dumps({"cmd": cmd, "args": args or {}})
        script = ("window.probeReply = undefined; window.webkit.messageHandlers.valdrin.postMessage(%s).then("
                  "r => { window.probeReply = JSON.stringify(r); }, e => { window.probeReply = 'failed ' + e; }); "
                  "'sent'") % message
        self.assertEqual(asyncio.run(evaluate(self.inspector, script)), "sent")
        reply = wait_for(lambda: asyncio.run(evaluate(self.inspector, "window.probeReply ?? ''")), 30)
        self.assertTrue(reply.startswith("{"), f"{cmd}: {reply!r}")
        return json.loads(reply)

    def hub_sees(self, device):
        """A hub client gets the running device link's clock, and a line the device sends
        comes back as a serial echo."""
        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{HUB_PORT}/") as ws:
                seen = set()
                deadline = time.monotonic() + 30
                while seen != {"runningTime", "serial"} and time.monotonic() < deadline:
                    if "runningTime" in seen and "serial" not in seen:
                        os.write(device.fd, b"HELLO FROM THE DEVICE\r\n")
                    message = json.loads(await asyncio.wait_for(ws.recv(), 30))
                    seen.add(message["type"])
                return seen
        return asyncio.run(scenario())

    def test_killing_the_windows_process_ends_only_the_window(self):
        program = self.program
        device = Pty(program.dir, "device")
        self.addCleanup(device.close)
        device.open_peer()
        program.start()
        self.assertTrue(wait_for(lambda: not program.running() or program.page_shown(), 120) and program.running(),
                        "no page")
        self.assertTrue(wait_for(lambda: health_ok(WEB_PORT)), "the page started no web server")
        self.assertEqual(self.page_call("start_connector", {"port": device.dev}), {"ok": True, "value": None})
        self.assertTrue(marked(device.dev), "the running connector's port carries no mark")

        _, first = program.window()
        os.kill(first, signal.SIGKILL)
        self.assertTrue(wait_for(lambda: not program.running() or "killed by signal 9" in program.log_text()),
                        "the program told nothing of its window's end")
        self.assertTrue(program.running(), f"the program ended ({program.proc.returncode})")
        self.assertEqual(parent_of(first) if os.path.exists(f"/proc/{first}") else program.proc.pid,
                         program.proc.pid, "the window's process is the program's child")

        self.assertTrue(health_ok(WEB_PORT), "the web server no longer answers")
        self.assertEqual(self.hub_sees(device), {"runningTime", "serial"}, "the device link stopped")
        pulse = program.trigger()
        self.assertTrue(program.passage_lines(pulse), "no passage-log line for the trigger")

        window = wait_for(lambda: (lambda w: w if w and w[1] != first else None)(program.window()), 120)
        self.assertTrue(window, "the window did not come back")
        self.assertEqual(parent_of(window[1]), program.proc.pid)
        self.assertTrue(wait_for(program.page_shown, 120), "no page in the window that came back")
        self.assertIn("the window's process ended (killed by signal 9 (SIGKILL)); starting it again",
                      program.log_text())
        # The new window's page reaches the program's commands, and the connector that the
        # first one started runs on.
        status = self.page_call("connector_status")
        self.assertTrue(status["ok"], status)
        self.assertTrue(status["value"]["running"], status)

        close_window(program.display, window[0])
        self.assertEqual(program.proc.wait(60), 0, program.proc.stderr.read())
        self.assertFalse(marked(device.dev), "the mark outlived the program")

    def test_the_windows_process_ends_with_the_program(self):
        program = self.program
        program.start()
        window = wait_for(lambda: not program.running() or program.window())
        self.assertTrue(program.running() and window, "no window")
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                if not program.running():
                    program.start()
                    window = wait_for(program.window)
                    self.assertTrue(window, "no window")
                os.kill(program.proc.pid, sig)
                self.assertEqual(program.proc.wait(30), -sig)
                self.assertTrue(wait_for(lambda: gone(window[1])), "the window's process outlived the program")

    def test_without_a_display_the_program_ends_with_101_and_says_why(self):
        env = dict(self.program.env)
        env.pop("DISPLAY")
        done = subprocess.run([self.program.exe], env=env, cwd=self.program.dir, capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 101)
        self.assertEqual(done.stderr, "error while running the application: cannot open the display\n")
        self.assertIn("the window could not start: error while running the application: cannot open the display",
                      self.program.log_text())


if __name__ == "__main__":
    unittest.main()

"""The output card in the real window under Xvfb, with the real command path: an
"FDS MLED" panel on a socat pty receives its line frames as a hub client changes the
rider, a rider name that UTF-8 cannot carry included; a speed the port refuses holds the
lines until the operator corrects it; the lines waiting when the port or the speed changes
go, newest last, where the operator chose last; a panel that stops reading leaves the
window's other commands answering; Window
and "LED Scoreboard" start the web server, probe it and hand the address to the desktop
(a fake xdg-open), and when that fails the window opens one of its own."""
import json
import re
import subprocess
import time
import unittest

from panel_window import PanelWindow
from harness import build_dir

BUILD = build_dir()
# Another program with the panel's port open, until it is killed.
HOLDER = "import os, sys, time; fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY); print('held', flush=True); time.sleep(60)"


def mled(line, text):
    return b"\x02" + str(line).encode() + b" " + text.encode("utf-8") + b"\n"


def mled_lines(data):
    """The (line, text) of each whole "FDS MLED" frame in data."""
    return [(int(chr(f[1])), f[3:].decode("utf-8")) for f in data.split(b"\n")[:-1]]


# Records the window's panel_write_frames calls as they are posted and answered: port,
# speed, size, the head of the data, the error. The bridge objects are held, or the
# collector may drop them and the wrapper set here with them.
WATCH_PANEL_WRITES = """(() => {
    const handlers = window.webkit.messageHandlers;
    const bridge = handlers.valdrin;
    const seen = window.__panelWrites = { posted: 0, calls: 0, errors: [], writes: [] };
    window.__bridge = [handlers, bridge];
    const post = bridge.postMessage.bind(bridge);
    bridge.postMessage = (message) => {
      if (message.cmd !== 'panel_write_frames') return post(message);
      seen.posted += 1;
      const { portName, baud, data } = message.args;
      return post(message).then((reply) => {
        seen.calls += 1;
        if (!reply.ok) seen.errors.push(reply.error);
        seen.writes.push({ portName, baud, size: data.length, head: data.slice(0, 200), error: reply.ok ? null : reply.error });
        return reply;
      });
    };
    return handlers.valdrin.postMessage !== post; })()"""


def answered_writes(w, count):
    """The recorded writes, once at least count were posted and every one answered."""
    return w.wait_for(lambda: (p := w.eval_json("window.__panelWrites")) and p["calls"] >= count
                      and p["posted"] == p["calls"] and p["writes"], 30)


def shown_time(w, text):
    return w.wait_for(lambda: w.eval("document.querySelector('[data-testid=rider-time]')?.textContent") == text)


class OutputPanelWindow(unittest.TestCase):
    def start(self, **kwargs):
        window = PanelWindow(BUILD, **kwargs)
        self.addCleanup(window.close)
        return window

    def connected_panel(self):
        """The window, with an "FDS MLED" panel connected and its first batch read, and a
        hub client."""
        w = self.start(panels=["panel"])
        panel = w.panels["panel"]
        panel.open_peer()
        hub = w.hub_client()
        w.connect_panel("panel")
        # No rider yet: every timekeeping line but 5, empty, in one batch.
        first = b"".join(mled(line, "") for line in (1, 2, 3, 4, 6, 7, 8, 9))
        self.assertEqual(panel.read(len(first)), first)
        return w, panel, hub

    def test_fds_mled_frames_reach_the_panel_as_a_hub_client_changes_the_rider(self):
        w, panel, hub = self.connected_panel()

        hub.send({"type": "output", "payload": {"startNo": 7, "rider": "Zoë Brandt", "horse": "Kali",
                                                "time": 61.5, "running": False, "faults": 4, "totalFaults": 8,
                                                "rank": 2}})
        second = mled(1, "61.50") + mled(2, "8 (4)") + mled(3, "7") + mled(6, "Zoë Brandt") + mled(7, "2")
        self.assertEqual(panel.read(len(second)), second)
        hub.send({"type": "output", "payload": {"startNo": 7, "rider": "Zoë Brandt", "time": 61.5, "faults": 4,
                                                "totalFaults": 8, "rank": 999}})
        self.assertEqual(panel.read(len(mled(7, ""))), mled(7, ""))
        # The running time ticks on (100 renders a second), but no line changes.
        self.assertEqual(panel.quiet_for(0.5), b"")

    def test_a_panel_port_held_for_a_moment_by_another_program_loses_no_line(self):
        w, panel, hub = self.connected_panel()

        self.assertTrue(w.eval(WATCH_PANEL_WRITES), "cannot watch the bridge")
        holder = subprocess.Popen(["/usr/bin/python3", "-c", HOLDER, panel.dev], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (holder.kill(), holder.wait(10), holder.stdout.close()))
        self.assertEqual(holder.stdout.readline().strip(), "held")
        hub.send({"type": "output", "payload": {"startNo": 5, "rider": "Held Back"}})
        # While the port is held, each batch fails (the running time keeps the builds coming).
        self.assertTrue(w.wait_for(lambda: w.eval_json("window.__panelWrites.errors.length") > 0, 20),
                        "no batch failed while the port was held")
        self.assertEqual(panel.quiet_for(0.2), b"")
        holder.kill()
        holder.wait(10)
        # The output without a time or faults also gave line 1 its 0.00 and line 2 its 0.
        lost = mled(1, "0.00") + mled(2, "0") + mled(3, "5") + mled(6, "Held Back")
        self.assertEqual(panel.read(len(lost)), lost)
        self.assertEqual(panel.quiet_for(0.5), b"")

    def test_a_rider_name_that_utf8_cannot_carry_does_not_stop_the_panel(self):
        w, panel, hub = self.connected_panel()
        # A lone surrogate, as a hub client may send it; the rider's clock runs, so line 1
        # changes ten times a second.
        hub.send({"type": "output", "payload": {"startNo": 3, "rider": "A\ud800B", "time": 3.2, "running": True}},
                 ensure_ascii=True)
        time.sleep(2.0)
        lines = mled_lines(panel.quiet_for(0.1) + panel.read(1 << 16, timeout=0.5))
        self.assertIn((6, "A\ufffdB"), lines)
        self.assertIn((3, "3"), lines)
        self.assertGreater(len({text for line, text in lines if line == 1}), 5, "line 1 does not follow the clock")

    def test_a_speed_the_port_refuses_holds_the_lines_until_the_operator_corrects_it(self):
        for speed, refusal in (("0", "Invalid argument"),
                               ("4294967296", "invalid args `baud` for command `panel_write_frames`: ")):
            with self.subTest(speed=speed):
                w, panel, hub = self.connected_panel()
                self.assertTrue(w.eval(WATCH_PANEL_WRITES), "cannot watch the bridge")
                hub.send({"type": "output", "payload": {"startNo": 1, "rider": "Old Rider", "time": 10.0,
                                                        "faults": 0, "rank": 1}})
                old = mled(1, "10.00") + mled(2, "0") + mled(3, "1") + mled(6, "Old Rider") + mled(7, "1")
                self.assertEqual(panel.read(len(old)), old)
                # The operator retypes the speed; meanwhile a new rider starts.
                self.assertEqual(w.type_into("panel-baud", speed), speed)
                hub.send({"type": "output", "payload": {"startNo": 2, "rider": "New Rider", "time": 20.0,
                                                        "faults": 4, "rank": 3}})
                self.assertTrue(w.wait_for(lambda: w.eval_json("window.__panelWrites.errors.length") > 0, 20),
                                "the refused speed was never tried")
                # The running time goes on building (100 renders a second) while the speed stays.
                time.sleep(1.0)
                refused = w.eval_json("window.__panelWrites")
                self.assertEqual(panel.quiet_for(0.1), b"")

                self.assertEqual(w.type_into("panel-baud", "9600"), "9600")
                new = mled(1, "20.00") + mled(2, "4") + mled(3, "2") + mled(6, "New Rider") + mled(7, "3")
                self.assertEqual(panel.read(len(new)), new)
                self.assertEqual(panel.quiet_for(0.5), b"")
                # Refused once, not again while the speed stayed, and the new rider's lines in
                # the first write at the corrected speed.
                self.assertEqual(len(refused["errors"]), 1, refused["errors"])
                self.assertTrue(refused["errors"][0].startswith(refusal), refused["errors"][0])
                self.assertEqual(refused["posted"], 2)
                writes = answered_writes(w, 3)
                self.assertEqual([(x["baud"], x["head"]) for x in writes[2:]], [(9600, new.decode())])
                w.close()

    def slow_panel_in_flight(self, panels):
        """The window with panels, a rider with a long name shown, and the slow panel
        connected, its first batch still in flight (it takes seconds); the watch counts
        from before that batch."""
        w = self.start(panels=panels)
        hub = w.hub_client()
        self.assertTrue(w.hub_open(), "the page has no hub socket")
        rider = "R" * 400_000
        hub.send({"type": "output", "payload": {"startNo": 7, "rider": rider, "time": 1.0}})
        self.assertTrue(shown_time(w, "1.00"), "no rider")
        self.assertTrue(w.eval(WATCH_PANEL_WRITES), "cannot watch the bridge")
        w.connect_panel("slow")
        self.assertTrue(w.wait_for(lambda: w.panels["slow"].received(), 20), "the first batch never started")
        first = (mled(1, "1.00") + mled(2, "0") + mled(3, "7") + mled(4, "") + mled(6, rider)
                 + b"".join(mled(line, "") for line in (7, 8, 9)))
        return w, hub, first

    def builds_while_in_flight(self, w, hub, choices):
        """For each (control, value, seconds): the operator's choice, then a rider time."""
        for control, value, seconds in choices:
            chosen = w.choose(control, value) if control == "panel-port" else w.type_into(control, value)
            self.assertEqual(chosen, value)
            hub.send({"type": "output", "payload": {"startNo": 7, "time": seconds}})
            self.assertTrue(shown_time(w, f"{seconds:.2f}"), f"the output with {seconds} never came")

    def test_a_port_change_while_a_batch_is_in_flight_sends_the_waiting_lines_to_the_new_port(self):
        w, hub, first = self.slow_panel_in_flight(["slow", "panel"])
        slow, panel = w.panels["slow"], w.panels["panel"]
        panel.open_peer()
        # 5.00 built for the slow panel, 6.00 once the operator has chosen the other one.
        self.builds_while_in_flight(w, hub, [("panel-baud", "9600", 5.0), ("panel-port", panel.dev, 6.0)])
        self.assertLess(len(slow.received()), len(first), "the first batch was no longer in flight")
        slow.fast.set()

        self.assertEqual(panel.read(len(mled(1, "6.00"))), mled(1, "6.00"))
        self.assertEqual(panel.quiet_for(0.5), b"")
        writes = answered_writes(w, 2)
        self.assertEqual([(x["portName"], x["baud"], x["size"], x["error"]) for x in writes],
                         [(slow.dev, 9600, len(first.decode()), None), (panel.dev, 9600, len(mled(1, "6.00")), None)])
        self.assertTrue(w.wait_for(lambda: len(slow.received()) >= len(first), 20), "the first batch never arrived")
        self.assertEqual(slow.received(), first)

    def test_a_speed_chosen_again_while_a_batch_is_in_flight_ends_with_the_newest_text_at_that_speed(self):
        w, hub, first = self.slow_panel_in_flight(["slow"])
        slow = w.panels["slow"]
        self.builds_while_in_flight(w, hub, [("panel-baud", "9600", 5.0), ("panel-baud", "19200", 6.0),
                                             ("panel-baud", "9600", 7.0)])
        self.assertLess(len(slow.received()), len(first), "the first batch was no longer in flight")
        slow.fast.set()

        writes = answered_writes(w, 2)
        self.assertTrue(w.wait_for(lambda: len(slow.received()) >= len(first) + len(mled(1, "7.00")), 20),
                        "the last lines never arrived")
        self.assertEqual(slow.received()[len(first):], mled(1, "7.00"))
        self.assertEqual(slow.speed(), 9600)
        self.assertEqual([(x["baud"], x["head"][:20]) for x in writes],
                         [(9600, first.decode()[:20]), (9600, mled(1, "7.00").decode())])

    def test_a_panel_that_stops_reading_leaves_the_other_commands_answering(self):
        w = self.start(panels=["stuck"])
        stuck = w.panels["stuck"]
        hub = w.hub_client()
        w.connect_panel("stuck")
        # Nobody reads the panel's end and its terminal is full: every batch waits for room
        # until the port's time-out. A running rider changes line 1 ten times a second.
        hub.send({"type": "output", "payload": {"rider": "Ann", "time": 3.0, "running": True}})
        # Twenty writes that each wait out the port's time-out keep the panel's lane busy
        # for seconds; the other commands, sent after them, must not queue behind them.
        # Counted in order, not timed, so that a busy machine cannot turn it red.
        w.eval(f"""(() => {{
            const bridge = window.webkit.messageHandlers.valdrin;
            const probe = window.__probe = {{ answers: [], writes: [], answersBeforeLastWrite: null }};
            const data = 'x'.repeat(1 << 20);
            for (let i = 0; i < 20; i += 1) {{
              bridge.postMessage({{ cmd: 'panel_write_frames', args: {{ portName: {json.dumps(stuck.dev)}, baud: 9600, data }} }})
                .then((reply) => {{
                  probe.writes.push(reply);
                  if (probe.writes.length === 20) probe.answersBeforeLastWrite = probe.answers.length;
                }});
            }}
            (async () => {{
              for (let i = 0; i < 20; i += 1) {{
                const reply = await bridge.postMessage({{ cmd: i % 2 ? 'get_mapping' : 'connector_status', args: {{}} }});
                probe.answers.push(reply.ok);
              }}
            }})();
            return true; }})()""")
        probe = w.wait_for(lambda: (p := w.eval_json("window.__probe")) and p.get("answersBeforeLastWrite") is not None and p)
        self.assertTrue(probe, "the panel writes never all answered")
        self.assertEqual(probe["writes"], [{"ok": False, "error": "Operation timed out"}] * 20)
        self.assertEqual(probe["answersBeforeLastWrite"], 20, "other commands waited for the panel")
        self.assertEqual(probe["answers"], [True] * 20)
        # The card goes on with its batches, and the window with its commands.
        self.assertTrue(w.eval_json("!!document.querySelector('[data-testid=panel-disconnect]')"))

    def test_window_and_led_scoreboard_open_in_the_browser_and_steer_the_scoreboard(self):
        w = self.start()
        hub = w.hub_client()
        self.assertTrue(w.hub_open(), "the page has no hub socket")
        self.assertTrue(w.wait_for(lambda: w.choose("panel-type", "Window") == "Window"), "no output card")
        self.assertEqual(w.choose("panel-mode", "daytime"), "daytime")
        self.assertEqual(json.loads(hub.line(20)), {"type": "panelControl", "payload": {"mode": "daytime"}})
        self.assertTrue(w.click("panel-open"))
        # panelControl comes once the browser has been handed the address.
        self.assertEqual(json.loads(hub.line(20)), {"type": "panelControl", "payload": {"mode": "daytime"}})
        urls = w.opened_urls()
        self.assertEqual(len(urls), 1)
        self.assertRegex(urls[0], r"^http://127\.0\.0\.1:\d+/#/scoreboard$")
        port = re.match(r"http://127\.0\.0\.1:(\d+)/", urls[0]).group(1)

        self.assertEqual(w.choose("panel-type", "LED Scoreboard"), "LED Scoreboard")
        self.assertTrue(w.click("panel-open"))
        self.assertTrue(w.wait_for(lambda: len(w.opened_urls()) == 2))
        self.assertEqual(w.opened_urls()[1], f"http://127.0.0.1:{port}/timekeeping.html")
        self.assertIsNone(hub.line(0.5), "LED Scoreboard sends no panelControl")

    def test_without_a_browser_the_window_opens_the_page_itself_and_closes_it_alone(self):
        w = self.start(xdg_fails=True)
        self.assertTrue(w.wait_for(lambda: w.choose("panel-type", "LED Scoreboard") == "LED Scoreboard"))
        self.assertTrue(w.click("panel-open"))
        windows = w.wait_for(lambda: (ws := w.windows()) and len(ws) == 2 and ws[1].startswith("http") and ws)
        self.assertTrue(windows, f"no second window: {w.windows()}")
        self.assertTrue(windows[0].startswith("valdrin://"))
        self.assertRegex(windows[1], r"^http://127\.0\.0\.1:\d+/timekeeping\.html$")
        self.assertEqual(w.opened_urls(), [windows[1]], "the desktop was asked first")
        # The new window has its page but no command bridge.
        self.assertEqual(w.ask("close 1"), "closed")
        self.assertTrue(w.wait_for(lambda: w.windows() == [windows[0]]), w.windows())
        self.assertIsNone(w.proc.poll(), "closing the second window ended the program")
        self.assertTrue(w.eval_json("!!document.getElementById('panel-type')"))


if __name__ == "__main__":
    unittest.main()

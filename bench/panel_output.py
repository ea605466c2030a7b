#!/usr/bin/python3
"""The window's other commands while the output card feeds an "FDS MLED" panel: the
answer time of get_mapping, connector_status and list_serial_ports, called from the
page through the real command bridge every 20 ms, while a connector runs (100 running
times a second) and a hub client keeps a rider running (line 1 changes ten times a
second). Three cases: no panel connected; a panel that reads; a panel whose far end
stops reading (its terminals full, so every batch waits for room until the port's
500 ms time-out). Also the batches the card sent and how many failed.

    /usr/bin/python3 bench/panel_output.py [build folder]
"""
import json
import os
import statistics
import sys
import threading
import time

import support_path  # noqa: F401  (tests/support)
from panel_window import PanelWindow

HERE = os.path.dirname(os.path.abspath(__file__))

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
CALLS = 250
COMMANDS = ["get_mapping", "connector_status", "list_serial_ports"]

PROBE = """(() => {
  const handlers = window.webkit.messageHandlers;
  const bridge = handlers.valdrin;
  const post = bridge.postMessage.bind(bridge);
  const probe = window.__probe = { times: {}, batches: 0, failed: 0, done: false, keep: [handlers, bridge] };
  bridge.postMessage = (message) => post(message).then((reply) => {
    if (message.cmd === 'panel_write_frames') { probe.batches += 1; if (!reply.ok) probe.failed += 1; }
    return reply;
  });
  (async () => {
    for (let i = 0; i < %(calls)d; i += 1) {
      const cmd = %(commands)s[i %% 3];
      const t0 = performance.now();
      await post({ cmd, args: {} });
      (probe.times[cmd] ??= []).push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 20));
    }
    probe.done = true;
  })();
  return true; })()"""


def drain(pty, stop):
    pty.open_peer()
    while not stop.is_set():
        try:
            pty.read(4096, 0.1)
        except OSError:
            return


def run_case(name, connect=None, stuck=False):
    w = PanelWindow(BUILD, panels=["stuck" if stuck else "panel"])
    stop = threading.Event()
    try:
        hub = w.hub_client()
        w.hub_open()
        panel = "stuck" if stuck else "panel"
        if connect:
            if not stuck:
                threading.Thread(target=drain, args=(w.panels[panel], stop), daemon=True).start()
            w.connect_panel(panel)
            if stuck:
                # More than the terminal holds: from here on every batch waits for room.
                w.eval("""window.webkit.messageHandlers.valdrin.postMessage({ cmd: 'panel_write_frames',
                    args: { portName: %s, baud: 9600, data: 'x'.repeat(1 << 20) } }).then(() => 0)""" % json.dumps(w.panels[panel].dev))
        else:
            w.wait_for(lambda: w.choose("panel-type", "FDS MLED") == "FDS MLED")
        hub.send({"type": "output", "payload": {"startNo": 12, "rider": "Anna Bench", "time": 1.0, "running": True}})
        w.eval(PROBE % {"calls": CALLS, "commands": json.dumps(COMMANDS)})
        probe = w.wait_for(lambda: (p := w.eval_json("window.__probe")) and p.get("done") and p, 120)
        for cmd in COMMANDS:
            times = sorted(probe["times"][cmd])
            p95 = times[int(len(times) * 0.95) - 1]
            print(f"{name:<30} {cmd:<18} {statistics.median(times):7.1f} {p95:7.1f} {times[-1]:7.1f}   "
                  f"{probe['batches']:5d} {probe['failed']:5d}")
    finally:
        stop.set()
        w.close()


def main():
    print(f"{CALLS} calls of {', '.join(COMMANDS)} from the page, 20 ms apart, a rider running\n")
    print(f"{'case':<30} {'command':<18} {'p50 ms':>7} {'p95 ms':>7} {'max ms':>7}   {'batch':>5} {'fail':>5}")
    run_case("no panel connected")
    run_case("FDS MLED, panel reading", connect=True)
    run_case("FDS MLED, panel not reading", connect=True, stuck=True)


if __name__ == "__main__":
    main()

"""The real operator window, for the tests and the benchmark: a connector on a socat pty
(so that the running time ticks), panel ptys listed through VALDRIN_EXTRA_PORTS, a fake
xdg-open that records what it is given, hub clients in the window's own network
namespace, and screenshots of the window alone."""
import errno
import fcntl
import json
import os
import select
import shutil
import struct
import subprocess
import tempfile
import termios
import threading
import time
import tty

from private_network import PrivateNetwork, start_display
from processes import kill_harness
from waiting import wait_for
from xdisplay import xwd_to_png

WINDOW_TITLE = "Brenmoor FDS Nalvo to Equipe bridge"
SPEEDS = {getattr(termios, f"B{baud}"): baud for baud in (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)}
TIOCGEXCL = 0x80045440

HUB_CLIENT = r"""
import asyncio, sys, websockets
async def main():
    loop = asyncio.get_running_loop()
    async with websockets.connect("ws://127.0.0.1:21000/") as ws:
        print("open", flush=True)
        async def receive():
            async for text in ws:
                if '"panelControl"' in text:
                    print(text, flush=True)
        async def send():
            while True:
                line = await loop.run_in_executor(None, sys.stdin.readline)
                if not line:
                    return
                await ws.send(line.rstrip("\n"))
        await asyncio.gather(receive(), send())
asyncio.run(main())
"""


def marked(path):
    """The terminal's exclusive mark, read through a descriptor of our own (root passes it)."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0" * 4))[0] != 0
    finally:
        os.close(fd)


class Pty:
    """A socat pty pair: the program opens dev, the panel sits on peer."""

    def __init__(self, folder, name):
        self.dev, self.peer = os.path.join(folder, name), os.path.join(folder, name + "-peer")
        self.proc = subprocess.Popen(["socat", f"pty,raw,echo=0,link={self.dev}", f"pty,raw,echo=0,link={self.peer}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.dev) and os.path.exists(self.peer)):
            if time.monotonic() > deadline:
                raise RuntimeError("no pty pair")
            time.sleep(0.01)
        self.fd = None

    def open_peer(self):
        self.fd = os.open(self.peer, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd, termios.TCSANOW)

    def read(self, count, timeout=20.0):
        """Exactly count bytes, or what came before the deadline."""
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < count and time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                data += os.read(self.fd, count - len(data))
        return data

    def quiet_for(self, seconds):
        """The bytes that arrive within seconds (expected: none)."""
        ready, _, _ = select.select([self.fd], [], [], seconds)
        return os.read(self.fd, 4096) if ready else b""

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
        self.proc.kill()
        self.proc.wait(10)


class StuckPanel:
    """A panel that has stopped reading: a pseudo-terminal whose other end is held open
    and never read, its buffer filled up front, so that every write waits for room."""

    def __init__(self):
        self.master, slave = os.openpty()
        self.dev = os.ttyname(slave)
        tty.setraw(slave, termios.TCSANOW)
        os.set_blocking(slave, False)
        try:
            while True:
                os.write(slave, b"\0" * 4096)
        except BlockingIOError:
            pass
        os.close(slave)

    def close(self):
        os.close(self.master)


class SlowPanel:
    """A panel that reads a little at a time until told to read at full speed: a
    pseudo-terminal whose other end a thread drains, so that a batch larger than the
    terminal's buffer stays in flight for seconds, every wait for room well within the
    port's time-out."""

    def __init__(self):
        self.master, slave = os.openpty()
        self.dev = os.ttyname(slave)
        tty.setraw(slave, termios.TCSANOW)
        os.close(slave)
        self.data = bytearray()
        self.lock = threading.Lock()
        self.fast = threading.Event()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        while not self.stop.is_set():
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(self.master, 65536 if self.fast.is_set() else 4096)
                except OSError as e:
                    # EIO: nobody has the port open right now.
                    if e.errno != errno.EIO:
                        raise
                    chunk = b""
                    time.sleep(0.01)
                with self.lock:
                    self.data.extend(chunk)
            if not self.fast.is_set():
                time.sleep(0.05)

    def received(self):
        with self.lock:
            return bytes(self.data)

    def speed(self):
        """The speed the program last set on the port, seen from the panel's end."""
        return SPEEDS.get(termios.tcgetattr(self.master)[5])

    def close(self):
        self.stop.set()
        self.thread.join(10)
        os.close(self.master)


class PanelWindow:
    """harness_main_window in a namespace and on a display of its own."""

    def __init__(self, build, panels=(), xdg_fails=False, env=None):
        self.cleanups = []
        self.dir = tempfile.mkdtemp(prefix="valdrin-panel-window-")
        self.cleanups.append(lambda: shutil.rmtree(self.dir, True))
        try:
            self._start(build, panels, xdg_fails, env or {})
        except BaseException:
            self.close()
            raise

    def _start(self, build, panels, xdg_fails, env):
        self.device = Pty(self.dir, "device")
        self.cleanups.append(self.device.close)
        kinds = {"stuck": StuckPanel, "slow": SlowPanel}
        self.panels = {name: kinds[name[:5]]() if name[:5] in kinds else Pty(self.dir, name) for name in panels}
        for pty in self.panels.values():
            self.cleanups.append(pty.close)
        self.net = PrivateNetwork()
        self.cleanups.append(self.net.close)
        xvfb, display = start_display()
        self.cleanups.append(lambda: (xvfb.terminate(), xvfb.wait(10)))

        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        self.opened = os.path.join(self.dir, "opened")
        self.xdg_fail = os.path.join(self.dir, "xdg-fail")
        if xdg_fails:
            open(self.xdg_fail, "w").close()
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n[ -e "{self.xdg_fail}" ] && exit 3\nexit 0\n')
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)

        # The pages the web server serves, where it looks for them: beside the program.
        shutil.copytree(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "dist"),
                        os.path.join(self.dir, "dist"))
        exe = os.path.join(self.dir, "harness_main_window")
        shutil.copy2(os.path.join(build, "tests", "harness_main_window"), exe)
        self.env = dict(os.environ, DISPLAY=display, HOME=self.dir, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                        XDG_CACHE_HOME=os.path.join(self.dir, "cache"), XDG_RUNTIME_DIR=os.path.join(self.dir, "run"),
                        PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                        VALDRIN_EXTRA_PORTS=":".join(p.dev for p in self.panels.values()), **env)
        self.env.pop("WAYLAND_DISPLAY", None)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.proc = subprocess.Popen(self.net.command([exe, self.device.dev]), env=self.env, cwd=self.dir, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.cleanups.append(self._stop_harness)

    def _stop_harness(self):
        kill_harness(self.proc)

    def close(self):
        for cleanup in reversed(self.cleanups):
            try:
                cleanup()
            except Exception:  # noqa: BLE001 - every clean-up step runs
                pass
        self.cleanups = []

    wait_for = staticmethod(wait_for)

    def ask(self, request):
        if self.proc.poll() is not None:
            raise RuntimeError("the harness ended")
        self.proc.stdin.write(request + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def eval(self, script):
        """The script's value (JSON-decoded), or None when the page cannot answer now."""
        answer = self.ask("eval " + " ".join(script.split()))
        if not answer.startswith("result "):
            return None
        return json.loads(answer[len("result "):])

    def eval_json(self, script):
        value = self.eval(f"JSON.stringify({script})")
        return json.loads(value) if isinstance(value, str) else None

    def windows(self):
        answer = self.ask("windows")
        return json.loads(answer[len("windows "):]) if answer.startswith("windows ") else None

    def hub_open(self):
        """Once the page's own hub socket is open (its WS badge green)."""
        return self.wait_for(lambda: self.eval(
            "document.querySelector('[data-testid=ws-badge]')?.classList.contains('text-bg-success') === true"))

    def choose(self, select_id, value):
        """Picks an option of a select as the operator would; returns the select's value."""
        return self.eval(f"""(() => {{
            const s = document.getElementById({json.dumps(select_id)});
            if (!s) return null;
            s.value = {json.dumps(value)};
            s.dispatchEvent(new Event('change', {{ bubbles: true }}));
            return s.value; }})()""")

    def type_into(self, input_id, text):
        """Types text into an input as the operator would; returns the input's value."""
        return self.eval(f"""(() => {{
            const input = document.getElementById({json.dumps(input_id)});
            if (!input) return null;
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, {json.dumps(text)});
            input.dispatchEvent(new Event('input', {{ bubbles: true }}));
            return input.value; }})()""")

    def click(self, testid):
        return self.eval(f"""(() => {{
            const b = document.querySelector('[data-testid={testid}]');
            if (!b || b.disabled) return false;
            b.click();
            return true; }})()""")

    def port_listed(self, path):
        return self.eval(f"""Array.from(document.getElementById('panel-port')?.options ?? [])
            .some((o) => o.value === {json.dumps(path)})""")

    def connect_panel(self, name, panel_type="FDS MLED"):
        """Chooses the type and the pty, and clicks Connect once the page lists it."""
        dev = self.panels[name].dev
        if not self.wait_for(lambda: self.choose("panel-type", panel_type) == panel_type):
            raise AssertionError("no output card")
        if not self.wait_for(lambda: self.port_listed(dev)):
            raise AssertionError(f"{dev} is not listed")
        if self.choose("panel-port", dev) != dev or not self.click("panel-connect"):
            raise AssertionError("cannot connect the panel")

    def hub_client(self):
        """A WebSocket client of the window's hub: send(text), and the panelControl texts it receives."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            proc = subprocess.Popen(self.net.command(["/usr/bin/python3", "-c", HUB_CLIENT]), text=True,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.cleanups.append(lambda p=proc: (p.kill(), p.wait(10), p.stdin.close(), p.stdout.close()))
            client = HubClient(proc)
            if client.line(5.0) == "open":
                return client
            proc.kill()
            proc.wait(10)
            time.sleep(0.2)
        raise RuntimeError("no hub client")

    def screenshot(self, path):
        """The operator window alone (475×800), as a PNG."""
        dump = subprocess.run(["xwd", "-name", WINDOW_TITLE, "-silent"], env=self.env, capture_output=True,
                              check=True, timeout=10).stdout
        xwd_to_png(dump, path)

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return f.read().split()
        except FileNotFoundError:
            return []


class HubClient:
    def __init__(self, proc):
        self.proc = proc

    def send(self, value, ensure_ascii=False):
        """ensure_ascii: every character outside ASCII as an escape, so that a lone
        surrogate can be sent as JSON text."""
        self.proc.stdin.write(json.dumps(value, ensure_ascii=ensure_ascii) + "\n")
        self.proc.stdin.flush()

    def line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return self.proc.stdout.readline().strip() if ready else None

"""The real program with its window under Xvfb, attacked from the network: it survives
running out of descriptors on the hub port and answers on both ports afterwards, and
the window's process and its helper processes inherit none of its sockets or files."""
import asyncio
import os
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import websockets

from xdisplay import die_with_parent, start_xvfb, stop_process
from waiting import app_log_text, health_ok, port_free, wait_for
from processes import descendants
from harness import build_dir

BUILD = build_dir()
HUB_PORT = 21000
WEB_PORT = 8080
O_CLOEXEC = 0o2000000


def hub_echo(timeout=10):
    async def go():
        async with websockets.connect(f"ws://127.0.0.1:{HUB_PORT}/", open_timeout=timeout) as ws:
            await ws.send("ping-text")
            while (await asyncio.wait_for(ws.recv(), timeout)) != "ping-text":
                pass
            return True
    try:
        return asyncio.run(go())
    except (OSError, asyncio.TimeoutError, websockets.WebSocketException):
        return False


def descriptor_links(pid):
    """{fd number: link target} of a process."""
    links = {}
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                links[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                pass
    except OSError:
        pass
    return links


def tcp_inodes(pid, ports):
    """Inodes of the process's TCP sockets whose local port is one of `ports`."""
    inodes = set()
    for table in ("tcp", "tcp6"):
        try:
            with open(f"/proc/{pid}/net/{table}") as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if int(fields[1].split(":")[1], 16) in ports:
                        inodes.add(fields[9])
        except OSError:
            pass
    return inodes


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


class HostileLoad(unittest.TestCase):
    def setUp(self):
        if not (port_free(HUB_PORT) and port_free(WEB_PORT)):
            self.skipTest("port 21000 or 8080 is held by another program on this machine")
        self.dir = tempfile.mkdtemp(prefix="valdrin-hostile-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.exe = os.path.join(self.dir, "valdrin")
        shutil.copy2(os.path.join(BUILD, "valdrin"), self.exe)
        # The folder the web port serves, beside the executable.
        os.makedirs(os.path.join(self.dir, "dist"))
        for page in ("index.html", "timekeeping.html"):
            with open(os.path.join(self.dir, "dist", page), "w") as f:
                f.write("<!doctype html><title>page</title>")
        xvfb, display = start_xvfb()
        self.addCleanup(stop_process, xvfb)
        self.env = dict(os.environ, DISPLAY=display, HOME=self.dir, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                        XDG_CACHE_HOME=os.path.join(self.dir, "cache"))
        self.env.pop("WAYLAND_DISPLAY", None)
        self.proc = None

    def start(self, soft, hard):
        def set_up_child():
            die_with_parent()
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        self.proc = subprocess.Popen([self.exe], env=self.env, cwd=self.dir, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=set_up_child)
        self.addCleanup(stop_process, self.proc, True)  # with WebKit's helper processes
        self.assertTrue(wait_for(lambda: health_ok(WEB_PORT), 60), "the web port never answered")
        self.assertTrue(wait_for(hub_echo, 30), "the hub never answered")

    def log_text(self):
        return app_log_text(self.dir)

    def test_running_out_of_descriptors_on_the_hub_port_ends_nothing(self):
        hard = 400
        self.start(64, hard)
        with open(f"/proc/{self.proc.pid}/limits") as f:
            line = next(l for l in f if l.startswith("Max open files"))
        self.assertEqual(line.split()[3:5], [str(hard), str(hard)], "soft limit raised to the hard one")

        mine = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (mine[1], mine[1]))
        idle = []
        try:
            for _ in range(hard + 100):
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", HUB_PORT))
                idle.append(s)
            # Meanwhile the web port is asked again and again: new connections land on
            # workers that have not served yet.
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                health_ok(WEB_PORT, timeout=0.5)
                self.assertIsNone(self.proc.poll(), "the program ended")
        finally:
            for s in idle:
                s.close()
        # The idle connections are gone (closed here, or timed out there): both ports answer.
        self.assertTrue(wait_for(lambda: health_ok(WEB_PORT), 60), "the web port does not answer again")
        self.assertTrue(wait_for(hub_echo, 60), "the hub does not answer again")
        self.assertIsNone(self.proc.poll(), "the program ended")
        shortage = [l for l in self.log_text().splitlines() if "accept error" in l]
        self.assertTrue(shortage, "the shortage was logged")
        self.assertLess(len(shortage), 10, "a few lines, not one per attempt")

    def test_helper_processes_inherit_no_socket_or_file_of_the_program(self):
        self.start(1024, resource.getrlimit(resource.RLIMIT_NOFILE)[1])

        async def check_with_client_open(check):
            async with websockets.connect(f"ws://127.0.0.1:{HUB_PORT}/"):
                await asyncio.sleep(0.2)
                check()

        def check():
            pid = self.proc.pid
            ours = tcp_inodes(pid, {HUB_PORT, WEB_PORT})
            links = descriptor_links(pid)
            owned = {fd: target for fd, target in links.items()
                     if fd > 2 and ((target.startswith("socket:[") and target[8:-1] in ours)
                                    or target.startswith(self.dir))}
            self.assertTrue(any(t.startswith("socket:") for t in owned.values()), links)
            self.assertTrue(any(t.endswith("fichierlog.txt.log") for t in owned.values()), links)
            for fd, target in owned.items():
                with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                    flags = int(next(l for l in f if l.startswith("flags:")).split()[1], 8)
                self.assertTrue(flags & O_CLOEXEC, f"descriptor {fd} ({target}) is inherited by children")
            children = [p for p, _ in descendants(pid)]
            self.assertTrue(children, "the window has helper processes")
            for child in children:
                held = set(descriptor_links(child).values())
                if os.readlink(f"/proc/{child}/exe") == os.readlink(f"/proc/{pid}/exe"):
                    # The window's own process, this program started again, appends to the
                    # same log file through a descriptor of its own.
                    held = {t for t in held if not t.endswith("fichierlog.txt.log")}
                inherited = held & set(owned.values())
                self.assertFalse(inherited, f"{process_name(child)} ({child}) holds {inherited}")

        asyncio.run(check_with_client_open(check))
        # A web process that crashes is started again, with a client open at that moment.
        web = [p for p, name in descendants(self.proc.pid) if "WebProces" in name]
        self.assertTrue(web, descendants(self.proc.pid))
        os.kill(web[0], signal.SIGKILL)
        self.assertTrue(wait_for(lambda: [p for p, name in descendants(self.proc.pid)
                                          if "WebProces" in name and p != web[0]], 30))
        asyncio.run(check_with_client_open(check))


if __name__ == "__main__":
    unittest.main()

"""A network namespace of its own, with only a loopback interface, in which the real
program can bind its fixed ports (hub 21000, web 8080) without meeting another test's
program or anything else on the machine. Needs root, as the tests run. What it starts
ends with the test process, even one killed on its time-out."""
import os
import random
import signal
import socket
import subprocess
import time

from processes import die_with_parent


class PrivateNetwork:
    def __init__(self):
        # A process that only holds the namespace; everything else joins it with nsenter.
        self.holder = subprocess.Popen(["unshare", "--net", "sleep", "infinity"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       preexec_fn=die_with_parent)
        own = os.readlink("/proc/self/ns/net")
        deadline = time.monotonic() + 10
        while True:
            try:
                if os.readlink(f"/proc/{self.holder.pid}/ns/net") != own:
                    break
            except FileNotFoundError:
                pass
            if time.monotonic() > deadline or self.holder.poll() is not None:
                self.close()
                raise RuntimeError("could not make a private network namespace")
            time.sleep(0.01)
        subprocess.run(self.command(["ip", "link", "set", "lo", "up"]), check=True, timeout=10)

    def command(self, argv):
        """argv run inside the namespace."""
        return ["nsenter", f"--net=/proc/{self.holder.pid}/ns/net", "--", *argv]

    def close(self):
        if self.holder.poll() is None:
            self.holder.send_signal(signal.SIGKILL)
        self.holder.wait(10)


def start_display():
    """An Xvfb for programs that run in a private network namespace: (process, ":N").

    Such a client cannot reach the server's abstract socket (it belongs to the other
    namespace) and connects through /tmp/.X11-unix/XN alone. An Xvfb that starts with
    -displayfd elsewhere on the machine tries the display numbers from 0 up and unlinks
    each number's socket file as it goes, so it can take that file from a running
    server. A number far above the ones in use is out of its way."""
    for number in random.sample(range(600, 1000), 40):
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        proc = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x900x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        deadline = time.monotonic() + 20
        while proc.poll() is None and time.monotonic() < deadline:
            with socket.socket(socket.AF_UNIX) as s:
                try:
                    s.connect(f"/tmp/.X11-unix/X{number}")
                    return proc, f":{number}"
                except OSError:
                    time.sleep(0.05)
        if proc.poll() is None:
            proc.kill()
        proc.wait(10)
    raise RuntimeError("Xvfb did not start")

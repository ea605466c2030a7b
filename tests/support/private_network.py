"""A network namespace of its own, with only a loopback interface, in which the real
program can bind its fixed ports (hub 21000, web 8080) without meeting another test's
program or anything else on the machine. Needs root, as the tests run. What it starts
ends with the test process, even one killed on its time-out."""
import os
import signal
import subprocess
import time

from processes import die_with_parent
from xdisplay import start_xvfb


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
    """An Xvfb that programs in a private network namespace can reach: (process, ":N")."""
    return start_xvfb()

#!/usr/bin/python3
"""Runs a command in a network namespace of its own with only loopback up, so that a
test may bind the program's fixed ports (hub 21000, web 8080) without touching the
machine's, and two runs at once do not meet.

    netns_run.py COMMAND [ARG...]
    netns_run.py --check      exits 0 when a namespace can be made here

Where the system refuses a new namespace, the command runs as it is and says so."""
import fcntl
import os
import socket
import struct
import subprocess
import sys

INSIDE = "VALDRIN_IN_NETNS"
SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1


def unshare_command():
    # Root needs no user namespace; a normal user maps itself to root in a new one.
    return ["unshare", "--net"] if os.geteuid() == 0 else ["unshare", "--net", "--map-root-user"]


def namespace_available():
    try:
        return subprocess.run(unshare_command() + ["true"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


def loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(s, SIOCGIFFLAGS, request)[:18])[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH", b"lo", flags | IFF_UP))


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "--check":
        return 0 if namespace_available() else 1
    command = argv[1:]
    if os.environ.get(INSIDE) == "1":
        loopback_up()
        os.execvp(command[0], command)
    if not namespace_available():
        print("netns_run: no network namespace here; running on the machine's network", file=sys.stderr)
        os.execvp(command[0], command)
    env = dict(os.environ, **{INSIDE: "1"})
    os.execvpe(unshare_command()[0], unshare_command() + [sys.executable, os.path.abspath(__file__)] + command, env)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""Conditions the tests wait for, each with a generous deadline instead of a fixed sleep,
and the application log they read."""
import asyncio
import os
import socket
import time


def wait_for(predicate, timeout=60.0, interval=0.05):
    """Calls predicate until it gives a true value and returns that value; after the
    deadline, returns what a last call gives."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


async def wait_for_async(check, timeout=30, interval=0.02):
    """wait_for for a coroutine: the event loop goes on between the calls."""
    loop = asyncio.get_running_loop()
    deadline = loop.time() + timeout
    while True:
        value = check()
        if value or loop.time() > deadline:
            return value
        await asyncio.sleep(interval)


def text_of(path):
    """The text of a file the program writes, or "" while it has none."""
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def app_log_text(folder):
    """The program's log file in folder/logs, or "" while it has none."""
    return text_of(os.path.join(folder, "logs", "fichierlog.txt.log"))


def port_free(port):
    """True when nothing listens on port of every IPv4 interface."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("0.0.0.0", port))
            return True
        except OSError:
            return False


def server_closed(sock, timeout):
    """Reads (and drops) what comes until the server ends the connection; True when it
    did within timeout."""
    sock.settimeout(0.5)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if not sock.recv(1 << 20):
                return True
        except socket.timeout:
            continue
        except ConnectionResetError:
            return True
    return False


def health_ok(port, timeout=2):
    """True when GET /api/health on 127.0.0.1:port answers 200 within the time."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return s.recv(12).startswith(b"HTTP/1.1 200")
    except OSError:
        return False

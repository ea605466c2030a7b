"""Shared pieces of the web server tests: the harness process and a raw HTTP client."""
import http.client
import os
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from processes import die_with_parent  # noqa: E402

BUILD_DIR = os.environ.get("VALDRIN_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
HARNESS = os.path.join(BUILD_DIR, "tests", "harness_http")


def _prepare(extra):
    die_with_parent()
    if extra:
        extra()


class Harness:
    """harness_http in one of its modes; reads its answers line by line."""

    def __init__(self, *args, preexec_fn=None):
        self.proc = subprocess.Popen([HARNESS, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, preexec_fn=lambda: _prepare(preexec_fn))

    def line(self):
        out = self.proc.stdout.readline()
        if not out:
            raise RuntimeError("harness ended: " + self.proc.stderr.read())
        return out.rstrip("\n")

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return self.line()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()


def start_server(base_dir, *extra):
    """One server on 127.0.0.1 and a port the system chooses: (harness, port)."""
    h = Harness("serve", base_dir, "--host", "127.0.0.1", "--port", "0", *extra)
    first = h.line()
    if not first.startswith("PORT "):
        h.stop()
        raise RuntimeError(first)
    return h, int(first.split()[1])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raw_request(port, method, target, headers=None, body=b"", timeout=5):
    """Sends the request line exactly as given (no normalisation of the target) and
    returns (status, {lower-case name: value}, body)."""
    headers = dict(headers or {})
    given = {name.lower() for name in headers}
    head = f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
    if "connection" not in given:
        head += "Connection: close\r\n"
    for name, value in headers.items():
        head += f"{name}: {value}\r\n"
    if body:
        head += f"Content-Length: {len(body)}\r\n"
    data = head.encode("latin-1") + b"\r\n" + body
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        resp = http.client.HTTPResponse(s, method=method)
        resp.begin()
        payload = resp.read()
        return resp.status, {k.lower(): v for k, v in resp.getheaders()}, payload


def recv_until_closed(sock):
    """Everything the server sends until it closes the connection."""
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def read_log(log_dir):
    path = os.path.join(log_dir, "fichierlog.txt.log")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as f:
        return f.read()


def make_temp_dir(test):
    d = tempfile.TemporaryDirectory(prefix="valdrin-serve-")
    test.addCleanup(d.cleanup)
    return d.name

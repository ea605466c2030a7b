"""Shared pieces of the web server tests: the harness process and a raw HTTP client."""
import http.client
import os
import socket
import tempfile

from harness import Harness
from waiting import text_of


def start_server(base_dir, *extra):
    """One server on 127.0.0.1 and a port the system chooses: (harness, port)."""
    h = Harness("http", "serve", base_dir, "--host", "127.0.0.1", "--port", "0", *extra)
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
    return text_of(os.path.join(log_dir, "fichierlog.txt.log"))


def make_temp_dir(test):
    d = tempfile.TemporaryDirectory(prefix="valdrin-serve-")
    test.addCleanup(d.cleanup)
    return d.name

"""Raw WebSocket clients for the tests: a socket that has done the handshake and sends
frames as given, the server's frames read back, and a few helpers for library clients."""
import asyncio
import base64
import os
import socket
import time


def raw_upgrade(port, path="/", rcvbuf=None):
    """A socket that has done the WebSocket handshake and nothing else: for frames that
    no well-behaved client library sends, and for a client that never reads."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        assert chunk, "closed during the handshake"
        head += chunk
    assert head.startswith(b"HTTP/1.1 101"), head
    return s


def client_frame(opcode, payload, fin=True, mask=None):
    """One masked frame, as a client sends it. A mask of four zero bytes, which leaves
    the payload as it is, spares the masking of large payloads."""
    mask = os.urandom(4) if mask is None else mask
    n = len(payload)
    head = bytes([(0x80 if fin else 0) | opcode])
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    else:
        head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
    if mask == bytes(4):
        return head + mask + payload
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


ZERO_MASK = bytes(4)


def split_frames(data):
    """The whole server frames at the front of `data` as (first byte, payload), and the
    bytes after them."""
    frames = []
    while len(data) >= 2:
        n, at = data[1] & 0x7F, 2
        if n == 126:
            n, at = int.from_bytes(data[2:4], "big"), 4
        elif n == 127:
            n, at = int.from_bytes(data[2:10], "big"), 10
        if len(data) < at + n:
            break
        frames.append((data[0], data[at:at + n]))
        data = data[at + n:]
    return frames, data


def server_frames(sock, timeout=10, until=None):
    """Reads the server's frames until the end of its stream or the time-out (or, given
    a set of opcodes `until`, a frame of one of them or a close frame): the list of
    (opcode, payload) and whether the stream ended."""
    frames, buf, ended = [], b"", False
    deadline = time.monotonic() + timeout
    while not ended and time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = sock.recv(1 << 20)
        except socket.timeout:
            break
        except (ConnectionResetError, BrokenPipeError):
            chunk = b""
        ended = not chunk
        whole, buf = split_frames(buf + chunk)
        frames += [(first & 0x0F, payload) for first, payload in whole]
        if until is not None and any(op in until or op == 0x8 for op, _ in frames):
            break
    return frames, ended


def frames_while_dribbling(sock, timeout=15):
    """Sends a text frame but its last byte, one byte every 0.25 s (never idle, never
    finished), while reading what the server sends: its frames, as server_frames."""
    import threading
    frame = client_frame(0x1, b"z" * 100)
    stop = threading.Event()

    def dribble():
        for i in range(len(frame) - 1):
            if stop.wait(0.25):
                return
            try:
                sock.sendall(frame[i:i + 1])
            except OSError:
                return

    threading.Thread(target=dribble, daemon=True).start()
    try:
        return server_frames(sock, timeout)
    finally:
        stop.set()


def close_code(frames):
    """The status code of the first close frame among `frames`, or None."""
    for opcode, payload in frames:
        if opcode == 0x8:
            return int.from_bytes(payload[:2], "big") if len(payload) >= 2 else 1005
    return None


async def recv_n(ws, n, timeout=30):
    """The next n texts a websockets client receives."""
    async def loop():
        return [await ws.recv() for _ in range(n)]
    return await asyncio.wait_for(loop(), timeout)


def echo_holders(port, count):
    """`count` sockets that ask the web port for the echo route, and then only hold
    their descriptors: they never read, and they are not waited for."""
    return request_upgrades(port, count, "/ws")


def request_upgrades(port, count, path="/"):
    """`count` sockets that connect at once and, half a second later, each send an
    upgrade request for `path`; nothing is read or waited for."""
    request = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()
    socks = []
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        socks.append(s)
    time.sleep(0.5)  # connected, if not yet accepted
    for s in socks:
        try:
            s.send(request)
        except OSError:
            pass
    return socks


def drain(sock):
    """Reads and drops what comes until the end of the stream or an error, as a client
    library reads in the background; the socket's time-out stays as it is, since
    another thread may be sending on it."""
    try:
        while sock.recv(1 << 20):
            pass
    except OSError:
        pass


PING_BLOCK_PINGS = 512


def ping_without_reading(sock, total, then=b""):
    """Sends about `total` bytes of masked pings, then `then`, on a socket whose owner
    never reads, as fast as the server takes them: "sent" when everything went, "ended"
    when the server ended the connection first, "stuck" when a send waited 60 s."""
    block = b"".join(client_frame(0x9, b"%06d" % i + b"p" * 119) for i in range(PING_BLOCK_PINGS))
    sock.settimeout(60)
    try:
        for _ in range(max(1, total // len(block))):
            sock.sendall(block)
        sock.sendall(then)
        return "sent"
    except socket.timeout:
        return "stuck"
    except OSError:
        return "ended"


def upgrade_many(port, count, path="/"):
    """`count` connections that each send an upgrade request at once: the sockets, and
    their answers' status lines (b"" for those not answered within 5 s, which wait in
    the listen queue). The sockets are left open and unread."""
    import selectors
    socks = request_upgrades(port, count, path)
    sel = selectors.DefaultSelector()
    heads = {}
    for s in socks:
        heads[s] = b""
        sel.register(s, selectors.EVENT_READ)
    answers = {}
    deadline = time.monotonic() + 5
    while len(answers) < len(socks) and time.monotonic() < deadline:
        for key, _ in sel.select(0.2):
            s = key.fileobj
            try:
                chunk = s.recv(4096)
            except OSError:
                chunk = b""
            heads[s] += chunk
            if b"\r\n\r\n" in heads[s] or not chunk:
                sel.unregister(s)
                answers[s] = heads[s].split(b"\r\n", 1)[0]
    sel.close()
    return socks, [answers.get(s, b"") for s in socks]


def leave(socks, reset):
    """Closes the sockets: with a reset (RST), or the ordinary way (FIN)."""
    import struct
    for s in socks:
        if reset:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()


def frames_until(sock, wanted, timeout=10):
    """The server's frames until one whose opcode is in `wanted` (or a close frame) has
    come, the stream ended or the time-out passed."""
    return server_frames(sock, timeout, until=wanted)[0]

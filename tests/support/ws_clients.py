"""WebSocket clients for the tests: sockets that only hold a connection, and a few
helpers for library clients."""
import asyncio
import socket
import time


async def recv_n(ws, n, timeout=30):
    """The next n texts a websockets client receives."""
    async def loop():
        return [await ws.recv() for _ in range(n)]
    return await asyncio.wait_for(loop(), timeout)


def echo_holders(port, count):
    """`count` sockets that ask the web port for the echo route, and then only hold
    their descriptors: they never read, and they are not waited for."""
    request = (b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    held = []
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        held.append(s)
    time.sleep(0.5)  # connected, if not yet accepted
    for s in held:
        try:
            s.send(request)
        except OSError:
            pass
    return held

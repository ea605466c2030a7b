#!/usr/bin/python3
"""Draws the application icon (a stopwatch on a dark tile) at the sizes Linux uses:
32x32.png and 32x32.rgba (the window icon), 128x128.png and 256x256.png (launchers).
Run it after changing the drawing; its outputs are committed."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TILE = (27, 42, 65)
RING = (240, 244, 248)
HAND = (46, 204, 113)


def shade(x, y):
    """Colour and coverage of the point (x, y) in the unit square."""
    cx, cy = x - 0.5, y - 0.5
    # Rounded tile.
    r, half = 0.18, 0.47
    dx, dy = max(abs(cx) - (half - r), 0), max(abs(cy) - (half - r), 0)
    if math.hypot(dx, dy) > r:
        return None
    d = math.hypot(cx, cy + 0.03)
    if 0.26 < d < 0.33:
        return RING
    if abs(cx) < 0.05 and -0.43 < cy < -0.33:  # crown
        return RING
    # Hand towards one o'clock.
    ang = math.radians(-60)
    ux, uy = math.cos(ang), math.sin(ang)
    t = cx * ux + (cy + 0.03) * uy
    if 0 <= t < 0.22 and abs(-cx * uy + (cy + 0.03) * ux) < 0.035:
        return HAND
    if d < 0.045:
        return HAND
    return TILE


def render(size, ss=4):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = shade((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1
            n = ss * ss
            a = acc[3]
            row += bytes([acc[0] // a, acc[1] // a, acc[2] // a, 255 * a // n] if a else [0, 0, 0, 0])
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


for size in (32, 128, 256):
    rows = render(size)
    with open(os.path.join(HERE, f"{size}x{size}.png"), "wb") as f:
        f.write(png(rows, size))
    if size == 32:
        with open(os.path.join(HERE, "32x32.rgba"), "wb") as f:
            f.write(b"".join(rows))

"""A private X display (Xvfb) for tests and benchmarks, and its screen dumps as PNG."""
import os
import random
import socket
import struct
import subprocess
import time
import zlib

from processes import die_with_parent, stop_process


def start_xvfb():
    """Starts Xvfb on a free display; returns (process, ":N"). The process dies with the
    caller, even when the caller is killed.

    The number is picked at random between 600 and 999, not with -displayfd: an Xvfb
    that looks for a free number that way tries the numbers from 0 up and unlinks each
    one's socket file as it goes, taking it from a running server. Clients in another
    network namespace than the server's (WebKit's sandboxed web process, a program in a
    private namespace) reach it only through that file."""
    for number in random.sample(range(600, 1000), 40):
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        proc = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x900x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        deadline = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < deadline:
            # Ours once the number's lock names our process (another server may have
            # taken the number a moment before) and its socket answers.
            with socket.socket(socket.AF_UNIX) as s:
                try:
                    s.connect(f"/tmp/.X11-unix/X{number}")
                    if lock_owner(number) == proc.pid:
                        return proc, f":{number}"
                except OSError:
                    pass
            time.sleep(0.05)
        stop_process(proc)  # lost the number to another server, or too slow
    raise RuntimeError("Xvfb did not start")


def lock_owner(number):
    """The process id written in the display's lock file, or None."""
    try:
        with open(f"/tmp/.X{number}-lock") as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


class XwdImage:
    """The pixel rows of an X window dump of a TrueColor screen."""

    def __init__(self, xwd):
        header = struct.unpack(">25I", xwd[:100])
        header_size, self.width, self.height = header[0], header[4], header[5]
        self.byte_order, bits_per_pixel, self.bytes_per_line, ncolors = header[7], header[11], header[12], header[19]
        self.data = xwd[header_size + ncolors * 12:]
        self.step = bits_per_pixel // 8

    def rows(self):
        """Each row's raw pixel bytes, padding at the line's end left out."""
        for y in range(self.height):
            start = y * self.bytes_per_line
            yield self.data[start:start + self.width * self.step]

    def pixel(self, raw):
        return int.from_bytes(raw, "little" if self.byte_order == 0 else "big")


def colour_count(xwd, colours):
    """How many pixels of a TrueColor screen dump have each of the given colours."""
    image = XwdImage(xwd)
    step = image.step
    patterns = {}
    for r, g, b in colours:
        pixel = ((r << 16) | (g << 8) | b).to_bytes(step, "little" if image.byte_order == 0 else "big")
        # The padding byte of a 32-bit pixel may hold anything: match the colour bytes only.
        patterns[(r, g, b)] = pixel[:3] if image.byte_order == 0 else pixel[-3:]
    offset = 0 if image.byte_order == 0 else step - 3
    counts = dict.fromkeys(colours, 0)
    for line in image.rows():
        for colour, pattern in patterns.items():
            at = line.find(pattern)
            while at >= 0:
                if (at - offset) % step == 0:
                    counts[colour] += 1
                at = line.find(pattern, at + 1)
    return counts


def xwd_to_png(xwd, path):
    """Writes an X window dump of a 24-bit TrueColor screen as a PNG."""
    image = XwdImage(xwd)
    rows = []
    for line in image.rows():
        out = bytearray(b"\0")
        for x in range(0, len(line), image.step):
            px = image.pixel(line[x:x + image.step])
            out += bytes(((px >> 16) & 255, (px >> 8) & 255, px & 255))
        rows.append(bytes(out))

    def chunk(kind, payload):
        return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))

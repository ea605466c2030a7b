"""A private X display (Xvfb) for tests and benchmarks, and its screen dumps as PNG."""
import os
import struct
import subprocess
import zlib

from processes import die_with_parent, stop_process


def start_xvfb():
    """Starts Xvfb on a free display; returns (process, ":N"). The process dies with the
    caller, even when the caller is killed."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x900x24", "-nolisten", "tcp"],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=die_with_parent)
    os.close(write_fd)
    try:
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    except BaseException:
        stop_process(proc)
        raise
    finally:
        os.close(read_fd)
    return proc, ":" + number.decode().strip()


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

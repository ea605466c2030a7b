"""The real program's window under Xvfb shows the built main page from its embedded
asset table, and the page's hub socket reaches the program's own hub: the WS badge turns
green while the Serial badge stays red; without a GPU the web view paints without GL
compositing. Leaves build/screenshots/main-window.png."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from waiting import port_free
from xdisplay import colour_count, die_with_parent, start_xvfb, stop_process, xwd_to_png
from harness import build_dir

BUILD = build_dir()
SCREENSHOTS = os.path.join(BUILD, "screenshots")
HUB_PORT = 21000
BADGE_GREEN = (25, 135, 84)
BADGE_RED = (220, 53, 69)


class MainWindow(unittest.TestCase):
    def setUp(self):
        if not port_free(HUB_PORT):
            self.skipTest("port 21000 is held by another program on this machine")
        # Every step undoes itself even when a later one fails.
        self.dir = tempfile.mkdtemp(prefix="valdrin-main-window-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        exe = os.path.join(self.dir, "valdrin")
        shutil.copy2(os.path.join(BUILD, "valdrin"), exe)
        self.xvfb, self.display = start_xvfb()
        self.addCleanup(stop_process, self.xvfb)
        self.env = dict(os.environ, DISPLAY=self.display, HOME=self.dir,
                        XDG_DATA_HOME=os.path.join(self.dir, "data"),
                        XDG_CACHE_HOME=os.path.join(self.dir, "cache"))
        self.env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen([exe], env=self.env, cwd=self.dir, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=die_with_parent,
                                     start_new_session=True)
        self.addCleanup(stop_process, self.proc, True)  # with WebKit's helper processes

    def dump(self):
        return subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True,
                              check=True, timeout=10).stdout

    def test_main_page_with_live_hub_badge(self):
        deadline = time.monotonic() + 30
        counts = {}
        while time.monotonic() < deadline:
            self.assertIsNone(self.proc.poll(), "the program ended by itself")
            xwd = self.dump()
            counts = colour_count(xwd, [BADGE_GREEN, BADGE_RED])
            if counts[BADGE_GREEN] > 100:
                break
            time.sleep(0.2)
        os.makedirs(SCREENSHOTS, exist_ok=True)
        xwd_to_png(xwd, os.path.join(SCREENSHOTS, "main-window.png"))
        self.assertGreater(counts[BADGE_GREEN], 100, "no green WS badge on screen")
        self.assertGreater(counts[BADGE_RED], 100, "no red Serial badge on screen")
        # Xvfb has no GPU: the shell reads a software renderer and paints without compositing.
        with open(os.path.join(self.dir, "logs", "fichierlog.txt.log"), encoding="utf-8") as f:
            self.assertRegex(f.read(), r'GL renderer "[^"]+" draws on the CPU: the web view paints without GPU compositing')


if __name__ == "__main__":
    unittest.main()

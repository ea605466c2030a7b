"""serve_start: the fixed port, the loopback fallback, the sticky flag, the liveness
probe of the stored port and the log lines, with 127.0.0.1:<free port> standing in
for the program's 0.0.0.0:8080."""
import os
import socket
import unittest

import serve_helpers as sh
from harness import Harness, build_dir

NO_STATIC_DIR = "Aucun dossier statique trouvé (Resources root ni ../dist)"


def touch(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def log_lines_after(log, marker_len):
    return log[marker_len:].splitlines()


class ServeStartTest(unittest.TestCase):
    def setUp(self):
        self.tmp = sh.make_temp_dir(self)
        self.exe_dir = os.path.join(self.tmp, "app")
        self.logs = os.path.join(self.tmp, "logs")
        self.dist = os.path.join(self.exe_dir, "_up_", "dist")
        touch(os.path.join(self.dist, "index.html"), b"main page")
        touch(os.path.join(self.dist, "assets", "app.js"))
        self.fixed = sh.free_port()

    def harness(self, exe_dir=None):
        h = Harness("http", "serve-start", "--fixed-port", str(self.fixed), "--exe-dir", exe_dir or self.exe_dir,
                    "--resource-dir", exe_dir or self.exe_dir, "--log-dir", self.logs)
        self.addCleanup(h.stop)
        return h

    def log(self):
        return sh.read_log(self.logs)

    def start(self, h):
        answer = h.command("start")
        kind, _, value = answer.partition(" ")
        return kind, value

    def state(self, h):
        _, port, flag = h.command("state").split()
        return port, flag

    def test_first_start_takes_the_fixed_port_and_later_calls_reuse_it(self):
        h = self.harness()
        self.assertEqual(self.start(h), ("OK", str(self.fixed)))
        self.assertEqual(self.state(h), (str(self.fixed), "0"))
        self.assertEqual(sh.raw_request(self.fixed, "GET", "/")[2], b"main page")
        log = self.log()
        self.assertIn(f"[INFO] ✅ http://127.0.0.1:{self.fixed} (fixe)", log)
        self.assertIn(f"[INFO] 📁 Base directory résolu: {self.dist}", log)
        self.assertIn(f"[INFO] 🔍 Vérification assets dans: {self.dist}/assets", log)
        self.assertIn("[INFO] ✅ Dossier assets trouvé", log)
        self.assertIn("[INFO] 📋 Contenu du dossier assets/:", log)
        self.assertIn("[INFO]   📄 app.js", log)

        # While the server answers: the same port, no search, no line.
        before = len(log)
        self.assertEqual(self.start(h), ("OK", str(self.fixed)))
        self.assertEqual(self.log()[before:], "")

    def test_taken_fixed_port_falls_back_to_loopback_for_the_rest_of_the_run(self):
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", self.fixed))
        blocker.listen()
        h = self.harness()
        kind, port = self.start(h)
        self.assertEqual(kind, "OK")
        self.assertNotEqual(int(port), self.fixed)
        self.assertEqual(self.state(h), (port, "1"))
        self.assertEqual(sh.raw_request(int(port), "GET", "/api/health")[2], b"ok")
        log = self.log()
        warn = [line for line in log.splitlines() if "[WARN]" in line]
        self.assertEqual(warn, [line for line in warn if "fallback" in line])
        self.assertEqual(len(warn), 1)
        self.assertIn(f"[valdrin::serve][WARN] ⚠️ bind 127.0.0.1:{self.fixed} failed: Address already in use"
                      " — fallback sur port aléatoire", log)
        self.assertIn(f"[INFO] ✅ http://127.0.0.1:{port} (aléatoire)", log)

        # The fixed port is free again, the stored server is gone: still no retry there.
        blocker.close()
        dead = sh.free_port()
        self.assertEqual(h.command(f"store {dead}"), "STORED")
        kind, again = self.start(h)
        self.assertEqual(kind, "OK")
        self.assertNotIn(int(again), (self.fixed, dead))
        self.assertEqual(self.state(h), (again, "1"))
        self.assertEqual(self.log().count("(fixe)"), 0)

    def test_stored_port_that_died_is_replaced_on_the_fixed_port(self):
        h = self.harness()
        dead = sh.free_port()
        h.command(f"store {dead}")
        self.assertEqual(self.start(h), ("OK", str(self.fixed)))
        self.assertEqual(self.state(h), (str(self.fixed), "0"))

    def test_stored_port_taken_by_another_program_is_replaced_by_our_own_server(self):
        other = socket.socket()
        other.bind(("127.0.0.1", 0))
        other.listen()
        self.addCleanup(other.close)
        h = self.harness()
        h.command(f"store {other.getsockname()[1]}")
        self.assertEqual(self.start(h), ("OK", str(self.fixed)), "the pages must not go to a foreign server")
        self.assertEqual(self.state(h), (str(self.fixed), "0"))
        self.assertEqual(self.start(h), ("OK", str(self.fixed)), "our own server is kept")
        self.assertEqual(self.log().count("(fixe)"), 1)

    def test_failed_search_returns_its_text_and_starts_nothing(self):
        empty = os.path.join(self.tmp, "empty-app")
        os.makedirs(empty)
        h = self.harness(empty)
        self.assertEqual(self.start(h), ("ERR", NO_STATIC_DIR))
        self.assertEqual(self.state(h), ("-", "0"))
        log = self.log()
        self.assertIn("[DEBUG] … ignore", log)
        self.assertNotIn("Base directory", log)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.fixed), timeout=1).close()

    def test_base_folder_without_assets_lists_its_entries(self):
        bare = os.path.join(self.tmp, "bare")
        base = os.path.join(bare, "_up_", "dist")
        touch(os.path.join(base, "timekeeping.html"))
        os.makedirs(os.path.join(base, "img"))
        h = self.harness(bare)
        self.assertEqual(self.start(h), ("OK", str(self.fixed)))
        log = self.log()
        self.assertIn(f"[ERROR] ❌ Dossier assets manquant dans: {base}", log)
        self.assertIn("[INFO] 📋 Contenu de base_dir:", log)
        self.assertIn("[INFO]   📁 img/", log)
        self.assertIn("[INFO]   📁 timekeeping.html\n", log)

    def test_file_named_assets_counts_as_present_and_its_listing_fails(self):
        odd = os.path.join(self.tmp, "odd")
        base = os.path.join(odd, "_up_", "dist")
        touch(os.path.join(base, "index.html"))
        touch(os.path.join(base, "assets"), b"not a folder")
        h = self.harness(odd)
        self.assertEqual(self.start(h), ("OK", str(self.fixed)))
        log = self.log()
        self.assertIn("[INFO] ✅ Dossier assets trouvé", log)
        self.assertIn("[ERROR] ❌ Erreur lecture assets: Not a directory", log)


class BuildTreeLayoutTest(unittest.TestCase):
    def test_priority_folder_of_the_build_tree_is_the_front_end_output(self):
        link = os.path.join(build_dir(), "_up_", "dist")
        source = os.environ.get("VALDRIN_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
        self.assertEqual(os.path.realpath(link), os.path.realpath(os.path.join(source, "ui", "dist")))


if __name__ == "__main__":
    unittest.main()

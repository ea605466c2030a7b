"""The build's test-support programs (build/tests/harness_<name>): each takes its ports
and folders from its arguments and is spoken to line by line on its standard input and
output. Shared by the tests and the benchmarks."""
import os
import subprocess

from processes import die_with_parent


def build_dir():
    """VALDRIN_BUILD_DIR (set by CTest, and by a benchmark given another build), else the
    source tree's build/."""
    return os.environ.get("VALDRIN_BUILD_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                                "build")


class Harness:
    """One harness program, ended with the process that started it. Closing its input
    asks it to end."""

    def __init__(self, name, *args, preexec_fn=None, stderr=subprocess.PIPE):
        def child_setup():
            die_with_parent()
            if preexec_fn:
                preexec_fn()
        self.proc = subprocess.Popen([os.path.join(build_dir(), "tests", "harness_" + name), *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, text=True,
                                     preexec_fn=child_setup)

    def line(self):
        """Its next output line; RuntimeError with what it wrote on its error output when
        it has ended instead."""
        out = self.proc.stdout.readline()
        if not out:
            raise RuntimeError("harness ended: " + (self.proc.stderr.read() if self.proc.stderr else ""))
        return out.rstrip("\n")

    def command(self, text):
        """Sends one line and returns the line it answers."""
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return self.line()

    def alive(self):
        return self.proc.poll() is None

    def stop(self, timeout=10):
        """Closes its input and waits for it to end; kills it when it takes longer."""
        if self.alive():
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if f:
                f.close()

"""Child processes of the tests that end with them: on a failed set-up, on a test that
is killed on its time-out, and at the end."""
import ctypes
import os
import signal
import subprocess

_prctl = ctypes.CDLL(None, use_errno=True).prctl
PR_SET_PDEATHSIG = 1


def die_with_parent():
    """For preexec_fn: the child gets SIGTERM when the process that started it ends."""
    _prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def stop_process(proc, group=False, grace=10):
    """Ends a process (and its process group when it leads one): SIGTERM, then SIGKILL."""
    def send(sig):
        try:
            if group:
                os.killpg(proc.pid, sig)
            else:
                proc.send_signal(sig)
        except ProcessLookupError:
            pass
    send(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        send(signal.SIGKILL)
        proc.wait(grace)

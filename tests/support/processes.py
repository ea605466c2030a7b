"""Child processes of the tests that end with them: on a failed set-up, on a test that
is killed on its time-out, and at the end."""
import ctypes
import os
import signal
import subprocess
import time

_prctl = ctypes.CDLL(None, use_errno=True).prctl
PR_SET_PDEATHSIG = 1


def die_with_parent():
    """For preexec_fn: the child gets SIGTERM when the process that started it ends."""
    _prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def stop_process(proc, group=False, grace=10):
    """Ends a process: SIGTERM, then SIGKILL after the grace time. With group (a process
    started with start_new_session), the rest of its group, WebKit's helper processes
    for example, is given the grace time to end on its own after the leader, so that
    they can save what they hold, and is then killed."""
    def kill(sig, whole_group):
        try:
            if whole_group:
                os.killpg(proc.pid, sig)
            else:
                proc.send_signal(sig)
        except ProcessLookupError:
            pass
    kill(signal.SIGTERM, False)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        kill(signal.SIGKILL, group)
        proc.wait(grace)
    if group:
        deadline = time.monotonic() + grace
        while group_alive(proc.pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        kill(signal.SIGKILL, True)


def group_alive(pgid):
    """True while a process other than a zombie is left in the group."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[2]) == pgid:
            return True
    return False


def descendants(pid):
    """[(pid, command name)] of every process below pid, children first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        comm = stat[stat.find("(") + 1:stat.rfind(")")]
        children.setdefault(int(fields[1]), []).append((int(entry), comm))
    found, todo = [], [pid]
    while todo:
        for child, comm in children.get(todo.pop(), []):
            found.append((child, comm))
            todo.append(child)
    return found


def kill_harness(proc):
    """Ends a harness started with start_new_session and text pipes: its whole group at
    once (nothing of it needs saving), then its pipes."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait(10)
    proc.stdin.close()
    proc.stdout.close()


def open_descriptors(pid):
    """How many descriptors the process holds open."""
    return len(os.listdir(f"/proc/{pid}/fd"))


def web_processes(pid, other_than=()):
    """The WebKit web processes below pid that are not among other_than."""
    return [p for p, comm in descendants(pid) if comm.startswith("WebKitWebProc") and p not in other_than]


# When the replacement of a killed web process is killed in its turn: within its first
# tenth of a second, before it has told WebKit's launcher its process id.
START_KILL_DELAYS = (0.02, 0.04, 0.06, 0.08, 0.1)


def kill_web_processes_as_they_start(pid, times, running, timeout=60.0):
    """Kills the web process below pid once it runs, then each replacement the delays of
    START_KILL_DELAYS (in turn) after it appears, `times` replacements in all. Stops
    early when running() turns false or no replacement comes within the timeout; returns
    how many replacements it killed."""
    def wait(predicate):
        deadline = time.monotonic() + timeout
        while running() and time.monotonic() < deadline:
            found = predicate()
            if found:
                return found
            time.sleep(0.002)
        return []

    def kill(pids):
        for p in pids:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass

    killed = set(wait(lambda: web_processes(pid)))
    kill(killed)
    done = 0
    while done < times:
        fresh = wait(lambda: web_processes(pid, killed))
        if not fresh:
            break
        time.sleep(START_KILL_DELAYS[done % len(START_KILL_DELAYS)])
        kill(fresh)
        killed.update(fresh)
        done += 1
    return done

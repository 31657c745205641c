"""Starting and ending the helper processes a test owns, by their own pid only."""

import os
import signal
import subprocess


def end_process(process, grace=5.0):
    """Ends a Popen we started: SIGTERM, then SIGKILL after `grace` seconds; always reaps it."""
    if process is None or process.poll() is not None:
        return
    try:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def end_pid(pid, grace=5.0):
    """Ends a process that is not our child (the launcher started by WebKitWebDriver)."""
    from .polling import WaitTimeout, wait_until

    def gone():
        return not pid_alive(pid)

    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        wait_until(gone, grace, f"process {pid} to end after SIGTERM")
    except WaitTimeout:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            return
        wait_until(gone, 10, f"process {pid} to end after SIGKILL")


def pid_alive(pid):
    """True while `pid` exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as stat:
            state = stat.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    return state not in ("Z", "X")


def children_of(pid):
    """Pids whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def descendants(pid):
    """Every process below `pid`, children first."""
    found = []
    for child in children_of(pid):
        found.append(child)
        found.extend(descendants(child))
    return found


def end_helpers(pids, grace=10.0):
    """Waits for the helper processes a program left (the web engine's own processes end a
    moment after the program) and ends those still there after `grace` seconds."""
    from .polling import WaitTimeout, wait_until

    try:
        wait_until(lambda: not any(pid_alive(p) for p in pids), grace, "the program's helpers to end")
    except WaitTimeout:
        for pid in pids:
            end_pid(pid)


def executable_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def describe_tree(pid):
    """One line per process below and including `pid`: pid, state and command line."""
    lines = []

    def visit(current, depth):
        try:
            with open(f"/proc/{current}/stat", encoding="utf-8", errors="replace") as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{current}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except (FileNotFoundError, ProcessLookupError, IndexError):
            return
        lines.append(f"{'  ' * depth}{current} {state} {command[:200]}")
        for child in children_of(current):
            visit(child, depth + 1)

    visit(pid, 0)
    return "\n".join(lines)

"""Who else holds a simulated register's terminal, asked by wine_prefix.py before a register counts as
started. A program left over from an earlier run that still holds (or reopens) a terminal whose number
the system gave again to a new simulator reads that simulator's replies; the tests behind the link
would then see none of them.
"""
import os


def describe(pid):
    """The process as `ps` would name it: its program and arguments, or its short name."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            words = [w.decode(errors="replace") for w in f.read().split(b"\0") if w]
        if words:
            return " ".join(words)
        with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return "?"


def holders(device):
    """The processes with DEVICE open, as {pid: description}. Processes of other accounts are seen only
    by root, which is how the tests run in CI."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fd_dir = f"/proc/{entry}/fd"
        try:
            fds = os.listdir(fd_dir)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"{fd_dir}/{fd}") == device:
                    found[int(entry)] = describe(entry)
                    break
            except OSError:
                continue
    return found


def other_holders(link, allowed):
    """Lines naming every holder of LINK's terminal whose pid is not in ALLOWED."""
    device = os.path.realpath(link)
    return [f"{link} ({device}) is also held by pid {pid}: {what}"
            for pid, what in sorted(holders(device).items()) if pid not in allowed]


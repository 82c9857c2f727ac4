#!/usr/bin/env python3
"""A fresh Wine prefix for the Windows tests, with simulated registers behind its COM ports.

    wine_prefix.py template [--note FILE] FOLDER
    wine_prefix.py run --simulator SIM [--com N[:ARGUMENTS]]... [--timeout S] [--note FILE] -- COMMAND...
    wine_prefix.py leftovers [--note FILE]

makes a prefix in a temporary folder, starts one simulated register behind each COM N (ARGUMENTS go to
that simulator, e.g. "2:--drop-after 1"), starts the prefix's wineserver, and runs COMMAND with the
prefix's environment (anything else in the caller's environment, WINEPATH or QT_* for instance, passes
through). COMMAND's output (its standard error included, carriage returns dropped) goes to standard
output. It then stops everything, removes the folder and ends with COMMAND's exit code; 124 when COMMAND
outlived its time (--timeout, 600 s by default), 125 when the prefix or a register could not be made,
126 when COMMAND succeeded but a process of the prefix outlived `wineserver -k` (it is killed, and
named). Its own failures are one line on standard error, written also to the --note file when one is
named.

`leftovers` ends, and names, every process that carries $PLUKORA_WINE_RUN (scripts/test-windows sets it
for its run, so every program it starts inherits it) in its environment, and fails when there was any.

`template` boots a prefix into FOLDER/prefix once, to be copied: with $PLUKORA_WINE_TEMPLATE naming that
prefix, every prefix made here (by `run` or by WinePrefix) starts as a copy of it instead of booting
Wine anew, which takes most of a case's set-up time. Each copy is a prefix of its own, its COM ports
named in it as before; the template itself is never run in.

The class WinePrefix does the same for a program that drives Wine itself (program_test.py).
"""
import argparse
import os
import pathlib
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from terminal_holders import describe, other_holders  # noqa: E402

CANNOT_RUN = 125
TIMED_OUT = 124
LEFT_RUNNING = 126

# Wine's 64-bit loader. Where 32-bit Wine is installed too, `wine` starts Wine's own tools as 32-bit
# programs, and a 32-bit taskkill does not see the 64-bit processes. Debian keeps the 64-bit loader out
# of the PATH.
WINE64 = shutil.which("wine64") or next(
    (path for path in ("/usr/lib/wine/wine64",) if os.access(path, os.X_OK)), "wine")


def deadline_loop(seconds, step=0.1):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        yield
        time.sleep(step)


def processes_with(entry, skip=()):
    """The running processes whose environment holds ENTRY ("NAME=VALUE"), as {pid: description}; the
    pids in SKIP, and this process, left out. A process that has ended but is not yet reaped shows an
    empty environment, and so is not among them."""
    wanted = entry.encode()
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid() or int(name) in skip:
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if wanted in environment:
            found[int(name)] = describe(name)
    return found


def end_processes(entry, skip=(), grace=10):
    """Waits up to GRACE seconds for the processes with ENTRY in their environment to end, then kills
    those that are left. Lines naming those, empty when none was left."""
    found = {}
    for _ in deadline_loop(grace, 0.2):
        found = processes_with(entry, skip)
        if not found:
            return []
    for pid in found:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return [f"pid {pid}: {what}" for pid, what in sorted(found.items())]


def answers(path):
    """Whether a server listens on the Unix socket PATH."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(str(path))
        except OSError:
            return False
    return True


class PrefixError(Exception):
    """The prefix, its wineserver or a register could not be made; the text names the step."""


class WinePrefix:
    """One Wine prefix in a temporary folder, and everything started in it; stop() ends it all.

    PORTS are the COM port numbers that simulated registers may stand behind; SIMULATOR is the host's
    plukora-register-sim; DISPLAY the X display for programs with windows (none by default); TEMPLATE a
    booted prefix to copy ($PLUKORA_WINE_TEMPLATE by default, none when that is unset)."""

    def __init__(self, ports=(), simulator=None, display=None, template=None):
        self.ports = tuple(ports)
        self.simulator = simulator
        self.template = template or os.environ.get("PLUKORA_WINE_TEMPLATE") or None
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="plukora-wine."))
        self.prefix = self.work / "prefix"
        self.registers = self.work / "registers"
        self.processes = []
        self.server = None
        self.simulator_pids = {}
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all", WINEARCH="win64",
                        # No Mono or Gecko installers: nothing here needs them, and they would be
                        # fetched from the network.
                        WINEDLLOVERRIDES="mscoree=;mshtml=")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        if display:
            self.env["DISPLAY"] = display

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def com_link(self, port):
        """Where COM PORT leads: the link that the register behind it makes to its pseudo-terminal."""
        return self.registers / f"com{port}"

    # --- Making the prefix --------------------------------------------------------------------------------

    def make(self):
        """Boots the prefix, or copies the template, and names its COM ports. Booting failed now and then
        here, at random and without a word, so the failing step is named and the prefix made once more
        from nothing before this gives up."""
        try:
            if self.template:
                self._copy_template()
            else:
                self._boot()
        except PrefixError as error:
            print(f"wine_prefix: {error}; once more from an empty prefix", file=sys.stderr, flush=True)
            self._quietly(["wineserver", "-k"], 30)
            shutil.rmtree(self.prefix, ignore_errors=True)
            shutil.rmtree(self.registers, ignore_errors=True)
            self._boot()
        return self

    def _boot(self):
        self._step(["wineboot", "-i"], 300)
        # Wine tells its programs Windows 7 unless told otherwise; the program needs Windows 10 (1607 or
        # later), and its setup program refuses anything older.
        self._step(["wine", "reg", "add", "HKCU\\Software\\Wine", "/v", "Version", "/d", "win10", "/f"], 60)
        # COM does not work under the wineserver that created the prefix; let it end first.
        self._step(["wineserver", "-w"], 120)
        self._name_ports()

    def _copy_template(self):
        """The template copied whole, its links as links (drive c: is a relative one, z: leads to /). The
        copy has an inode of its own, and so a wineserver of its own."""
        try:
            shutil.copytree(self.template, self.prefix, symlinks=True)
        except (OSError, shutil.Error) as error:
            raise PrefixError(f"the Wine prefix: could not copy the template {self.template}: {error}") from None
        self._name_ports()

    def _name_ports(self):
        # Wine's mount manager relinks dosdevices/comN to the host's /dev/ttyS* each time a wineserver
        # starts, unless HKLM\Software\Wine\Ports names the port: each port is named there as the link
        # that its simulator makes, outside dosdevices.
        try:
            self.registers.mkdir(exist_ok=True)
        except OSError as error:
            raise PrefixError(f"the Wine prefix: could not make {self.registers}: {error.strerror}") from None
        for port in self.ports:
            self._step(["wine", "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", f"COM{port}", "/t", "REG_SZ",
                        "/d", str(self.com_link(port)), "/f", "/reg:64"], 60)
        self._step(["wineserver", "-w"], 120)

    def _step(self, command, seconds):
        what = " ".join(command)
        # The prefix is made without the caller's WINEPATH: with a folder of 64-bit DLLs on it (MinGW's
        # lib folder has some), the 32-bit half of a prefix cannot load its own kernel32 once wine32 is
        # installed, and wineboot fails (exit 53).
        env = {name: value for name, value in self.env.items() if name != "WINEPATH"}
        try:
            result = subprocess.run(command, env=env, timeout=seconds, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, check=False)
        except subprocess.TimeoutExpired:
            raise PrefixError(f"the Wine prefix: '{what}' did not end within {seconds} s") from None
        except OSError as error:
            raise PrefixError(f"the Wine prefix: '{what}' could not start: {error.strerror}") from None
        if result.returncode != 0:
            raise PrefixError(f"the Wine prefix: '{what}' failed (exit {result.returncode})")

    def _quietly(self, command, seconds):
        try:
            subprocess.run(command, env=self.env, timeout=seconds, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
        except (subprocess.SubprocessError, OSError):
            pass

    def start_wineserver(self):
        """Starts the wineserver that the programs run under. One that wine starts leads a session of its
        own and takes the first register terminal it opens as its controlling one, so a register that
        hangs up would send it SIGHUP (on which Debian's prints every object it holds). One started here
        in the foreground leads nothing. It is ready once it answers on its socket: in
        /tmp/.wine-UID/server-DEV-INODE upstream; on Debian in the folder /tmp/wine-XXXXXX that the
        prefix's note `wineserver` names. Only this prefix's own socket counts, and only one that takes a
        connection: the socket of a server killed earlier stays behind, and a later prefix whose folder
        got the same inode number would find it under its own name."""
        # Kept until stop(): a wineserver ends once its last program has (Debian's `wineserver` asks for
        # that at once, -p0), so the setup program's end would end it. A program started in the second
        # or two that it takes to go reaches a server on its way out and ends with it, silently, before
        # it shows a window; one started after that gets a server that wine starts itself.
        # In a process group of its own (not a session: it would take a terminal): an interrupt or a
        # caller's timeout signals the caller's whole group, and a wineserver sent SIGTERM or SIGHUP ends
        # alone, leaving every program of its prefix running without it. stop() ends it with -k.
        server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, process_group=0)
        self.server = server
        status = os.stat(self.prefix)
        name = f"server-{status.st_dev:x}-{status.st_ino:x}"
        note = self.prefix / "wineserver"
        for _ in deadline_loop(10):
            if server.poll() is not None:
                raise PrefixError(f"the wineserver ended at once (exit {server.returncode})")
            try:
                folder = pathlib.Path("/tmp") / note.read_text(encoding="ascii").strip()
            except (OSError, UnicodeDecodeError):
                folder = pathlib.Path(f"/tmp/.wine-{os.getuid()}")
            if answers(folder / name / "socket"):
                return
        raise PrefixError("the wineserver did not answer on its socket within 10 s")

    # --- Simulated registers ------------------------------------------------------------------------------

    def register(self, name, *arguments, com=None):
        """Starts one simulated register and returns (its journal, its ready line). With COM it stands
        behind that COM port, and no other process may hold its terminal: one left over from an earlier
        run that holds (or reopens) a terminal whose number came round again would read its replies."""
        if self.simulator is None:
            raise PrefixError(f"no simulator given for the register {name}")
        if com is not None:
            arguments = ("--pty", str(self.com_link(com)), *arguments)
        journal = self.work / f"{name}.jsonl"
        out = self.work / f"{name}.out"
        with open(out, "wb") as sink:
            process = subprocess.Popen([str(self.simulator), *arguments, "--journal", str(journal)], stdout=sink,
                                       stderr=subprocess.STDOUT)
        self.processes.append(process)
        self.simulator_pids[name] = process.pid
        for _ in deadline_loop(10, 0.05):
            text = out.read_text(errors="replace")
            # Whole lines only: a line read while it is being written would give a port cut short.
            ready = [line for line in text[:text.rfind("\n") + 1].splitlines() if line.startswith("ready")]
            if ready:
                break
            if process.poll() is not None:
                raise PrefixError(f"the register {name} ended (exit {process.returncode}): {text.strip()}")
        else:
            raise PrefixError(f"the register {name} did not start within 10 s")
        if com is not None:
            link = self.com_link(com)
            if not link.is_symlink():
                raise PrefixError(f"the register {name} made no link {link}")
            strangers = other_holders(link, {process.pid})
            if strangers:
                raise PrefixError(f"another program holds COM {com}'s terminal: " + "; ".join(strangers))
        return journal, ready[0]

    # --- Programs in the prefix ---------------------------------------------------------------------------

    def wine(self, *arguments, wait=None, loader="wine", cwd=None, output=None):
        """Runs a program under Wine, its output dropped or kept in the file OUTPUT: with WAIT, to its end
        within that many seconds (its exit code); otherwise in the background, stopped with the rest (the
        process). LOADER WINE64 runs one of Wine's own tools in its 64-bit form. CWD, a folder of the
        prefix's drives, is the program's current folder, as Wine maps it to a drive; by default the
        caller's, which Windows programs see on drive Z:."""
        sink = open(output, "ab") if output else subprocess.DEVNULL
        try:
            process = subprocess.Popen([loader, *map(str, arguments)], env=self.env, cwd=cwd, stdout=sink,
                                       stderr=subprocess.STDOUT if output else subprocess.DEVNULL)
        finally:
            if output:
                sink.close()
        if wait is not None:
            try:
                return process.wait(timeout=wait)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise
        self.processes.append(process)
        return process

    def stop(self):
        """Ends the registers and everything else started here, the wineserver with every program under it,
        and removes the folder. The wineserver ends its programs first: one sent SIGTERM before that
        leaves them running without it, holding on after their prefix has gone. Then no process of the
        prefix may be left (each has the prefix in its environment); any that is, is killed and named in
        the lines returned, which are empty when all went as they should."""
        if self.prefix.is_dir():
            self._quietly(["wineserver", "-k"], 30)
        if self.server is not None:
            # Never SIGTERM: on SIGINT, as -k sends it, a wineserver ends its programs before itself.
            for number in (signal.SIGINT, signal.SIGKILL):
                try:
                    self.server.wait(timeout=20)
                    break
                except subprocess.TimeoutExpired:
                    self.server.send_signal(number)
            self.server.wait()
            self.server = None
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes.clear()
        # A program that had not yet reached the wineserver when it was told to end, or whose wineserver
        # went first, is not ended by it; nor would it end once its prefix is removed.
        left = end_processes(f"WINEPREFIX={self.prefix}")
        shutil.rmtree(self.work, ignore_errors=True)
        return left


# --- The command-line entry -------------------------------------------------------------------------------

def com_option(text):
    port, _, arguments = text.partition(":")
    if not port.isdigit() or not 1 <= int(port) <= 256:
        raise argparse.ArgumentTypeError(f"not a COM port number: {port!r}")
    return int(port), shlex.split(arguments)


def run_command(prefix, command, seconds):
    """COMMAND's exit code, its output copied to ours as it comes; TIMED_OUT once SECONDS have passed."""
    process = subprocess.Popen(command, env=prefix.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)

    def pump():
        while chunk := process.stdout.read1(65536):
            sys.stdout.buffer.write(chunk.replace(b"\r", b""))
            sys.stdout.buffer.flush()

    # A thread, so that the wait below keeps its deadline however the output comes.
    copier = threading.Thread(target=pump, daemon=True)
    copier.start()
    try:
        status = process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        status = None
    # Programs that COMMAND left running under Wine may hold the pipe until the wineserver ends them.
    copier.join(timeout=10)
    return status


def fail(text, note):
    print(f"wine_prefix: {text}", file=sys.stderr, flush=True)
    if note:
        pathlib.Path(note).write_text(text + "\n", encoding="utf-8")


def make_template(folder, note):
    """Boots a prefix from nothing into FOLDER/prefix, its wineserver ended, for copies to start from."""
    target = pathlib.Path(folder) / "prefix"
    try:
        prefix = WinePrefix()
    except OSError as error:
        fail(f"no temporary folder for the Wine prefix: {error}", note)
        return CANNOT_RUN
    prefix.template = None
    try:
        prefix.make()
        # Debian's wineserver notes its socket's folder in the prefix; each copy finds its own.
        (prefix.prefix / "wineserver").unlink(missing_ok=True)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.move(prefix.prefix, target)
    except PrefixError as error:
        fail(str(error), note)
        return CANNOT_RUN
    except OSError as error:
        fail(f"the Wine prefix: could not move it to {target}: {error}", note)
        return CANNOT_RUN
    finally:
        left = prefix.stop()
    if left:
        fail("left running once the prefix was booted, and killed: " + "; ".join(left), note)
        return LEFT_RUNNING
    print(target)
    return 0


def ancestors():
    """This process's parent, its parent's, and so on."""
    found, pid = set(), os.getpid()
    while pid > 1:
        try:
            with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
                pid = int(f.read().rpartition(")")[2].split()[1])
        except (OSError, ValueError, IndexError):
            break
        found.add(pid)
    return found


def end_leftovers(note):
    """Ends every process that carries this run's mark ($PLUKORA_WINE_RUN) in its environment, the run's
    own callers aside: the Wine programs of every prefix it made, their wineservers, its simulated
    registers and displays, the helpers its tests started. Fails, naming them, when there were any."""
    mark = os.environ.get("PLUKORA_WINE_RUN")
    if not mark:
        fail("no run to look for: $PLUKORA_WINE_RUN is not set", note)
        return CANNOT_RUN
    left = end_processes(f"PLUKORA_WINE_RUN={mark}", skip=ancestors(), grace=2)
    if left:
        fail(f"{len(left)} processes of the run were left, and killed: " + "; ".join(left), note)
        return LEFT_RUNNING
    return 0


def main(arguments):
    parser = argparse.ArgumentParser(prog="wine_prefix.py", description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="action", required=True)
    template = commands.add_parser("template", help="boot a prefix once, for the prefixes made later to copy")
    template.add_argument("--note", help="a file for the one line that says why it could not be made")
    template.add_argument("folder", help="the folder to boot it in (its prefix/ is printed)")
    run = commands.add_parser("run", help="run a command in a fresh prefix with registers behind COM ports")
    run.add_argument("--simulator", type=pathlib.Path, help="the host's plukora-register-sim")
    run.add_argument("--com", type=com_option, action="append", default=[], metavar="N[:ARGUMENTS]",
                     help="a register behind COM N, started with ARGUMENTS")
    run.add_argument("--timeout", type=float, default=600, help="seconds COMMAND may take (600)")
    run.add_argument("--note", help="a file for the one line that says why nothing ran")
    run.add_argument("command", nargs="+", help="the command, after --")
    leftovers = commands.add_parser("leftovers", help="end and name what the run ($PLUKORA_WINE_RUN) left")
    leftovers.add_argument("--note", help="a file for the one line that names them")
    options = parser.parse_args(arguments)
    if options.action == "template":
        return make_template(options.folder, options.note)
    if options.action == "leftovers":
        return end_leftovers(options.note)
    if options.com and options.simulator is None:
        parser.error("--com needs --simulator")
    if len({port for port, _ in options.com}) != len(options.com):
        parser.error("a COM port given twice")

    # Ended by a signal (the caller's timeout, an interrupt), it still stops what it started.
    def interrupted(number, _):
        raise KeyboardInterrupt(signal.Signals(number).name)

    signal.signal(signal.SIGTERM, interrupted)
    try:
        prefix = WinePrefix(ports=[port for port, _ in options.com], simulator=options.simulator)
    except OSError as error:
        fail(f"no temporary folder for the Wine prefix: {error}", options.note)
        return CANNOT_RUN
    status = run_in(prefix, options)
    # A second signal does not cut the stopping short.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    left = prefix.stop()
    if left:
        fail("left running once the prefix was ended, and killed: " + "; ".join(left), options.note)
        return status or LEFT_RUNNING
    return status


def run_in(prefix, options):
    """Makes PREFIX with its registers, and runs the command in it: the exit code to end with."""
    try:
        try:
            prefix.make()
            for port, extra in options.com:
                prefix.register(f"com{port}", *extra, com=port)
            prefix.start_wineserver()
        except PrefixError as error:
            fail(str(error), options.note)
            return CANNOT_RUN
        status = run_command(prefix, options.command, options.timeout)
        if status is None:
            fail(f"'{' '.join(options.command)}' did not end within {options.timeout:g} s", options.note)
            return TIMED_OUT
        # Ended by a signal: the shell's way of saying so.
        return status if status >= 0 else 128 - status
    except KeyboardInterrupt as interruption:
        name = str(interruption) or "SIGINT"
        fail(f"stopped ({name})", options.note)
        return 128 + signal.Signals[name]


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""plukora.exe under Wine, end to end: the real Windows program with Qt's `windows` platform on Xvfb,
the real simulator behind Wine's COM 1 and on loopback TCP, and the stand-in for the vendor's COM
driver registered in the prefix.

    program_test.py PACKAGE SIMULATOR WIN_TESTS_DIR [CASE...]

PACKAGE is the Windows setup program that scripts/package --windows makes (or its .zip), SIMULATOR the
host's plukora-register-sim, WIN_TESTS_DIR the Windows build of plukora_tests.exe, beside which the
programs its tests start are built (plukora_fake_dude_server.exe and plukora_hold_writer.exe). Each case
makes a fresh Wine prefix and installs the package in it as a shop would (a silent run of the setup
program with the entry that starts it at logon, or the .zip unpacked into C:\Program Files\Plukora), so
no case sees another's files; the setup cases install and uninstall it themselves. Each case starts the
program as a user does: the Start menu entry's target in the entry's working folder, or the logon
entry's command in the system folder; never from this script's folder, which Windows programs see on
drive Z:, where a path without a drive letter would name a file of this machine. Being apart in everything (prefix, display, registers,
ports), the cases run side by side, $PLUKORA_WINE_CASES at a time (4 by default), each reported when it
ends. With PLUKORA_WINE_SCREENSHOT set, the window case keeps its screenshot there.
"""
import concurrent.futures
import json
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import zipfile

from wine_prefix import WINE64, PrefixError, WinePrefix, deadline_loop

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The version the build gives the title, from the project's own line.
VERSION = re.search(r"^project\(plukora VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text(), re.M).group(1)
TITLE = f"^Plukora  {VERSION}$"
CLIENT = (668, 456)
# The two ways a user starts the program: the Start menu entry, and the entry that starts it at logon.
START_MENU_WAY = "start-menu"
LOGON_WAY = "logon"

# Named controls of the LAN screen, in the window's client coordinates (x, y, width, height).
LAN_CONTROLS = {
    "Panel1": (8, 8, 652, 286),
    "ed_IPAddress": (105, 29, 96, 21),
    "ed_LANPort": (218, 29, 49, 21),
    "Edit12": (105, 241, 96, 21),
    "Edit14": (218, 241, 49, 21),
    "Memo1": (295, 57, 352, 178),
    "Image1": (8, 391, 153, 53),
    "Button14": (167, 391, 66, 26),
    "Button5": (377, 391, 128, 53),
    "Button6": (519, 391, 128, 53),
}


class Failure(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failure(text)


def settings_text(pairs):
    """The settings file: key in columns 1 to 12, value from column 15, CR LF line breaks."""
    return "".join(f"{key:<14}{value}\r\n" for key, value in pairs).encode("cp1250")


def shell_link(path):
    """The target and the working folder that a Windows shortcut (.lnk) names, read as Explorer reads
    them: the target from the link's location information (its local path), the working folder from
    its strings. Either is None when the link holds none."""
    data = pathlib.Path(path).read_bytes()
    expect(data[:4] == b"\x4c\0\0\0" and len(data) >= 76, f"{path} is not a shortcut")

    def number(at, size):
        return int.from_bytes(data[at:at + size], "little")

    flags = number(20, 4)
    unicode = bool(flags & 0x80)
    at = 76
    if flags & 0x1:  # an item list, of no use here
        at += 2 + number(at, 2)
    target = None
    if flags & 0x2:  # the location information
        size, header, location = number(at, 4), number(at + 4, 4), number(at + 8, 4)
        if location & 0x1:  # on a local volume
            if header >= 0x24 and number(at + 28, 4):
                start = at + number(at + 28, 4)
                end = data.index(b"\0\0", start)
                end += (end - start) % 2
                target = data[start:end].decode("utf-16-le")
            else:
                start = at + number(at + 16, 4)
                target = data[start:data.index(b"\0", start)].decode("cp1252")
        at += size
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "working"), (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = number(at, 2) * (2 if unicode else 1)
            # Wine counts the closing NUL in, Windows does not.
            strings[name] = data[at + 2:at + 2 + count].decode("utf-16-le" if unicode else "cp1252").rstrip("\0")
            at += 2 + count
    return target, strings.get("working")


class Session(WinePrefix):
    """One Wine prefix with COM 1 named, one X display, and everything started in them; stop() ends it
    all."""

    def __init__(self, package, simulator, win_tests):
        super().__init__(ports=(1,), simulator=simulator)
        self.package = package
        self.win_tests = pathlib.Path(win_tests)
        self.last_search_error = ""
        self.launches = 0
        self.program_output = None
        self.env.pop("QT_QPA_PLATFORM", None)

    def start(self, install=True):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten",
                                 "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        self.processes.append(xvfb)
        with os.fdopen(read) as pipe:
            ready, _, _ = select.select([pipe], [], [], 30)
            display = pipe.readline().strip() if ready else ""
        expect(display, "Xvfb did not start")
        self.env["DISPLAY"] = ":" + display
        self.make()
        self.start_wineserver()
        self.drive_c = self.prefix / "drive_c"
        (self.drive_c / "plukora").mkdir(parents=True, exist_ok=True)
        self.installed = self.drive_c / "Program Files" / "Plukora"
        self.program = self.installed / "plukora.exe"
        if not install:
            return self
        if str(self.package).endswith(".exe"):
            # With the entry that starts the program at logon, so that a case can start it that way.
            self.run_setup(self.package, "/STARTWITHWINDOWS")
        else:
            # The package's one folder, unpacked under Program Files.
            with zipfile.ZipFile(self.package) as archive:
                top = archive.namelist()[0].split("/")[0]
                archive.extractall(self.work / "unpacked")
            shutil.move(self.work / "unpacked" / top, self.installed)
        expect(self.program.is_file(), "the package holds no plukora.exe")
        return self

    def run_setup(self, setup, *options):
        """A silent install; the setup program ends when it is done."""
        code = self.wine(setup, "/S", *options, wait=120)
        expect(code == 0, f"the setup program {setup} failed (exit code {code})")

    def uninstall(self):
        """A silent uninstall. The uninstaller copies itself to a temporary folder and runs from there
        (so that it can remove itself), so it is done once its folder is gone."""
        expect(self.wine(self.installed / "uninstall.exe", "/S", wait=60) == 0, "the uninstaller failed")
        for _ in deadline_loop(60, 0.2):
            if not self.installed.exists():
                return
        raise Failure(f"the uninstall left {sorted(p.name for p in self.installed.rglob('*'))}")

    def registry_values(self, key):
        """The values under a key of the 64-bit registry, {name: data}; None when there is no key."""
        # /reg:64 because Debian's wine launcher runs the 32-bit loader once wine32 is installed, and
        # its reg.exe would read the 32-bit view, where the 64-bit setup program writes nothing.
        result = subprocess.run(["wine", "reg", "query", key, "/reg:64"], env=self.env, capture_output=True,
                                timeout=60,
                                check=False)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.decode("utf-8", "replace").replace("\r", "").splitlines():
            parts = line.strip().split("    ")
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return values

    def write_settings(self, pairs):
        (self.drive_c / "plukora" / "plukora.kvs").write_bytes(settings_text(pairs))

    def end_program(self):
        """Ends every plukora.exe at once, and waits for its window to go."""
        self.wine("taskkill", "/f", "/im", "plukora.exe", wait=60, loader=WINE64)
        for _ in deadline_loop(30):
            if not self.wait_for_window(TITLE, 0.5):
                break

    def windows_path(self, path):
        """The Unix path of a path on the prefix's drive C:."""
        drive, _, rest = path.partition(":\\")
        expect(drive.upper() == "C", f"{path} is not on drive C:")
        return self.drive_c.joinpath(*rest.split("\\")) if rest else self.drive_c

    def user_start(self, way):
        """The program's path and its current folder (Windows paths) as Windows starts it: from the
        Start menu entry, the link's target in the link's working folder (Explorer's double click when
        the package came as a .zip); at logon, the start-with-Windows entry's command, in the system
        folder, where the programs that Windows starts at logon begin."""
        installed = "C:\\Program Files\\Plukora"
        if way == START_MENU_WAY:
            link = self.drive_c / START_MENU
            if not link.exists() and not str(self.package).endswith(".exe"):
                return f"{installed}\\plukora.exe", installed
            expect(link.is_file(), "no Start menu entry")
            target, folder = shell_link(link)
            expect(target and folder, f"the Start menu entry names the program {target!r} in the folder {folder!r}")
            return target, folder
        expect(way == LOGON_WAY, f"no way to start the program called {way!r}")
        command = (self.registry_values(RUN_KEY) or {}).get("Plukora")
        expect(command, "no entry starts the program at logon")
        # One path, quoted as Windows writes a path with a space in it; the setup adds no arguments.
        expect(command.startswith('"') and command.endswith('"'), f"the logon entry: {command}")
        return command[1:-1], "C:\\windows\\system32"

    def launch(self, way=START_MENU_WAY):
        """Starts plukora.exe as a user does (START_MENU_WAY or LOGON_WAY): the process."""
        program, folder = self.user_start(way)
        self.launches += 1
        self.program_output = self.work / f"plukora-{self.launches}.out"
        return self.wine(program, cwd=self.windows_path(folder), output=self.program_output)

    def start_program(self, way=START_MENU_WAY):
        """Starts plukora.exe as a user does, and returns its window once it shows."""
        expect(not self.xdotool("search", "--onlyvisible", "--name", TITLE), "a program window was there already")
        process = self.launch(way)
        window = self.wait_for_window(TITLE, 60)
        if not window:
            raise Failure(f"the window did not show within 60 s ({self.last_search_error or 'no error'}); "
                          + self.program_state(process))
        return window.split()[0]

    def program_state(self, process):
        """What became of a program that showed no window: running or not, the windows on its display,
        the end of its output."""
        code = process.poll()
        names = [self.xdotool("getwindowname", window) for window in
                 self.xdotool("search", "--onlyvisible", "--name", "").split()]
        output = self.program_output.read_bytes().decode(errors="replace")[-600:] \
            if self.program_output.exists() else ""
        return (("still running" if code is None else f"ended with exit code {code}")
                + f", visible windows {names}, its output {output!r}")

    def xdotool(self, *arguments, timeout=10):
        result = subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True, text=True,
                                timeout=timeout, check=False)
        return result.stdout.strip() if result.returncode == 0 else ""

    def wait_for_window(self, name, seconds):
        """The visible windows whose title matches, once there are any; "" when the time is up. Searched
        again and again rather than with `--sync`: a search walks every window on the display, and one
        that Wine destroys meanwhile (the program makes and drops helper windows as it starts, its tray
        icon's among them) ends that search with BadWindow, which ends a `--sync` wait at once."""
        self.last_search_error = ""
        for _ in deadline_loop(seconds, 0.2):
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=self.env,
                                    capture_output=True, text=True, timeout=30, check=False)
            if result.returncode == 0 and result.stdout.strip():
                return result.stdout.strip()
            if result.stderr.strip():
                self.last_search_error = result.stderr.strip().splitlines()[0]
        return ""

    def client_origin(self, window):
        """Where the window's client area starts on the screen: Wine draws the frame itself, as wide on
        the left, right and bottom, with the caption on top."""
        geometry = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=") for line in geometry.splitlines() if "=" in line)
        x, y, w, h = (int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        border = max(0, (w - CLIENT[0]) // 2)
        return x + border, y + h - border - CLIENT[1]

    def screenshot(self, window):
        path = self.work / f"shot-{time.monotonic_ns()}.png"
        subprocess.run(["import", "-window", window, str(path)], env=self.env, timeout=30, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return Image(path)


class Image:
    """A picture read through ImageMagick as raw RGB."""

    def __init__(self, path):
        self.path = pathlib.Path(path)
        data = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], capture_output=True, check=True,
                              timeout=30).stdout
        fields, offset = [], 0
        while len(fields) < 4:
            while data[offset:offset + 1].isspace():
                offset += 1
            start = offset
            while not data[offset:offset + 1].isspace():
                offset += 1
            fields.append(data[start:offset])
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[offset + 1:]

    def at(self, x, y):
        index = (y * self.width + x) * 3
        return tuple(self.pixels[index:index + 3])

    def crop(self, origin, size, target):
        subprocess.run(["convert", str(self.path), "-crop", f"{size[0]}x{size[1]}+{origin[0]}+{origin[1]}",
                        "+repage", str(target)], check=True, timeout=30)


def distance(a, b):
    return max(abs(p - q) for p, q in zip(a, b))


def drawn_text(image, origin, rect):
    """The text drawn inside RECT (client coordinates, 3 pixels in from its frame), found as the pixels
    that stand out from the area's own colour (its commonest): how many, and their box (left, top,
    right, bottom), None when there are none."""
    x, y, w, h = rect
    pixels = [(px, py, image.at(origin[0] + px, origin[1] + py))
              for py in range(y + 3, y + h - 3) for px in range(x + 3, x + w - 3)]
    counts = {}
    for _, _, colour in pixels:
        counts[colour] = counts.get(colour, 0) + 1
    ground = max(counts, key=counts.get)
    ink = [(px, py) for px, py, colour in pixels if distance(colour, ground) > 80]
    if not ink:
        return 0, None
    xs, ys = [px for px, _ in ink], [py for _, py in ink]
    return len(ink), (min(xs), min(ys), max(xs), max(ys))


def text_problems(shot, origin, fields, reference=None):
    """Lines naming each field of FIELDS ({name: rect}) that shows no text, or, given the Linux window's
    REFERENCE, text out of the place where Linux draws it. The font may be another (Tahoma where the
    system has it, a sans font where not), so the text must stand on the same lines and overlap
    Linux's across at least half its width."""
    problems = []
    for name, rect in fields.items():
        count, box = drawn_text(shot, origin, rect)
        if not count:
            problems.append(f"{name} shows no text")
            continue
        if reference is None:
            continue
        wanted, linux = drawn_text(reference, (0, 0), rect)
        overlap = min(box[2], linux[2]) - max(box[0], linux[0]) + 1
        narrower = min(box[2] - box[0], linux[2] - linux[0]) + 1
        if count < wanted // 3 or abs((box[1] + box[3]) - (linux[1] + linux[3])) > 6 or overlap < narrower / 2:
            problems.append(f"{name}: {count} pixels of text in {box} where Linux draws {wanted} in {linux}")
    return problems


def journal(path):
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines() if line.strip()]


# --- The cases ---------------------------------------------------------------------------------------

# Controls of the LAN screen whose text the window case reads: the fields set from the settings file,
# the memo (without its scroll bar) and the buttons.
LAN_TEXTS = {name: LAN_CONTROLS[name] for name in ("ed_IPAddress", "ed_LANPort", "Button14", "Button5", "Button6")}
LAN_TEXTS["Memo1"] = (295, 57, 352 - 18, 178)


def case_window(session):
    """The window under the windows platform, started from the Start menu, has the layout of the Linux
    one: at both corners of every named control, inside and just outside it, the colours match the Linux
    screenshot's; and its fields and buttons show their text where Linux shows it."""
    session.write_settings([("ssip1", "10.0.0.11"), ("ssport1", "3999"), ("ssk1", "D"), ("sscaredude", "2")])
    window = session.start_program(START_MENU_WAY)
    time.sleep(2)
    origin = session.client_origin(window)
    shot = session.screenshot("root")
    reference = Image(ROOT / "docs" / "screen-lan.png")
    keep = os.environ.get("PLUKORA_WINE_SCREENSHOT")
    if keep:
        shot.crop(origin, CLIENT, keep)
    mismatches = []
    for name, (x, y, w, h) in LAN_CONTROLS.items():
        probes = [(x + 3, y + 3), (x - 3, y - 3), (x + w + 2, y + h + 2)]
        # Inside the memo's bottom right corner there is a scroll bar or not, as its text fits the font.
        if name != "Memo1":
            probes.append((x + w - 4, y + h - 4))
        for px, py in probes:
            if not (0 <= px < CLIENT[0] and 0 <= py < CLIENT[1]):
                continue
            seen, wanted = shot.at(origin[0] + px, origin[1] + py), reference.at(px, py)
            if distance(seen, wanted) > 24:
                mismatches.append(f"{name} at {px},{py}: {seen} where Linux shows {wanted}")
    expect(not mismatches, "the layout differs from the Linux window:\n    " + "\n    ".join(mismatches))
    problems = text_problems(shot, origin, LAN_TEXTS, reference)
    expect(not problems, "the window's text:\n    " + "\n    ".join(problems))


def case_lan_start(session):
    """START sends the PLU file to both ticked registers over loopback TCP and says "Gata !"."""
    journals, settings = [], [("sscaredude", "2")]
    for n in (1, 2):
        path, ready = session.register(f"lan{n}", "--tcp", "127.0.0.1:0")
        port = ready.split("tcp=")[1].split()[0].rsplit(":", 1)[1]
        journals.append(path)
        settings += [(f"ssip{n}", "127.0.0.1"), (f"ssport{n}", port), (f"ssk{n}", "D")]
    session.write_settings(settings)
    plu = session.drive_c / "zorvaerp" / "datecs"
    plu.mkdir(parents=True)
    lines = ["107,P\t1\t1\t0\t1\t0\t4.50\t\t20.000\t5941234000017\t\t\t\tPâine albă\t",
             "107,P\t2\t1\t0\t1\t0\t7.20\t\t10.000\t\t\t\t\tLapte 1L\t"]
    (plu / "__zorva2datecs.inp").write_bytes("".join(line + "\r\n" for line in lines).encode("cp1250"))
    window = session.start_program(START_MENU_WAY)
    time.sleep(1)
    origin = session.client_origin(window)
    session.xdotool("mousemove", str(origin[0] + 441), str(origin[1] + 417), "click", "1")
    expect(session.wait_for_window("^Information$", 60), 'START did not end with "Gata !"')
    for n, path in enumerate(journals, 1):
        plus = [entry["data"] for entry in journal(path) if entry["command"] == 107]
        expect(len(plus) == 2 and plus[0].endswith("Pâine albă\t"), f"register {n} received {plus}")
    expect(not (plu / "__zorva2datecs.inp").exists(), "the PLU file was kept though both registers took it")


def case_resident(session):
    """The resident service runs each dropped script once through COM 1, sets a refused one aside, and
    leaves a script alone while its writer holds it open (Windows' share modes)."""
    com1, _ = session.register("com1", com=1)
    watched = session.drive_c / "plukora" / "in"
    answers = session.drive_c / "plukora" / "out"
    watched.mkdir()
    answers.mkdir()
    session.write_settings([("sscom", "1"), ("ssbaud", "115200"), ("ssfiledir", "c:\\plukora\\in\\"),
                            ("sscaredude", "4"), ("ssanswers", "c:\\plukora\\out\\"), ("sswake", "D")])

    def drop(name, *lines):
        hidden = watched / ("." + name)
        hidden.write_bytes("".join(line + "\r\n" for line in lines).encode("cp1250"))
        hidden.rename(watched / name)

    session.start_program(LOGON_WAY)
    drop("1-receipt.inp", "48,1[\\t]0001[\\t]1[\\t]", "49,Paine alba[\\t]1[\\t]4.50[\\t]", "53,0[\\t][\\t]", "56")
    drop("2-refused.inp", "42,Hello[\\t]")
    # A writer that holds its script open for 4 s, with the second half still to come.
    writer = session.wine(session.win_tests / "plukora_hold_writer.exe", "c:\\plukora\\in\\3-held.inp", "4000",
                          "90", "69,X[\\t]")
    for _ in deadline_loop(60):
        if len(list(answers.glob("*.ans"))) == 3 and not list(watched.glob("*.inp")):
            break
    expect(writer.wait(timeout=30) == 0, "the writer failed")
    # Only frames the register executed count. A reply that comes late makes the driver send the same
    # frame again under the same SEQ, and the register answers that from its last reply without running
    # it (the journal marks it as a repeat); the same command under a second SEQ did run twice.
    runs = {}
    for entry in journal(com1):
        if not entry.get("repeated"):
            runs.setdefault(entry["command"], []).append(entry["seq"])
    for command, what in ((48, "the receipt's opening"), (56, "the receipt's close"), (90, "the held script"),
                          (69, "the held script's second half")):
        seqs = runs.get(command, [])
        expect(len(seqs) == 1, f"{what} (command {command}) ran {len(seqs)} times"
               + (f", under SEQs {', '.join(map(str, seqs))}" if seqs else ""))
    set_aside = list(watched.glob("__plukora.failed.*.txt"))
    expect(len(set_aside) == 1 and b"42,Hello" in set_aside[0].read_bytes(),
           f"set aside: {[p.name for p in set_aside]}")
    outcomes = {p.stem: p.read_bytes().decode("cp1250").split("\r\n")[0] for p in answers.glob("*.ans")}
    expect(outcomes.get("1-receipt") == "0" and outcomes.get("3-held") == "0"
           and outcomes.get("2-refused", "0").startswith("-"), f"answers: {outcomes}")


# Fields of the serial screen, whose group box sits at 8,-2.
SERIAL_TEXTS = {"ed_COMPort": (8 + 97, -2 + 180, 32, 21), "ed_BaudRate": (8 + 97, -2 + 207, 56, 21)}


def case_com_backend(session):
    """With the vendor's driver registered (our stand-in, out of process), Raport X from the window goes
    through COM: the server logs the script the program wrote, and the command file is deleted."""
    server = session.win_tests / "plukora_fake_dude_server.exe"
    log = server.with_suffix(".log")
    log.unlink(missing_ok=True)
    key = "HKLM\\Software\\Classes\\CLSID\\{A5A6DCE0-449A-43FC-B31C-3CE5442B1CCF}\\LocalServer32"
    expect(session.wine("reg", "add", key, "/ve", "/d", f"Z:{server}".replace("/", "\\"), "/f", "/reg:64",
                        wait=60) == 0,
           "could not register the server")
    session.write_settings([("sscom", "1"), ("ssbaud", "115200"), ("sscaredude", "3")])
    window = session.start_program(LOGON_WAY)
    time.sleep(1)
    origin = session.client_origin(window)
    # Started at logon, in the system folder: the serial screen's fields show the settings' values.
    problems = text_problems(session.screenshot("root"), origin, SERIAL_TEXTS)
    expect(not problems, "the window's text: " + "; ".join(problems))
    # Raport X lies at 206,291 104x39 in the serial screen's group box, which sits at 8,-2.
    session.xdotool("mousemove", str(origin[0] + 8 + 206 + 52), str(origin[1] - 2 + 291 + 19), "click", "1")
    for _ in deadline_loop(30):
        if log.exists() and "69,X" in log.read_text(errors="replace") \
                and not (session.drive_c / "plukora" / "daf_x.inp").exists():
            break
    text = log.read_text(errors="replace") if log.exists() else ""
    expect("open_Connection()" in text and 'execute_Script_V1(i32:0, "69,X[\\t]\\r\\n")' in text,
           f"the server's log: {text!r}")
    expect(not (session.drive_c / "plukora" / "daf_x.inp").exists(), "the command file stayed")


def case_second_program(session):
    """A second plukora.exe on the same machine, in resident mode (as the start at logon runs it): it says
    in one line of the log which program runs and ends with code 3, without a window; the first keeps its
    lock on the watched folder and runs each script once."""
    com1, _ = session.register("com1", com=1)
    watched = session.drive_c / "plukora" / "in"
    watched.mkdir()
    session.write_settings([("sscom", "1"), ("ssbaud", "115200"), ("ssfiledir", "c:\\plukora\\in\\"),
                            ("sscaredude", "4"), ("sswake", "D")])
    session.start_program(LOGON_WAY)
    for _ in deadline_loop(30):
        if (watched / ".plukora.lock").is_file():
            break
    expect((watched / ".plukora.lock").is_file(), "the first program made no lock in the folder")
    expect((session.drive_c / "plukora" / ".plukora.program.lock").is_file(),
           "the first program holds no lock in c:\\plukora\\")
    second = session.launch(START_MENU_WAY)
    try:
        code = second.wait(timeout=60)
    except subprocess.TimeoutExpired:
        code = None
    expect(code == 3, f"the second start ended with exit code {code}, not 3")
    log = session.drive_c / "plukora" / "plukora.log"
    text = log.read_text(errors="replace") if log.is_file() else ""
    told = [line for line in text.splitlines() if "This second start ends" in line]
    expect(len(told) == 1 and "Plukora is already running from c:\\plukora\\: plukora (process " in told[0],
           f"the second start's line in the log: {told or text[-600:]!r}")
    expect("/" not in told[0].split(" = ", 1)[-1], f"a path not in the Windows form: {told[0]!r}")
    for n in range(1, 4):
        hidden = watched / f".{n}.inp"
        hidden.write_bytes(b"90\r\n")
        hidden.rename(watched / f"{n}.inp")
    for _ in deadline_loop(60):
        if not list(watched.glob("*.inp")):
            break
    time.sleep(2)
    runs = [entry for entry in journal(com1) if entry["command"] == 90 and not entry.get("repeated")]
    expect(len(runs) == 3, f"command 90 ran {len(runs)} times for 3 scripts")


def case_help(session):
    """`plukora.exe --help` and `--version` answer on standard output in the Windows form: its settings
    and log at their Windows paths, the README beside the program, nothing of Linux."""
    def answer(option):
        # As from a prompt on drive C:, not from this script's folder.
        done = subprocess.run(["wine", str(session.program), option], env=session.env, cwd=session.drive_c,
                              capture_output=True, timeout=120, check=False)
        expect(done.returncode == 0, f"{option} ended with exit code {done.returncode}")
        return done.stdout.decode("utf-8", "replace")

    text = answer("--help")
    expect(text.startswith("Usage: plukora.exe [--help | --version]\r\n"), f"--help printed {text!r}")
    expect(text.endswith("\r\n") and text.count("\n") == text.count("\r\n"), f"not CR LF throughout: {text!r}")
    for wanted in ("c:\\plukora\\plukora.kvs", "c:\\plukora\\plukora.log",
                   "C:\\Program Files\\Plukora\\README.txt"):
        expect(wanted.lower() in text.lower(), f"--help does not name {wanted}: {text!r}")
    for linux in ("$PLUKORA_PREFIX", "man plukora", "/usr/share", "~/", "Linux", "drive_c"):
        expect(linux not in text, f"--help speaks of {linux}: {text!r}")
    version = answer("--version")
    expect(version == f"plukora {VERSION}\r\n", f"--version printed {version!r}")


UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plukora"
PRODUCT_KEY = "HKLM\\Software\\Plukora"
RUN_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
START_MENU = "ProgramData/Microsoft/Windows/Start Menu/Programs/Plukora.lnk"


def older_setup(session, version):
    """The same package as a setup program of an older version, made with the package's own lists."""
    built = pathlib.Path(session.package).resolve().parent
    target = session.work / f"plukora-{version}-setup.exe"
    result = subprocess.run(["makensis", "-V1", f"-DVERSION={version}", f"-DLISTS={built / 'setup-lists'}",
                             f"-DICON={ROOT / 'app' / 'plukora.ico'}", f"-DOUTFILE={target}",
                             str(ROOT / "packaging" / "plukora.nsi")], capture_output=True, timeout=300, check=False)
    expect(result.returncode == 0, f"makensis failed: {result.stdout[-400:]!r} {result.stderr[-400:]!r}")
    return target


def folder_contents(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def case_setup(session):
    """The setup program, silent: installs per machine with a Start menu entry and an uninstall entry,
    upgrades an older version in place, never touches c:\\plukora\\, adds no start-with-Windows entry
    unless asked, and its uninstaller, run from the copy that Windows' uninstall entry starts, removes
    all it added and leaves nothing in %TEMP%."""
    settings = settings_text([("ssip1", "10.0.0.11"), ("ssport1", "3999"), ("ssk1", "D")]) + b"\xb9\xfe\r\n"
    (session.drive_c / "plukora" / "plukora.kvs").write_bytes(settings)
    session.run_setup(older_setup(session, "5.3"))
    expect((session.registry_values(UNINSTALL_KEY) or {}).get("DisplayVersion") == "5.3",
           "the older version is not registered")
    session.run_setup(session.package)
    entry = session.registry_values(UNINSTALL_KEY) or {}
    expect(entry.get("DisplayVersion") == VERSION and entry.get("DisplayName") == "Plukora"
           and entry.get("Publisher") == "Plukora developers"
           and entry.get("UninstallString") == '"C:\\Program Files\\Plukora\\uninstall.exe"',
           f"the uninstall entry after the upgrade: {entry}")
    expect((session.installed / "uninstall.exe").is_file() and session.program.is_file(),
           f"installed: {sorted(p.name for p in session.installed.iterdir())}")
    expect((session.drive_c / "plukora" / "plukora.kvs").read_bytes() == settings,
           "the settings file changed in the upgrade")
    expect("Plukora" not in (session.registry_values(RUN_KEY) or {}), "a start-with-Windows entry by default")

    # The Start menu entry, opened as Explorer opens it, starts the program.
    shortcut = session.drive_c / START_MENU
    expect(shortcut.is_file(), "no Start menu entry")
    session.wine("start", "C:\\" + START_MENU.replace("/", "\\"))
    expect(session.wait_for_window(TITLE, 60), "the Start menu entry did not bring the window up")
    session.end_program()

    before = folder_contents(session.drive_c / "plukora")
    temps = temp_files(session)
    session.uninstall()
    # The copy it ran from goes once it has ended.
    for _ in deadline_loop(30, 0.5):
        if not temp_files(session) - temps:
            break
    expect(not temp_files(session) - temps, f"the uninstall left in %TEMP%: {sorted(temp_files(session) - temps)}")
    expect(not shortcut.exists(), "the Start menu entry stayed")
    expect(session.registry_values(UNINSTALL_KEY) is None and session.registry_values(PRODUCT_KEY) is None,
           "the uninstall entry or HKLM\\Software\\Plukora stayed")
    expect(folder_contents(session.drive_c / "plukora") == before, "the uninstall changed c:\\plukora\\")


def temp_files(session):
    """Every file in the prefix's temporary folders (each account's %TEMP% and Windows' own)."""
    found = set()
    for folder in session.drive_c.rglob("*"):
        if folder.is_dir() and folder.name.lower() == "temp":
            found |= {str(p.relative_to(session.drive_c)) for p in folder.rglob("*") if p.is_file()}
    return found


def quiet_uninstall(session, *options, wait=120):
    """The uninstall entry's quiet form, run where it is, from a batch file as a shop's IT would run it
    (Wine would quote the unquoted "_?=" with its spaces): its exit code once it is done."""
    batch = session.drive_c / "uninstall-plukora.bat"
    batch.write_bytes(('"C:\\Program Files\\Plukora\\uninstall.exe" /S ' + " ".join(options)
                       + " _?=C:\\Program Files\\Plukora\r\nexit /b %ERRORLEVEL%\r\n").encode())
    try:
        return session.wine("cmd", "/c", "C:\\uninstall-plukora.bat", wait=wait)
    finally:
        batch.unlink()


def expect_program_folder_gone(session):
    """The program's folder is gone within 30 s of the uninstaller's end: its own file goes last, once
    it has ended."""
    for _ in deadline_loop(30, 0.2):
        if not session.installed.exists():
            return
    expect(False, f"the uninstall left {sorted(p.name for p in session.installed.rglob('*'))}")


def program_runs(session):
    """Whether a plukora.exe runs in the session's prefix: a process of this machine whose command line
    names it and whose environment names the prefix. (Wine's tasklist writes nothing without a console.)"""
    prefix = f"WINEPREFIX={session.prefix}".encode()
    for process in pathlib.Path("/proc").iterdir():
        try:
            if b"plukora.exe" in (process / "cmdline").read_bytes().lower() \
                    and prefix in (process / "environ").read_bytes().split(b"\0"):
                return True
        except OSError:
            continue
    return False


def case_setup_first_run(session):
    """On a machine that never had Plukora, the setup makes c:\\plukora\\ and puts the sample settings file
    and the README for Windows (CR LF) beside the program; the uninstall entry's quiet form returns once it
    is done, with 0, and leaves nothing in %TEMP% nor any of the entries the README lists."""
    settings_folder = session.drive_c / "plukora"
    settings_folder.rmdir()
    session.run_setup(session.package)
    expect(settings_folder.is_dir() and not any(settings_folder.iterdir()),
           "the setup made no (empty) c:\\plukora\\")
    sample = session.installed / "plukora-sample.kvs"
    expect(sample.is_file() and sample.read_bytes() == (ROOT / "packaging" / "windows" / "plukora-sample.kvs")
           .read_bytes(), "no sample settings file beside the program")
    readme = (session.installed / "README.txt").read_bytes()
    expect(readme.startswith(b"\xef\xbb\xbf") and readme.count(b"\n") == readme.count(b"\r\n") > 100,
           "README.txt is not UTF-8 text with CR LF line ends")
    text = readme.decode("utf-8")
    expect("On Windows" in text and "Windows 10, version 1607" in text and "**" not in text and "```" not in text
           and not any(line.startswith("#") for line in text.splitlines()),
           "README.txt is not the Windows part in plain text")
    expect(not (session.installed / "README.md").exists(), "the Markdown README is still installed")
    ca = os.environ.get("PLUKORA_SIGN_TEST_CA")
    if ca:
        for program in ("plukora.exe", "uninstall.exe"):
            result = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", str(session.installed / program)],
                                    capture_output=True, text=True, timeout=60, check=False)
            expect(result.returncode == 0, f"{program} is not signed: {result.stdout[-300:]}")
    quiet = (session.registry_values(UNINSTALL_KEY) or {}).get("QuietUninstallString")
    expect(quiet == '"C:\\Program Files\\Plukora\\uninstall.exe" /S _?=C:\\Program Files\\Plukora',
           f"the quiet uninstall: {quiet}")
    before = temp_files(session)
    code = quiet_uninstall(session)
    expect(code == 0, f"the uninstaller ended with {code}")
    expect_program_folder_gone(session)
    for key in (UNINSTALL_KEY, PRODUCT_KEY):
        expect(session.registry_values(key) is None, f"{key} stayed")
    expect(settings_folder.is_dir(), "the uninstall removed c:\\plukora\\")
    left = temp_files(session) - before
    expect(not left, f"the uninstall left in %TEMP%: {sorted(left)}")


def resident_settings(session, *extra):
    """The resident service on COM 1, the folder c:\\plukora\\in\\ woken at once, answers into
    c:\\plukora\\out\\; returns the two folders."""
    watched = session.drive_c / "plukora" / "in"
    answers = session.drive_c / "plukora" / "out"
    watched.mkdir()
    answers.mkdir()
    session.write_settings([("sscom", "1"), ("ssbaud", "115200"), ("ssfiledir", "c:\\plukora\\in\\"),
                            ("sscaredude", "4"), ("ssanswers", "c:\\plukora\\out\\"), ("sswake", "D"), *extra])
    return watched, answers


def drop_script(folder, name, *lines):
    hidden = folder / ("." + name)
    hidden.write_bytes("".join(line + "\r\n" for line in lines).encode("cp1250"))
    hidden.rename(folder / name)


# A receipt of four sales, paid in cash.
RECEIPT = ("48,1[\\t]0001[\\t]1[\\t]", *(f"49,Paine {n}[\\t]1[\\t]4.50[\\t]" for n in range(1, 5)), "53,0[\\t][\\t]", "56")


def answer(answers, name):
    path = answers / f"{name}.ans"
    return path.read_bytes().decode("cp1250").split("\r\n")[0] if path.is_file() else None


def case_upgrade_while_running(session):
    """A silent upgrade over a running resident service: the script under way finishes and is answered ok,
    the one behind it waits; the setup replaces the files and starts the program again, which serves the
    waiting script; the settings file is kept byte for byte."""
    # Each command keeps the register busy for 2 s: the receipt's 7 take long enough for the setup to
    # start while it is under way, on a slow machine too.
    com1, _ = session.register("com1", "--syn-ms", "2000", com=1)
    watched, answers = resident_settings(session)
    settings = (session.drive_c / "plukora" / "plukora.kvs").read_bytes()
    session.run_setup(older_setup(session, "5.3"))
    # Files of the old install that the upgrade must replace: NSIS gives each file the time it had when
    # the setup was made, so an old time left here shows whether it was written again.
    old_time = 946684800
    for path in session.installed.rglob("*.exe"):
        os.utime(path, (old_time, old_time))
    session.start_program()
    # Two scripts found at one look: the second waits behind the first.
    drop_script(watched, "2-queued.inp", "90")
    drop_script(watched, "1-receipt.inp", *RECEIPT)
    # Under way: the receipt is open on the register, the rest still to come.
    for _ in deadline_loop(60, 0.1):
        if any(entry["command"] == 48 for entry in journal(com1)):
            break
    expect(any(entry["command"] == 48 for entry in journal(com1)), "the script did not start")
    expect(not any(entry["command"] == 56 for entry in journal(com1)), "the script was done before the setup ran")
    code = session.wine(session.package, "/S", wait=180)
    expect(code == 0, f"the setup over the running program ended with {code}")
    expect(answer(answers, "1-receipt") == "0", f"the script under way was answered {answer(answers, '1-receipt')!r}")
    runs = [entry["command"] for entry in journal(com1) if not entry.get("repeated")]
    for command, times in ((48, 1), (49, 4), (53, 1), (56, 1)):
        expect(runs.count(command) == times, f"command {command} ran {runs.count(command)} times: {runs}")
    entry = session.registry_values(UNINSTALL_KEY) or {}
    expect(entry.get("DisplayVersion") == VERSION, f"the registered version is {entry.get('DisplayVersion')}")
    stale = [p.name for p in session.installed.rglob("*.exe") if p.stat().st_mtime == old_time]
    expect(not stale, f"the upgrade left the old {stale}")
    expect(session.wait_for_window(TITLE, 60), "the setup did not start the program again")
    for _ in deadline_loop(60, 0.2):
        if answer(answers, "2-queued") is not None:
            break
    expect(answer(answers, "2-queued") == "0", f"the queued script was answered {answer(answers, '2-queued')!r}")
    # Taken by the new program, after it opened its link (74 and 76 again), not by the old one on its
    # way out.
    runs = [entry["command"] for entry in journal(com1) if not entry.get("repeated")]
    expect(runs.count(90) == 1 and runs.index(90) > runs.index(74, runs.index(56)),
           f"the queued script did not wait for the new program: {runs}")
    expect((session.drive_c / "plukora" / "plukora.kvs").read_bytes() == settings,
           "the settings file changed in the upgrade")


def case_uninstall_while_running(session):
    """A silent uninstall over a running program whose script under way takes longer than /ENDWAIT ends
    with code 2 and changes nothing, and the program still ends once that script is done; over a running
    program that ends in time, it removes everything, with code 0."""
    # The receipt's 7 commands, 2 s each, outlast the 3 s given, on a slow machine too.
    com1, _ = session.register("com1", "--syn-ms", "2000", com=1)
    watched, answers = resident_settings(session)
    session.run_setup(session.package)
    session.start_program()
    installed = folder_contents(session.installed)
    drop_script(watched, "1-receipt.inp", *RECEIPT)
    for _ in deadline_loop(60, 0.1):
        if any(entry["command"] == 48 for entry in journal(com1)):
            break
    code = quiet_uninstall(session, "/ENDWAIT=3")
    expect(code == 2, f"the uninstall over a program that cannot end in time ended with {code}")
    expect(session.registry_values(UNINSTALL_KEY) is not None and folder_contents(session.installed) == installed,
           "the refused uninstall changed something")
    expect(program_runs(session), "the program did not wait for its script")
    for _ in deadline_loop(60, 0.5):
        if not program_runs(session):
            break
    expect(not program_runs(session) and answer(answers, "1-receipt") == "0",
           f"asked to end, the program did not end after its script (answered {answer(answers, '1-receipt')!r})")

    session.write_settings([("sscaredude", "2")])
    session.start_program()
    before = temp_files(session)
    code = quiet_uninstall(session)
    expect(code == 0, f"the uninstall over a running program ended with {code}")
    expect_program_folder_gone(session)
    expect(not program_runs(session), "the program still runs")
    expect(session.registry_values(UNINSTALL_KEY) is None, "the uninstall entry stayed")
    left = temp_files(session) - before
    expect(not left, f"the uninstall left in %TEMP%: {sorted(left)}")


def case_setup_old_windows(session):
    """Below Windows 10 1607 the setup refuses, with code 3, and installs nothing: the program could not
    start there."""
    for version in ("win7", "win81"):
        expect(session.wine("reg", "add", "HKCU\\Software\\Wine", "/v", "Version", "/d", version, "/f", wait=60) == 0,
               "could not set the Windows version")
        code = session.wine(session.package, "/S", wait=120)
        expect(code == 3 and not session.installed.exists(), f"on {version} the setup ended with {code}")
        expect(session.registry_values(UNINSTALL_KEY) is None, f"on {version} the setup registered the program")


SETUP_TITLES = {"ro": f"^Instalare Plukora {VERSION}$", "en": f"^Plukora {VERSION} Setup$"}


def wizard_in(locale, language):
    """The wizard follows the prefix's locale: its window title is in that language; taken through with
    Enter (the default button of each page) it installs the program. Its welcome and finish pages are
    kept as screenshots (in $PLUKORA_SETUP_SCREENSHOTS when set)."""
    def case(session):
        setup = session.wine(session.package)
        window = session.wait_for_window(SETUP_TITLES[language], 60)
        other = session.wait_for_window(SETUP_TITLES["en" if language == "ro" else "ro"], 0.5)
        expect(window and not other, f"no {language} wizard under {locale}")
        window = window.split()[0]
        keep = os.environ.get("PLUKORA_SETUP_SCREENSHOTS")

        def page(name):
            time.sleep(2)
            shot = session.screenshot(window)
            if keep:
                shutil.copy(shot.path, pathlib.Path(keep) / f"setup-{name}-{language}.png")

        page("welcome")
        # Welcome, the components, the folder (Install), then the files are written; a key that came
        # before a page was ready is pressed again, but none once the files are being written.
        for _ in range(6):
            if session.program.is_file():
                break
            session.xdotool("key", "--window", window, "Return")
            for _ in deadline_loop(2, 0.1):
                if session.program.is_file():
                    break
        for _ in deadline_loop(60, 0.5):
            if session.program.is_file() and (session.installed / "uninstall.exe").is_file():
                break
        expect((session.installed / "uninstall.exe").is_file(), f"the {language} wizard installed nothing")
        page("finish")
        session.xdotool("key", "--window", window, "Return")
        expect(setup.wait(timeout=30) == 0, f"the {language} wizard ended with {setup.returncode}")
    case.locale = locale
    return case


def case_setup_start_with_windows(session):
    """/STARTWITHWINDOWS adds the entry that starts the program at logon; the uninstall removes it."""
    session.run_setup(session.package, "/STARTWITHWINDOWS")
    run = session.registry_values(RUN_KEY) or {}
    expect(run.get("Plukora") == '"C:\\Program Files\\Plukora\\plukora.exe"', f"the Run key: {run}")
    session.uninstall()
    expect("Plukora" not in (session.registry_values(RUN_KEY) or {}), "the start-with-Windows entry stayed")


# Each case, and whether it starts with the package installed.
CASES = {"window": (case_window, True), "lan-start": (case_lan_start, True), "resident": (case_resident, True),
         "com-backend": (case_com_backend, True), "second-program": (case_second_program, True),
         "help": (case_help, True),
         "setup": (case_setup, False),
         "setup-start-with-windows": (case_setup_start_with_windows, False),
         "setup-first-run": (case_setup_first_run, False),
         "setup-old-windows": (case_setup_old_windows, False),
         "setup-upgrade-while-running": (case_upgrade_while_running, False),
         "setup-uninstall-while-running": (case_uninstall_while_running, False),
         "setup-language-ro": (wizard_in("ro_RO.UTF-8", "ro"), False),
         "setup-language-en": (wizard_in("en_US.UTF-8", "en"), False)}


def main(arguments):
    if len(arguments) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    package, simulator, win_tests, *chosen = arguments
    unknown = [name for name in chosen if name not in CASES]
    if unknown:
        print(f"program_test.py: no such case: {', '.join(unknown)} (the cases: {', '.join(CASES)})", file=sys.stderr)
        return 2

    live = set()

    def run(name):
        """One case in a session of its own: its line, and whether it passed. A case passes only if
        nothing of its prefix outlived the prefix's end."""
        session = Session(package, simulator, win_tests)
        live.add(session)
        started = time.monotonic()
        failure = None
        try:
            case, install = CASES[name]
            # A case may ask for the prefix's locale: Wine takes it from the environment.
            if getattr(case, "locale", None):
                session.env.pop("LANGUAGE", None)
                session.env.update(LANG=case.locale, LC_ALL=case.locale)
            case(session.start(install))
        except (Failure, PrefixError, subprocess.SubprocessError, OSError) as error:
            failure = str(error)
        finally:
            left = session.stop()
            live.discard(session)
        if not failure and left:
            failure = "left running once its prefix was ended, and killed: " + "; ".join(left)
        if failure:
            return f"[  FAILED  ] plukora.exe {name}: {failure}", False
        return f"[  PASSED  ] plukora.exe {name} ({time.monotonic() - started:.0f} s)", True

    # Stopped from outside (the caller's timeout, an interrupt), the cases under way end their prefixes
    # first.
    def interrupted(number, _):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        for session in list(live):
            session.stop()
        print(f"program_test.py: stopped ({signal.Signals(number).name})", file=sys.stderr, flush=True)
        os._exit(128 + number)

    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)

    at_once = max(1, int(os.environ.get("PLUKORA_WINE_CASES", "4")))
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=at_once) as pool:
        for future in concurrent.futures.as_completed([pool.submit(run, name) for name in chosen or CASES]):
            line, passed = future.result()
            failed += 0 if passed else 1
            print(line, flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""The resident service's systemd unit and its account, checked by systemd's own tools: the unit passes
systemd-analyze verify without a single complaint (verify ends with 0 even on an unknown key or a
value it cannot parse, so any output fails), and the sysusers.d file makes the account on a scratch
root. Skipped where systemd's tools are not installed.

The unit names /usr/bin/plukora-service, which verify requires to be there and executable: the copy
verified names the built program ($PLUKORA_SERVICE) instead, or without one a stand-in, everything
else as written."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
UNIT = ROOT / "packaging" / "plukora.service"
SYSUSERS = ROOT / "packaging" / "plukora.sysusers"
MAN_PAGE = ROOT / "packaging" / "plukora-service.1"
INSTALLED_PROGRAM = "/usr/bin/plukora-service"
PROGRAM = os.environ.get("PLUKORA_SERVICE", "")


def verify(unit_text, program):
    """What systemd-analyze verify says about the unit `unit_text` whose program is `program`, with
    the service's manual page where man finds it (verify looks up the unit's Documentation)."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        (folder / "man" / "man1").mkdir(parents=True)
        shutil.copy(MAN_PAGE, folder / "man" / "man1" / "plukora-service.1")
        unit = folder / "plukora.service"
        unit.write_text(unit_text.replace("ExecStart=" + INSTALLED_PROGRAM, "ExecStart=" + program))
        env = dict(os.environ, MANPATH=str(folder / "man"), SYSTEMD_LOG_COLOR="0")
        done = subprocess.run(["systemd-analyze", "verify", str(unit)], capture_output=True, text=True,
                              env=env, timeout=60)
        return done.returncode, (done.stdout + done.stderr).strip()


@unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
class UnitVerifyTest(unittest.TestCase):
    def setUp(self):
        self.text = UNIT.read_text()
        self.assertIn("ExecStart=" + INSTALLED_PROGRAM + "\n", self.text)
        self.program = PROGRAM or shutil.which("true")

    def test_the_unit_passes_verify_without_a_word(self):
        self.assertEqual(verify(self.text, self.program), (0, ""))

    def test_a_fault_in_the_unit_is_told(self):
        cases = [
            # (what is changed, into what, what verify says)
            ("ProtectHome=yes", "ProtectHome=maybe", "protect home"),
            ("PrivateTmp=yes", "PrivateTmps=yes", "Unknown key"),
            ("Documentation=man:plukora-service(1)", "Documentation=man:plukora-nothing(1)",
             "plukora-nothing"),
        ]
        for old, new, said in cases:
            with self.subTest(new=new):
                self.assertIn(old, self.text)
                _, output = verify(self.text.replace(old, new), self.program)
                self.assertIn(said, output)
        status, output = verify(self.text, "/nonexistent/plukora-service")
        self.assertNotEqual(status, 0)
        self.assertIn("is not executable", output)


@unittest.skipUnless(shutil.which("systemd-sysusers"), "systemd-sysusers is not installed")
class SysusersTest(unittest.TestCase):
    def test_the_account_is_made_with_its_home_shell_and_groups(self):
        with tempfile.TemporaryDirectory() as root:
            etc = pathlib.Path(root, "etc")
            etc.mkdir()
            (etc / "passwd").write_text("root:x:0:0:root:/root:/bin/bash\n")
            (etc / "group").write_text("root:x:0:\ndialout:x:20:\n")
            done = subprocess.run(["systemd-sysusers", "--root", root, str(SYSUSERS)],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            users = {line.split(":")[0]: line.split(":") for line in (etc / "passwd").read_text().splitlines()}
            groups = {line.split(":")[0]: line.split(":") for line in (etc / "group").read_text().splitlines()}
            self.assertIn("plukora", users)
            _, _, uid, gid, _, home, shell = users["plukora"]
            self.assertLess(int(uid), 1000, "a system account")
            self.assertEqual(groups["plukora"][2], gid)
            self.assertEqual((home, shell), ("/var/lib/plukora", "/usr/sbin/nologin"))
            self.assertIn("plukora", groups["dialout"][3].split(","))


if __name__ == "__main__":
    unittest.main()

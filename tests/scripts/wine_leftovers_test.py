#!/usr/bin/env python3
"""`wine_prefix.py leftovers`, the last stage of scripts/test-windows, on processes started here: it ends
and names every process that carries the run's mark, its callers aside, and no process of another run.
(No Wine is needed: the mark is all it goes by.)"""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOL = ROOT / "tests" / "win" / "wine_prefix.py"


def alive(pid):
    """Running, not merely a zombie waiting for its parent."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


class LeftoversTest(unittest.TestCase):
    def setUp(self):
        self.mark = tempfile.mkdtemp(prefix="plukora-leftovers.")
        self.started = []
        self.addCleanup(self.end_started)

    def end_started(self):
        for process in self.started:
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stdout.close()
        os.rmdir(self.mark)

    def start(self, mark, *command):
        """COMMAND (sleep 60 by default) with MARK; Popen returns once it has been executed. Its output is
        a pipe, for a command that tells when it is ready."""
        process = subprocess.Popen(list(command) or ["sleep", "60"], env=dict(os.environ, PLUKORA_WINE_RUN=mark),
                                   stdout=subprocess.PIPE)
        self.started.append(process)
        return process

    def leftovers(self, caller=None):
        """The tool run with this run's mark, through CALLER (a shell that carries the mark too) when given:
        its exit code, its output and the note it wrote."""
        note = pathlib.Path(self.mark) / "note"
        command = [sys.executable, str(TOOL), "leftovers", "--note", str(note)]
        if caller:
            command = ["sh", "-c", '"$@"; echo "caller still here"', "sh", *command]
        result = subprocess.run(command, env=dict(os.environ, PLUKORA_WINE_RUN=self.mark), capture_output=True,
                                text=True, timeout=60, check=False)
        text = note.read_text() if note.exists() else ""
        note.unlink(missing_ok=True)
        return result.returncode, result.stdout + result.stderr, text

    def test_marked_processes_are_ended_and_named(self):
        lone = self.start(self.mark)
        # A process that went its own way (a double fork, as Wine's do) is found by its mark as well.
        parent = self.start(self.mark, "sh", "-c", "sleep 60 & echo $!; wait")
        parent.stdout.readline()  # the child is there once its pid is told
        code, output, note = self.leftovers()
        self.assertEqual(code, 126, output)
        self.assertIn(f"pid {lone.pid}: sleep 60", note)
        self.assertIn(f"pid {parent.pid}: sh -c", note)
        self.assertIn("3 processes of the run were left", note)
        lone.wait(timeout=10)
        parent.wait(timeout=10)
        self.assertFalse(any(alive(pid) for pid in (lone.pid, parent.pid)))

    def test_callers_and_other_runs_are_left_alone(self):
        other = self.start(self.mark + "-other")
        code, output, note = self.leftovers(caller=True)
        self.assertEqual(code, 0, output + note)
        self.assertIn("caller still here", output)
        self.assertTrue(alive(other.pid))


if __name__ == "__main__":
    unittest.main()

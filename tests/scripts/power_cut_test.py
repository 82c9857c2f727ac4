#!/usr/bin/env python3
"""The checks of scripts/power-cut on small journals written here: a record in which the service did
everything right passes every check, and each way of doing it wrong fails the check it concerns and
no other. (The harness itself, with the real service and register, is the power_cut test.)"""
import json
import pathlib
import tempfile
import types
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The harness is a script without the .py ending: its text is run as a module of its own.
HARNESS = ROOT / "scripts" / "power-cut"
power_cut = types.ModuleType("power_cut")
power_cut.__file__ = str(HARNESS)
exec(compile(HARNESS.read_text(encoding="utf-8"), str(HARNESS), "exec"), power_cut.__dict__)

CHECKS = ["no receipt closed twice", "every script answered once", "every answer's kind matches the register",
          "no receipt left open"]


def receipt(attempt, index, end="56"):
    """The journal entries of one receipt of an attempt, ended by 56, 60 or nothing (None)."""
    tag = f"PC{attempt:06d}"
    entries = [(48, f"1\t0000\t{tag}-{index:04d}-0000000\t1\t", 0), (49, f"{tag} R{index} I1\t1\t2.00\t", 0),
               (53, "0\t\t", 0)]
    if end:
        entries.append((int(end), "", 0))
    return entries


class Record:
    """A run written as the harness would find it: the journal, the state file and the shop's attempts."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        self.entries = []
        self.attempts = []
        self.stray = []
        self.open_at_end = False

    def run(self, entries, repeated_last=False):
        for command, data, error in entries:
            self.entries.append({"command": command, "data": data, "error": error})
        if repeated_last:
            self.entries.append(dict(self.entries[-1], repeated=True))

    def attempt(self, number, name, receipts, *answers):
        a = power_cut.Attempt(number, name, receipts)
        a.answers = list(answers)
        self.attempts.append(a)

    def check(self):
        folder = pathlib.Path(self.folder.name)
        journal = folder / "register.jsonl"
        journal.write_text("".join(json.dumps(e) + "\n" for e in self.entries) + '{"cut short', encoding="utf-8")
        state = folder / "register.state"
        state.write_text(json.dumps({"register": {"receipt": {"open": self.open_at_end}, "nonFiscalOpen": False}}))
        shop = types.SimpleNamespace(attempts=self.attempts, stray_answers=self.stray)
        results = power_cut.check(shop, power_cut.read_journal(journal), state)
        self.folder.cleanup()
        return {name: passed for name, passed, _ in results}


def good_run():
    """Every kind the service may answer, each as the register saw it; s1 dropped again after not-run."""
    r = Record()
    r.run(receipt(1, 1) + receipt(1, 2))
    r.attempt(1, "s0001", 2, (0, "ok"))
    r.run(receipt(2, 1, end="60"))  # opened, the service cancelled it
    r.attempt(2, "s0002", 1, (-90004, "cancelled"))
    r.attempt(3, "s0003", 1, (-90005, "not-run"))
    r.run(receipt(4, 1), repeated_last=True)  # the close's reply lost and the frame repeated
    r.attempt(4, "s0003", 1, (-90003, "done-before-interruption"))
    r.run([(74, "", 0), (62, "", 0)])
    r.attempt(5, "s0004", 0, (-90000, "interrupted"))
    r.attempt(6, "s0005", 1, (-9003, "link"))
    r.attempt(7, "s0006", 1, (-90001, "expired"))
    r.run([(48, "1\t0000\tPC000008-0001-0000000\t1\t", -111015)])  # refused: a receipt was open
    r.attempt(8, "s0007", 1, (-111015, "refused"))
    return r


class ChecksTest(unittest.TestCase):
    def assertOnlyFails(self, results, failing):
        self.assertEqual({name for name, passed in results.items() if not passed}, set(failing))
        self.assertEqual(set(results), set(CHECKS))

    def test_a_run_without_a_fault_passes_every_check(self):
        self.assertOnlyFails(good_run().check(), [])

    def test_each_fault_fails_its_check(self):
        def closed_twice_over_two_attempts(r):
            # s0003 printed under its not-run answer, and again when dropped again.
            r.run(receipt(3, 1))

        def closed_twice_in_one(r):
            # The first receipt of s0001 sent again whole, as a service that ran the script twice would.
            r.run(receipt(1, 1))

        def unanswered(r):
            r.attempt(9, "s0009", 0)

        def answered_twice(r):
            r.stray.append(("s0001", 0, "ok"))

        def ok_without_its_second_receipt(r):
            r.run(receipt(10, 1) + receipt(10, 2, end=None) + [(60, "", 0)])
            r.attempt(10, "s0010", 2, (0, "ok"))

        def cancelled_but_printed(r):
            r.run(receipt(11, 1))
            r.attempt(11, "s0011", 1, (-90004, "cancelled"))

        def not_run_but_reached(r):
            r.run([(48, "1\t0000\tPC000012-0001-0000000\t1\t", -111015)])
            r.attempt(12, "s0012", 1, (-90005, "not-run"))

        def link_after_the_open(r):
            r.run(receipt(13, 1, end="60"))
            r.attempt(13, "s0013", 1, (-9003, "link"))

        def receipt_script_interrupted(r):
            r.attempt(14, "s0014", 1, (-90000, "interrupted"))

        def code_of_another_kind(r):
            r.attempt(15, "s0015", 0, (-90000, "ok"))

        def left_open(r):
            r.run(receipt(16, 1, end=None))
            r.attempt(16, "s0016", 1, (-111015, "refused"))
            r.open_at_end = True

        cases = [
            (closed_twice_over_two_attempts, ["no receipt closed twice", "every answer's kind matches the register"]),
            (closed_twice_in_one, ["no receipt closed twice", "every answer's kind matches the register"]),
            (unanswered, ["every script answered once"]),
            (answered_twice, ["every script answered once"]),
            (ok_without_its_second_receipt, ["every answer's kind matches the register"]),
            (cancelled_but_printed, ["every answer's kind matches the register"]),
            (not_run_but_reached, ["every answer's kind matches the register"]),
            (link_after_the_open, ["every answer's kind matches the register"]),
            (receipt_script_interrupted, ["every answer's kind matches the register"]),
            (code_of_another_kind, ["every answer's kind matches the register"]),
            (left_open, ["no receipt left open"]),
        ]
        for fault, failing in cases:
            with self.subTest(fault.__name__):
                r = good_run()
                fault(r)
                self.assertOnlyFails(r.check(), failing)

    def test_the_outcome_time_of_an_answer(self):
        self.assertAlmostEqual(power_cut.outcome_time("17.12.2026 09:05:07:318")
                               - power_cut.outcome_time("17.12.2026"), 9 * 3600 + 5 * 60 + 7.318, places=3)
        self.assertIsNone(power_cut.outcome_time("17.12.2026 9:05"))


if __name__ == "__main__":
    unittest.main()

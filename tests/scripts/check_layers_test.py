#!/usr/bin/env python3
"""scripts/check-layers, run on small trees planted in a temporary folder: each planted include
against the arrows fails the check with the file and the arrow named, and the allowed ones pass."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"


def run_checker(root, *files):
    return subprocess.run([sys.executable, str(CHECKER), "--root", str(root), *map(str, files)],
                          capture_output=True, text=True, timeout=60)


class CheckLayersTest(unittest.TestCase):
    def plant(self, files):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = pathlib.Path(folder.name)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        return root

    def test_includes_against_the_arrows_fail_with_the_file_and_the_arrow_named(self):
        cases = [
            # (file, its text, the fault's file:line, the arrow named)
            ("driver/link.cpp", '#include "app/settings_file.h"\n', "driver/link.cpp:1", "driver -> app"),
            ("lan/slots.cpp", '\n#include "resident/watched_folder.h"\n', "lan/slots.cpp:2", "lan -> resident"),
            ("driver/com/x.cpp", '#include "../../app/main_window.h"\n', "driver/com/x.cpp:1", "driver -> app"),
            ("driver/x.cpp", '#include "../app/main_window.h"\n', "driver/x.cpp:1", "driver -> app"),
            ("core/x.h", "#include <app/look.h>\n", "core/x.h:1", "core -> app"),
            ("platform/x.cpp", '#  include "core/errors.h"\n', "platform/x.cpp:1", "platform -> core"),
            ("sim/x.cpp", '#include "platform/file_services.h"\n', "sim/x.cpp:1", "sim -> platform"),
            # Only the window may use the desktop.
            ("core/y.cpp", '#include "desktop/tray_icon.h"\n', "core/y.cpp:1", "core -> desktop"),
            ("platform/z.cpp", '#include "../desktop/tray_icon.h"\n', "platform/z.cpp:1", "platform -> desktop"),
            ("resident/y.cpp", "#include <desktop/folder_picker.h>\n", "resident/y.cpp:1", "resident -> desktop"),
            # The service runs without a desktop, and the settings are read below the jobs.
            ("service/x.cpp", '#include "desktop/tray_icon.h"\n', "service/x.cpp:1", "service -> desktop"),
            ("service/y.cpp", '#include "app/main_window.h"\n', "service/y.cpp:1", "service -> app"),
            ("service/z.cpp", '#include "driver/builtin_driver.h"\n', "service/z.cpp:1", "service -> driver"),
            ("settings/x.cpp", '#include "resident/resident_service.h"\n', "settings/x.cpp:1",
             "settings -> resident"),
        ]
        for name, text, where, arrow in cases:
            with self.subTest(name=name, text=text):
                root = self.plant({name: text, "desktop/tray_icon.h": "", "app/main_window.h": ""})
                result = run_checker(root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(where, result.stderr)
                self.assertIn(arrow, result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def test_includes_along_the_arrows_pass(self):
        root = self.plant({
            "app/main_window.cpp": '#include "lan/register_programming.h"\n#include <desktop/tray_icon.h>\n'
                                   '#include "../core/errors.h"\n#include <QLineEdit>\n',
            "app/main.cpp": '#include "driver/builtin_driver.h"\n',
            "driver/com/x.cpp": '#include "../link.h"\n#include "x.h"\n#include <sys/stat.h>\n',
            "driver/link.h": '#include "core/errors.h"\n#include "base/protocol.h"\n',
            "desktop/qt_desktop.cpp": '#include "platform/desktop.h"\n#include "tray_icon.h"\n',
            "desktop/tray_icon.h": "",
            "sim/x.cpp": '#include "base/ansi_codec.h"\n',
            "service/main.cpp": '#include "driver/builtin_driver.h"\n#include "settings/settings_file.h"\n',
            "service/jobs.cpp": '#include "resident/resident_service.h"\n#include "lan/register_programming.h"\n',
        })
        result = run_checker(root)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("9 files follow the layer arrows", result.stdout)

    def test_a_file_outside_the_tree_is_named_not_a_traceback(self):
        root = self.plant({"core/x.cpp": '#include "platform/log_file.h"\n'})
        outside = self.plant({"driver/y.cpp": '#include "app/look.h"\n'})
        result = run_checker(root, root / "core/x.cpp", outside / "driver/y.cpp", root / "missing.cpp")
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"{outside / 'driver/y.cpp'}: outside the tree", result.stderr)
        self.assertIn("missing.cpp: no such file", result.stderr)
        self.assertNotIn("Traceback", result.stderr)


if __name__ == "__main__":
    unittest.main()

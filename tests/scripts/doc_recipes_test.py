#!/usr/bin/env python3
"""The recipes of the README and the manual pages (packaging/doc_recipes), which
packaging/check_deb_fresh runs as written on a fresh root: every recipe the check runs is in the
README, a recipe that a manual page gives too is the README's, no command the user half of the README
or a manual page gives needs sudo (a server may not have it), and the extractor reads both kinds of
page as a shell would."""
import gzip
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
PAGES = [ROOT / "packaging" / name for name in ("plukora.1", "plukora-service.1", "plukora-register-sim.1")]
EXTRACTOR = ROOT / "packaging" / "doc_recipes"
CHECK = ROOT / "packaging" / "check_deb_fresh"
SUDO = re.compile(r"(^|[;&|(]|\s)sudo\s")


def extract(*args):
    done = subprocess.run([sys.executable, str(EXTRACTOR), *map(str, args)], capture_output=True, text=True,
                          timeout=30)
    return done.returncode, done.stdout, done.stderr


def names(page):
    code, out, err = extract("--list", page)
    assert code == 0, err
    return out.split()


class RecipesTest(unittest.TestCase):
    def test_every_recipe_the_check_runs_is_in_the_readme_once(self):
        used = set(re.findall(r"\b(?:run_recipe|recipe) ([a-z][a-z-]*) \"\$", CHECK.read_text()))
        used.update(re.findall(r"\b([a-z][a-z-]*):\$[a-z_]*page\b", CHECK.read_text()))
        self.assertGreaterEqual(used, {"install", "server-install", "server-settings", "server-share",
                                       "server-job", "server-jobs", "desktop-share", "desktop-links", "sim"})
        in_readme = names(README)
        for name in sorted(used):
            self.assertEqual(in_readme.count(name), 1, f"recipe {name} in the README")

    def test_a_recipe_of_a_manual_page_is_the_readmes(self):
        in_readme = set(names(README))
        for page in PAGES:
            for name in names(page):
                with self.subTest(page=page.name, recipe=name):
                    self.assertIn(name, in_readme)
                    self.assertEqual(extract("--normalised", page, name)[1],
                                     extract("--normalised", README, name)[1])

    def test_no_command_needs_sudo(self):
        user_half = README.read_text().split("\n# Developing Plukora\n", 1)[0]
        blocks = re.findall(r"^```(?:sh|bash)\b[^\n]*\n(.*?)^```", user_half, re.S | re.M)
        self.assertTrue(blocks)
        for block in blocks:
            for line in block.splitlines():
                self.assertIsNone(SUDO.search(line), f"README: {line}")
        for page in PAGES:
            for block in re.findall(r"^\.nf\n(.*?)^\.fi", page.read_text(), re.S | re.M):
                for line in block.splitlines():
                    self.assertIsNone(SUDO.search(line), f"{page.name}: {line}")

    def test_the_extractor_reads_both_kinds_of_page(self):
        markdown = "text\n```sh recipe:a\ncd /x  # there\nprintf '%s\\n' 'c:\\dir\\' \\\n  b\n```\n" \
                   "```sh\nnot a recipe\n```\n"
        roff = '.SH X\n.\\" recipe:a\n.RS\n.nf\ncd /x\nprintf \'%s\\en\' \'c:\\edir\\e\' \\e\n    b\n.fi\n.RE\n' \
               '.\\" recipe:b\n.nf\n\\fBls\\fR \\-l \\(dqa b\\(dq\n.fi\n.\\" recipe:b\n.nf\nls\n.fi\n'
        with tempfile.TemporaryDirectory() as folder:
            readme = pathlib.Path(folder, "README.md")
            readme.write_text(markdown)
            page = pathlib.Path(folder, "page.1.gz")
            page.write_bytes(gzip.compress(roff.encode()))
            self.assertEqual(extract(readme, "a")[:2], (0, "cd /x  # there\nprintf '%s\\n' 'c:\\dir\\' \\\n  b\n"))
            self.assertEqual(extract(page, "a")[:2], (0, "cd /x\nprintf '%s\\n' 'c:\\dir\\' \\\n    b\n"))
            self.assertEqual(extract("--normalised", readme, "a")[1], extract("--normalised", page, "a")[1])
            self.assertEqual(extract("--normalised", page, "a")[1], "cd /x\nprintf '%s\\n' 'c:\\dir\\' b\n")
            self.assertEqual(names(readme), ["a"])
            self.assertEqual(names(page), ["a", "b", "b"])
            for missing_or_twice in ((readme, "b"), (page, "b")):
                code, out, err = extract(*missing_or_twice)
                self.assertEqual((code, out), (1, ""))
                self.assertIn("not one", err)


if __name__ == "__main__":
    unittest.main()

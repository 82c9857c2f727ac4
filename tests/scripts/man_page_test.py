#!/usr/bin/env python3
"""The manual pages against the README: every key of the README's settings table is in plukora(1)
and every settings key it names is in that table; the keys plukora-service(1) names are in that
table too, and its options are those of the README's section on the server without a desktop and,
given the built program ($PLUKORA_SERVICE), those of its --help; the options of
plukora-register-sim(1) are those of the README's table and, given the built simulator
($PLUKORA_REGISTER_SIM), those of its --help; and every page renders at 80 columns without a warning
from man."""
import os
import pathlib
import re
import subprocess
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
MAN_PAGE = ROOT / "packaging" / "plukora.1"
SERVICE_MAN_PAGE = ROOT / "packaging" / "plukora-service.1"
SIM_MAN_PAGE = ROOT / "packaging" / "plukora-register-sim.1"

KEY = r"ss[a-z]+[0-9]?"
# "ssip1 … ssip6", "ssip1 – ssip6", "ssip1-ssip6": the keys from the first to the last.
RANGE = re.compile(r"\b(ss[a-z]+)([0-9])\s*(?:…|–|-|\.\.\.?)\s*\1([0-9])\b")


def expand(text):
    """The settings keys a text names, ranges spelt out."""
    keys = set()
    for first in RANGE.finditer(text):
        keys.update(first.group(1) + str(n) for n in range(int(first.group(2)), int(first.group(3)) + 1))
    keys.update(re.findall(r"\b" + KEY + r"\b", RANGE.sub(" ", text)))
    return keys


def readme_keys(markdown):
    """The keys of the first column of the table under "## The settings file"."""
    section = markdown.split("\n## The settings file\n", 1)[1].split("\n## ", 1)[0]
    rows = [line for line in section.splitlines() if line.startswith("| `ss")]
    if not rows:
        raise AssertionError("no settings table under '## The settings file' in the README")
    return set().union(*(expand(row.split("|")[1].replace("`", "")) for row in rows))


def render(page, width=80):
    """The page as man shows it at `width` columns, and what man said on the side."""
    env = dict(os.environ, MANWIDTH=str(width), LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    done = subprocess.run(["man", "--warnings", "-l", str(page)], capture_output=True, text=True,
                          env=env, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"man failed ({done.returncode}): {done.stderr}")
    return re.sub(r".\x08", "", done.stdout), done.stderr


def man_keys(rendered):
    """The settings keys the rendered page names, in its SETTINGS section and anywhere else. Render
    it wide (render_wide) so that no key is hyphenated at the end of a line."""
    return expand(rendered)


def render_wide(page):
    return render(page, width=1000)[0]


def differences(readme, rendered):
    """What one has and the other lacks, as sentences; empty when they agree."""
    ours, theirs = readme_keys(readme), man_keys(rendered)
    said = []
    if ours - theirs:
        said.append("in the README's settings table, not in the man page: " + ", ".join(sorted(ours - theirs)))
    if theirs - ours:
        said.append("in the man page, not in the README's settings table: " + ", ".join(sorted(theirs - ours)))
    return said


LONG_OPTION = re.compile(r"(?<![\w-])--[a-z][a-z-]*[a-z]")


def man_options(rendered):
    """The long options of the page's OPTIONS section."""
    section = re.split(r"\n(?=[A-Z])", rendered.split("\nOPTIONS\n", 1)[1], 1)[0]
    return set(LONG_OPTION.findall(section))


def readme_service_options(markdown):
    """The options of plukora-service that the README's section on the server without a desktop shows
    on its command lines."""
    section = markdown.split("\n## On a server without a desktop\n", 1)[1].split("\n## ", 1)[0]
    return set().union(*(LONG_OPTION.findall(line) for line in section.splitlines() if "plukora-service" in line))


def readme_simulator_options(markdown):
    """The options in the first column of the table under "## The register simulator"."""
    section = markdown.split("\n## The register simulator\n", 1)[1].split("\n## ", 1)[0]
    rows = [line for line in section.splitlines() if line.startswith("| `--")]
    return set().union(*(LONG_OPTION.findall(row.split("|")[1]) for row in rows))


class ManPageTest(unittest.TestCase):
    def test_renders_without_warnings(self):
        for page, heading in ((MAN_PAGE, "SETTINGS"), (SERVICE_MAN_PAGE, "SIGNALS"), (SIM_MAN_PAGE, "EXIT STATUS")):
            with self.subTest(page=page.name):
                rendered, warnings = render(page)
                self.assertEqual(warnings, "")
                self.assertIn(heading, rendered)

    def test_the_pages_name_each_other(self):
        self.assertTrue("plukora-service(1)" in render(MAN_PAGE)[0], "plukora(1) does not name plukora-service(1)")
        self.assertTrue("plukora(1)" in render(SERVICE_MAN_PAGE)[0], "plukora-service(1) does not name plukora(1)")

    def test_the_service_page_names_only_keys_of_the_readme(self):
        keys = man_keys(render_wide(SERVICE_MAN_PAGE))
        self.assertEqual(keys - readme_keys(README.read_text(encoding="utf-8")), set())
        # What the service and --program-plu read, every slot of the ranges spelt out.
        self.assertTrue({"sscom", "ssfiledir", "sswake", "ssanswers", "ssmaxage", "ssip6", "ssport6", "ssk6"} <= keys)

    def test_the_service_page_and_the_readme_show_the_same_options(self):
        ours = man_options(render_wide(SERVICE_MAN_PAGE))
        self.assertTrue({"--program-plu", "--anaf-z", "--anaf-dates", "--to", "--x-report", "--z-report",
                         "--cancel-receipt", "--close-receipt-cash", "--help", "--version"} <= ours, ours)
        self.assertEqual(readme_service_options(README.read_text(encoding="utf-8")), ours)

    @unittest.skipUnless(os.environ.get("PLUKORA_SERVICE"), "PLUKORA_SERVICE names no built plukora-service")
    def test_the_service_page_shows_the_options_of_its_help(self):
        done = subprocess.run([os.environ["PLUKORA_SERVICE"], "--help"], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(set(LONG_OPTION.findall(done.stdout)), man_options(render_wide(SERVICE_MAN_PAGE)))

    def test_the_simulator_page_and_the_readme_show_the_same_options(self):
        ours = man_options(render_wide(SIM_MAN_PAGE))
        self.assertTrue({"--tcp", "--pty", "--state", "--fail", "--anaf-fault", "--help"} <= ours, ours)
        # The README's table leaves out only the help options, which --help shows anyway.
        self.assertEqual(readme_simulator_options(README.read_text(encoding="utf-8")),
                         ours - {"--help", "--help-all"})

    @unittest.skipUnless(os.environ.get("PLUKORA_REGISTER_SIM"), "PLUKORA_REGISTER_SIM names no built simulator")
    def test_the_simulator_page_shows_the_options_of_its_help(self):
        done = subprocess.run([os.environ["PLUKORA_REGISTER_SIM"], "--help"], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(set(LONG_OPTION.findall(done.stdout)), man_options(render_wide(SIM_MAN_PAGE)))

    def test_readme_and_man_page_name_the_same_settings_keys(self):
        rendered = render_wide(MAN_PAGE)
        self.assertEqual(differences(README.read_text(encoding="utf-8"), rendered), [])
        # The keys the page documents include every slot of the ranges.
        self.assertTrue({"ssip6", "ssport1", "ssk3", "ssanswers", "sswake"} <= man_keys(rendered))

    def test_a_key_missing_from_either_side_is_named(self):
        readme = README.read_text(encoding="utf-8")
        rendered = render_wide(MAN_PAGE)
        added = readme.replace("| `sswake` |", "| `sspatience` | empty | new |\n| `sswake` |", 1)
        self.assertEqual(differences(added, rendered),
                         ["in the README's settings table, not in the man page: sspatience"])
        self.assertEqual(differences(readme, rendered.replace("sswake", "")),
                         ["in the README's settings table, not in the man page: sswake"])
        self.assertEqual(differences(readme, rendered + "\n       sslinger  new\n"),
                         ["in the man page, not in the README's settings table: sslinger"])
        cut = re.sub(r"ssport1 – ssport6", "ssport1 – ssport5", rendered)
        self.assertEqual(differences(readme, cut),
                         ["in the README's settings table, not in the man page: ssport6"])


if __name__ == "__main__":
    unittest.main()

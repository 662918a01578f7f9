#!/usr/bin/env python3
"""The manual page made from a program's --help.

    manpage_test.py built CONVERTER PROGRAM PAGE
        the page the build made for PROGRAM: there, not older than the
        program, holding every option and section its help has, rendering
        without a warning, with flashlyn-cli's sections
    manpage_test.py built-any CONVERTER PROGRAM PAGE
        the same but the sections of flashlyn-cli's page (another program's)
    manpage_test.py converter CONVERTER
        the converter on a help laid out as later versions may lay it out
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = {}


def render(page):
    """The page as man shows it, plain text; fails on any groff warning."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="100", MANPAGER="cat", PAGER="cat")
    groff = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", page], capture_output=True,
                           text=True, env=env, check=False)
    if groff.returncode != 0 or groff.stderr:
        raise AssertionError(f"groff: {groff.stderr}")
    shown = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                           env=env, check=False)
    if shown.returncode != 0 or shown.stderr:
        raise AssertionError(f"man -l: status {shown.returncode}: {shown.stderr}")
    # Bold and underline by overstrike, if the pager left them in.
    return re.sub(r".\x08", "", shown.stdout)


def sections(page_text):
    """Section name -> its roff source, from the page."""
    found = {}
    name = None
    for line in page_text.splitlines():
        m = re.match(r'\.SH "?([^"]*)"?$', line)
        if m:
            name = m.group(1)
            found[name] = ""
        elif name:
            found[name] += line + "\n"
    return found


def help_options(help_text):
    """Every long option of the lines that begin with two blanks and a dash."""
    options = []
    for line in help_text.splitlines():
        if line.startswith("  -"):
            term = re.split(r" {2,}", line.strip(), maxsplit=1)[0]
            options += re.findall(r"--[A-Za-z0-9][A-Za-z0-9-]*", term)
    return options


def help_headings(help_text):
    return [line[:-1].upper() for line in help_text.splitlines()
            if re.match(r"[A-Z][^ ]*( [^ ]+){0,2}:$", line)]


class BuiltPage(unittest.TestCase):
    def setUp(self):
        self.program, self.page = ARGS["program"], ARGS["page"]
        self.assertTrue(os.path.isfile(self.page), f"{self.page} was not made")
        self.help = subprocess.run([self.program, "--help"], capture_output=True, text=True,
                                   check=True).stdout
        with open(self.page, encoding="utf-8") as f:
            self.source = f.read()

    def test_made_from_the_program_as_built(self):
        self.assertGreaterEqual(os.path.getmtime(self.page), os.path.getmtime(self.program),
                                "the page is older than the program")
        version = subprocess.run([self.program, "--version"], capture_output=True, text=True,
                                 check=True).stdout.strip()
        self.assertIn(f'"{version}"', self.source.splitlines()[1])

    def test_holds_every_option_and_section_of_the_help(self):
        options = help_options(self.help)
        self.assertGreaterEqual(len(options), 2, "no options found in --help")
        page_sections = sections(self.source)
        for heading in help_headings(self.help):
            self.assertIn(heading, page_sections)
        for option in options:
            self.assertIn("\\fB" + option.replace("-", "\\-") + "\\fR",
                          page_sections.get("OPTIONS", ""), option)
        shown = render(self.page)
        for option in options:
            self.assertIn(option, shown)

    def test_has_the_usual_sections_and_whole_entries(self):
        page_sections = sections(self.source)
        self.assertEqual(list(page_sections),
                         ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                          "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"])
        # Each variable is a term of its own, its text beside it.
        terms = re.findall(r"^\.TP\n\\fB(.*)\\fR$", page_sections["ENVIRONMENT"], re.M)
        self.assertIn("FLASHLYN_LOCK_DIR", terms)
        for term in terms:
            self.assertRegex(term, r"^[A-Z_]+$")
        # Each status is a number; the sentence after them is one paragraph.
        statuses = re.findall(r"^\.TP\n\\fB(.*)\\fR$", page_sections["EXIT STATUS"], re.M)
        self.assertIn("8", statuses)
        for term in statuses:
            self.assertRegex(term, r"^\d+$")
        shown = " ".join(render(self.page).split())
        self.assertIn("With several ports or --wait the status is the worst of the downloads': "
                      "a failed one", shown)
        # The summary line is shown as typed, on a line of its own.
        self.assertIn(".nf\nflashlyn\\-cli: completed FILE:", page_sections["DESCRIPTION"])


# A help laid out as the program's may be later: short names, a value after
# "=", a term too long for its column, sections for the environment, files
# and examples, and text that roff would misread.
FUTURE_HELP = r"""usage: fake-cli [-d DIR] [-p NAME]... [-s NAME]
       fake-cli --ports

Writes a command set into the display. Say 'x' to it.
'Quoted' words begin this sentence, and C:\firmware\ has a backslash.

Options:
  -d, --dir DIR       work in DIR
  -p, --port=NAME     the port; may be given
                      several times
  --a-very-long-option-name
                      described on the next line
  -h, --help          show this help

A paragraph between two sections of entries:
  an indented line that belongs to no section

Exit status:
  0    done
  130  stopped
With several ports the worst status wins: a sentence
that closes the section.

Environment:
  FLASHLYN_PORT  the default for --port
  FLASHLYN_DIR   the default for --dir

Files:
  /dev/vkpdx     the display's fixed path

Examples:
  fake-cli -d samples -s demo
  .hidden-looking line
"""


# A help whose options follow the usage forms with no heading and no blank
# line, as vk2200-sim's do.
BARE_HELP = r"""usage: fake-sim (--link PATH | --record PATH) [--report FILE]
                [--quiet]
       fake-sim --help | --version
  --link PATH     play the display at PATH; a link left there
                  is replaced
  --quiet         say nothing
Exit status: 0 for a clean download, 2 for a usage error.
"""


class Converter(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.page = self.convert(FUTURE_HELP, "fake-cli")
        with open(self.page, encoding="utf-8") as f:
            self.source = f.read()
        self.sections = sections(self.source)

    def convert(self, help_text, name):
        """The page the converter makes of a program that prints help_text."""
        help_file = os.path.join(self.work, name + ".txt")
        with open(help_file, "w", encoding="utf-8") as f:
            f.write(help_text)
        program = os.path.join(self.work, name)
        with open(program, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\n[ "$1" = --version ] && echo "{name} 9.8" && exit 0\n'
                    f'cat "{help_file}"\n')
        os.chmod(program, 0o755)
        page = os.path.join(self.work, name + ".1")
        subprocess.run([sys.executable, ARGS["converter"], program, page], check=True,
                       env=dict(os.environ, SOURCE_DATE_EPOCH="86400"))
        return page

    def test_options_right_under_the_forms_are_the_options(self):
        page = self.convert(BARE_HELP, "fake-sim")
        with open(page, encoding="utf-8") as f:
            found = sections(f.read())
        self.assertEqual(list(found), ["NAME", "SYNOPSIS", "OPTIONS"])
        self.assertNotIn("link", found["SYNOPSIS"].split("\n.br\n")[-1])
        text = " ".join(render(page).split())
        for expected in ["fake-sim (--link PATH | --record PATH) [--report FILE] [--quiet] "
                         "fake-sim --help | --version OPTIONS",
                         "--link PATH play the display at PATH; a link left there is replaced",
                         "--quiet say nothing Exit status: 0 for a clean download"]:
            self.assertIn(expected, text)

    def test_sections_follow_the_headings_of_the_help(self):
        self.assertEqual(list(self.sections),
                         ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                          "ENVIRONMENT", "FILES", "EXAMPLES"])
        self.assertIn('"1970-01-02" "fake-cli 9.8"', self.source)
        self.assertEqual(self.sections["NAME"].strip(),
                         "fake\\-cli \\- writes a command set into the display")

    def test_entries_and_what_roff_would_misread(self):
        shown = render(self.page)
        text = " ".join(shown.split())
        for expected in [
                "fake-cli [-d DIR] [-p NAME]... [-s NAME] fake-cli --ports",
                "-d, --dir DIR work in DIR",
                "-p, --port=NAME the port; may be given several times",
                "--a-very-long-option-name described on the next line",
                "'Quoted' words begin this sentence, and C:\\firmware\\ has a backslash.",
                "A paragraph between two sections of entries:",
                "an indented line that belongs to no section",
                "0 done 130 stopped With several ports the worst status wins: a sentence "
                "that closes the section.",
                "FLASHLYN_PORT the default for --port",
                "/dev/vkpdx the display's fixed path",
                "fake-cli -d samples -s demo .hidden-looking line"]:
            self.assertIn(expected, text)
        self.assertEqual(help_options(FUTURE_HELP),
                         ["--dir", "--port", "--a-very-long-option-name", "--help"])
        for option in help_options(FUTURE_HELP):
            self.assertIn("\\fB" + option.replace("-", "\\-") + "\\fR", self.sections["OPTIONS"])
        # The examples keep their lines.
        self.assertIn(".nf\nfake\\-cli \\-d samples \\-s demo\n\\&.hidden\\-looking line\n.fi",
                      self.sections["EXAMPLES"])


def main():
    mode = sys.argv[1]
    if mode in ("built", "built-any"):
        ARGS.update(converter=sys.argv[2], program=sys.argv[3], page=sys.argv[4])
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(BuiltPage)
        if mode == "built-any":
            suite = unittest.TestSuite(
                t for t in suite if "usual_sections" not in t.id())
    else:
        ARGS.update(converter=sys.argv[2])
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Converter)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()

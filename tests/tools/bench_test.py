#!/usr/bin/env python3
"""The benchmarks' own plumbing, which their figures rest on.

    bench_test.py BENCH_DIR FLASHLYN_CLI PORT_LOG_SO

- RESULTS.md: each step replaces only its own sections;
- the protocol minimum the parallel benchmark measures against is the one
  flashlyn-cli --check prints;
- port_log.so's notes of several ports, and how they are read back.
"""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

ARGS = {}


class ResultsFile(unittest.TestCase):
    OLD = textwrap.dedent("""\
        # Benchmarks

        Made on day 1.

        ## Start-up and load costs

        old micro

        ## Download pacing

        old pacing
        with two lines

        ## Parallel downloads

        old parallel
        """)

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "RESULTS.md")
        with open(self.path, "w") as f:
            f.write(self.OLD)

    def tearDown(self):
        self.folder.cleanup()

    def merged(self, text):
        results_md.merge(self.path, text)
        with open(self.path) as f:
            return f.read()

    def test_a_step_replaces_its_sections_in_place_and_keeps_the_others(self):
        cases = [
            # The pacing step brings the title and two sections.
            ("# Benchmarks\n\nMade on day 2.\n\n## Start-up and load costs\n\nnew micro\n\n"
             "## Download pacing\n\nnew pacing\n",
             "# Benchmarks\n\nMade on day 2.\n\n## Start-up and load costs\n\nnew micro\n\n"
             "## Download pacing\n\nnew pacing\n\n## Parallel downloads\n\nold parallel\n"),
            # The parallel step brings one section and no title.
            ("## Parallel downloads\n\nnew parallel\n\n",
             self.OLD.replace("old parallel", "new parallel")),
            # A section the file does not have yet goes at its end.
            ("## Something else\n\nmore\n", self.OLD + "\n## Something else\n\nmore\n"),
        ]
        for text, expected in cases:
            with self.subTest(text=text.splitlines()[0]):
                with open(self.path, "w") as f:
                    f.write(self.OLD)
                self.assertEqual(self.merged(text), expected)

    def test_a_missing_file_is_made(self):
        os.remove(self.path)
        self.assertEqual(self.merged("## Parallel downloads\n\nx\n"), "## Parallel downloads\n\nx\n")


class ProtocolMinimum(unittest.TestCase):
    def test_the_parallel_benchmark_measures_against_what_check_prints(self):
        with tempfile.TemporaryDirectory() as folder:
            # Around the eighth lines, whose pause is longer, and a download's size.
            for lines in (2, 8, 9, 10, 17, 300):
                with self.subTest(lines=lines):
                    make_command_set(folder, lines)
                    check = subprocess.run([ARGS["cli"], "--check", "BENCH", "--dir", folder],
                                           capture_output=True, text=True, check=True)
                    printed = re.search(r"download time\s+([\d.]+) s of pauses", check.stdout)
                    self.assertIsNotNone(printed, check.stdout)
                    self.assertAlmostEqual(parallel.pacing_ms(lines), float(printed.group(1)) * 1000,
                                           delta=5)


class PortNotes(unittest.TestCase):
    def notes(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".log", delete=False) as f:
            f.write(textwrap.dedent(text))
        self.addCleanup(os.remove, f.name)
        return parallel.read_ports_log(f.name)

    def test_writes_go_to_the_port_their_descriptor_was_opened_on(self):
        log = self.notes("""\
            O 1000 5 /w/vkpdx0
            W 1100 1200 7 5
            C 1300 5
            O 1400 5 /w/vkpdx1
            A 1450 2000
            F 2500 1
            W 2600 2700 30 5
            C 2800 5
            P 100 400
            """)
        self.assertEqual(log["writes"], {"/w/vkpdx0": [(1100, 1200, 7)], "/w/vkpdx1": [(2600, 2700, 30)]})
        self.assertEqual(log["late_ms"], [0.0005])
        self.assertEqual(log["cycle_ms"], [0.0003, 0.0014])
        self.assertAlmostEqual(log["notes_cpu_s"], 3e-7)

    def test_notes_that_cannot_be_trusted_are_refused(self):
        for what, text in (("a write after its port's close", "O 1 5 /w/a\nC 2 5\nW 3 4 7 5\n"),
                           ("lost notes", "O 1 5 /w/a\nX overflow\n")):
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    self.notes(text)

    def test_a_pause_the_simulator_read_short_is_set_beside_the_programs_own(self):
        own = {"after_line": {7: 30.2, 8: 120.4}, "entry_ms": 10.3, "erase_ms": 1050.6}
        found = parallel.own_of_faults([
            "the pause after line 7 was 0.0 ms (at least 30.0 ms)",
            "the pause after line 8 was 90.0 ms (at least 120.0 ms)",
            "the pause between entry command and unlock text was 2.0 ms (at least 10.0 ms)",
            "the erase wait before line 1 was 990.0 ms (at least 1000.0 ms)",
            "a write of 44 bytes (more than 30)",
        ], own)
        self.assertEqual(found, [(30.2, 30), (120.4, 120), (10.3, 10), (1050.6, 1050)])

    def test_the_library_notes_every_port_of_its_folder_by_name(self):
        with tempfile.TemporaryDirectory() as folder:
            ports = os.path.join(folder, "ports")
            os.makedirs(os.path.join(ports, "deeper"))
            log = os.path.join(folder, "notes.log")
            # A program that writes to two ports, to a file below them and to one beside them.
            script = ("import os, sys\n"
                      "for name in sys.argv[1:]:\n"
                      "    fd = os.open(name, os.O_WRONLY | os.O_CREAT, 0o600)\n"
                      "    os.write(fd, b'x' * len(os.path.basename(name)))\n"
                      "    os.close(fd)\n")
            names = [os.path.join(ports, "vkpdx0"), os.path.join(ports, "vkpdx12"),
                     os.path.join(ports, "deeper", "vkpdx1"), os.path.join(folder, "vkpdx2")]
            env = dict(os.environ, LD_PRELOAD=ARGS["port_log"], FLASHLYN_BENCH_PORT_DIR=ports,
                       FLASHLYN_BENCH_LOG=log)
            subprocess.run([sys.executable, "-c", script] + names, env=env, check=True)
            writes = parallel.read_ports_log(log)["writes"]
            self.assertEqual(sorted(writes), names[:2])
            self.assertEqual([w[2] for w in writes[names[1]]], [7])


def main():
    global results_md, parallel, make_command_set
    bench, ARGS["cli"], ARGS["port_log"] = sys.argv[1:4]
    sys.path.insert(0, os.path.abspath(bench))
    sys.dont_write_bytecode = True
    import results_md
    import parallel
    from pacing import make_command_set
    result = unittest.TextTestRunner(verbosity=2).run(
        unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]))
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()

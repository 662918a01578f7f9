#!/usr/bin/env python3
"""The benchmark's plots (bench/plots.py), from a small fixed set of figures.

    plots_test.py BENCH_DIR FIXTURE_DIR

Each plot is drawn, is a PNG of the size the README shows, and is linked once
from RESULTS.md under the table it shows; what the plots read of the tables;
the timeline's steps as parallel.py writes them from port_log.so's notes.
No pixels are compared.
"""

import importlib
import json
import os
import shutil
import struct
import sys
import tempfile
import unittest

ARGS = {}
# What the README and RESULTS.md lay the pictures out for (pixels).
EXPECTED_SIZES = {"pause-overshoot": (1000, 520), "port-ratios": (900, 520), "timeline": (1000, 760)}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError("%s is no PNG" % path)
    return struct.unpack(">II", head[16:24])


def notes_of_a_batch(ports, line_lengths, first_ns=5_000_000):
    """port_log.so's notes of `ports` ports downloading lines of these
    lengths, the ports 10 ms apart, one write a step (the last line in two)."""
    text, fd = [], 3
    for n in range(ports):
        t = first_ns + n * 10_000_000
        text.append("O %d %d /w/vkpdx%d" % (t, fd + n, n))
        steps = [7, 18] + line_lengths
        for k, size in enumerate(steps):
            halves = [size // 2, size - size // 2] if k == len(steps) - 1 else [size]
            for part in halves:
                text.append("W %d %d %d %d" % (t, t + 100_000, part, fd + n))
                t += 200_000
            t += 30_000_000
        text.append("C %d %d" % (t, fd + n))
    return "\n".join(text) + "\n"


class Plots(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.results = os.path.join(self.folder, "RESULTS.md")
        shutil.copy(os.path.join(ARGS["fixture"], "RESULTS.md"), self.results)
        with open(self.results) as f:
            self.text = f.read()

    def timeline(self, ports=3, line_lengths=(10, 12, 10, 11)):
        log = os.path.join(self.folder, "ports.log")
        with open(log, "w") as f:
            f.write(notes_of_a_batch(ports, list(line_lengths)))
        path = os.path.join(self.folder, "timeline.json")
        links = ["/w/vkpdx%d" % n for n in range(ports)]
        parallel.write_timeline(path, log, links, list(line_lengths))
        return path

    def test_each_plot_is_a_png_of_its_size_linked_once_under_its_table(self):
        timeline = self.timeline()
        # Twice: a second run leaves one link of each, as a new bench run does.
        for run in (1, 2):
            self.assertEqual(plots.main(["--results", self.results, "--timeline", timeline]), 0)
        for name, size in EXPECTED_SIZES.items():
            with self.subTest(name):
                self.assertEqual(png_size(os.path.join(self.folder, "plots", name + ".png")), size)
        with open(self.results) as f:
            lines = f.read().splitlines()
        links = [i for i, l in enumerate(lines) if l.startswith("![")]
        self.assertEqual(len(links), 3, lines)
        for at, name, above in ((links[0], "pause-overshoot", "| Flashlyn.exe under Wine | 30 ms"),
                                (links[1], "timeline", "| 8 | 1 | 0.09"),
                                (links[2], "port-ratios", "- 8 displays, round rt")):
            with self.subTest(name):
                self.assertTrue(lines[at].endswith("(plots/%s.png)" % name), lines[at])
                self.assertEqual(lines[at - 1], "")
                self.assertTrue(lines[at - 2].startswith(above), lines[at - 2])
                self.assertEqual(lines[at + 1], "")
        # Nothing else of the file changed.
        self.assertEqual([l for i, l in enumerate(lines) if i not in links and i - 1 not in links],
                         self.text.splitlines())

    def test_a_run_without_a_timeline_keeps_the_last_one_linked(self):
        plots.main(["--results", self.results, "--timeline", self.timeline()])
        plots.main(["--results", self.results])
        with open(self.results) as f:
            self.assertIn("(plots/timeline.png)", f.read())

    def test_the_plots_show_every_batch_size_and_pause_the_tables_hold(self):
        ratios = plots.port_ratios(self.text)
        self.assertEqual(ratios, {
            (1, "1"): [1.0222], (1, "rt"): [1.0363],
            (8, "1"): [1.0202, 1.0195, 1.0206], (8, "rt"): [1.0212, 1.0204],
            (64, "1"): [1.0119, 1.0122, 1.0123, 1.0118, 1.0126]})
        shown = plots.overshoot(self.text)
        # Not the diagnostic round nor the timer's wake-ups, which are no pause.
        self.assertEqual(shown, {
            "flashlyn-cli": [("10 ms", 0.235, 0.241, 0.241, 0.208), ("30 ms", 0.294, 1.831, 5.905, 0.161)],
            "Flashlyn.exe under Wine": [("erase + 50 ms", 887.881, 1247.286, 1247.286, 246.140),
                                        ("30 ms", 3.663, 7.187, 14.042, 2.458)]})

    def test_the_timeline_holds_each_ports_steps_from_the_batchs_first_write(self):
        with open(self.timeline(ports=2, line_lengths=(10, 12, 10))) as f:
            timeline = json.load(f)
        self.assertEqual((timeline["displays"], timeline["lines"]), (2, 3))
        self.assertEqual([p["name"] for p in timeline["ports"]], ["vkpdx0", "vkpdx1"])
        first, second = (p["steps"] for p in timeline["ports"])
        # Entry command, unlock text, three lines; the last line's two writes are one step.
        self.assertEqual(len(first), 5)
        self.assertEqual(first[0], [0.0, 0.1])
        self.assertEqual(first[1], [30.2, 30.3])
        self.assertEqual(first[4], [120.8, 121.1])
        self.assertEqual(second[0], [10.0, 10.1])


if __name__ == "__main__":
    bench, ARGS["fixture"] = sys.argv[1:3]
    sys.path.insert(0, os.path.abspath(bench))
    sys.dont_write_bytecode = True
    plots = importlib.import_module("plots")
    parallel = importlib.import_module("parallel")
    unittest.main(argv=sys.argv[:1], verbosity=2)

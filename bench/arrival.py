#!/usr/bin/env python3
"""A display's arrival at a station: from its link appearing at the watched
path to its entry command, as the display sees it.

One `flashlyn-cli --wait` watches one path. Each repetition makes a
pseudo-terminal and links its slave at that path in one step (a link made
beside it and renamed into place, as udev does), and times from just before
the rename to the read on the master that completes the entry command's 7
bytes. The display is then taken off (the link removed, the terminal closed),
so that its download ends as a lost display at the unlock text; once the
station says on standard error (a pipe) that it waits for a display again,
the next repetition begins. The first repetition is one like the others: the
station waited for it from its start.

What is timed covers the station's whole way: the inotify word, its look at
the path (stat, lock, an open to see the port opens, the device's identity),
the port's stable names, the window's start-up on the command set, the
port's lock, and the entry command's open, settings and write; and the
reader's own wake-up on the master.

Writes its section of RESULTS.md ("## A display's arrival at a station"),
leaving the others as they are. Exit status 1 when a repetition failed, the
station ended otherwise than with its displays lost (7), or the 99th
percentile is above the goal.

  arrival.py --cli build/native-release/flashlyn-cli [--runs 300]
"""
import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import results_md  # noqa: E402
from pacing import make_command_set, percentile  # noqa: E402
from parallel import machine_text  # noqa: E402

HEADING = "## A display's arrival at a station"
ENTRY = bytes([0x2A, 0x8C, 0x85, 0x8B, 0x39, 0x99, 0x21])
GOAL_MS = 20.0  # at the 99th percentile
LOST = 7  # the station's status when its displays were lost
WAITING = "flashlyn-cli: waiting for a display"


class Station:
    """flashlyn-cli --wait on `path`; counts the lines that say it waits."""

    def __init__(self, cli, folder, path, env):
        self.proc = subprocess.Popen(
            [cli, "--dir", folder, "--wait", "--no-bell", "-p", path], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        self.path = path
        self.waits = 0
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode(errors="replace").rstrip("\n")
            if line == self.path + ": " + WAITING:
                with self.cond:
                    self.waits += 1
                    self.cond.notify_all()
        with self.cond:
            self.waits = -1  # ended
            self.cond.notify_all()

    def wait_for(self, waits, seconds):
        """Until it has said it waits `waits` times; False on its end or the time-out."""
        with self.cond:
            return self.cond.wait_for(lambda: self.waits >= waits or self.waits < 0,
                                      seconds) and self.waits >= waits

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(timeout=5)
        return self.proc.returncode


def arrival(path, seconds):
    """One display: linked at `path`; ms until its entry command was in, or None."""
    master, slave = os.openpty()
    try:
        # Raw, and the slave held open here, so that the master never reads
        # end-of-file between the program's own opens and closes.
        tty.setraw(slave)
        aside = path + ".new"
        os.symlink(os.ttyname(slave), aside)
        got = b""
        t0 = time.perf_counter_ns()
        os.rename(aside, path)
        deadline = time.monotonic() + seconds
        while len(got) < len(ENTRY):
            left = deadline - time.monotonic()
            if left <= 0:
                return None, got
            ready, _, _ = select.select([master], [], [], left)
            if ready:
                got += os.read(master, 64)
        t1 = time.perf_counter_ns()
        return ((t1 - t0) / 1e6 if got[:len(ENTRY)] == ENTRY else None), got
    finally:
        # Taken off: the link first, then the terminal.
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        os.close(master)
        os.close(slave)


def markdown(args, machine, times, failures, status):
    p50, p99 = percentile(times, 50), percentile(times, 99)
    met = "met" if p99 <= GOAL_MS else "not met"
    out = [HEADING, "",
           "Made by bench/arrival.py (a step of `./run bench`) on %s. Machine: %s." % (
               time.strftime("%Y-%m-%d"), machine), "",
           "One `flashlyn-cli --wait` on one path; %d displays arrive there one after the other, "
           "each a pseudo-terminal whose slave is linked at the path in one step (a link made "
           "beside it and renamed into place). Timed from just before the rename to the read on "
           "the master that completes the entry command's 7 bytes: the inotify word, the "
           "station's look at the path (stat, lock, an open, the device's identity), the port's "
           "stable names, the window's start-up on the command set (%d lines), the lock, and the "
           "entry command's open, settings and write, with the reader's own wake-up. Each "
           "display is taken off once its entry command is in (its download ends as a lost "
           "display, so that the station ends with status 7 at its Ctrl-C), and the next one comes "
           "once the station says it waits again." % (
               args.runs, args.lines), "",
           "| arrivals | p50 | p99 | max | mean | goal (p99) | failed | flashlyn-cli status |",
           "|---|---|---|---|---|---|---|---|",
           "| %d | %.2f ms | %.2f ms | %.2f ms | %.2f ms | ≤ %.0f ms (%s) | %d | %s |" % (
               len(times), p50, p99, max(times), statistics.mean(times), GOAL_MS, met,
               failures, status)]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cli", required=True, help="flashlyn-cli")
    parser.add_argument("--runs", type=int, default=300, help="displays (300)")
    parser.add_argument("--lines", type=int, default=300,
                        help="lines of the generated command set (300)")
    parser.add_argument("--results", default=os.path.join(HERE, "RESULTS.md"))
    args = parser.parse_args()
    if args.runs < 1 or args.lines < 2:
        parser.error("--runs must be 1 or more and --lines 2 or more")
    # A time limit (timeout(1) sends SIGTERM) ends the run through the clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = tempfile.mkdtemp(prefix="flashlyn-arrival-")
    station = None
    try:
        folder = os.path.join(work, "set")
        make_command_set(folder, args.lines)
        os.makedirs(os.path.join(work, "locks"))
        os.makedirs(os.path.join(work, "line"))
        env = dict(os.environ, FLASHLYN_LOCK_DIR=os.path.join(work, "locks"))
        path = os.path.join(work, "line", "display")
        load_before = os.getloadavg()[0]
        station = Station(os.path.abspath(args.cli), folder, path, env)
        times, failures = [], 0
        for run in range(1, args.runs + 1):
            if not station.wait_for(run, 30):
                failures += args.runs - run + 1
                print("the station did not wait for display %d" % run, flush=True)
                break
            ms, got = arrival(path, 10)
            if ms is None:
                failures += 1
                print("display %d: no entry command (got %r)" % (run, got[:16]), flush=True)
                continue
            times.append(ms)
        status = station.stop()
        station = None
        if not times:
            print("no display got its entry command", file=sys.stderr)
            return 1
        text = markdown(args, machine_text(load_before), times, failures, status)
        results_md.merge(args.results, text)
        sys.stdout.write(text)
        # Every display was lost, as meant: any other status is a fault of the run.
        return 1 if failures or status != LOST or percentile(times, 99) > GOAL_MS else 0
    finally:
        if station:
            station.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

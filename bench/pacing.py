#!/usr/bin/env python3
"""Download pacing against the protocol minimum.

Generates a command set of N lines, downloads it several times with
flashlyn-cli into vk2200-sim on a pseudo-terminal (and, when a Windows build
and Wine are at hand, with flashlyn-cli.exe and Flashlyn.exe through the
virtual VKPDX driver), and compares every pause on the wire with its minimum.

Where the times come from:
  native  a preloaded library (port_log.so) notes when each write to the port
          begins and ends, and when each timer tick is taken, on the
          program's own monotonic clock;
  Wine    the virtual driver stamps every open, write and close it records.
The simulator checks each download as the display would and its verdict is
reported beside the figures.

The protocol minimum of a download is
  10 ms + 100 erase ticks of 10 ms + 50 ms + the pause after every line but
  the last (30 ms, 120 ms after every eighth) + the time the writes take,
where the writes of one step (the entry command, the unlock text, one line)
take the time from the start of its first write to the end of its last one;
everything between two steps is pause, so the closing and opening of the port
around a pause count as overshoot. The wall time runs from the start of the
entry command to the end of the last line.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import results_md

ENTRY_MS, ERASE_MS, FIRST_LINE_MS, LINE_MS, EIGHTH_MS = 10, 1000, 50, 30, 120
DATA_ADDRESS_LIMIT = 0x2E80

# Pause kinds, in the order of the table.
KINDS = [
    ("10 ms", "entry command to unlock text", ENTRY_MS),
    ("erase", "unlock text to the 100th erase tick", ERASE_MS),
    ("50 ms", "100th erase tick to line 1", FIRST_LINE_MS),
    ("erase + 50 ms", "unlock text to line 1, as the wire shows it", ERASE_MS + FIRST_LINE_MS),
    ("30 ms", "after a line", LINE_MS),
    ("120 ms", "after every eighth line", EIGHTH_MS),
    ("wake-up", "timer tick taken after its deadline; not a pause", 0),
]


# ---------------------------------------------------------------- command set

def record(address, rtype, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + bytes(data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper()


def make_command_set(folder, lines):
    """N lines on the wire: N - 1 data records of 16 bytes and the end-of-file
    record. The file also holds the address records that the loader drops.
    Returns the lines as sent, each with its line feed."""
    text, sent = [record(0, 4, [0, 0])], []
    for i in range(lines - 1):
        if i and i % 64 == 0:
            text.append(record(0, 2, [0, 0]))
        line = record((i * 16) % DATA_ADDRESS_LIMIT, 0, [(i * 7 + k) & 0xFF for k in range(16)])
        text.append(line)
        sent.append(line)
    text.append(record(0, 1, []))
    sent.append(text[-1])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "BENCH_V1.C1F"), "wb") as f:
        f.write("".join(l + "\r\n" for l in text).encode())
    return [l + "\n" for l in sent]


# ------------------------------------------------------------------ analysis

class Steps:
    """The writes of one download grouped into steps: entry command, unlock
    text, then one step per line. Each step is (first start, last end) in ns."""

    def __init__(self, writes, line_lengths):
        sizes = [7, 18] + line_lengths
        self.steps = []
        i = 0
        for size in sizes:
            if i >= len(writes):
                raise ValueError("the download ended after %d of %d steps" % (len(self.steps), len(sizes)))
            start, got = writes[i][0], 0
            while got < size and i < len(writes):
                got += writes[i][2]
                end = writes[i][1]
                i += 1
            if got != size:
                raise ValueError("step %d took %d bytes, not %d" % (len(self.steps) + 1, got, size))
            self.steps.append((start, end))
        if i != len(writes):
            raise ValueError("%d writes after the last line" % (len(writes) - i))


def analyse(writes, line_lengths, erase_tick_ns=None):
    """Pauses, wall time and minimum of one download. writes: (start, end,
    bytes) in ns; erase_tick_ns: when the 100th erase tick was taken, if known."""
    s = Steps(writes, line_lengths).steps
    pauses = {k[0]: [] for k in KINDS}

    def pause(kind, start_ns, end_ns, minimum_ms):
        pauses[kind].append((end_ns - start_ns) / 1e6 - minimum_ms)

    pause("10 ms", s[0][1], s[1][0], ENTRY_MS)
    pause("erase + 50 ms", s[1][1], s[2][0], ERASE_MS + FIRST_LINE_MS)
    if erase_tick_ns is not None:
        pause("erase", s[1][1], erase_tick_ns, ERASE_MS)
        pause("50 ms", erase_tick_ns, s[2][0], FIRST_LINE_MS)
    line_pauses_ms = 0
    after_line = {}
    for k in range(1, len(line_lengths)):  # the pause after line k
        minimum = EIGHTH_MS if k % 8 == 0 else LINE_MS
        line_pauses_ms += minimum
        pause("120 ms" if k % 8 == 0 else "30 ms", s[k + 1][1], s[k + 2][0], minimum)
        after_line[k] = (s[k + 2][0] - s[k + 1][1]) / 1e6
    write_ms = sum(end - start for start, end in s) / 1e6
    wall_ms = (s[-1][1] - s[0][0]) / 1e6
    minimum_ms = ENTRY_MS + ERASE_MS + FIRST_LINE_MS + line_pauses_ms + write_ms
    return {"wall_ms": wall_ms, "minimum_ms": minimum_ms, "write_ms": write_ms,
            "ratio": wall_ms / minimum_ms, "pauses": pauses, "after_line": after_line}


def read_port_log(path):
    """Writes and timer ticks noted by port_log.so."""
    writes, ticks, late = [], [], []
    deadline = None
    is_open, outside = False, 0
    with open(path) as f:
        for line in f:
            p = line.split()
            if p[0] == "O":
                is_open = True
            elif p[0] == "C":
                is_open = False
            elif p[0] == "W":
                writes.append((int(p[1]), int(p[2]), int(p[3])))
                outside += 0 if is_open else 1
            elif p[0] == "A":
                deadline = int(p[2])
            elif p[0] == "F":
                ticks.append(int(p[1]))
                if deadline is not None:
                    late.append((int(p[1]) - deadline) / 1e6)
            elif p[0] == "X":
                raise ValueError("the port log overflowed")
    if outside:
        raise ValueError("%d writes outside an open of the port" % outside)
    return writes, ticks, late


def hundredth_erase_tick(writes, ticks):
    """The ticks between the unlock text and line 1 are the erase ticks and
    the first send tick: the 100th erase tick is the one before the last."""
    unlock_end, first_line = writes[1][1], writes[2][0]
    between = [t for t in ticks if unlock_end < t < first_line]
    return (between[-2] if len(between) >= 2 else None), len(between) - 1


REC_HEADER = struct.Struct("<IHHQII")
REC_MAGIC, REC_WRITE = 0x52504B56, 4


def read_driver_record(path):
    """Writes of the virtual driver's record stream, one instant each, in ns."""
    writes = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + REC_HEADER.size <= len(data):
        magic, rtype, _, time_us, length, _ = REC_HEADER.unpack_from(data, at)
        if magic != REC_MAGIC:
            raise ValueError("the record stream is broken at byte %d" % at)
        if rtype == REC_WRITE:
            writes.append((time_us * 1000, time_us * 1000, length))
        at += REC_HEADER.size + length
    return writes


def percentile(values, q):
    """Nearest rank."""
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * q // 100))
    return ordered[int(rank) - 1]


# ---------------------------------------------------------------------- runs

def wait_for(path, seconds):
    deadline = time.monotonic() + seconds
    while not os.path.lexists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def short_pauses(violations):
    """(line, ms) of the simulator's "the pause after line N was X ms" faults."""
    found = []
    for what in violations:
        p = what.split()
        if what.startswith("the pause after line ") and len(p) > 7:
            try:
                found.append((int(p[4]), float(p[6])))
            except ValueError:
                pass
    return found


def sim_verdict(report_path):
    try:
        with open(report_path) as f:
            report = json.load(f)
    except (OSError, ValueError):
        return {"verdict": "no report"}
    p = report.get("pauses", {})
    timing = report.get("timing", {}).get("summary")
    return {"verdict": str(report.get("verdict")) + (" (%s)" % timing if timing else ""),
            "violations": [v["what"] for v in report.get("violations", [])],
            "shortest_after_line_ms": p.get("after_line", {}).get("shortest_ms"),
            "shortest_after_eighth_ms": p.get("after_eighth_line", {}).get("shortest_ms")}


def native_run(args, work, folder, sent, run, wrapper):
    link = os.path.join(work, "pty")
    tag = "rt" if wrapper else "native"
    report = os.path.join(work, "%s-%d.json" % (tag, run))
    log = os.path.join(work, "%s-%d.log" % (tag, run))
    limit = 30 + len(sent) * 0.2
    sim = subprocess.Popen([args.sim, "--link", link, "--report", report, "--quiet",
                            "--timeout", str(limit), "--idle", "5"])
    try:
        if not wait_for(link, 10):
            raise RuntimeError("vk2200-sim made no link")
        env = dict(os.environ, LD_PRELOAD=args.port_log, FLASHLYN_BENCH_PORT=link,
                   FLASHLYN_BENCH_LOG=log)
        started = time.monotonic()
        cli = subprocess.run(wrapper + [args.cli, "--dir", folder, "--port", link, "--quiet"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=limit)
        process_ms = (time.monotonic() - started) * 1000
        if cli.returncode != 0:
            raise RuntimeError("flashlyn-cli ended with %d: %s" % (cli.returncode, cli.stderr.decode().strip()))
        sim.wait(timeout=limit)
    finally:
        stop(sim)
    writes, ticks, late = read_port_log(log)
    tick, erase_ticks = hundredth_erase_tick(writes, ticks)
    result = analyse(writes, [len(l) for l in sent], tick)
    result["pauses"]["wake-up"] = late
    result.update(process_ms=process_ms, erase_ticks=erase_ticks, sim=sim_verdict(report),
                  largest_write=max(w[2] for w in writes))
    result["sim"]["own_view"] = [(n, sim_ms, result["after_line"].get(n))
                                 for n, sim_ms in short_pauses(result["sim"].get("violations", []))]
    return result


def wine_run(args, work, folder, sent, run, exe, mode):
    record = os.path.join(work, "driver.rec")
    report = os.path.join(work, "%s-%d.json" % (mode, run))
    started = time.monotonic()
    done = subprocess.run([os.path.join(HERE, "wine_run.sh"), args.prefix, exe, folder, record, mode],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=900)
    process_ms = (time.monotonic() - started) * 1000
    if done.returncode != 0:
        raise RuntimeError("%s ended with %d: %s" % (os.path.basename(exe), done.returncode,
                                                     done.stderr.decode(errors="replace").strip()[-500:]))
    shutil.copy(record, os.path.join(work, "%s-%d.rec" % (mode, run)))
    subprocess.run([args.sim, "--record", record, "--report", report, "--quiet", "--idle", "2",
                    "--timeout", "120"], stdout=subprocess.DEVNULL, timeout=180)
    result = analyse(read_driver_record(record), [len(l) for l in sent])
    result.update(process_ms=process_ms, sim=sim_verdict(report))
    return result


# ---------------------------------------------------------------------- report

def summarise(name, runs, note=""):
    ratios = sorted(r["ratio"] for r in runs)
    median_run = sorted(runs, key=lambda r: r["ratio"])[len(runs) // 2]
    kinds = {}
    for kind, _, _ in KINDS:
        values = [v for r in runs for v in r["pauses"][kind]]
        if values:
            kinds[kind] = {"count": len(values), "median": statistics.median(values),
                           "p99": percentile(values, 99), "max": max(values),
                           "min": min(values), "below": sum(1 for v in values if v < 0)}
    return {"name": name, "runs": len(runs), "median": median_run, "ratios": ratios,
            "kinds": kinds, "note": note,
            "sim": [r.get("sim", {}).get("verdict") for r in runs],
            "sim_runs": [r.get("sim", {}) for r in runs],
            "run_list": [{"largest_write": r.get("largest_write")} for r in runs],
            "below": sum(k["below"] for kind, k in kinds.items() if kind != "wake-up")}


MICRO = [  # benchmark, what it measures, target in ms (None: none)
    ("BM_CatalogueOfCrowdedFolder", "catalogue of a folder of 10,000 entries, 200 command sets", 50),
    ("BM_LoadLargestFile", "load of a 65,535-byte command set (1,200 lines kept)", 2),
    ("BM_CliListOneSet", "`flashlyn-cli --list` as a process, one command set", None),
    ("BM_CliListCrowdedFolder", "`flashlyn-cli --list` as a process, the 10,000-entry folder", None),
    ("BM_SameDeviceOnATerminal", "a write cycle's device check, pseudo-terminal (its node's stamp and watch)", 0.05),
    ("BM_SameDeviceThroughSysfs", "a write cycle's device check, a device found through sysfs", 0.05),
]
TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
PACING_TARGETS = {"flashlyn-cli": 1.02, "flashlyn-cli.exe under Wine": 1.03,
                  "Flashlyn.exe under Wine": 1.03}


def short_time(ms, form="%.3f"):
    """Milliseconds as they read best: microseconds below a tenth of one."""
    return (form % ms) + " ms" if ms >= 0.1 else (form.replace(".3f", ".1f") % (ms * 1000)) + " µs"


def micro_table(path):
    with open(path) as f:
        data = json.load(f)
    medians = {}
    for b in data.get("benchmarks", []):
        if b.get("aggregate_name") == "median":
            unit = TO_MS[b.get("time_unit", "ns")]
            medians[b["run_name"].split("/")[0]] = (b["real_time"] * unit, b["cpu_time"] * unit)
    out = ["## Start-up and load costs", "",
           "Google Benchmark (bench/micro_bench.cpp), 5 repetitions, medians. Wall time is "
           "what an operator waits; CPU time is the program's own share, which a loaded "
           "machine does not stretch.", "",
           "| what | wall time | CPU time | target | met |", "|---|---|---|---|---|"]
    for name, what, target in MICRO:
        if name not in medians:
            out.append("| %s | not measured | | | |" % what)
            continue
        wall, cpu = medians[name]
        met = "" if target is None else ("yes" if wall < target else "no")
        out.append("| %s | %s | %s | %s | %s |" % (
            what, short_time(wall), short_time(cpu),
            "" if target is None else "under " + short_time(target, "%g"), met))
    return out + [""]


def markdown(args, results, skipped, machine):
    out = ["# Benchmarks", "",
           "Made by `./run bench` (bench/run.sh) on %s. Machine: %s." % (time.strftime("%Y-%m-%d"), machine), ""]
    if args.micro:
        out += micro_table(args.micro)
    out += ["## Download pacing", "",
           "Runs of a %d-line command set (16 data bytes a line; the address records of the "
           "file are dropped by the loader)." % args.lines, "",
           "The protocol minimum is 10 ms + 100 erase ticks of 10 ms + 50 ms + the pause after "
           "every line but the last (30 ms, 120 ms after every eighth) + the time the writes "
           "take; a step's writes (entry command, unlock text, one line) take the time from "
           "the start of its first write to the end of its last, so the close and the open "
           "of the port around each pause count as overshoot. Wall time: from the start of "
           "the entry command to the end of the last line. The run with the median ratio is "
           "quoted.", "",
           "| program | wall time | protocol minimum (of it writes) | ratio | target | ratios of the runs | pauses below minimum | simulator verdicts |",
           "|---|---|---|---|---|---|---|---|"]
    for r in results:
        m = r["median"]
        target = PACING_TARGETS.get(r["name"])
        out.append("| %s | %.1f ms | %.1f ms (%.1f ms) | %.4f | %s | %s | %d | %s |" % (
            r["name"], m["wall_ms"], m["minimum_ms"], m["write_ms"], m["ratio"],
            "" if target is None else "%s %.2f" % ("met," if m["ratio"] <= target else "missed,", target),
            ", ".join("%.4f" % x for x in r["ratios"]), r["below"], ", ".join(map(str, r["sim"]))))
    out += ["", "Overshoot of every pause over its minimum, all runs pooled (ms):", "",
            "| program | pause | minimum | count | median | 99th percentile | largest | smallest | below minimum |",
            "|---|---|---|---|---|---|---|---|---|"]
    for r in results:
        for kind, what, minimum in KINDS:
            k = r["kinds"].get(kind)
            if not k:
                continue
            out.append("| %s | %s (%s) | %d ms | %d | %.3f | %.3f | %.3f | %.3f | %d |" % (
                r["name"], kind, what, minimum, k["count"], k["median"], k["p99"], k["max"],
                k["min"], k["below"]))
    if any("Wine" in r["name"] for r in results):
        out += ["", "Under Wine the driver stamps each write once, as it arrives, so a step's "
                "writes take the time from its first write to its last. Every Windows "
                "instruction of these runs (the program, Wine's own processes and the driver "
                "host) goes through qemu-i386 user-mode emulation when the kernel runs no "
                "32-bit code, as on the machine of these figures; the Wine rows measure that "
                "emulation as much as the program."]
    if any("real-time" in r["name"] for r in results):
        out += ["", "The real-time row runs the same flashlyn-cli under `chrt -f 20`: other "
                "processes can then not delay its wake-ups, so what remains is the cost of the "
                "host's timers and port cycles themselves. It is a diagnostic, not how the "
                "program is meant to be run."]
    for r in results:
        for run, v in enumerate(r["sim_runs"], 1):
            if str(v.get("verdict")).startswith("clean") or "violations" not in v:
                continue
            shown = ["the pause after line %d: %.1f ms as the simulator read it, %.3f ms between "
                     "the program's writes" % (n, sim_ms, own) for n, sim_ms, own in v.get("own_view", [])
                     if own is not None]
            others = sorted(set(w for w in v["violations"] if not w.startswith("the pause after line ")))
            text = "%s, run %d: the simulator found %d fault%s" % (
                r["name"], run, len(v["violations"]), "" if len(v["violations"]) == 1 else "s")
            if shown:
                text += ": " + "; ".join(shown)
            if others:
                text += "%s of these kinds: %s" % ("; the others" if shown else ",", "; ".join(others))
            largest = r["run_list"][run - 1].get("largest_write")
            if largest is not None:
                text += ". The program's own log of that run: every write inside an open of the " \
                        "port, the largest %d bytes" % largest
            out += ["", text + "."]
    if any(not str(v.get("verdict")).startswith("clean") for r in results for v in r["sim_runs"]):
        out += ["", "On a pseudo-terminal the simulator stamps the program's writes on a thread of "
                "its own and measures how late each stamp may be; a fault there is a pause "
                "short beyond that. The program's own stamps, taken around its write calls, "
                "are the figures above."]
    for extra in args.extra or []:
        with open(extra) as f:
            out += [""] + f.read().rstrip("\n").split("\n")
    notes = [r for r in results if r["note"]] + [{"name": n, "note": why} for n, why in skipped]
    if notes:
        out += ["", "Notes:", ""]
        out += ["- %s: %s" % (r["name"], r["note"]) for r in notes]
    return "\n".join(out) + "\n"


HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    here = HERE
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--lines", type=int, default=300)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cli", required=True, help="flashlyn-cli")
    parser.add_argument("--sim", required=True, help="vk2200-sim")
    parser.add_argument("--port-log", required=True, help="port_log.so")
    parser.add_argument("--rt", action="store_true",
                        help="also run flashlyn-cli at real-time priority (chrt -f), to tell the "
                             "host's timers from the machine's load")
    parser.add_argument("--prefix", help="Wine prefix with the virtual VKPDX driver")
    parser.add_argument("--cli-exe", help="flashlyn-cli.exe (needs --prefix)")
    parser.add_argument("--gui-exe", help="Flashlyn.exe (needs --prefix and an X display)")
    parser.add_argument("--wine-runs", type=int, help="runs of each Windows program (as --runs)")
    parser.add_argument("--wine-skipped", help="why the Windows programs are not measured")
    parser.add_argument("--micro", help="Google Benchmark JSON output to put in the results")
    parser.add_argument("--results", default=os.path.join(here, "RESULTS.md"))
    parser.add_argument("--json", help="also write every figure here")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs, reports)")
    parser.add_argument("--extra", action="append",
                        help="a Markdown section to put after the pacing figures (bench/busy.sh's)")
    args = parser.parse_args()
    if args.lines < 2:
        parser.error("--lines must be 2 or more")
    args.port_log = os.path.abspath(args.port_log)

    work = tempfile.mkdtemp(prefix="flashlyn-pacing-")
    try:
        folder = os.path.join(work, "set")
        sent = make_command_set(folder, args.lines)
        results, skipped = [], []
        if args.wine_skipped:
            skipped.append(("the Windows programs", "not measured: " + args.wine_skipped))
        load_before = os.getloadavg()[0]
        programs = [("flashlyn-cli", lambda run: native_run(args, work, folder, sent, run, []), args.runs)]
        if args.rt:
            programs.append(("flashlyn-cli at real-time priority (diagnostic)",
                             lambda run: native_run(args, work, folder, sent, run, ["chrt", "-f", "20"]),
                             args.runs))
        wine_runs = args.wine_runs or args.runs
        for label, exe, mode in (("flashlyn-cli.exe under Wine", args.cli_exe, "cli"),
                                 ("Flashlyn.exe under Wine", args.gui_exe, "gui")):
            if exe and args.prefix:
                programs.append((label, lambda run, exe=exe, mode=mode:
                                 wine_run(args, work, folder, sent, run, exe, mode), wine_runs))
            elif exe is not None:
                skipped.append((label, "not measured: " + exe))
        for name, one_run, count in programs:
            runs = []
            for run in range(count):
                try:
                    r = one_run(run)
                except (RuntimeError, ValueError, OSError, subprocess.TimeoutExpired) as e:
                    print("%s run %d failed: %s" % (name, run + 1, e), flush=True)
                    skipped.append((name, "run %d of %d failed and is left out: %s" % (
                        run + 1, count, " ".join(str(e).split()))))
                    continue
                print("%s run %d: wall %.1f ms, minimum %.1f ms, ratio %.4f, simulator %s" %
                      (name, run + 1, r["wall_ms"], r["minimum_ms"], r["ratio"], r["sim"]["verdict"]),
                      flush=True)
                runs.append(r)
            if runs:
                results.append(summarise(name, runs))
            else:
                skipped.append((name, "every run failed"))
        machine = "%d cores, Linux %s, load average %.1f before the downloads and %.1f after" % (
            os.cpu_count(), os.uname().release, load_before, os.getloadavg()[0])
        text = markdown(args, results, skipped, machine)
        results_md.merge(args.results, text)
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"results": results, "skipped": skipped}, f, indent=1)
        sys.stdout.write(text)
        return 0 if results and all(r["below"] == 0 for r in results) else 1
    finally:
        if args.keep:
            print("work folder kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

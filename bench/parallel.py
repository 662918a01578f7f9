#!/usr/bin/env python3
"""Parallel downloads: one flashlyn-cli flashing many virtual displays at once.

Each display is a vk2200-sim of its own on a pseudo-terminal; one flashlyn-cli
process gets one --port for each of them. The same command set goes to one
display alone and then to batches of displays (8, 32 and 64 by default), the runs
interleaved so that a change in the machine's load falls on all of them. What
is measured:

  per port   from the simulator's report: its verdict, the shortest pause of
             each kind against its minimum, the download's total (first open
             to last close, as the display saw it) against the protocol
             minimum of the set, and the CRC-32 of the flash image it now holds
             (against the one a display alone got, and the program's own);
  per batch  the wall time of the flashlyn-cli process against that of one
             display alone, and its CPU time (user + system, from wait4) per
             display; beside them the simulators' CPU time and how busy the
             machine's processors were meanwhile (/proc/stat);
  the loop   with --port-log (a generated set, whose lines are known): every
             write by the program's own clock, through port_log.so, so each
             port's pauses as the program made them, beside the simulators'
             reading of them; how late the loop took its timer ticks; the
             longest write call; and the order in which the ports began.

The protocol minimum is the pacing alone, as `flashlyn-cli --check` prints it:
10 ms after the entry command, 100 erase ticks of 10 ms, 50 ms before line 1,
and after every line but the last 30 ms, 120 ms after every eighth. The time
the writes take, with the opening and closing of the port around each of
them, comes on top and counts against the target.

Writes its section of RESULTS.md ("## Parallel downloads"), leaving the others
as they are. The exit status is 1 when a run failed, an image's CRC-32 differs,
or a pause fell below its minimum (by the program's stamps where there are
some, else by the simulators' verdicts).

  parallel.py --cli build/native-release/flashlyn-cli \
      --sim build/native-release/sim/vk2200-sim \
      --port-log build/native-release/bench/port_log.so [--displays 8,32,64] [--runs 2]
"""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import results_md  # noqa: E402
from pacing import Steps, analyse, make_command_set, percentile  # noqa: E402

ENTRY_MS, ERASE_MS, FIRST_LINE_MS, LINE_MS, EIGHTH_MS = 10, 1000, 50, 30, 120
HEADING = "## Parallel downloads"
def batch_target(count):
    """The batch's wall time against one display alone: a tray of 64 within 1 %, smaller
    batches within 0.5 %."""
    return 1.01 if count > 32 else 1.005
PORT_TARGET = 1.02   # a port's total against the protocol minimum

# The simulator's pause kinds and the program's minimum for each. The
# simulator's "erase" runs from the unlock text to line 1: the erase ticks and
# the delay before the first line.
# The simulator's words for a pause it read short.
PAUSE_FAULT = re.compile(r"the (pause after line (\d+)|pause between entry command and unlock text|"
                         r"erase wait before line 1) was")

# The same pauses as pacing.analyse names them.
OWN_KINDS = {"entry_to_unlock": "10 ms", "erase": "erase + 50 ms", "after_line": "30 ms",
             "after_eighth_line": "120 ms"}
PAUSES = [
    ("entry_to_unlock", "entry command", ENTRY_MS),
    ("erase", "erase + 50 ms", ERASE_MS + FIRST_LINE_MS),
    ("after_line", "after a line", LINE_MS),
    ("after_eighth_line", "after every 8th", EIGHTH_MS),
]


def pacing_ms(lines):
    """The protocol's pauses of a download of `lines` lines."""
    after = sum(EIGHTH_MS if k % 8 == 0 else LINE_MS for k in range(1, lines))
    return ENTRY_MS + ERASE_MS + FIRST_LINE_MS + after


def check_set(cli, folder, name):
    """Kept lines and the download time of the set, as flashlyn-cli --check says."""
    done = subprocess.run([cli, "--check", name, "--dir", folder], capture_output=True, text=True,
                          timeout=60)
    if done.returncode != 0:
        raise RuntimeError("flashlyn-cli --check %s ended with %d: %s" % (
            name, done.returncode, (done.stdout + done.stderr).strip()))
    kept = re.search(r"^kept lines\s+(\d+)", done.stdout, re.M)
    pauses = re.search(r"^download time\s+([\d.]+) s of pauses", done.stdout, re.M)
    file_name = re.search(r"^command set\s+.*\((.*)\)\s*$", done.stdout, re.M)
    if not kept or not pauses:
        raise RuntimeError("flashlyn-cli --check printed no kept lines or download time:\n" + done.stdout)
    return int(kept.group(1)), float(pauses.group(1)) * 1000, file_name.group(1) if file_name else name


# ---------------------------------------------------------------- processes

def cpu_times():
    """(busy, total) jiffies of all processors, from /proc/stat."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    idle = fields[3] + (fields[4] if len(fields) > 4 else 0)
    return sum(fields) - idle, sum(fields)


def wait_rusage(process, seconds, first=signal.SIGTERM):
    """Waits for a child, sending it `first` and then SIGKILL when it runs past
    its time; returns (exit status, CPU seconds, whether it had to be stopped)."""
    stopped = []

    def expire():
        stopped.append(True)
        try:
            process.send_signal(first)
            time.sleep(5)
            process.kill()
        except OSError:
            pass

    timer = threading.Timer(seconds, expire)
    timer.daemon = True
    timer.start()
    try:
        _, status, usage = os.wait4(process.pid, 0)
    finally:
        timer.cancel()
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage.ru_utime + usage.ru_stime, bool(stopped)


def wait_links(links, seconds):
    deadline = time.monotonic() + seconds
    for link in links:
        while not os.path.lexists(link):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.01)
    return True


def crc_by_port(text, links):
    """The CRC-32 flashlyn-cli printed for each port: on the port's line of its
    closing table, or on the summary line when it had one port."""
    found = {}
    for line in text.splitlines():
        crc = re.findall(r"\b[0-9A-Fa-f]{8}\b", line)
        if not crc:
            continue
        ports = [l for l in links if l in line.split() or l in line]
        if ports:
            found[max(ports, key=len)] = crc[-1].lower()
        elif len(links) == 1 and "completed" in line:
            found[links[0]] = crc[-1].lower()
    return found


def read_ports_log(path):
    """From the notes of port_log.so: the writes of each port, (start, end,
    bytes) in ns, each inside an open of its port; how late the loop took each
    timer tick after the deadline it had armed (ms); how long each write call
    and each open-to-close cycle of a port held the loop (ms); and the CPU time
    the notes' write-out took (s)."""
    log = {"writes": {}, "late_ms": [], "write_ms": [], "cycle_ms": [], "notes_cpu_s": 0.0}
    open_fds, deadline = {}, None
    with open(path) as f:
        for line in f:
            p = line.split()
            if p[0] == "O":
                open_fds[int(p[2])] = (line.rstrip("\n").split(None, 3)[3], int(p[1]))
            elif p[0] == "C" and len(p) > 2:
                opened = open_fds.pop(int(p[2]), None)
                if opened:
                    log["cycle_ms"].append((int(p[1]) - opened[1]) / 1e6)
            elif p[0] == "W" and len(p) > 4:
                opened = open_fds.get(int(p[4]))
                if opened is None:
                    raise ValueError("a write outside an open of its port")
                log["writes"].setdefault(opened[0], []).append((int(p[1]), int(p[2]), int(p[3])))
                log["write_ms"].append((int(p[2]) - int(p[1])) / 1e6)
            elif p[0] == "A":
                deadline = int(p[2])
            elif p[0] == "F" and deadline is not None:
                log["late_ms"].append((int(p[1]) - deadline) / 1e6)
            elif p[0] == "P":
                log["notes_cpu_s"] = (int(p[2]) - int(p[1])) / 1e9
            elif p[0] == "X":
                raise ValueError("the port log overflowed")
    return log


def own_view(path, links, line_lengths):
    """Each port's pauses and time as the program's own stamps show them, and
    the loop's figures (see read_ports_log)."""
    try:
        log = read_ports_log(path)
    except (OSError, ValueError) as e:
        return {link: {"error": str(e)} for link in links}, None
    writes = log.pop("writes")
    seen = {}
    for link in links:
        try:
            r = analyse(writes.get(link, []), line_lengths)
        except ValueError as e:
            seen[link] = {"error": str(e)}
            continue
        shortest = {}
        for kind, pause_kind in OWN_KINDS.items():
            values = r["pauses"].get(pause_kind)
            if values:
                shortest[kind] = min(values) + dict((k, m) for k, _, m in PAUSES)[kind]
        seen[link] = {"shortest": shortest, "ratio": r["ratio"], "wall_ms": r["wall_ms"],
                      "after_line": r["after_line"], "entry_ms": r["pauses"]["10 ms"][0] + ENTRY_MS,
                      "minimum_ms": r["minimum_ms"], "first_ns": writes[link][0][0],
                      "erase_ms": r["pauses"]["erase + 50 ms"][0] + ERASE_MS + FIRST_LINE_MS}
    return seen, log


def own_of_faults(violations, own):
    """(ms, minimum) of each pause a simulator read short, as the program made it."""
    found = []
    for v in violations:
        m = PAUSE_FAULT.match(v)
        if not m:
            continue
        if m.group(1).startswith("erase"):
            found.append((own["erase_ms"], ERASE_MS + FIRST_LINE_MS))
        elif m.group(2) is None:
            found.append((own["entry_ms"], ENTRY_MS))
        else:
            line = int(m.group(2))
            if line in own["after_line"]:
                found.append((own["after_line"][line], EIGHTH_MS if line % 8 == 0 else LINE_MS))
    return found


def look_ms(args, count):
    """How often the simulators of a batch of `count` look at their ports."""
    return args.look_ms or (5 if count <= 32 else 20)


def low_priority(count):
    """Whether the simulators of a batch of `count` keep a low priority: where
    they outnumber the processors, real-time stamping threads would take the
    program's processor at every open, write and close of its ports (about
    95,000 times in a batch of 64 on two cores), which displays of their own
    never do."""
    return count > (os.cpu_count() or 1)


def write_timeline(path, ports_log, links, line_lengths):
    """Each port's steps (entry command, unlock text, each line) by the
    program's own clock, in ms from the batch's first write, for the timeline
    that bench/plots.py draws."""
    writes = read_ports_log(ports_log)["writes"]
    steps = {link: Steps(writes.get(link, []), line_lengths).steps for link in links}
    zero = min(s[0][0] for s in steps.values())
    with open(path, "w") as f:
        json.dump({"displays": len(links), "lines": len(line_lengths),
                   "ports": [{"name": os.path.basename(link),
                              "steps": [[round((a - zero) / 1e6, 3), round((b - zero) / 1e6, 3)]
                                        for a, b in steps[link]]} for link in links]}, f)


# --- --sse-clients: the live web view's readers beside the downloads -------------------------
def hold_event_streams(err_path, count, stop, seen):
    """Waits for flashlyn-cli --serve to say where it serves (in `err_path`), then
    holds `count` connections to /events open, each reading every event, until
    the server closes them or `stop` is set; `seen` gets each client's events."""
    import socket
    url = None
    while url is None and not stop.is_set():
        with open(err_path) as f:
            m = re.search(r"serving the live view at http://([0-9.]+):(\d+)/", f.read())
        if m:
            url = (m.group(1), int(m.group(2)))
        else:
            time.sleep(0.01)
    if url is None:
        return

    def client(i):
        n = 0
        try:
            with socket.create_connection(url, timeout=1) as s:
                s.sendall(("GET /events HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % url).encode())
                while not stop.is_set():
                    try:
                        chunk = s.recv(65536)
                    except socket.timeout:
                        continue
                    if not chunk:
                        break
                    n += chunk.count(b"\nevent: ") + chunk.startswith(b"event: ")
        except OSError:
            pass
        seen[i] = n
    threads = [threading.Thread(target=client, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def run_batch(args, work, count, tag, wrapper=(), sse_clients=0, extra=()):
    """One flashlyn-cli downloading the set into `count` simulators at once;
    with `sse_clients`, serving its live view to that many event streams;
    `extra`: more of its arguments (bench/records_db.py's --db)."""
    folder = os.path.join(work, tag)
    os.makedirs(folder)
    links = [os.path.join(folder, "vkpdx%d" % i) for i in range(count)]
    reports = [os.path.join(folder, "report%d.json" % i) for i in range(count)]
    limit = 60 + 3 * args.minimum_ms / 1000
    sims, cli = [], None
    try:
        for link, report in zip(links, reports):
            with open(report + ".err", "w") as err:
                sims.append(subprocess.Popen(
                    [args.sim, "--link", link, "--report", report, "--quiet",
                     "--look-ms", str(look_ms(args, count)), "--timeout", "%d" % limit, "--idle", "10"]
                    + (["--low-priority"] if low_priority(count) else []),
                    stdout=subprocess.DEVNULL, stderr=err))
        if not wait_links(links, 20):
            raise RuntimeError("the simulators made no link within 20 s")
        command = list(wrapper) + [args.cli, "--dir", args.dir, "--set", args.set, "--quiet"]
        for link in links:
            command += ["--port", link]
        if sse_clients:
            command += ["--serve", "0"]
        command += list(extra)
        env = dict(os.environ, FLASHLYN_LOCK_DIR=os.path.join(work, "locks"))
        log = os.path.join(folder, "ports.log")
        if args.port_log and args.line_lengths:
            env.update(LD_PRELOAD=args.port_log, FLASHLYN_BENCH_PORT_DIR=folder, FLASHLYN_BENCH_LOG=log)
        out_path, err_path = os.path.join(folder, "cli.out"), os.path.join(folder, "cli.err")
        load_before = os.getloadavg()[0]
        busy0, total0 = cpu_times()
        stop, seen, readers = threading.Event(), {}, None
        with open(out_path, "w") as out, open(err_path, "w") as err:
            started = time.monotonic()
            cli = subprocess.Popen(command, stdout=out, stderr=err, env=env)
            if sse_clients:
                readers = threading.Thread(target=hold_event_streams,
                                           args=(err_path, sse_clients, stop, seen))
                readers.start()
            status, cli_cpu, cli_stopped = wait_rusage(cli, limit, signal.SIGINT)
            wall_ms = (time.monotonic() - started) * 1000
            stop.set()
            if readers:
                readers.join()
        busy1, total1 = cpu_times()
        sim_cpu, sim_stopped = 0.0, 0
        for sim in sims:
            _, cpu, was_stopped = wait_rusage(sim, 30)
            sim_cpu += cpu
            sim_stopped += was_stopped
    finally:
        # Whatever ended the run early, nothing of it is left running.
        for process in ([cli] if cli else []) + sims:
            if process.returncode is None:
                process.kill()
                process.wait()
    with open(out_path) as f:
        cli_out = f.read()
    with open(err_path) as f:
        cli_err = f.read()
    printed = crc_by_port(cli_out, links)
    own, loop = {}, None
    if args.port_log and args.line_lengths:
        own, loop = own_view(log, links, args.line_lengths)
        if args.timeline and tag == "r1-n%d" % args.timeline_displays:
            try:
                write_timeline(args.timeline, log, links, args.line_lengths)
            except (OSError, ValueError) as e:
                print("no timeline: %s" % e, flush=True)
        # The notes library writes its log at the program's exit: not the program's work.
        cli_cpu -= loop["notes_cpu_s"] if loop else 0.0
    ports = []
    for link, report in zip(links, reports):
        port = read_report(report, args)
        port["name"] = os.path.basename(link)
        port["cli_crc"] = printed.get(link)
        port["own"] = own.get(link)
        if port["own"] and "after_line" in port["own"]:
            port["own_of_faults"] = own_of_faults(port["violations"], port["own"])
            del port["own"]["after_line"]
        ports.append(port)
    return {"displays": count, "tag": tag, "wall_ms": wall_ms, "status": status,
            "cli_stopped": cli_stopped, "cli_cpu_s": cli_cpu, "loop": loop,
            "sim_cpu_s": sim_cpu,
            "sims_stopped": sim_stopped, "busy": (busy1 - busy0) / max(1, total1 - total0),
            "load_before": load_before, "ports": ports,
            "sse_clients": sse_clients, "sse_events": [seen.get(i, 0) for i in range(sse_clients)],
            "cli_err": " ".join(cli_err.split())[-600:]}


def read_report(path, args):
    try:
        with open(path) as f:
            report = json.load(f)
    except (OSError, ValueError):
        return {"verdict": "no report", "violations": [], "shortest": {}, "ratio": None}
    pauses = report.get("pauses", {})
    erase = pauses.get("erase", {})
    shortest, paused_ms = {}, 0.0
    for kind, _, _ in PAUSES:
        p = pauses.get(kind, {})
        if p.get("count"):
            shortest[kind] = p["shortest_ms"]
            paused_ms += p["mean_ms"] * p["count"]
    total = report.get("total_ms", 0.0)
    return {"verdict": report.get("verdict"),
            "violations": [v["what"] for v in report.get("violations", [])],
            "lines": report.get("lines"), "total_ms": total,
            "ratio": total / args.minimum_ms if total else None,
            # The time the display was not in a pause: the writes and the
            # opening and closing of the port around them.
            "steps_ms": total - paused_ms, "pause_over_ms": paused_ms - args.minimum_ms,
            "erase_over_ms": erase["mean_ms"] - ERASE_MS - FIRST_LINE_MS if erase.get("count") else None,
            "shortest": shortest, "crc": report.get("image", {}).get("crc32")}


# ---------------------------------------------------------------- figures

def judge(batch, solo_ms, expected_crc, lines):
    """Adds the figures of one batch against the targets."""
    ports = batch["ports"]
    batch["vs_alone"] = batch["wall_ms"] / solo_ms if solo_ms else None
    batch["cpu_per_display_ms"] = batch["cli_cpu_s"] * 1000 / batch["displays"]
    ratios = [p["ratio"] for p in ports if p["ratio"] is not None]
    batch["worst_ratio"] = max(ratios) if len(ratios) == len(ports) else None
    batch["median_ratio"] = statistics.median(ratios) if ratios else None
    batch["within_2pct"] = sum(1 for r in ratios if r <= PORT_TARGET)
    batch["shortest"], batch["own_shortest"] = {}, {}
    own = [p for p in ports if p["own"] and "shortest" in p["own"]]
    for kind, _, _ in PAUSES:
        values = [(p["shortest"][kind], p["name"]) for p in ports if kind in p["shortest"]]
        if values:
            batch["shortest"][kind] = min(values)
        values = [(p["own"]["shortest"][kind], p["name"]) for p in own if kind in p["own"]["shortest"]]
        if values:
            batch["own_shortest"][kind] = min(values)
    batch["below"] = sum(1 for p in ports
                         if any(p["shortest"].get(k, m) < m for k, _, m in PAUSES))
    batch["own_below"] = sum(1 for p in own
                             if any(p["own"]["shortest"].get(k, m) < m for k, _, m in PAUSES))
    batch["own_ports"] = len(own)
    batch["spread"] = None
    if own and len(own) == len(ports):
        # The order in which the ports began, and what it did to their erase waits.
        ordered = sorted(own, key=lambda p: p["own"]["first_ns"])
        batch["spread"] = {
            "ms": (ordered[-1]["own"]["first_ns"] - ordered[0]["own"]["first_ns"]) / 1e6,
            "first": ordered[0]["name"], "last": ordered[-1]["name"],
            "erase_first_ms": ordered[0]["own"]["erase_ms"],
            "erase_last_ms": ordered[-1]["own"]["erase_ms"]}
    batch["own_errors"] = ["%s: %s" % (p["name"], p["own"]["error"]) for p in ports
                           if p["own"] and "error" in p["own"]]
    batch["clean"] = sum(1 for p in ports if p["verdict"] == "clean")
    batch["crc_ok"] = sum(1 for p in ports if p["crc"] and p["crc"] == expected_crc
                          and p["cli_crc"] in (None, p["crc"]) and p["lines"] == lines)
    batch["cli_crc_shown"] = sum(1 for p in ports if p["cli_crc"])
    return batch


def ms(value):
    return "%.1f ms" % value if value is not None else "-"


def ratio(value):
    return "%.4f" % value if value is not None else "-"


def label(count):
    return "1 (alone)" if count == 1 else str(count)


def counted(items):
    seen = {}
    for item in items:
        seen[item] = seen.get(item, 0) + 1
    return ", ".join("%d %s" % (n, v) for v, n in sorted(seen.items()))


def markdown(args, machine, rounds, skipped):
    runs = [b for r in rounds for b in r]
    with_own = any(b["own_ports"] for b in runs)
    out = [HEADING, "",
           "Made by bench/parallel.py (a step of `./run bench`) on %s. Machine: %s." % (
               time.strftime("%Y-%m-%d"), machine), "",
           "One flashlyn-cli process downloads %s, %s with %d lines, into N virtual displays "
           "at once, one `--port` for each; every display is a vk2200-sim of its own on a "
           "pseudo-terminal. %d round%s, each one display alone and then each batch, one "
           "after the other." % (args.set_text, args.file_name, args.lines, args.runs,
                                 "" if args.runs == 1 else "s"), "",
           "- Protocol minimum of the set: %.0f ms of pauses (10 ms + 100 × 10 ms erase + "
           "50 ms + 30 ms after every line but the last, 120 ms after every eighth), the "
           "%.2f s that `flashlyn-cli --check` prints." % (args.minimum_ms, args.cli_minimum_ms / 1000),
           "- A port's time is the simulator's, from the first open of the port to the last "
           "close; the writes, and the opening and closing of the port around each, come on "
           "top of the pauses and count against the %.2f target." % PORT_TARGET,
           "- Batch wall time: from the start of the flashlyn-cli process to its end, against "
           "the median of the runs of one display alone (target: 1.005 × up to 32 displays, "
           "1.01 × above).",
           "- The simulators look at their ports every %s." % ", ".join(
               "%d ms for %s" % (look_ms(args, n), "one alone" if n == 1 else "%d" % n)
               for n in sorted({b["displays"] for b in runs})),
           "- Where the displays outnumber the machine's %d processors, the simulators run with "
           "`--low-priority` (nice 10) instead of their real-time stamping threads, which would "
           "otherwise take the program's processor at every open, write and close of a port "
           "(measured at 64 displays: about 95,000 involuntary context switches of the program "
           "a batch, against 6,000 to 19,000). A display is a device of its own. Their stamps "
           "then come later and in bunches (a pause can read 0 ms by a simulator's stamps, its "
           "two events taken in one look); their verdicts allow for that, and the program's own "
           "stamps are the measure of its pauses." % (os.cpu_count() or 1),
           "- Round rt runs flashlyn-cli under `chrt -f 20` (real-time "
           "priority), compared with its own run of one display alone: other processes can then "
           "not delay its wake-ups, which tells the machine's load from the program's own "
           "delays. A diagnostic, not how the program is meant to be run."
           if any(b["round"] == "rt" for b in runs) else None,
           "- CPU time: user + system time of the flashlyn-cli process (wait4), divided by the "
           "number of displays%s." % (
               "; less the time port_log.so took to write its notes out at the program's exit "
               "(its notes during the run, two clock readings a write, stay in)"
               if any(b["loop"] for b in runs) else ""), ""]
    sse = [b for b in runs if b.get("sse_clients")]
    if sse:
        out.append("- Rounds \"N, C on /events\" run flashlyn-cli with `--serve 0` and C clients "
                   "holding its event stream open meanwhile, each reading every event (events "
                   "per client: %s), compared with the same one display alone as the others." % (
                       "; ".join("round %s: %d to %d" % (b["round"], min(b["sse_events"]),
                                                         max(b["sse_events"])) for b in sse)))
    out = [line for line in out if line is not None]
    out += ["| displays | round | batch wall time | × one alone | ports within 2% | "
            "ratio to the minimum: median / worst port | CPU time per display | "
            "flashlyn-cli status |", "|---|---|---|---|---|---|---|---|"]
    for b in runs:
        alone = ratio(b["vs_alone"])
        if b["displays"] > 1 and b["vs_alone"] is not None:
            alone += " (%s)" % ("met" if b["vs_alone"] <= batch_target(b["displays"]) else "missed")
        out.append("| %s | %s | %s | %s | %d of %d | %s / %s | %.1f ms | %d%s |" % (
            label(b["displays"]), b["round"], ms(b["wall_ms"]), alone, b["within_2pct"],
            b["displays"], ratio(b["median_ratio"]), ratio(b["worst_ratio"]),
            b["cpu_per_display_ms"], b["status"], " (ran past its time)" if b["cli_stopped"] else ""))
    source = ("as the simulators read them / as the program's own stamps show them "
              "(port_log.so, from the end of one step's last write to the start of the "
              "next one's first)" if with_own else "as the simulators read them")
    out += ["", "The shortest pause of each kind over all ports of a run, %s, against the "
            "minimum; a port is below when any of its pauses is shorter than its minimum, "
            "taken strictly (the simulators allow 3 ms for their own reading of a "
            "pseudo-terminal before they call it a fault):" % source, "",
            "| displays | round | %s | ports below | simulator verdicts | image CRC-32 as one alone "
            "(and as flashlyn-cli printed it) |"
            % " | ".join("%s (%d ms)" % (what, m) for _, what, m in PAUSES),
            "|---|---|%s---|---|---|" % ("---|" * len(PAUSES))]
    for b in runs:
        cells = []
        for kind, _, _ in PAUSES:
            sim = b["shortest"].get(kind)
            own = b["own_shortest"].get(kind)
            cell = "%.2f" % sim[0] if sim else "-"
            if with_own:
                cell += " / %s" % ("%.2f" % own[0] if own else "-")
            cells.append(cell)
        below = "%d" % b["below"]
        if with_own:
            below += " / %s" % (b["own_below"] if b["own_ports"] == b["displays"] else
                                "%d of %d measured" % (b["own_below"], b["own_ports"]))
        out.append("| %s | %s | %s | %s | %s | %d of %d (printed for %d) |" % (
            label(b["displays"]), b["round"], " | ".join(cells), below,
            counted(p["verdict"] for p in b["ports"]), b["crc_ok"], b["displays"], b["cli_crc_shown"]))
    out += ["", "Where a port's time over the minimum went (means over the ports of a run, from "
            "the simulators' reports: the pauses less their minimum, and the steps, that is the "
            "writes with the opening and closing of the port), and the machine meanwhile:", "",
            "| displays | round | pause overshoot | of it, the erase wait: mean / largest | steps | "
            "over the minimum | simulators' CPU time | processors busy | load average before |",
            "|---|---|---|---|---|---|---|---|---|"]
    for b in runs:
        good = [p for p in b["ports"] if p["ratio"] is not None]
        if not good:
            continue
        over = statistics.mean(p["pause_over_ms"] for p in good)
        steps = statistics.mean(p["steps_ms"] for p in good)
        erase = [p["erase_over_ms"] for p in good if p["erase_over_ms"] is not None]
        out.append("| %s | %s | %.1f ms | %s | %.1f ms | %.1f ms (%.2f %%) | %.2f s | %.0f %% | %.1f |" % (
            label(b["displays"]), b["round"], over,
            "%.1f / %.1f ms" % (statistics.mean(erase), max(erase)) if erase else "-", steps, over + steps,
            100 * (over + steps) / args.minimum_ms, b["sim_cpu_s"], 100 * b["busy"], b["load_before"]))
    looped = [b for b in runs if b["loop"] and b["loop"]["late_ms"]]
    if looped:
        out += ["", "The loop, by the program's own stamps: how late it took its timer ticks "
                "after the deadline it had armed (a port's writes, or a wait on the loop's "
                "thread, delay the deadlines of the others), the longest write call and the "
                "longest open-to-close cycle of a port, and, for a batch, the time from the first "
                "port's entry command to the last one's and the erase wait (unlock text to "
                "line 1, minimum 1050 ms) of the first port to begin and of the last:", "",
                "| displays | round | tick lateness: median / 99th percentile / largest | "
                "longest write | longest port cycle | entry commands spread over | erase wait "
                "of the first port | of the last |", "|---|---|---|---|---|---|---|---|"]
        for b in looped:
            lp, sp = b["loop"], b["spread"]
            out.append("| %s | %s | %.2f / %.2f / %.2f ms | %.2f ms | %.2f ms | %s | %s | %s |" % (
                label(b["displays"]), b["round"], statistics.median(lp["late_ms"]),
                percentile(lp["late_ms"], 99), max(lp["late_ms"]),
                max(lp["write_ms"], default=0), max(lp["cycle_ms"], default=0),
                "%.1f ms (%.1f ms apart)" % (sp["ms"], sp["ms"] / (b["displays"] - 1))
                if sp and b["displays"] > 1 else "-",
                "%.1f ms (%s)" % (sp["erase_first_ms"], sp["first"]) if sp else "-",
                "%.1f ms (%s)" % (sp["erase_last_ms"], sp["last"]) if sp and b["displays"] > 1 else "-"))
    batches = [b for b in runs if b["displays"] > 1]
    if batches:
        out += ["", "Every port's ratio to the minimum:", ""]
    for b in batches:
        out.append("- %d displays, round %s: %s" % (
            b["displays"], b["round"], " ".join(ratio(p["ratio"]) for p in b["ports"])))
    faults = []
    for b in runs:
        where = "%s, round %s" % (label(b["displays"]), b["round"])
        faulted = [p for p in b["ports"] if p["violations"]]
        if faulted:
            found = [v for p in faulted for v in p["violations"]]
            pauses = [v for v in found if PAUSE_FAULT.match(v)]
            text = "- %s: %d of %d simulators found faults, %d in all; %d of them pauses read " \
                   "short" % (where, len(faulted), b["displays"], len(found), len(pauses))
            own = [ms for p in faulted for ms in (p.get("own_of_faults") or [])]
            if own and len(own) == len(pauses):
                below = sum(1 for kind_ms, minimum in own if kind_ms < minimum)
                text += ", which the program's own stamps show at %.2f ms over their minimum " \
                        "at the least (%s below it)" % (
                            min(kind_ms - minimum for kind_ms, minimum in own),
                            "none" if below == 0 else "%d" % below)
            others = sorted(set(v for v in found if not PAUSE_FAULT.match(v)))
            if others:
                text += "; the others: " + "; ".join(others[:3])
            first = faulted[0]
            faults.append(text + ". The first port, %s: %s%s" % (
                first["name"], "; ".join(first["violations"][:3]),
                "; ..." if len(first["violations"]) > 3 else ""))
        for p in b["ports"]:
            if not p["violations"] and p["verdict"] != "clean":
                faults.append("- %s, %s: %s" % (where, p["name"], p["verdict"]))
        if b["status"] != 0 and b["cli_err"]:
            faults.append("- %s: flashlyn-cli ended with %d: %s" % (where, b["status"], b["cli_err"]))
        for e in b["own_errors"][:3]:
            faults.append("- %s, the program's stamps of %s" % (where, e))
    if faults:
        out += ["", "What the simulators found, and what went wrong:", ""] + faults
    if skipped:
        out += ["", "Not measured:", ""] + ["- %s" % s for s in skipped]
    return "\n".join(out) + "\n"


def machine_text(load_before):
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    return "%d cores%s, Linux %s, load average %.1f before the runs and %.1f after" % (
        os.cpu_count(), " (%s)" % model if model else "", os.uname().release, load_before,
        os.getloadavg()[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cli", required=True, help="flashlyn-cli")
    parser.add_argument("--sim", required=True, help="vk2200-sim")
    parser.add_argument("--lines", type=int, default=300,
                        help="lines of the generated command set (300)")
    parser.add_argument("--set", help="instead: this command set of --dir (then no --port-log view)")
    parser.add_argument("--dir", default=os.path.join(HERE, "..", "samples"),
                        help="the folder of --set (samples/)")
    parser.add_argument("--port-log", help="port_log.so: also take the program's own stamps of "
                                           "every write (generated sets only)")
    parser.add_argument("--displays", default="8,32,64", help="the batch sizes (8,32,64)")
    parser.add_argument("--runs", type=int, default=2, help="rounds (2)")
    parser.add_argument("--look-ms", type=int, default=0,
                        help="the simulators' --look-ms; 0 (the default): 5 up to 32 displays, 20 "
                             "above, where 64 simulators looking every 5 ms alone would keep "
                             "both cores of a small machine busy")
    parser.add_argument("--results", default=os.path.join(HERE, "RESULTS.md"))
    parser.add_argument("--rt", action="store_true",
                        help="and a round with flashlyn-cli at real-time priority (chrt -f 20), a "
                             "diagnostic that tells the machine's load from the program's own delays")
    parser.add_argument("--sse-clients", type=int, default=0,
                        help="and in each round a batch of --sse-displays displays with flashlyn-cli "
                             "serving its live view (--serve) to this many clients holding /events "
                             "open: its ratios against those without them")
    parser.add_argument("--sse-displays", type=int, default=8, help="that batch's size (8)")
    parser.add_argument("--json", help="also write every figure here")
    parser.add_argument("--timeline", help="write each port's steps of round 1's largest batch "
                                           "here, for bench/plots.py (with --port-log)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    sizes = [int(x) for x in args.displays.replace(",", " ").split()]
    if any(n < 1 for n in sizes) or args.runs < 1 or args.lines < 2:
        parser.error("batch sizes and --runs must be 1 or more")
    args.timeline_displays = max(sizes, default=1)

    # A time limit (timeout(1) sends SIGTERM) ends the run through the clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = tempfile.mkdtemp(prefix="flashlyn-parallel-")
    os.makedirs(os.path.join(work, "locks"))
    try:
        args.line_lengths = None
        if args.set:
            shown = os.path.relpath(os.path.abspath(args.dir), os.path.join(HERE, ".."))
            args.set_text = "the command set %s of %s" % (
                args.set, args.dir if shown.startswith("..") else shown)
            args.port_log = None
        else:
            args.dir = os.path.join(work, "set")
            args.line_lengths = [len(l) for l in make_command_set(args.dir, args.lines)]
            args.set = "BENCH"
            args.set_text = "a generated command set (16 data bytes a line, as in the pacing runs)"
        args.dir = os.path.abspath(args.dir)
        if args.port_log:
            args.port_log = os.path.abspath(args.port_log)
        args.lines, args.cli_minimum_ms, args.file_name = check_set(args.cli, args.dir, args.set)
        if args.line_lengths and len(args.line_lengths) != args.lines:
            raise RuntimeError("flashlyn-cli keeps %d lines of the %d generated" % (
                args.lines, len(args.line_lengths)))
        args.minimum_ms = pacing_ms(args.lines)
        skipped = []
        if abs(args.minimum_ms - args.cli_minimum_ms) >= 10:
            skipped.append("flashlyn-cli --check says %.2f s of pauses, the protocol %.0f ms" % (
                args.cli_minimum_ms / 1000, args.minimum_ms))
        load_before = os.getloadavg()[0]
        rounds = []
        plan = [(run, ()) for run in range(1, args.runs + 1)]
        if args.rt:
            plan.append(("rt", ("chrt", "-f", "20")))
        for run, wrapper in plan:
            batches = []
            for count in [1] + sizes:
                try:
                    b = run_batch(args, work, count, "r%s-n%d" % (run, count), wrapper)
                except (RuntimeError, OSError, subprocess.SubprocessError) as e:
                    skipped.append("%s display%s, round %s: %s" % (
                        count, "" if count == 1 else "s", run, " ".join(str(e).split())))
                    print(skipped[-1], flush=True)
                    continue
                b["round"] = run
                batches.append(b)
                print("%d display%s, round %s: wall %.1f ms, flashlyn-cli status %d, CPU %.3f s, "
                      "simulators %s" % (count, "" if count == 1 else "s", run, b["wall_ms"],
                                          b["status"], b["cli_cpu_s"],
                                          ", ".join(sorted(set(str(p["verdict"]) for p in b["ports"])))),
                      flush=True)
            if args.sse_clients and wrapper == ():
                tag = "r%s-n%d-sse" % (run, args.sse_displays)
                try:
                    b = run_batch(args, work, args.sse_displays, tag, sse_clients=args.sse_clients)
                    b["round"] = "%s, %d on /events" % (run, args.sse_clients)
                    batches.append(b)
                    print("%d displays, round %s: wall %.1f ms, flashlyn-cli status %d, events per "
                          "client %d to %d" % (args.sse_displays, b["round"], b["wall_ms"],
                                               b["status"], min(b["sse_events"] or [0]),
                                               max(b["sse_events"] or [0])), flush=True)
                except (RuntimeError, OSError, subprocess.SubprocessError) as e:
                    skipped.append("%d displays with %d /events clients, round %s: %s" % (
                        args.sse_displays, args.sse_clients, run, " ".join(str(e).split())))
            rounds.append(batches)
        # Each batch against one display alone under the same priority.
        for rt in (False, True):
            same = [b for r in rounds for b in r if (b["round"] == "rt") == rt]
            alone = [b for b in same if b["displays"] == 1 and b["status"] == 0]
            solo_ms = statistics.median(b["wall_ms"] for b in alone) if alone else None
            solo_crc = next((b["ports"][0]["crc"] for b in alone
                             if b["ports"][0]["verdict"] == "clean"),
                            alone[0]["ports"][0]["crc"] if alone else None)
            if same and not alone:
                skipped.append("no run of one display alone completed%s: no batch can be compared"
                               % (" at real-time priority" if rt else ""))
            for b in same:
                judge(b, solo_ms, solo_crc, args.lines)
        # Messages may name the work folder: it is gone after the run.
        text = markdown(args, machine_text(load_before), rounds, skipped).replace(
            work + "/", "").replace(work, "the work folder")
        results_md.merge(args.results, text)
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"rounds": rounds, "skipped": skipped}, f, indent=1)
        sys.stdout.write(text)
        runs = [b for r in rounds for b in r]
        # A pause below its minimum fails the run by the program's own stamps where
        # there are some (the simulators' reading of a pseudo-terminal lags under
        # load), else by the simulators' verdicts.
        failed = skipped or any(
            b["status"] != 0 or b["crc_ok"] != b["displays"] or b["own_errors"]
            or (b["own_below"] if b["own_ports"] == b["displays"] else b["clean"] != b["displays"])
            for b in runs)
        return 1 if failed else 0
    finally:
        if args.keep:
            print("work folder kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

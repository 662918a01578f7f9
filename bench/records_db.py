#!/usr/bin/env python3
"""The records database under load: a batch of displays recording into it, the
time from a unit's end to its commit in the server, and many stations writing
into one server at once.

  batch      one flashlyn-cli into --displays (128) simulated displays on two
             processors (the program and its simulators pinned to processors 0
             and 1), without a database, with --db postgresql://, with --db
             SQLite, and with --db postgresql:// while the live view serves
             --sse-clients (20) clients holding /events open: each batch's wall
             time against one display alone (goal: 1.005 ×);
  latency    from each record's `end` to its row in the server: a trigger of
             this bench on the server's `units` table stamps clock_timestamp()
             per record_id into a table of its own (same machine, same clock),
             for the batches with PostgreSQL (goal: 50 ms at the 99th
             percentile);
  ingest     --stations (100) `flashlyn-cli records --import` processes at
             once into one server, each a station's log of --records-each
             records: records per second, from the first start to the last end;
             with --spool-bench, as many recorders (bench/spool_bench, the
             stations' own code) keeping that many records each as fast as they
             can, each through its spool and sender: records per second into
             the server, and each record's wait from being kept to its row
             there (the same trigger).

The server is the bench's own: initdb into the work folder, a free port on
127.0.0.1 and a socket in the work folder, stopped at the end; as root it runs
as the postgres user (PostgreSQL refuses root). It runs on the processors the
batch leaves free, as a plant's server runs on a machine of its own.

Writes its section of RESULTS.md ("## Records database"). The exit status is 1
when a run failed or a display did not end clean.

  records_db.py --cli build/native-release/flashlyn-cli --sim build/native-release/sim/vk2200-sim
"""
import argparse
import glob
import json
import os
import pwd
import shutil
import re
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import types
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import parallel  # noqa: E402
import results_md  # noqa: E402
from pacing import make_command_set, percentile  # noqa: E402

HEADING = "## Records database"
BATCH_TARGET = 1.005
LATENCY_TARGET_MS = 50
PINNED = {0, 1}


# ---------------------------------------------------------------- the server

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """A PostgreSQL cluster of the bench's own in `folder`."""

    def __init__(self, folder):
        bins = sorted(b for b in glob.glob("/usr/lib/postgresql/*/bin")
                      if os.access(os.path.join(b, "initdb"), os.X_OK))
        if not bins:
            raise RuntimeError("no PostgreSQL server binaries under /usr/lib/postgresql/*/bin "
                               "(Debian's postgresql package)")
        self.bin = bins[-1]
        self.data = os.path.join(folder, "pg-data")
        self.sockets = os.path.join(folder, "pg-sockets")
        self.log = os.path.join(folder, "pg.log")
        self.port = free_port()
        self.running = False
        self.ids = None
        if os.geteuid() == 0:
            try:
                user = pwd.getpwnam("postgres")
                self.ids = (user.pw_uid, user.pw_gid)
            except KeyError:
                self.ids = (65534, 65534)
        os.chmod(folder, 0o755)
        for d in (self.data, self.sockets):
            os.makedirs(d, 0o700)
            if self.ids:
                os.chown(d, *self.ids)
        if self.ids:
            open(self.log, "w").close()
            os.chown(self.log, *self.ids)
        self.run_as_server([self.bin + "/initdb", "-D", self.data, "-U", "flashlyn",
                            "--auth=trust", "--encoding=UTF8", "--no-sync"])
        # fsync stays on: a commit is what a plant's server would make of it.
        self.run_as_server([self.bin + "/pg_ctl", "-D", self.data, "-l", self.log, "-o",
                            "-p %d -k %s -c listen_addresses=127.0.0.1 -c max_connections=300"
                            % (self.port, self.sockets), "-w", "start"])
        self.running = True

    def run_as_server(self, command):
        ids = self.ids
        others = set(range(os.cpu_count() or 1)) - PINNED

        def become():
            if others:
                os.sched_setaffinity(0, others)
            if ids:
                os.setgroups([])
                os.setgid(ids[1])
                os.setuid(ids[0])
        done = subprocess.run(command, capture_output=True, text=True, timeout=120,
                              preexec_fn=become, cwd=os.path.dirname(self.data))
        if done.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (os.path.basename(command[0]),
                               done.returncode, (done.stderr + done.stdout).strip()[-400:]))

    def stop(self):
        if self.running:
            self.running = False
            self.run_as_server([self.bin + "/pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop"])

    def url(self, database):
        return "postgresql://flashlyn@127.0.0.1:%d/%s" % (self.port, database)

    def sql(self, text, database="postgres"):
        done = subprocess.run([self.bin + "/psql", "-X", "-At", "-v", "ON_ERROR_STOP=1", "-h",
                               "127.0.0.1", "-p", str(self.port), "-U", "flashlyn", "-d",
                               database, "-c", text], capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("psql: " + done.stderr.strip())
        return done.stdout


STAMP_SQL = """
CREATE TABLE bench_commits (record_id TEXT PRIMARY KEY, at_ms DOUBLE PRECISION NOT NULL);
CREATE FUNCTION bench_stamp() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO bench_commits VALUES (NEW.record_id, EXTRACT(EPOCH FROM clock_timestamp()) * 1000)
    ON CONFLICT DO NOTHING;
  RETURN NEW;
END $$;
CREATE TRIGGER bench_stamp AFTER INSERT ON units FOR EACH ROW EXECUTE FUNCTION bench_stamp();
"""


def make_database(args, server, name, stamped):
    """A database of the server with the program's schema (made by its own
    migrations) and, when `stamped`, the bench's trigger."""
    server.sql("CREATE DATABASE %s" % name)
    done = subprocess.run([args.cli, "records", "--db", server.url(name), "--format", "json"],
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError("flashlyn-cli records on the new database ended with %d: %s" % (
            done.returncode, (done.stdout + done.stderr).strip()))
    if stamped:
        server.sql(STAMP_SQL, name)
    return server.url(name)


# ---------------------------------------------------------------- the runs

def batch(args, work, count, tag, extra=(), sse=0):
    b = parallel.run_batch(args, work, count, tag, sse_clients=sse, extra=extra)
    b["clean"] = sum(1 for p in b["ports"] if p["verdict"] == "clean")
    print("%s: %d display%s, wall %.1f ms, status %d, %d clean" % (
        tag, count, "" if count == 1 else "s", b["wall_ms"], b["status"], b["clean"]), flush=True)
    return b


def spooled(path):
    """The records a spool still holds."""
    try:
        with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
            return db.execute("SELECT count(*) FROM units").fetchone()[0]
    except sqlite3.Error:
        return None


def station(args, pa, work, server):
    """A station (--wait) on the batch's ports, with the server up: kept
    running until the server holds every display's record, so that each one
    goes out as its unit ends; the latencies of its records."""
    url = make_database(args, server, "station", True)
    folder = os.path.join(work, "station")
    os.makedirs(folder)
    links = [os.path.join(folder, "vkpdx%d" % i) for i in range(args.displays)]
    limit = 60 + 3 * pa.minimum_ms / 1000
    sims, cli = [], None
    try:
        for i, link in enumerate(links):
            sims.append(subprocess.Popen(
                [pa.sim, "--link", link, "--report", os.path.join(folder, "report%d.json" % i),
                 "--quiet", "--look-ms", str(parallel.look_ms(pa, args.displays)), "--timeout",
                 "%d" % limit, "--idle", "10"]
                + (["--low-priority"] if parallel.low_priority(args.displays) else []),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if not parallel.wait_links(links, 20):
            raise RuntimeError("the simulators made no link within 20 s")
        env = dict(os.environ, FLASHLYN_LOCK_DIR=os.path.join(work, "locks"))
        with open(os.path.join(folder, "cli.err"), "w") as err:
            cli = subprocess.Popen([pa.cli, "--dir", pa.dir, "--set", pa.set, "--wait", "--no-bell",
                                    "--quiet", "-p", os.path.join(folder, "vkpdx*"), "--db", url,
                                    "--spool", os.path.join(work, "station.spool")],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=err, env=env)
            deadline = time.monotonic() + limit
            stored = 0
            while time.monotonic() < deadline and cli.poll() is None:
                stored = int(server.sql("SELECT count(*) FROM bench_commits", "station"))
                if stored >= args.displays:
                    break
                time.sleep(0.2)
            if cli.poll() is None:
                cli.send_signal(signal.SIGINT)
                cli.wait(timeout=30)
        if stored < args.displays:
            raise RuntimeError("the server got %d of the %d records within %.0f s" % (
                stored, args.displays, limit))
    finally:
        for process in ([cli] if cli else []) + sims:
            if process.poll() is None:
                process.kill()
                process.wait()
    return latencies(server, "station")


def latencies(server, database):
    rows = server.sql("SELECT c.at_ms - u.end_ms FROM units u JOIN bench_commits c "
                      "USING (record_id)", database)
    return [float(x) for x in rows.split()]


def ingest(args, server, work, sample):
    """`args.stations` imports at once, each of a log of its own station."""
    url = make_database(args, server, "ingest", False)
    logs = []
    for s in range(args.stations):
        run_id = str(uuid.uuid4())
        path = os.path.join(work, "station%03d.jsonl" % s)
        with open(path, "w") as f:
            for i in range(args.records_each):
                r = dict(sample[i % len(sample)])
                r.update(record_id=str(uuid.uuid4()), run_id=run_id, station="bench-%03d" % s)
                f.write(json.dumps(r) + "\n")
        logs.append(path)
    started = time.monotonic()
    imports = [subprocess.Popen([args.cli, "records", "--db", url, "--import", log],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
               for log in logs]
    ends, failed = [], []
    for p in imports:
        out, _ = p.communicate(timeout=300)
        ends.append(time.monotonic() - started)
        if p.returncode != 0:
            failed.append(" ".join(out.split())[-300:])
    wall = time.monotonic() - started
    stored = int(server.sql("SELECT count(*) FROM units", "ingest"))
    return {"wall_s": wall, "stored": stored, "sent": args.stations * args.records_each,
            "failed": failed, "median_end_s": statistics.median(ends)}


def spool_run(args, server, work):
    """spool_bench: `args.stations` recorders of the records wing at once, each
    keeping `args.records_each` records as fast as it can."""
    url = make_database(args, server, "spooled", True)
    folder = os.path.join(work, "spools")
    os.makedirs(folder)
    done = subprocess.run([args.spool_bench, url, folder, str(args.stations),
                           str(args.records_each)], capture_output=True, text=True, timeout=300)
    m = re.search(r"kept (\d+) records in ([\d.]+) s; all in the server after ([\d.]+) s",
                  done.stdout)
    if done.returncode != 0 or not m:
        raise RuntimeError("spool_bench ended with %d: %s" % (
            done.returncode, " ".join((done.stdout + done.stderr).split())[-300:]))
    return {"kept": int(m.group(1)), "kept_s": float(m.group(2)), "sent_s": float(m.group(3)),
            "stored": int(server.sql("SELECT count(*) FROM units", "spooled")),
            "waits": latencies(server, "spooled")}


# ---------------------------------------------------------------- results

def markdown(args, machine, rows, lat, ing, spool, skipped):
    today = time.strftime("%Y-%m-%d")
    out = [HEADING, "",
           "Made by bench/records_db.py (a step of `./run bench`) on %s. Machine: %s." % (
               today, machine), "",
           "One flashlyn-cli downloads a generated command set of %d lines into %d simulated "
           "displays at once, the program and its simulators pinned to processors 0 and 1 "
           "(the simulators at `--low-priority`); the PostgreSQL server is the bench's own "
           "(initdb into the work folder, 127.0.0.1, fsync on), on the other processors. "
           "%d rounds, each one display alone and then each batch, one after the other; each "
           "batch against the median of the runs of one display alone, on the same two "
           "processors (goal: %.3f ×)."
           % (args.lines, args.displays, args.runs, BATCH_TARGET), "",
           "With PostgreSQL, the last column says how many of the batch's records the sender "
           "had taken to the server when the program ended, how many were still in its spool "
           "(they go out at the program's next start), and how many the server held after "
           "`flashlyn-cli records --flush` sent the spool. A record the server committed can still "
           "be in the spool, not yet removed from it when the program ended: it is sent again "
           "and kept once.", "",
           "| run | batch wall time | × one alone | met | displays clean | flashlyn-cli status | "
           "records in the server at its end / in its spool / after `records --flush` |",
           "|---|---|---|---|---|---|---|"]
    alone = [b["wall_ms"] for label, b in rows
             if label.startswith("1 (alone)") and b["status"] == 0]
    alone_ms = statistics.median(alone) if alone else None
    for label, b in rows:
        ratio = b["wall_ms"] / alone_ms if alone_ms else None
        out.append("| %s | %.1f ms | %s | %s | %d of %d | %d | %s |" % (
            label, b["wall_ms"], "%.4f" % ratio if ratio else "-",
            "-" if label.startswith("1 (alone)") or ratio is None else ("yes" if ratio <= BATCH_TARGET else "no"),
            b["clean"], b["displays"], b["status"],
            "%d / %s / %d" % (b["in_server"], "-" if b["spooled"] is None else b["spooled"],
                              b["after_flush"]) if "in_server" in b else "-"))
    if lat:
        out += ["", "From a unit's end to its commit in the server (the record's `end_ms` "
                "against `clock_timestamp()` of a trigger the bench adds to the server's `units` "
                "table: the row's insertion, in the transaction that commits it; the record "
                "goes through the station's spool first). Goal: %d ms at the 99th percentile. "
                "The station keeps running until the server holds every record, so each goes "
                "out as its unit ends; a batch's program ends right after its last unit, and "
                "only the records its sender had taken by then count in its rows."
                % LATENCY_TARGET_MS, "",
                "| run | records | median | 99th percentile | largest | met |",
                "|---|---|---|---|---|---|"]
        for label, values in lat:
            if not values:
                out.append("| %s | 0 | - | - | - | - |" % label)
                continue
            p99 = percentile(values, 99)
            out.append("| %s | %d | %.1f ms | %.1f ms | %.1f ms | %s |" % (
                label, len(values), statistics.median(values), p99, max(values),
                "yes" if p99 <= LATENCY_TARGET_MS else "no"))
    if ing:
        out += ["", "Ingest: %d `flashlyn-cli records --import` processes started at once, each "
                "a station's log of %d records (its own station and run), into one database of "
                "the server; each import adds its log in one transaction. Records per second: "
                "the records stored over the time from the first start to the last end, "
                "processes' start-up and log reading included (imports write to the server "
                "directly, no spool)."
                % (args.stations, args.records_each), "",
                "| writers | records stored | of | wall time | records per second | median "
                "import's end | failed imports |", "|---|---|---|---|---|---|---|",
                "| %d | %d | %d | %.2f s | %.0f | %.2f s | %d |" % (
                    args.stations, ing["stored"], ing["sent"], ing["wall_s"],
                    ing["stored"] / ing["wall_s"], ing["median_end_s"], len(ing["failed"]))]
        for f in ing["failed"][:3]:
            out.append("- an import failed: %s" % f)
    if spool:
        w = spool["waits"]
        out += ["", "Through the spool: %d recorders of the stations' own code (bench/spool_bench, "
                "threads of one process), each with its spool and its sender as at a station, "
                "keep %d records each as fast as they can, each record's `end` the moment it "
                "is kept; the wait is from then to its row in the server (the trigger above): "
                "its time in the spool and on its way." % (args.stations, args.records_each), "",
                "| writers | records kept | in the server | all kept after | all in the server "
                "after | records per second into the server | wait: median / 99th percentile / "
                "largest |", "|---|---|---|---|---|---|---|",
                "| %d | %d | %d | %.2f s | %.2f s | %.0f | %s |" % (
                    args.stations, spool["kept"], spool["stored"], spool["kept_s"],
                    spool["sent_s"], spool["stored"] / spool["sent_s"] if spool["sent_s"] else 0,
                    "%.1f / %.1f / %.1f ms" % (statistics.median(w), percentile(w, 99), max(w))
                    if w else "-")]
    if skipped:
        out += ["", "Not measured, or went wrong:", ""] + ["- %s" % s for s in skipped]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cli", required=True, help="flashlyn-cli")
    parser.add_argument("--sim", required=True, help="vk2200-sim")
    parser.add_argument("--lines", type=int, default=300, help="lines of the command set (300)")
    parser.add_argument("--displays", type=int, default=128, help="the batch's size (128)")
    parser.add_argument("--runs", type=int, default=2, help="rounds (2)")
    parser.add_argument("--sse-clients", type=int, default=20, help="clients on /events (20)")
    parser.add_argument("--stations", type=int, default=100, help="writers of the ingest (100)")
    parser.add_argument("--records-each", type=int, default=200,
                        help="records of each writer's log (200)")
    parser.add_argument("--spool-bench", help="bench/spool_bench: also the ingest through "
                                              "--stations recorders and their spools")
    parser.add_argument("--results", default=os.path.join(HERE, "RESULTS.md"))
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if min(args.displays, args.runs, args.stations, args.records_each) < 1 or args.lines < 2:
        parser.error("--displays, --runs, --stations and --records-each must be 1 or more")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = tempfile.mkdtemp(prefix="flashlyn-records-db-")
    os.makedirs(os.path.join(work, "locks"))
    server, skipped, rows, lat, ing, spool = None, [], [], [], None, None
    try:
        pa = types.SimpleNamespace(
            sim=os.path.abspath(args.sim), cli=os.path.abspath(args.cli), look_ms=0,
            port_log=None, line_lengths=None, timeline=None, set="BENCH",
            dir=os.path.join(work, "set"))
        args.cli = pa.cli
        make_command_set(pa.dir, args.lines)
        args.lines, _, _ = parallel.check_set(pa.cli, pa.dir, pa.set)
        pa.minimum_ms = parallel.pacing_ms(args.lines)
        load_before = os.getloadavg()[0]
        try:
            server = Server(work)
        except (RuntimeError, OSError, subprocess.SubprocessError) as e:
            skipped.append("no PostgreSQL server: %s" % " ".join(str(e).split()))
        # The batches and the simulators they start on processors 0 and 1 only.
        if len(os.sched_getaffinity(0) & PINNED) == 2:
            os.sched_setaffinity(0, PINNED)
        else:
            skipped.append("processors 0 and 1 are not both available: the batches ran unpinned")
        n = args.displays
        plan = [("1 (alone), no database", 1, None, 0), ("%d, no database" % n, n, None, 0)]
        # One display with each database tells the cost of opening it from that of its records.
        if server:
            plan.append(("1, --db postgresql://", 1, "alone_pg", 0))
        plan.append(("1, --db SQLite", 1, "sqlite_alone", 0))
        if server:
            plan.append(("%d, --db postgresql://" % n, n, "batch_pg", 0))
        plan.append(("%d, --db SQLite" % n, n, "sqlite", 0))
        if server:
            plan.append(("%d, --db postgresql://, %d clients on /events" % (n, args.sse_clients),
                         n, "batch_sse", args.sse_clients))
        # The rounds interleaved, so that a change in the machine's load falls on all of them.
        plan = [("%s, round %d" % (label, r), count, database and "%s_r%d" % (database, r), sse)
                for r in range(1, args.runs + 1) for label, count, database, sse in plan]
        for k, (label, count, database, sse) in enumerate(plan):
            spool = os.path.join(work, "%s.spool" % database)
            try:
                if database and database.startswith("sqlite"):
                    extra = ("--db", "sqlite:" + os.path.join(work, database + ".sqlite"))
                elif database:
                    extra = ("--db", make_database(args, server, database, True), "--spool", spool)
                else:
                    extra = ()
                b = batch(pa, work, count, "b%d" % k, extra, sse)
                if database and not database.startswith("sqlite"):
                    # What the sender had taken to the server by the program's end; the
                    # rest waits in the spool for the next start, or for --flush.
                    b["in_server"] = int(server.sql("SELECT count(*) FROM units", database))
                    b["spooled"] = spooled(spool)
                    if count > 1:
                        lat.append((label + " (the records in the server at its end)",
                                    latencies(server, database)))
                    subprocess.run([args.cli, "records", "--flush", "--db", server.url(database),
                                    "--spool", spool], capture_output=True, timeout=120)
                    b["after_flush"] = int(server.sql("SELECT count(*) FROM units", database))
            except (RuntimeError, OSError, subprocess.SubprocessError) as e:
                skipped.append("%s: %s" % (label, " ".join(str(e).split())))
                continue
            if b["status"] != 0:
                skipped.append("%s: flashlyn-cli ended with %d: %s" % (label, b["status"],
                                                                        b["cli_err"][-300:]))
            rows.append((label, b))
        if server:
            label = "a station (`--wait`) of %d displays, --db postgresql://" % n
            try:
                lat.insert(0, (label, station(args, pa, work, server)))
            except (RuntimeError, OSError, subprocess.SubprocessError) as e:
                skipped.append("%s: %s" % (label, " ".join(str(e).split())))
        os.sched_setaffinity(0, set(range(os.cpu_count() or 1)))
        if server:
            try:
                sample = [json.loads(l) for l in subprocess.run(
                    [args.cli, "records", "--db", server.url("batch_pg_r1"), "--format", "json"],
                    capture_output=True, text=True, timeout=60).stdout.splitlines() if l.strip()]
                if not sample:
                    raise RuntimeError("the batch left no record to copy")
                ing = ingest(args, server, work, sample)
                print("ingest: %d of %d records in %.2f s" % (ing["stored"], ing["sent"],
                                                              ing["wall_s"]), flush=True)
            except (RuntimeError, OSError, ValueError, subprocess.SubprocessError) as e:
                skipped.append("ingest: %s" % " ".join(str(e).split()))
        if server and args.spool_bench:
            try:
                spool = spool_run(args, server, work)
                print("through the spool: %d records, all in the server after %.2f s" % (
                    spool["stored"], spool["sent_s"]), flush=True)
            except (RuntimeError, OSError, subprocess.SubprocessError) as e:
                skipped.append("through the spool: %s" % " ".join(str(e).split()))
        text = markdown(args, parallel.machine_text(load_before), rows, lat, ing, spool, skipped)
        text = text.replace(work + "/", "").replace(work, "the work folder")
        results_md.merge(args.results, text)
        sys.stdout.write(text)
        failed = skipped or any(b["status"] != 0 or b["clean"] != b["displays"] for _, b in rows) \
            or (ing and (ing["failed"] or ing["stored"] != ing["sent"])) \
            or (spool and spool["stored"] != spool["kept"])
        return 1 if failed else 0
    finally:
        if server:
            try:
                server.stop()
            except (RuntimeError, subprocess.SubprocessError) as e:
                print("the server did not stop: %s" % e, flush=True)
        if args.keep:
            print("work folder kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

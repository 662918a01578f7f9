#!/usr/bin/env python3
"""Plots of the benchmark's figures, beside the tables of RESULTS.md.

    plots.py [--results bench/RESULTS.md] [--timeline TIMELINE.json] [--out bench/plots]

Reads the figures from the tables that pacing.py and parallel.py write into
RESULTS.md, so a plot shows exactly what the table beside it says:

  pause-overshoot.png  each pause's overshoot over its minimum (median, 99th
                       percentile and range), for flashlyn-cli and the two
                       Windows programs;
  port-ratios.png      every port's download time against the protocol
                       minimum, for each batch size the results hold;
  timeline.png         with --timeline (parallel.py --timeline writes it): one
                       batch, each port's entry command, erase and lines.

Then links each plot from RESULTS.md under its table (again on every run,
since the steps rewrite their sections). Renders with Agg: no display needed.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DPI = 100
# Width and height in pixels; fixed, so the pictures keep their size in the README's view.
SIZES = {"pause-overshoot": (1000, 520), "port-ratios": (900, 520), "timeline": (1000, 760)}
PORT_TARGET = 1.02  # parallel.py's target of a port's time against the minimum

# Where each plot's link goes: under the table (or list) that follows the
# line starting with this text.
ANCHORS = {
    "pause-overshoot": ("Overshoot of every pause over its minimum",
                        "Overshoot of each pause over its minimum, by program"),
    "port-ratios": ("Every port's ratio to the minimum", "Every port's ratio to the minimum, by batch"),
    "timeline": ("The loop, by the program's own stamps", "Timeline of one batch"),
}


# ------------------------------------------------------------- reading figures

def tables(text):
    """Every Markdown table of the text: (the last line of prose before it,
    [row dicts keyed by the header's cells])."""
    found, lines = [], text.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and lines[i + 1].startswith("|---"):
            head = [c.strip() for c in lines[i].strip().strip("|").split("|")]
            before = next((l for l in reversed(lines[:i]) if l.strip()), "")
            rows, i = [], i + 2
            while i < len(lines) and lines[i].startswith("|"):
                cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
                rows.append(dict(zip(head, cells)))
                i += 1
            found.append((before, rows))
        else:
            i += 1
    return found


def table_after(text, prose):
    return next((rows for before, rows in tables(text) if before.startswith(prose)), [])


def overshoot(text):
    """{program: [(pause, median, p99, largest, smallest)]} in ms, of the
    pauses proper (not the timer's wake-ups) and not the diagnostic rows."""
    out = {}
    for row in table_after(text, ANCHORS["pause-overshoot"][0]):
        program, pause = row.get("program", ""), row.get("pause", "")
        if "diagnostic" in program or pause.startswith("wake-up"):
            continue
        try:
            figures = [float(row[k]) for k in ("median", "99th percentile", "largest", "smallest")]
        except (KeyError, ValueError):
            continue
        out.setdefault(program, []).append((pause.split(" (")[0], *figures))
    return out


def port_ratios(text):
    """{(displays, round): [every port's ratio]}: the list under "Every port's
    ratio", and the ports of one display alone from the batch table."""
    out = {}
    column = "ratio to the minimum: median / worst port"
    for row in (row for _, rows in tables(text) for row in rows if column in row):
        if row.get("displays") == "1 (alone)" and re.match(r"[\d.]+ / ", row[column]):
            out[(1, row["round"])] = [float(row[column].split(" / ")[0])]
    for m in re.finditer(r"^- (\d+) displays, round (\S+): ([\d. -]+)$", text, re.M):
        values = [float(v) for v in m.group(3).split() if v != "-"]
        if values:
            out[(int(m.group(1)), m.group(2))] = values
    return out


# ------------------------------------------------------------------- plotting

def figure(name, rows=1):
    width, height = SIZES[name]
    fig, axes = plt.subplots(rows, 1, figsize=(width / DPI, height / DPI), dpi=DPI, squeeze=False)
    return fig, list(axes[:, 0])


def save(fig, folder, name):
    path = os.path.join(folder, name + ".png")
    # No tight bounding box: the picture keeps the size SIZES gives it.
    fig.savefig(path, dpi=DPI)
    plt.close(fig)
    # A third smaller, losslessly: the pictures are committed with the results.
    if shutil.which("optipng"):
        subprocess.run(["optipng", "-quiet", "-o2", path], check=False)
    return path


def plot_overshoot(data, folder):
    fig, (ax,) = figure("pause-overshoot")
    pauses = []
    for rows in data.values():
        for row in rows:
            if row[0] not in pauses:
                pauses.append(row[0])
    width = 0.8 / max(1, len(data))
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for n, (program, rows) in enumerate(data.items()):
        colour = colours[n % len(colours)]
        for pause, median, p99, largest, smallest in rows:
            x = pauses.index(pause) - 0.4 + width * (n + 0.5)
            ax.vlines(x, smallest, largest, colors=colour, linewidth=1.5)
            ax.plot([x], [median], "o", color=colour, markersize=6)
            ax.plot([x], [p99], "_", color=colour, markersize=14, markeredgewidth=2)
        ax.plot([], [], "o-", color=colour, label=program)
    ax.plot([], [], "_", color="black", markersize=14, markeredgewidth=2, label="99th percentile")
    ax.set_yscale("log")
    ax.set_xticks(range(len(pauses)), pauses)
    ax.set_xlim(-0.5, len(pauses) - 0.5)
    ax.set_xlabel("pause (its minimum)")
    ax.set_ylabel("overshoot over the minimum (ms, log scale)")
    ax.set_title("Overshoot of each pause over its minimum: median (dot), 99th percentile (bar), "
                 "smallest to largest (line)", fontsize=10)
    ax.grid(axis="y", which="major", alpha=0.3)
    ax.legend(fontsize=8, loc="upper left")
    fig.tight_layout()
    return save(fig, folder, "pause-overshoot")


def plot_ratios(data, folder):
    fig, (ax,) = figure("port-ratios")
    counts = sorted({n for n, _ in data})
    rounds = []
    for _, r in data:
        if r not in rounds:
            rounds.append(r)
    width = 0.8 / max(1, len(rounds))
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for k, r in enumerate(rounds):
        xs, ys = [], []
        for i, n in enumerate(counts):
            values = data.get((n, r), [])
            centre = i - 0.4 + width * (k + 0.5)
            # The ports of a batch spread evenly across the round's slot.
            for j, v in enumerate(values):
                xs.append(centre + (0 if len(values) == 1 else width * 0.7 * (j / (len(values) - 1) - 0.5)))
                ys.append(v)
        label = "round %s" % r + (" (real-time priority, diagnostic)" if r == "rt" else "")
        ax.plot(xs, ys, "o", markersize=3.5, color=colours[k % len(colours)], label=label,
                alpha=0.5 if r == "rt" else 0.9)
    ax.axhline(PORT_TARGET, color="red", linestyle="--", linewidth=1,
               label="target %.2f" % PORT_TARGET)
    ax.axhline(1.0, color="black", linewidth=0.8)
    ax.set_xticks(range(len(counts)), [str(n) for n in counts])
    ax.set_xlim(-0.5, len(counts) - 0.5)
    ax.set_xlabel("displays flashed at once by one flashlyn-cli (count)")
    ax.set_ylabel("port's download time / protocol minimum (×)")
    ax.set_title("Every port's download time against the protocol minimum, by batch size",
                 fontsize=10)
    ax.grid(axis="y", alpha=0.3)
    ax.legend(fontsize=8, loc="lower left")
    fig.tight_layout()
    return save(fig, folder, "port-ratios")


def plot_timeline(timeline, folder):
    """timeline: {"displays", "lines", "ports": [{"name", "steps": [[start, end] ms]}]}:
    steps are the entry command, the unlock text and then each line."""
    fig, (whole, start) = figure("timeline", rows=2)
    ports = timeline["ports"]
    last_entry = max(p["steps"][0][0] for p in ports)
    zoom_end = max(p["steps"][min(len(p["steps"]) - 1, 10)][1] for p in ports) + 20
    for ax, scale in ((whole, 1000.0), (start, 1.0)):
        for y, port in enumerate(ports):
            steps = [(s / scale, (e - s) / scale) for s, e in port["steps"]]
            entry, unlock, lines = steps[0], steps[1], steps[2:]
            erase = (unlock[0] + unlock[1], lines[0][0] - unlock[0] - unlock[1]) if lines else None
            if erase:
                ax.broken_barh([erase], (y - 0.35, 0.7), color="#f5b041", label="erase wait" if y == 0 else None)
            ax.broken_barh(lines, (y - 0.3, 0.6), color="#2e86c1", edgecolor="#2e86c1", linewidth=0.4,
                           label="a line written" if y == 0 else None)
            ax.broken_barh([entry, unlock], (y - 0.4, 0.8), color="#c0392b", edgecolor="#c0392b",
                           linewidth=0.8, label="entry command, unlock text" if y == 0 else None)
        ax.set_ylim(len(ports) - 0.5, -0.5)
        every = max(1, len(ports) // 16)
        ax.set_yticks(range(0, len(ports), every), [ports[i]["name"] for i in range(0, len(ports), every)],
                      fontsize=7)
        ax.set_ylabel("port")
        ax.grid(axis="x", alpha=0.3)
    # Room on the right for the legend, clear of the ports' lines.
    whole.set_xlim(-0.5, max(p["steps"][-1][1] for p in ports) / 1000 * 1.25)
    whole.set_xlabel("time since the first entry command (s)")
    whole.set_title("Timeline of one batch: %d displays, %d lines each, by the program's own clock"
                    % (timeline["displays"], timeline["lines"]), fontsize=10)
    whole.legend(fontsize=8, loc="lower right")
    start.set_xlim(-5, zoom_end)
    start.set_xlabel("time since the first entry command (ms)")
    start.set_title("Its start: the entry commands over %.0f ms (%.1f ms apart on average), the erase, "
                    "the first lines" % (last_entry, last_entry / max(1, len(ports) - 1)), fontsize=10)
    fig.tight_layout()
    return save(fig, folder, "timeline")


# ------------------------------------------------------------------- RESULTS.md

def link_plots(text, names, folder_rel):
    """The text with a link to each named plot under its table, and none
    left of an earlier run."""
    lines = [l for l in text.splitlines() if not re.match(r"!\[[^]]*\]\(%s/" % re.escape(folder_rel), l)]
    # Dropping a link leaves two blank lines in a row: one is enough.
    lines = [l for i, l in enumerate(lines) if l.strip() or i == 0 or lines[i - 1].strip()]
    for name in names:
        prose, alt = ANCHORS[name]
        at = next((i for i, l in enumerate(lines) if l.startswith(prose)), None)
        if at is None:
            print("plots.py: RESULTS.md has no \"%s\" for the link to %s.png" % (prose, name),
                  file=sys.stderr)
            continue
        i = at + 1
        while i < len(lines) and not lines[i].strip():
            i += 1
        while i < len(lines) and lines[i].strip():  # the table or list itself
            i += 1
        lines[i:i] = ["", "![%s](%s/%s.png)" % (alt, folder_rel, name)]
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--results", default=os.path.join(HERE, "RESULTS.md"))
    parser.add_argument("--timeline", help="a batch's steps, as parallel.py --timeline writes them")
    parser.add_argument("--out", help="the plots' folder (plots/ beside RESULTS.md)")
    args = parser.parse_args(argv)
    out = args.out or os.path.join(os.path.dirname(os.path.abspath(args.results)), "plots")
    os.makedirs(out, exist_ok=True)
    with open(args.results) as f:
        text = f.read()
    made = []
    data = overshoot(text)
    if data:
        made.append(plot_overshoot(data, out))
    data = port_ratios(text)
    if data:
        made.append(plot_ratios(data, out))
    if args.timeline:
        with open(args.timeline) as f:
            made.append(plot_timeline(json.load(f), out))
    # Every plot there is, not only those of this run: a run without the
    # parallel step keeps the timeline of the last one.
    names = [n for n in ANCHORS if os.path.exists(os.path.join(out, n + ".png"))]
    rel = os.path.relpath(out, os.path.dirname(os.path.abspath(args.results)))
    with open(args.results, "w") as f:
        f.write(link_plots(text, names, rel))
    for path in made:
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())

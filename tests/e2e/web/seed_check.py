#!/usr/bin/env python3
"""The log's lines that are no record of the program's, against a station.

usage: seed_check.py lines LOG      appends to LOG an object nested 100,000
                                    deep (200 KB), one nested 4,000 deep within the
                                    line bound, and one of another shape
       seed_check.py poll URL OUT   asks /api/status again and again while the
                                    station's display downloads, until its
                                    unit ends (60 s at most); what it saw in OUT
"""
import json
import sys
import time

from web_check import request


def lines(log):
    record = {"start": "2026-12-15T15:40:35.000Z", "end": "2026-12-15T15:40:37.000Z",
              "port": "/dev/ttyUSB9", "result": "completed", "exit_status": 0}
    with open(log, "a", encoding="utf-8") as f:
        f.write('{"port":' + "[" * 100000 + "]" * 100000 + "}\n")
        f.write(json.dumps(dict(record, force="[" * 4000 + "]" * 4000))[:-1] + "}\n")
        f.write(json.dumps(dict(record, end=5)) + "\n")


def poll(url, out):
    seen = {"codes": {}, "asked_writing": 0, "ended": None, "units": None}
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            status, _, body = request(url, "/api/status", timeout=5)
        except OSError as e:
            seen["codes"][type(e).__name__] = seen["codes"].get(type(e).__name__, 0) + 1
            break  # the station is gone
        seen["codes"][str(status)] = seen["codes"].get(str(status), 0) + 1
        if status != 200:
            break
        st = json.loads(body)
        states = [p["state"] for p in st["ports"]]
        if "erasing" in states or "writing" in states:
            seen["asked_writing"] += 1
        ended = [s for s in states if s in ("completed", "failed", "stopped")]
        if ended:
            seen["ended"] = ended[0]
            seen["units"] = [u["port"] for u in st["units"]]
            break
        time.sleep(0.05)  # a steady asker, not a flood
    with open(out, "w", encoding="utf-8") as f:
        json.dump(seen, f)


if __name__ == "__main__":
    if sys.argv[1] == "lines":
        lines(sys.argv[2])
    else:
        poll(sys.argv[2], sys.argv[3])

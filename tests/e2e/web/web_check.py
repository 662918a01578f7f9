#!/usr/bin/env python3
"""The live web view from outside, with the standard library alone: HTTP
requests, raw sockets and the event stream. Prints one line per check,
"ok - WHAT" or "FAIL - WHAT: why", for run.sh to count.

usage: web_check.py record URL FILE [TOKEN]    the event stream into FILE (JSON lines)
                                               until the server closes it
       web_check.py station URL LOG EVENTS --station S --operator O --lot L
                                               the checks of a station of three
                                               displays (one fails) while it runs,
                                               named so
       web_check.py token URL TOKEN            the token rules
       web_check.py cookies URL1 TOKEN1 URL2 TOKEN2  two stations' cookies in one jar
       web_check.py guesses URL TOKEN          wrong tokens slowed, then 429
       web_check.py get URL PATH               one request: the status and body
       web_check.py ended EVENTS COMPLETED FAILED  a recorded stream that saw the
                                               run to its end
"""
import http.client
import http.cookiejar
import urllib.request
import json
import os
import re
import socket
import sys
import threading
import time
import urllib.error
import urllib.parse

from verdicts import FAILED, poll, say


def split(url):
    u = urllib.parse.urlsplit(url)
    return u.hostname, u.port


def request(url, path, method="GET", headers=None, timeout=10):
    host, port = split(url)
    conn = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        conn.request(method, path, headers=headers or {})
        r = conn.getresponse()
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()
    finally:
        conn.close()


def get_json(url, path, headers=None):
    status, _, body = request(url, path, headers=headers)
    if status != 200:
        raise AssertionError(f"{path}: status {status}")
    return json.loads(body)


def raw(url, data, read=True, timeout=10):
    """Sends bytes as they are; the answer's status line, or "" when none came."""
    host, port = split(url)
    with socket.create_connection((host, port), timeout=timeout) as s:
        try:
            s.sendall(data)
        except OSError:
            pass  # the server may close before taking everything
        if not read:
            return ""
        got = b""
        try:
            while b"\r\n" not in got:
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk
        except OSError:
            pass
        return got.split(b"\r\n")[0].decode("latin-1")


def events(url, out, token=None, stop=None):
    """Reads /events until the server closes it; each event a JSON line in `out`."""
    host, port = split(url)
    s = socket.create_connection((host, port), timeout=60)
    head = f"GET /events HTTP/1.1\r\nHost: {host}:{port}\r\n"
    if token:
        head += f"Authorization: Bearer {token}\r\n"
    s.sendall((head + "\r\n").encode())
    buf = b""
    name = None
    with open(out, "w") as f:
        while stop is None or not stop.is_set():
            try:
                chunk = s.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            buf += chunk
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                line = line.decode()
                if line.startswith("HTTP/1.1 "):
                    f.write(json.dumps({"status": int(line.split()[1]), "t": time.time()}) + "\n")
                elif line.startswith("event: "):
                    name = line[7:]
                elif line.startswith("data: ") and name:
                    f.write(json.dumps({"event": name, "t": time.time(),
                                        "data": json.loads(line[6:])}) + "\n")
                    f.flush()
                    name = None
    s.close()


def wait_for(what, test, seconds):
    v = poll(test, seconds, (OSError, AssertionError, ValueError, KeyError), 0.05)
    if not v:
        raise AssertionError(f"{what}: not within {seconds} s")
    return v


def run_names(args):
    """The run's names as the status gives them, from --station S --operator O --lot L."""
    given = dict(zip(args[::2], args[1::2]))
    return {"station": given["--station"], "operator": given["--operator"], "lot": given["--lot"],
            "release": None}


UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


# --- the station: JSON while it runs, hostile input meanwhile ------------------------------
def station(url, log, events_file, named):
    # The log's two records of an earlier run are there before any display.
    st = get_json(url, "/api/status")
    seeded = [u for u in st["units"]]
    say(len(seeded) == 2 and seeded[0]["seq"] == 1 and st["sets"][0]["name"] == "DEMO"
        and len(st["sets"][0]["sha256"]) == 64,
        "status before the displays: the log's two records, the set with its SHA-256",
        json.dumps(st)[:300])
    run = dict(st.get("run") or {})
    run_id = run.pop("run_id", None)
    say(run == named and UUID.match(run_id or ""),
        "status: the run's id, station, operator and lot as given (no release: none given)",
        json.dumps(st.get("run")))
    say(st.get("scans") == {"waiting": [], "refused": None},
        "status: no scans waiting, none refused (the station scans none)", json.dumps(st.get("scans")))

    # Every port, while they write.
    st = wait_for("three ports writing", lambda: (lambda s: s if len(s["ports"]) == 3 and sum(
        p["state"] == "writing" for p in s["ports"]) >= 2 else None)(get_json(url, "/api/status")), 30)
    names = sorted(p["name"].rsplit("/", 1)[-1] for p in st["ports"])
    writing = [p for p in st["ports"] if p["state"] == "writing"]
    # A Windows station's ports are COM names (WEB_PORT_NAMES).
    want = sorted(os.environ.get("WEB_PORT_NAMES", "vk1 vk2 vk3").split())
    say(names == want and all(0 < p["lines"] and 0 <= p["line"] <= p["lines"]
                                               and p["left_ms"] is not None for p in writing),
        "status while flashing: three ports, line n of N and the time left", json.dumps(st)[:400])
    say(all(p["held"] is False and p["unit_serial"] is None and p["serial_bound"] is False
            for p in st["ports"]),
        "status while flashing: no port held, no serial bound or scanned",
        json.dumps([{k: p.get(k) for k in ("held", "unit_serial", "serial_bound")} for p in st["ports"]]))
    say("PLACEHOLDER-UNLOCK" not in json.dumps(st), "status: never the unlock text")

    # Hostile input, each while the displays flash.
    for path in ["/../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/etc/passwd",
                 "/api/status/../../x", "/index.html", "//api/status"]:
        status, _, body = request(url, path)
        say(status == 404 and b"root:" not in body, f"path {path}: 404", f"{status}")
    status, headers, _ = request(url, "/api/status", method="POST")
    say(status == 405 and headers.get("allow") == "GET, HEAD", "POST: 405, read-only", f"{status}")
    for what, data in [("junk bytes", bytes(range(256)) * 4 + b"\r\n\r\n"),
                       ("a TLS hello", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\0" * 64),
                       ("no version", b"GET /api/status\r\n\r\n"),
                       ("a 200 KB header", b"GET /api/status HTTP/1.1\r\nX-Big: " + b"a" * 200_000
                        + b"\r\n\r\n")]:
        line = raw(url, data)
        say(line.startswith("HTTP/1.1 400 "), f"{what}: 400", repr(line))

    # A client that sends half a head and no more holds one place, not the server.
    slow = socket.create_connection(split(url), timeout=30)
    slow.sendall(b"GET /api/status HTTP/1.1\r\nHost: x\r\n")
    started = time.time()
    # A stream that is never read, on a small buffer.
    deaf = socket.socket()
    deaf.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    deaf.connect(split(url))
    deaf.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")

    # Past 64 at once, the next is refused, and the rest are served.
    idle = [socket.create_connection(split(url), timeout=10) for _ in range(70)]
    # Once the server has taken them (no answer is awaited), the next is refused.
    try:
        line = wait_for("a 503", lambda: (lambda l: l if l.startswith("HTTP/1.1 503 ") else None)(
            raw(url, b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), 5)
    except AssertionError as e:
        line = str(e)
    say(line.startswith("HTTP/1.1 503 "), "past 64 connections: 503", repr(line))
    for s in idle:
        s.close()
    results = []

    def one():
        try:
            results.append(request(url, "/api/status", timeout=20)[0])
        except (ConnectionResetError, http.client.IncompleteRead):
            results.append("reset")  # refused: closed with the request unread
        except (OSError, http.client.HTTPException) as e:
            results.append(repr(e))
    threads = [threading.Thread(target=one) for _ in range(100)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    say(all(r in (200, 503, "reset") for r in results) and results.count(200) >= 50,
        "a hundred clients at once: each served or refused, most served",
        f"{sorted(set(map(str, results)))} {results.count(200)} served")
    t0 = time.time()
    status, _, _ = request(url, "/api/status")
    say(status == 200 and time.time() - t0 < 1, "with the slow clients there, an answer at once",
        f"{status} in {time.time() - t0:.2f} s")

    # The slow client is dropped after the head's time limit.
    slow.settimeout(30)
    try:
        closed = slow.recv(100) == b""
    except OSError:
        closed = True
    say(closed and time.time() - started < 20, "a head never finished: the connection is closed",
        f"after {time.time() - started:.1f} s")
    slow.close()

    # The run's end: each unit in the log is the API's unit.
    # Each port's last unit stays on its row after its display went.
    st = wait_for("three units", lambda: (lambda s: s if len(s["units"]) == 5 and all(
        p["last"] for p in s["ports"]) else None)(get_json(url, "/api/status")), 60)
    logged = [json.loads(x) for x in open(log)]
    api = get_json(url, "/api/units?since=2")["units"]
    for u in api:
        u.pop("seq")
    say(api == logged[2:], "/api/units?since=2: the log's new records, as the log has them",
        f"{json.dumps(api)[:300]} vs {json.dumps(logged[2:])[:300]}")
    # This run's units name it, the log's earlier ones their own run.
    ours, earlier = st["units"][2:], st["units"][:2]
    want = dict(named, run_id=run_id, unit_serial=None, rework=False)
    say(all({k: u.get(k) for k in want} == want and UUID.match(u["record_id"]) for u in ours)
        and len({u["record_id"] for u in st["units"]}) == 5,
        "this run's units: its id, station, operator and lot, no serial; each its own record id",
        json.dumps([{k: u.get(k) for k in list(want) + ["record_id"]} for u in ours]))
    say(all(u["operator"] is None and u["lot"] is None and u["run_id"] not in (None, run_id)
            and u["station"] == u["host"] for u in earlier),
        "the log's earlier units: their own run, the host for the station, no operator or lot",
        json.dumps([{k: u.get(k) for k in ("run_id", "station", "host", "operator", "lot")}
                    for u in earlier]))
    since_time = logged[2]["end"]
    later = get_json(url, "/api/units?since=" + since_time)["units"]
    say([u["seq"] for u in later] == [4, 5], "/api/units?since=TIME: the records that ended after it",
        json.dumps([u["seq"] for u in later]))
    status, _, _ = request(url, "/api/units?since=yesterday")
    say(status == 400, "/api/units?since=yesterday: 400", f"{status}")
    t = st["totals"]
    failed = [p for p in st["ports"] if p["last"]["result"] != "completed"]
    say(t["completed"] == 2 and t["failed"] == 1 and t["yield_percent"] == 66.7 and len(failed) == 1
        and failed[0]["last"]["result"] == "write failed" and failed[0]["last"]["reason"],
        "totals: 2 completed, 1 failed, yield 66.7%; the failed port says why", json.dumps(st)[:500])
    # The stream never read: its unsent events wait past their time limit,
    # and it is dropped.
    # (Not read even now: a poll for its end alone.)
    import select
    watch = select.poll()
    watch.register(deaf, select.POLLHUP | select.POLLERR | select.POLLRDHUP)
    closed = bool(watch.poll(30000))
    say(closed, "an event stream that is never read is dropped", "still open after 30 s")
    deaf.close()
    return st


def check_events(events_file, st):
    ev = [json.loads(x) for x in open(events_file)]
    say(ev and ev[0].get("status") == 200 and ev[1]["event"] == "state",
        "events: the whole state first", json.dumps(ev[:2])[:200])
    say(ev[1]["data"].get("run") == st["run"], "events: the state names the run as the status does",
        json.dumps(ev[1]["data"].get("run")))
    # Each display: erasing, writing, its end, which stays until the next one.
    # Erasing may go back to waiting: a display gone before its download began.
    allowed = {("waiting", "erasing"), ("erasing", "writing"), ("erasing", "waiting"),
               ("erasing", "failed"), ("writing", "completed"), ("writing", "failed"),
               ("completed", "erasing"), ("failed", "erasing")}
    ok, why, per_second = True, "", []
    by_row = {}
    for e in ev[2:]:
        if e["event"] == "port":
            by_row.setdefault(e["data"]["row"], []).append(e)
    for row, es in by_row.items():
        states = [e["data"]["state"] for e in es]
        for a, b in zip(states, states[1:]):
            if a != b and (a, b) not in allowed:
                ok, why = False, f"row {row}: states {states}"
        writing = [e for e in es if e["data"]["state"] == "writing"]
        lines = [e["data"]["line"] for e in writing]
        if lines != sorted(lines):
            ok, why = False, f"row {row}: lines {lines}"
        if len(writing) > 1:
            span = writing[-1]["t"] - writing[0]["t"]
            per_second.append((len(writing) - 1) / max(span, 0.001))
    say(ok and len(by_row) == 3, "events: each port's states in order, its lines never back", why)
    say(per_second and max(per_second) <= 12, "events: at most about ten a second per port",
        f"{per_second}")
    units = [e["data"]["seq"] for e in ev if e.get("event") == "unit"]
    totals = [e["data"] for e in ev if e.get("event") == "totals"]
    say(units == [3, 4, 5] and totals and totals[-1]["completed"] == 2 and totals[-1]["failed"] == 1,
        "events: each unit once, in order, with the totals after", f"{units} {totals[-1:]}")
    ends = sorted(e["data"]["result"] for e in ev if e.get("event") == "unit")
    say(ends == ["completed", "completed", "write failed"], "events: each display's end, as the log has it",
        f"{ends}")


# --- the token ---------------------------------------------------------------------------------
def token_rules(url, token):
    for path in ["/", "/api/status", "/api/units", "/events"]:
        status, headers, body = request(url, path)
        say(status == 401 and token.encode() not in body, f"{path} without the token: 401", f"{status}")
        status, _, _ = request(url, path, headers={"Authorization": "Bearer " + token + "x"})
        say(status == 401, f"{path} with a wrong token: 401", f"{status}")
    status, _, body = request(url, "/api/status", headers={"Authorization": "Bearer " + token})
    say(status == 200 and json.loads(body)["ports"] is not None, "Bearer token: 200", f"{status}")
    status, headers, body = request(url, "/?token=" + urllib.parse.quote(token, safe=""))
    cookie = headers.get("set-cookie", "")
    say(status == 200 and b"<html" in body and "HttpOnly" in cookie, "?token= on the page: the cookie",
        f"{status} {cookie}")
    line = raw(url, f"GET /events HTTP/1.1\r\nHost: x\r\nCookie: {cookie.split(';')[0]}\r\n\r\n".encode())
    say(line.startswith("HTTP/1.1 200 "), "the cookie opens /events", line)


def status_line(sock):
    """The first line of what the server sends on `sock`, as text."""
    got = b""
    while b"\r\n" not in got:
        chunk = sock.recv(4096)
        if not chunk:
            break
        got += chunk
    return got.split(b"\r\n")[0].decode("latin-1")


def cookies(url1, token1, url2, token2):
    """One jar for both, as a browser keeps cookies: by host, whatever the port."""
    jar = http.cookiejar.CookieJar()
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
    for url, token in [(url1, token1), (url2, token2)]:
        with opener.open(url + "?token=" + urllib.parse.quote(token, safe=""), timeout=10) as r:
            say(r.status == 200, f"{url}: logged in", f"{r.status}")
    names = sorted(c.name for c in jar)
    want = sorted("flashlyn_token_" + str(split(u)[1]) for u in [url1, url2])
    say(names == want, "a cookie for each station, named by its port", f"{names}")
    for url in [url1, url2]:
        try:
            with opener.open(url + "api/status", timeout=10) as r:
                status = r.status
        except urllib.error.HTTPError as e:
            status = e.code
        say(status == 200, f"{url}: still in after both logged in", f"{status}")


def guesses(url, token):
    wrong = {"Authorization": "Bearer " + token + "x"}
    right = {"Authorization": "Bearer " + token}
    for n in range(1, 5):
        status, _, _ = request(url, "/api/status", headers=wrong)
        say(status == 401, f"wrong token {n}: 401 (held back)", f"{status}")
    # The fifth is held longest: meanwhile even the right token from this
    # peer is not looked at. Its bytes are in before the second connection
    # is made, so the server reads them first.
    host, port = split(url)
    with socket.create_connection((host, port), timeout=10) as held:
        held.sendall(f"GET /api/status HTTP/1.1\r\nHost: {host}\r\n"
                     f"Authorization: Bearer {token}x\r\n\r\n".encode())
        status, headers, _ = request(url, "/api/status", headers=right)
        say(status == 429 and headers.get("retry-after", "").isdigit(),
            "while a wrong token is held, the right one from that peer: 429 with Retry-After",
            f"{status} {headers}")
        line = status_line(held)
        say(line.startswith("HTTP/1.1 401 "), "the held wrong token: 401 in the end", line)
    status, headers, _ = request(url, "/api/status", headers=wrong)
    say(status == 429 and headers.get("retry-after") == "60", "past five wrong tokens: 429 for a minute",
        f"{status} {headers}")
    status, _, _ = request(url, "/api/status", headers=right)
    say(status == 429, "locked out: the right token too", f"{status}")


def check_ended(path, completed, failed):
    """The stream of a run that ended by itself: every unit, the final
    states and totals, then the end, the last event before the close."""
    got = [json.loads(line) for line in open(path)]
    names = [e.get("event") for e in got if "event" in e]
    say(names[-1:] == ["end"], "the run's end is the stream's last event", f"{names[-5:]}")
    units = [e["data"] for e in got if e.get("event") == "unit"]
    results = sorted(u["result"] for u in units)
    say(len(units) == completed + failed and results.count("completed") == completed,
        f"every unit reached the stream before the server stopped ({completed + failed})",
        f"{results}")
    end = next((e["data"] for e in reversed(got) if e.get("event") == "end"), None)
    if end is None:
        return
    states = sorted(p["state"] for p in end["ports"])
    t = end["totals"]
    say(not any(s in ("writing", "erasing") for s in states)
        and t["completed"] == completed and t["failed"] == failed,
        f"the end's state is the final one: {completed} completed, {failed} failed",
        f"{states} {t}")
    say(bool(end.get("ended")) and end["units"][-1:] == units[-1:],
        "the end says when the station ended, its units the run's last",
        f"{end.get('ended')} {end['units'][-1:]}")


# --- fair to every client ---------------------------------------------------------------
def connect_from(url, source, timeout=10):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(split(url))
    return s


def slow_peer(url):
    """300 connections from one address, each sending its head a byte at a time; between the
    bytes, 15 requests from elsewhere."""
    head = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    slow = []
    for _ in range(300):
        try:
            slow.append(connect_from(url, "127.0.0.2"))
        except OSError:
            pass  # refused past the backlog: as good as refused
    answers = []
    for second in range(15):
        for s in slow:
            try:
                s.send(head[second:second + 1])
            except OSError:
                pass
        try:
            answers.append(request(url, "/api/status", timeout=5)[0])
        except (OSError, http.client.HTTPException) as e:
            answers.append(repr(e))
    for s in slow:
        s.close()
    say(answers.count(200) == 15, "a slow peer with 300 connections: 15 of 15 answers elsewhere",
        f"{answers}")


def crowd(url, ready):
    """60 event streams, each from its own address, held until stdin ends."""
    held, lines = [], []
    for i in range(60):
        try:
            s = connect_from(url, f"127.0.1.{i + 1}")
            s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            held.append(s)
        except OSError as e:
            lines.append(repr(e))
    for s in held:
        try:
            lines.append(status_line(s))
        except OSError as e:
            lines.append(repr(e))
    served = sum(line.startswith("HTTP/1.1 200 ") for line in lines)
    say(all(line.startswith(("HTTP/1.1 200 ", "HTTP/1.1 503 ")) for line in lines) and served > 0,
        "60 event streams under a limit of 64 descriptors: each served or told 503",
        f"{served} served, {sorted(set(lines))}")
    open(ready, "w").write(f"{served}\n")
    sys.stdin.read()
    for s in held:
        s.close()


def main():
    cmd = sys.argv[1]
    if cmd == "record":
        events(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
        return 0
    if cmd == "get":
        print(request(sys.argv[2], sys.argv[3])[0])
        return 0
    try:
        if cmd == "station":
            st = station(sys.argv[2], sys.argv[3], sys.argv[4], run_names(sys.argv[5:]))
            print(json.dumps(st), file=open(sys.argv[4] + ".final", "w"))
        elif cmd == "events":
            check_events(sys.argv[2], json.load(open(sys.argv[2] + ".final")))
        elif cmd == "ended":
            check_ended(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        elif cmd == "token":
            token_rules(sys.argv[2], sys.argv[3])
        elif cmd == "cookies":
            cookies(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
        elif cmd == "guesses":
            guesses(sys.argv[2], sys.argv[3])
        elif cmd == "slowpeer":
            slow_peer(sys.argv[2])
        elif cmd == "crowd":
            crowd(sys.argv[2], sys.argv[3])
    except (AssertionError, OSError, ValueError, KeyError) as e:
        say(False, cmd, repr(e))
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The live view's page in headless Chromium (Selenium, Debian's packages)
during a station whose displays run: the rows appear, progress advances, a
failed display reads "failed", the totals add up. Prints "ok - WHAT" or
"FAIL - WHAT: why" per check, and saves screenshots.

usage: browser.py URL SCREENSHOT PHONE_SCREENSHOT --station S --operator O --lot L
       browser.py reconnect URL
The station is expected to run three displays, the third of which fails
and stays plugged in; once the totals add up the station is ended, and the
page is to say so. The station is named as given, the header says so. With "reconnect", the page is served through a proxy
that refuses its event stream twice with a 503 before letting it through.
"""
import calendar
import os
import re
import socket
import sys
import threading
import time
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

from verdicts import FAILED, poll, say


# The station's zone as its C runtime names it (WEB_ZONE; CET by default).
ZONE = os.environ.get("WEB_ZONE", "CET")


def wait_for(test, seconds):
    return poll(test, seconds, WebDriverException, 0.1)


def rows(driver):
    out = []
    for r in driver.find_elements(By.CSS_SELECTOR, ".port"):
        out.append({"state": r.get_attribute("data-state"),
                    "text": r.text,
                    "lines": r.find_element(By.CSS_SELECTOR, ".lines").text})
    return out


def line_of(row):
    words = row["lines"].split()
    return int(words[1]) if len(words) == 4 and words[0] == "line" else 0


def chromium():
    options = webdriver.ChromeOptions()
    for arg in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1920,1080", "--hide-scrollbars"]:
        options.add_argument(arg)
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def viewport(driver, width, height, mobile):
    """The page's own size, whatever the window's frame takes."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})


def live(driver):
    return driver.find_element(By.ID, "live").text


# A label such as "disconnected since 17:20:05 CET": a time of day and a zone.
STATION_TIME = r"\d\d:\d\d:\d\d [A-Za-z0-9+:-]+"


def main():
    if sys.argv[1] == "reconnect":
        return reconnect(sys.argv[2])
    url, shot, phone = sys.argv[1], sys.argv[2], sys.argv[3]
    named = dict(zip(sys.argv[4::2], sys.argv[5::2]))
    driver = chromium()
    try:
        driver.set_page_load_timeout(20)
        viewport(driver, 1920, 1080, False)
        driver.get(url)
        got = wait_for(lambda: len(rows(driver)) == 3 and rows(driver), 30)
        say(bool(got), "the page shows a row per port", f"{rows(driver)}")
        say(wait_for(lambda: driver.find_element(By.ID, "live").text == "live", 10) is not None,
            "the page is live (the event stream)")
        # The supervisor switches the sound on: a click, which lets the page play.
        driver.find_element(By.ID, "sound").click()

        # Progress advances on its own: no reload.
        first = wait_for(lambda: (lambda r: r if any(x["state"] == "writing" and line_of(x) > 0
                                                     for x in r) else None)(rows(driver)), 30)
        if first:
            before = max(line_of(x) for x in first)
            later = wait_for(lambda: (lambda r: r if max(line_of(x) for x in r) > before + 5
                                      else None)(rows(driver)), 20)
            say(later is not None, "progress advances live",
                f"{before} then {[line_of(x) for x in rows(driver)]}")
        else:
            say(False, "progress advances live", f"no row writing: {rows(driver)}")

        # The failing display: its row says so in words.
        failed = wait_for(lambda: [x for x in rows(driver) if x["state"] == "failed"], 60)
        say(bool(failed) and "FAILED" in failed[0]["text"].upper() and "write failed" in failed[0]["text"],
            "a failed display reads 'failed' on its row, with its result", f"{rows(driver)}")
        header = driver.find_element(By.TAG_NAME, "header")
        red = driver.find_elements(By.CSS_SELECTOR, ".port.alarm")
        say("alarm" in header.get_attribute("class") and len(red) == 1
            and "1 failed" in red[0].text,
            "a failure turns its card and the header red, the card counts it",
            f"header {header.get_attribute('class')!r}, {[r.text for r in red]}")
        say(re.search(r"Flashlyn station · \S+", header.text) is not None
            and re.match(r"time \(\S+\)$", driver.find_element(By.ID, "time-head").text),
            "the header names the host, the units' times are the station's with its zone",
            header.text)
        # The run's names, as given: text, however they read as HTML.
        run = driver.find_element(By.ID, "run")
        marks = driver.execute_script(
            "return [...document.querySelectorAll('#run *')].map((e) => e.tagName + '.' + e.className)")
        say(driver.find_element(By.ID, "host").text == "· " + named["--station"]
            and "operator " + named["--operator"] in run.text and "lot " + named["--lot"] in run.text
            and set(marks) <= {"SPAN.k", "SPAN.v"},
            "the header names the station, the operator and the lot as given, as text",
            f"{header.text!r} {marks}")
        heads = [h.text for h in driver.find_elements(By.CSS_SELECTOR, "#units-head th")]
        say(heads == [f"time ({ZONE})", "port", "file", "SHA-256", "CRC-32", "duration", "result"],
            "the units' table: no serial column where none is scanned, no operator or lot "
            "column where each unit's is the run's", f"{heads}")
        # One failure, one sound, on a page whose sound was switched on and kept so.
        heard = driver.execute_script(
            "return [document.body.dataset.alarms, audio && audio.state,"
            " localStorage.getItem('flashlyn-sound')]")
        say(heard == ["1", "running", "on"],
            "the failure sounds once, the sound switched on and kept by the browser", f"{heard}")
        # The station keeps Central European time, the browser UTC: the
        # unit's time is its end an hour on, and the header says CET.
        shown = driver.find_element(By.CSS_SELECTOR, "#units tr td").text
        ends = driver.execute_async_script(
            "const done = arguments[0];"
            "fetch('/api/status').then((r) => r.json()).then((s) => done(s.units.map((u) => u.end)))")
        local = [time.strftime("%m-%d %H:%M:%S", time.gmtime(
            calendar.timegm(time.strptime(end[:19], "%Y-%m-%dT%H:%M:%S")) + 3600)) for end in ends]
        say(shown in local
            and driver.find_element(By.ID, "time-head").text == f"time ({ZONE})"
            and driver.find_element(By.ID, "clock").text.endswith(" " + ZONE),
            "times on the page are the station's local time (CET), not the browser's (UTC)",
            f"{ends} shown as {shown!r}, {driver.find_element(By.ID, 'time-head').text!r}")
        # The view mid-shift: two displays writing, one failed.
        driver.save_screenshot(shot)

        # Both others complete; the totals add up to the units of the run.
        def totals():
            t = {k: driver.find_element(By.ID, "t-" + k).text
                 for k in ["completed", "failed", "stopped", "yield", "rate"]}
            return t if t["completed"] == "2" and t["failed"] == "1" else None
        t = wait_for(totals, 60)
        units = driver.find_elements(By.CSS_SELECTOR, "#units tr")
        results = sorted(u.find_element(By.CSS_SELECTOR, ".result").text for u in units)
        say(t is not None and t["stopped"] == "0" and t["yield"] == "66.7%" and len(units) == 3
            and results[0] == "completed" and results[1] == "completed"
            and results[2].startswith("write failed"),
            "the totals add up: 2 completed + 1 failed = the 3 units listed, yield 66.7%",
            f"{t} {results}")
        # The failed port's card keeps its result and counts while the others go on.
        kept = [x for x in rows(driver) if "1 failed" in x["text"]]
        say(len(kept) == 1 and "write failed" in kept[0]["text"] and "0 completed" in kept[0]["text"],
            "the failed port's card keeps its last result and its counts", f"{rows(driver)}")
        viewport(driver, 390, 844, True)
        narrow = "return [window.innerWidth, document.documentElement.scrollWidth]"
        wait_for(lambda: driver.execute_script(narrow)[0] <= 390, 10)
        inner, width = driver.execute_script(narrow)
        cards = driver.execute_script(
            "return [...document.querySelectorAll('#units tr')].map("
            "(r) => [getComputedStyle(r).display, r.getBoundingClientRect().right])")
        say(inner <= 390 and width <= inner and len(cards) == 3
            and all(d == "block" and right <= inner for d, right in cards),
            "on a phone each unit is a card and nothing runs off the side",
            f"{width} px wide in {inner}, {cards}")
        # The failed port's card at the top, the units' cards below it.
        driver.execute_script("document.querySelector('.port.alarm').scrollIntoView()")
        driver.save_screenshot(phone)
        # The run ends (the station is stopped now): the page keeps its last
        # state and says so.
        print("the page waits for the station's end", flush=True)
        gone = wait_for(lambda: re.match("station ended at " + STATION_TIME + "$", live(driver)), 60)
        say(gone is not None and driver.find_element(By.ID, "t-completed").text == "2"
            and len(driver.find_elements(By.CSS_SELECTOR, ".port")) == 3,
            "after the run the page says the station ended and keeps the final state",
            f"{live(driver)!r}")
    finally:
        driver.quit()
    return 1 if FAILED else 0


class Refuser:
    """A proxy before the station whose first two event streams get a 503."""

    def __init__(self, url):
        u = urllib.parse.urlsplit(url)
        self.up = (u.hostname, u.port)
        self.tries = []  # when each event stream was asked for
        self.listen = socket.create_server(("127.0.0.1", 0))
        self.port = self.listen.getsockname()[1]
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            client, _ = self.listen.accept()
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk:
                client.close()
                return
            head += chunk
        if head.startswith(b"GET /events"):
            self.tries.append(time.time())
            if len(self.tries) <= 2:
                client.sendall(b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                               b"Content-Length: 17\r\nConnection: close\r\n\r\ntoo many clients\n")
                client.close()
                return
        up = socket.create_connection(self.up)
        # The station checks the Host it is asked for.
        head = re.sub(rb"\r\nHost: [^\r]*", b"\r\nHost: %s:%d" % (self.up[0].encode(), self.up[1]), head,
                      flags=re.I)
        up.sendall(head)

        def pipe(a, b):
            try:
                while True:
                    data = a.recv(65536)
                    if not data:
                        break
                    b.sendall(data)
            except OSError:
                pass
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        threading.Thread(target=pipe, args=(client, up), daemon=True).start()
        pipe(up, client)


def reconnect(url):
    proxy = Refuser(url)
    driver = chromium()
    try:
        driver.set_page_load_timeout(20)
        driver.get(f"http://127.0.0.1:{proxy.port}/")
        down = wait_for(lambda: re.match("disconnected since " + STATION_TIME + " · trying again",
                                         live(driver)) and live(driver), 10)
        say(down is not None, "a refused stream: the page says since when it is disconnected",
            f"{live(driver)!r}")
        back = wait_for(lambda: live(driver) == "live", 30)
        tries = proxy.tries
        gaps = [b - a for a, b in zip(tries, tries[1:])]
        say(back is not None and len(tries) == 3,
            "after two 503s the page makes its stream again and is live", f"{live(driver)!r} {tries}")
        say(len(gaps) == 2 and gaps[1] > gaps[0] * 1.5,
            "it tries again later each time", f"gaps {gaps}")
    finally:
        driver.quit()
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())

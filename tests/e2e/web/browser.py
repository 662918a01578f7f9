#!/usr/bin/env python3
"""The live view's page in headless Chromium (Selenium, Debian's packages)
during a station whose displays run: the rows appear, progress advances, a
failed display reads "failed", the totals add up. Prints "ok - WHAT" or
"FAIL - WHAT: why" per check, and saves screenshots.

usage: browser.py URL SCREENSHOT [PHONE_SCREENSHOT]
The station is expected to run three displays, the third of which fails
and stays plugged in.
"""
import sys

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

from verdicts import FAILED, poll, say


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


def main():
    url, shot = sys.argv[1], sys.argv[2]
    phone = sys.argv[3] if len(sys.argv) > 3 else None
    options = webdriver.ChromeOptions()
    for arg in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1920,1080", "--hide-scrollbars"]:
        options.add_argument(arg)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.set_page_load_timeout(20)
        driver.get(url)
        got = wait_for(lambda: len(rows(driver)) == 3 and rows(driver), 30)
        say(bool(got), "the page shows a row per port", f"{rows(driver)}")
        say(wait_for(lambda: driver.find_element(By.ID, "live").text == "live", 10) is not None,
            "the page is live (the event stream)")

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
        if phone:
            driver.set_window_size(412, 915)
            narrow = "return [window.innerWidth, document.documentElement.scrollWidth]"
            wait_for(lambda: driver.execute_script(narrow)[0] <= 412, 10)
            inner, width = driver.execute_script(narrow)
            say(inner <= 412 and width <= inner, "on a phone's width nothing runs off the side",
                f"{width} px wide in {inner}")
            driver.save_screenshot(phone)
    finally:
        driver.quit()
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())

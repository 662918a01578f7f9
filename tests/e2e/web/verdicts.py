"""The web checks' lines, one per check ("ok - ..." or "FAIL - ...: why"),
and whether any failed; and their waits."""

import time

FAILED = []


def say(ok, what, why=""):
    if ok:
        print(f"ok - {what}", flush=True)
    else:
        FAILED.append(what)
        print(f"FAIL - {what}: {why}", flush=True)


def poll(test, seconds, not_yet, pause):
    """The first true value of test() within `seconds`, asked every `pause`
    seconds; an exception of the kinds in `not_yet` counts as not yet. None
    when none came."""
    end = time.time() + seconds
    while time.time() < end:
        try:
            v = test()
            if v:
                return v
        except not_yet:
            pass
        time.sleep(pause)
    return None

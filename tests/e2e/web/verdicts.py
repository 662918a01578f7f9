"""The web checks' lines, one per check ("ok - ..." or "FAIL - ...: why"),
and whether any failed."""

FAILED = []


def say(ok, what, why=""):
    if ok:
        print(f"ok - {what}", flush=True)
    else:
        FAILED.append(what)
        print(f"FAIL - {what}: {why}", flush=True)

#!/usr/bin/env python3
"""A scripted host, the tests' own, that plays a download into a port and
breaks one rule on purpose where asked: the entry command, the unlock text
and the kept lines of a command-set file, each write in an open and close of
its own, at most 30 bytes a write, with the pauses a little over their
minimum.

usage: writer.py PORT FILE UNLOCK_HEADER [--whole-lines] [--pause-after LINE MS]
                 [--stop-in LINE] [--own-pause FILE]
  UNLOCK_HEADER          the build's generated unlock_text.h; the text is read
                         from it and never shown
  --whole-lines          every line in one write (a write of more than 30 bytes)
  --pause-after LINE MS  the pause after line LINE lasts MS milliseconds
  --stop-in LINE         write the first 10 bytes of line LINE, then stop
  --own-pause FILE       write there how long the pause after --pause-after's line
                         lasted by this host's own clock, from the end of one
                         write call to the start of the next (a busy machine may
                         let it sleep longer than asked)
"""
import argparse
import os
import re
import termios
import time
import tty

ENTRY = bytes([0x2A, 0x8C, 0x85, 0x8B, 0x39, 0x99, 0x21])
# A little over each minimum: sleeps end late, never early.
ENTRY_PAUSE, ERASE, LINE_PAUSE, EIGHTH_PAUSE = 0.011, 1.06, 0.032, 0.122


def unlock_text(header):
    body = re.search(r"kUnlockText\[18\] = \{([^}]*)\}", open(header).read()).group(1)
    return bytes(int(x, 16) for x in re.findall(r"0x[0-9A-Fa-f]+", body))


def kept_lines(path):
    data = open(path, "rb").read().replace(b"\r\n", b"\n")
    return [line + b"\n" for line in data.split(b"\n")[:-1]
            if line[7:9] == b"01" or (line[7:9] == b"00" and int(line[3:7], 16) < 0x2E80)]


def cycle(port, data):
    """One write in an open of its own; returns when the write call began and ended."""
    fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
    try:
        tty.setraw(fd, termios.TCSANOW)
        began = time.monotonic()
        os.write(fd, data)
        return began, time.monotonic()
    finally:
        os.close(fd)


def pause_until(deadline):
    """Waits for a deadline on the monotonic clock, never short of it and,
    the last two milliseconds spent looking at the clock, hardly over."""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        if left > 0.002:
            time.sleep(left - 0.002)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port")
    parser.add_argument("file")
    parser.add_argument("header")
    parser.add_argument("--whole-lines", action="store_true")
    parser.add_argument("--pause-after", nargs=2, type=float, metavar=("LINE", "MS"))
    parser.add_argument("--stop-in", type=int, metavar="LINE")
    parser.add_argument("--own-pause", metavar="FILE")
    args = parser.parse_args()
    marked = int(args.pause_after[0]) if args.pause_after else None
    pause_began = None
    piece = 1 << 20 if args.whole_lines else 30

    cycle(args.port, ENTRY)
    pause_until(time.monotonic() + ENTRY_PAUSE)
    cycle(args.port, unlock_text(args.header))
    pause_until(time.monotonic() + ERASE)
    for number, line in enumerate(kept_lines(args.file), 1):
        if number == args.stop_in:
            cycle(args.port, line[:10])
            return
        for at in range(0, len(line), piece):
            began, ended = cycle(args.port, line[at:at + piece])
            if pause_began is not None and args.own_pause:
                with open(args.own_pause, "w") as f:
                    f.write("%.3f\n" % ((began - pause_began) * 1000))
            pause_began = None
        pause = EIGHTH_PAUSE if number % 8 == 0 else LINE_PAUSE
        if number == marked:
            pause = args.pause_after[1] / 1000
            pause_began = ended
        pause_until(ended + pause)


if __name__ == "__main__":
    main()

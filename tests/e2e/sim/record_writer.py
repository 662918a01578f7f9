#!/usr/bin/env python3
"""Writes the record stream the virtual driver would write for a download
into the display's interface, without Wine or a clock: the entry command,
the unlock text and the kept lines of a command-set file, each write in a
cycle of open, time-outs, DTR up, write, DTR down and close, stamped with
the pauses (from one write to the next) a little over their minimum, or one
of them as given.

usage: record_writer.py OUT FILE UNLOCK_HEADER [--pause-after LINE MS]
"""
import argparse
import struct

from writer import ENTRY, kept_lines, unlock_text

MAGIC = 0x52504B56
OPEN, CLOSE, WRITE, DTR_UP, DTR_DOWN, TIMEOUTS = 1, 3, 4, 5, 6, 9
ENTRY_US, ERASE_US, LINE_US, EIGHTH_US = 10_200, 1_050_000, 30_100, 120_100


class Record:
    """Frames 20 us apart; a pause runs from one write to the next."""

    def __init__(self):
        self.frames = []
        self.seq = 0
        self.t = 1_000_000
        self.last_write = None

    def frame(self, rtype, payload=b""):
        self.frames.append(struct.pack("<IHHQII", MAGIC, rtype, 0, self.t, len(payload), self.seq)
                           + payload)
        self.seq += 1
        self.t += 20

    def cycle(self, data, pause_us=0):
        if self.last_write is not None:
            self.t = max(self.t, self.last_write + pause_us - 60)  # open, time-outs, DTR first
        for rtype, payload in ((OPEN, b""), (TIMEOUTS, bytes(20)), (DTR_UP, b""), (WRITE, data),
                               (DTR_DOWN, b""), (CLOSE, b"")):
            if rtype == WRITE:
                self.last_write = self.t
            self.frame(rtype, payload)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("file")
    parser.add_argument("header")
    parser.add_argument("--pause-after", nargs=2, type=float, metavar=("LINE", "MS"))
    args = parser.parse_args()
    r = Record()
    r.cycle(ENTRY)
    r.cycle(unlock_text(args.header), ENTRY_US)
    pause = ERASE_US
    for number, line in enumerate(kept_lines(args.file), 1):
        for at in range(0, len(line), 30):
            r.cycle(line[at:at + 30], pause if at == 0 else 0)
        pause = EIGHTH_US if number % 8 == 0 else LINE_US
        if args.pause_after and number == int(args.pause_after[0]):
            pause = round(args.pause_after[1] * 1000)
    with open(args.out, "wb") as f:
        f.write(b"".join(r.frames))


if __name__ == "__main__":
    main()

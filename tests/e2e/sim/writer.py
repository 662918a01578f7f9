#!/usr/bin/env python3
"""A scripted host that breaks a rule on purpose: it sends the entry command,
the unlock text and the kept lines of a command-set file with the right
pauses, but every line in one write, one open and close each.

usage: writer.py PORT FILE UNLOCK_HEADER
  UNLOCK_HEADER  the build's generated unlock_text.h; the text is read from it
                 and never shown
"""
import os
import re
import sys
import termios
import time
import tty

ENTRY = bytes([0x2A, 0x8C, 0x85, 0x8B, 0x39, 0x99, 0x21])


def unlock_text(header):
    body = re.search(r"kUnlockText\[18\] = \{([^}]*)\}", open(header).read()).group(1)
    return bytes(int(x, 16) for x in re.findall(r"0x[0-9A-Fa-f]+", body))


def kept_lines(path):
    data = open(path, "rb").read().replace(b"\r\n", b"\n")
    return [line + b"\n" for line in data.split(b"\n")[:-1]
            if line[7:9] == b"01" or (line[7:9] == b"00" and int(line[3:7], 16) < 0x2E80)]


def cycle(port, data):
    fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
    try:
        tty.setraw(fd, termios.TCSANOW)
        os.write(fd, data)
    finally:
        os.close(fd)


def main():
    port, path, header = sys.argv[1:4]
    cycle(port, ENTRY)
    time.sleep(0.011)
    cycle(port, unlock_text(header))
    time.sleep(1.06)
    for number, line in enumerate(kept_lines(path), 1):
        cycle(port, line)
        time.sleep(0.125 if number % 8 == 0 else 0.035)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs a program with its standard error on a pseudo-terminal of its own, as
an operator's terminal would be, and keeps every byte the terminal showed.

usage: on_terminal.py SHOWN PROGRAM [ARG]...
  SHOWN  the file the terminal's bytes go to, as they came (escape sequences,
         carriage returns and bells included)
Standard input and output stay as given. Ends with the program's status
(128 plus the signal's number when a signal ended it).
"""
import os
import pty
import select
import subprocess
import sys
import tty


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    master, slave = pty.openpty()
    # Raw: what the program wrote, byte for byte (no CR added to a line feed).
    tty.setraw(slave)
    child = subprocess.Popen(sys.argv[2:], stderr=slave)
    os.close(slave)
    shown = bytearray()
    while True:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                data = os.read(master, 4096)
            except OSError:  # the last holder of the slave closed it
                data = b""
            if not data:
                break
            shown += data
        elif child.poll() is not None:
            break
    status = child.wait()
    os.close(master)
    with open(sys.argv[1], "wb") as f:
        f.write(shown)
    sys.exit(128 - status if status < 0 else status)


if __name__ == "__main__":
    main()

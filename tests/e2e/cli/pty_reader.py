#!/usr/bin/env python3
"""Plays the display's end of a pseudo-terminal: collects every byte written
to the slave side into a file.

usage: pty_reader.py LINK OUT [--stopped]
  LINK       a symbolic link made to the slave's path once it is ready
  OUT        the file the bytes go to, appended as they come
  --stopped  the terminal's output is suspended (as by XOFF): every write to
             it waits, and a write with a time-out fails
Runs until SIGTERM, then reads what is still buffered and ends.
"""
import os
import select
import signal
import sys
import termios
import tty


def main():
    link, out_path = sys.argv[1], sys.argv[2]
    stopped = sys.argv[3:] == ["--stopped"]
    master, slave = os.openpty()
    # Raw from the start; and the slave stays open here, so that the master
    # never reads end-of-file between the program's own opens and closes.
    tty.setraw(slave)
    if stopped:
        # Output suspended by the terminal itself, which a program's raw
        # set-up does not undo.
        termios.tcflow(slave, termios.TCOOFF)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    with open(out_path, "wb", buffering=0) as out:
        os.symlink(os.ttyname(slave), link)
        while True:
            try:
                ready, _, _ = select.select([master], [], [], 0.05)
            except InterruptedError:
                ready = []
            if ready:
                out.write(os.read(master, 4096))
            elif stop:
                break


if __name__ == "__main__":
    main()

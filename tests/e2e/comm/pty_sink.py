#!/usr/bin/env python3
"""A pseudo-terminal that stands in for a serial port.

Usage: pty_sink.py LINK OUT
Makes LINK a symbolic link to the terminal's slave side, sets the terminal
raw, keeps the slave open (so that a program closing it does not hang the
line up) and appends everything written to it to OUT until SIGTERM.
Prints "ready" once LINK exists.
"""
import os
import select
import signal
import sys
import tty

link, out_path = sys.argv[1], sys.argv[2]
master, slave = os.openpty()
tty.setraw(slave)
if os.path.lexists(link):
    os.unlink(link)
os.symlink(os.ttyname(slave), link)

running = True


def stop(_signum, _frame):
    global running
    running = False


signal.signal(signal.SIGTERM, stop)
with open(out_path, "wb") as out:
    print("ready", flush=True)
    while running:
        try:
            ready, _, _ = select.select([master], [], [], 0.2)
        except InterruptedError:
            continue
        if ready:
            out.write(os.read(master, 65536))
            out.flush()
    # Whatever arrived after the last look.
    os.set_blocking(master, False)
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        out.write(data)
os.unlink(link)

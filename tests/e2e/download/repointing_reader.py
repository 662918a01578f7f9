#!/usr/bin/env python3
"""Plays the display's end of a pseudo-terminal, as tests/e2e/cli/pty_reader.py
does, and takes the port away from it: once COUNT bytes have arrived, the
port's link is pointed at another device in one step (a rename), as if
another display had been plugged in its place between two writes. Done here,
as the bytes come, so that it lands in the pause after them and not later.

usage: repointing_reader.py LINK OUT COUNT PORT_LINK NEXT
  LINK       a symbolic link made to the slave's path once it is ready
  OUT        the file the bytes go to, appended as they come
  COUNT      how many bytes arrive before the port is taken away
  PORT_LINK  the port's symbolic link (a Wine prefix's dosdevices/comN)
  NEXT       what PORT_LINK leads to from then on
Says "repointed after N bytes" on standard output once PORT_LINK leads to
NEXT (N: the bytes in OUT then). Runs until SIGTERM, then reads what is still
buffered and ends.
"""
import os
import select
import signal
import sys
import tty


def repoint(port_link, target):
    # A link made beside it and renamed over it: the port never leads nowhere.
    staged = port_link + ".next"
    if os.path.lexists(staged):
        os.unlink(staged)
    os.symlink(target, staged)
    os.replace(staged, port_link)


def main():
    link, out_path, count, port_link, target = sys.argv[1:6]
    count = int(count)
    master, slave = os.openpty()
    # Raw from the start; and the slave stays open here, so that the master
    # never reads end-of-file between the program's own opens and closes.
    tty.setraw(slave)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    got = 0
    repointed = False
    with open(out_path, "wb", buffering=0) as out:
        os.symlink(os.ttyname(slave), link)
        while True:
            try:
                ready, _, _ = select.select([master], [], [], 0.05)
            except InterruptedError:
                ready = []
            if ready:
                data = os.read(master, 4096)
                out.write(data)
                got += len(data)
                if not repointed and got >= count:
                    repointed = True
                    try:
                        repoint(port_link, target)
                        print("repointed after %d bytes" % got, flush=True)
                    except OSError as e:
                        print("not repointed: %s" % e, file=sys.stderr, flush=True)
            elif stop:
                break


if __name__ == "__main__":
    main()

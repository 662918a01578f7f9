#!/usr/bin/env python3
"""Plays a display whose device changes under its name: each pseudo-terminal
it has in turn collects the bytes written to it into OUT_DIR/N.bin (N from 0,
in the order they were made), and the link LINK leads to the one of the
moment.

usage: changing_display.py LINK OUT_DIR MODE ARG
  repoint BYTES  once the first terminal got BYTES bytes, LINK is pointed at
                 a second one in one step (a rename)
  remake BYTES   once the first terminal got BYTES bytes and its writer closed
                 it, the terminal goes and one is made again under its number;
                 LINK leads to the same name throughout
  flap SEED      the display comes and goes 20 times, up and down for 2-40 ms
                 each (random from SEED), then stays: down, LINK is gone and
                 so is its terminal
OUT_DIR/ready appears once LINK first leads to a terminal, OUT_DIR/changed
once the change is made (OUT_DIR/settled: the flapping is over). Runs until
SIGTERM, then reads what is still buffered and ends.
"""
import os
import random
import select
import signal
import sys
import time
import tty


class Terminal:
    def __init__(self, out_dir, index):
        # The slave stays open here too, so that the master never reads end
        # of file between the writer's own opens and closes.
        self.master, self.keep = os.openpty()
        tty.setraw(self.keep)
        self.name = os.ttyname(self.keep)
        self.out = open(os.path.join(out_dir, "%d.bin" % index), "wb", buffering=0)
        self.got = 0

    def drain(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            return False
        return self.take()

    def take(self):
        try:
            data = os.read(self.master, 4096)
        except OSError:
            return False
        self.out.write(data)
        self.got += len(data)
        return True

    @property
    def open(self):
        return not self.out.closed

    def close(self):
        while self.drain(0):
            pass
        os.close(self.keep)
        os.close(self.master)
        self.out.close()


def point(link, target):
    # In one step, as a udev rule or an operator's `ln -sfn` does it.
    temporary = link + ".new"
    os.symlink(target, temporary)
    os.rename(temporary, link)


def touch(out_dir, name):
    open(os.path.join(out_dir, name), "w").close()


def writer_gone(name):
    # Only this process holds the terminal: no other has it open.
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            for fd in os.listdir("/proc/%s/fd" % pid):
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == name:
                    return False
        except OSError:
            continue
    return True


def remade(out_dir, index, name):
    """A terminal under `name` again, its bytes in OUT_DIR/index.bin; others
    made on the way are closed."""
    others, found = [], None
    for attempt in range(64):
        terminal = Terminal(out_dir, index + attempt)
        if terminal.name == name:
            found = terminal
            break
        others.append(terminal)
    for other in others:
        other.close()
        os.unlink(other.out.name)
    if found is not None:
        os.rename(found.out.name, os.path.join(out_dir, "%d.bin" % index))
    return found


def main():
    link, out_dir, mode, arg = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    terminals = [Terminal(out_dir, 0)]
    point(link, terminals[0].name)
    touch(out_dir, "ready")
    rng = random.Random(int(arg)) if mode == "flap" else None
    flaps = 20 if mode == "flap" else 0
    up = True
    next_flap = time.monotonic() + (rng.uniform(0.002, 0.040) if rng else 0)
    changed = False
    while not stop:
        listening = [t for t in terminals if t.open]
        ready, _, _ = select.select([t.master for t in listening], [], [], 0.001)
        for terminal in listening:
            if terminal.master in ready:
                terminal.take()
        if mode in ("repoint", "remake") and not changed and terminals[0].got >= int(arg):
            if mode == "repoint":
                terminals.append(Terminal(out_dir, 1))
                point(link, terminals[1].name)
            else:
                first = terminals[0]
                deadline = time.monotonic() + 5
                while not writer_gone(first.name) and time.monotonic() < deadline:
                    first.drain(0.001)
                first.close()
                again = remade(out_dir, 1, first.name)
                if again is None:
                    print("no terminal came again under " + first.name, file=sys.stderr)
                    return 1
                terminals.append(again)
            changed = True
            touch(out_dir, "changed")
        if flaps and time.monotonic() >= next_flap:
            if up:
                os.unlink(link)
                terminals[-1].close()
            else:
                terminals.append(Terminal(out_dir, len(terminals)))
                point(link, terminals[-1].name)
                flaps -= 1
                if flaps == 0:
                    touch(out_dir, "settled")
            up = not up
            next_flap = time.monotonic() + rng.uniform(0.002, 0.040)
    for terminal in terminals:
        if terminal.open:
            terminal.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

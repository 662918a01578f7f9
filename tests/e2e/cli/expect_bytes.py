#!/usr/bin/env python3
"""Compares what a pseudo-terminal received with a download's bytes: the
entry command, the unlock text of the build, then the kept lines. The unlock
text is never printed.

usage: expect_bytes.py BUILD_DIR KEPT GOT [--prefix | --cut]
  --prefix  the bytes may stop early, but only at the end of a line, and
            before the last line
  --cut     the bytes may stop anywhere (a device gone in a write)
Exit status 0 when they agree; a short reason on stderr otherwise.
"""
import re
import sys

ENTRY = bytes([0x2A, 0x8C, 0x85, 0x8B, 0x39, 0x99, 0x21])


def unlock_text(build_dir):
    header = open(build_dir + "/generated/unlock_text.h").read()
    body = header.split("kUnlockText")[1].split("}")[0]
    return bytes(int(x, 16) for x in re.findall(r"0x([0-9a-fA-F]{2})", body))


def main():
    build_dir, kept_path, got_path = sys.argv[1:4]
    prefix = "--prefix" in sys.argv
    head = ENTRY + unlock_text(build_dir)
    lines = open(kept_path, "rb").read().splitlines(keepends=True)
    got = open(got_path, "rb").read()
    if "--cut" in sys.argv:
        if (head + b"".join(lines)).startswith(got):
            return 0
        print("received %d bytes: not the head of the download" % len(got), file=sys.stderr)
        return 1
    if not prefix:
        if got == head + b"".join(lines):
            return 0
        print("received %d bytes, expected %d" % (len(got), len(head) + sum(map(len, lines))),
              file=sys.stderr)
        return 1
    for count in range(len(lines)):
        if got == head + b"".join(lines[:count]):
            return 0
    print("received %d bytes: no whole-line prefix of the download" % len(got), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())

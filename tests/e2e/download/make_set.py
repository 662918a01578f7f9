#!/usr/bin/env python3
"""Writes a small command set for the window tests, and beside it the lines a
download must send.

usage: make_set.py FILE KEPT
  FILE  the command-set file, CR LF line ends as the maker's tools write them
  KEPT  the lines the display must get, in order, LF line ends

Thirty data records below the address limit, of 16 data bytes (44-byte lines:
a write of 30 and one of 14) and a few other lengths (9 bytes: one full write
of 30; 1 byte: one short write; 32 bytes: 30, 30 and 16), so that the pauses
after lines 8, 16 and 24 come up too; an address record, a record at the limit
and one above it, which the loader drops; the end-of-file record.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from hexfile import record, write_set  # noqa: E402


def main():
    path, kept_path = sys.argv[1], sys.argv[2]
    sizes = {3: 9, 10: 1, 17: 32}
    lines = [record(0, 4, [0, 0])]
    kept = []
    address = 0
    for i in range(30):
        size = sizes.get(i, 16)
        line = record(address, 0, [(i * 13 + k * 5) & 0xFF for k in range(size)])
        lines.append(line)
        kept.append(line)
        address += size
        if i == 12:
            lines.append(record(0x2E80, 0, [0xEE] * 16))
        if i == 20:
            lines.append(record(0x3000, 0, [0xDD] * 8))
    lines.append(record(0, 1, []))
    kept.append(lines[-1])
    write_set(path, kept_path, lines, kept)


if __name__ == "__main__":
    main()

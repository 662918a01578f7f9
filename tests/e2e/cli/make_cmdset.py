#!/usr/bin/env python3
"""Writes a command-set file of Intel HEX records for the tests, and beside it
the lines a download must send.

usage: make_cmdset.py FILE KEPT DATA_RECORDS [--bad-checksum]
  FILE          the command-set file (CR LF line ends, as the tools write it)
  KEPT          the file of the lines the display must get, LF line ends
  DATA_RECORDS  data records below the address limit; a few records the
                loader drops are mixed in
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from hexfile import record, write_set  # noqa: E402


def main():
    path, kept_path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    bad = "--bad-checksum" in sys.argv
    lines, kept = [record(0, 4, [0, 0])], []  # extended address: dropped
    for i in range(count):
        line = record(i * 16, 0, [(i * 7 + k) & 0xFF for k in range(16)])
        if bad and i == 2:
            line = line[:-2] + "00"
        lines.append(line)
        kept.append(line)
        if i % 50 == 49:
            lines.append(record(0x2E80 + i, 0, [1, 2, 3]))  # at the limit: dropped
    lines.append(record(0, 1, []))
    kept.append(lines[-1])
    write_set(path, kept_path, lines, kept)


if __name__ == "__main__":
    main()

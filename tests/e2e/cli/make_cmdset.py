#!/usr/bin/env python3
"""Writes a command-set file of Intel HEX records for the tests, and beside it
the lines a download must send.

usage: make_cmdset.py FILE KEPT DATA_RECORDS [--bad-checksum]
  FILE          the command-set file (CR LF line ends, as the tools write it)
  KEPT          the file of the lines the display must get, LF line ends
  DATA_RECORDS  data records below the address limit; a few records the
                loader drops are mixed in
"""
import sys


def record(address, rtype, data):
    body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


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
    with open(path, "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
    with open(kept_path, "wb") as f:
        f.write("".join(l + "\n" for l in kept).encode())


if __name__ == "__main__":
    main()

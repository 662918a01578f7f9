#!/usr/bin/env python3
"""Makes the sample command sets of this folder from small program images of
our own. Run it again after changing it; the output is the same every time.

  DEMO_V1.C1F   LF line ends, 16-byte records, address records, and records
                at and above 0x2E80 that the program leaves out
  KIOSK_V2.C1F  CR LF line ends, short and long records, two segments

usage: make-samples.py [OUTPUT_DIR]   (default: the folder of this script)
"""
import os
import sys

LIMIT = 0x2E80  # data records at or above this address never reach the display


def record(address, rtype, data=b""):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + bytes(data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper()


def linear(upper):
    return record(0, 4, bytes([upper >> 8, upper & 0xFF]))


def program(seed, size, banner):
    """A made-up image: a jump table, a banner text, a 5x7 font and code-like
    bytes from a small generator."""
    image = bytearray()
    for vector in range(8):
        image += bytes([0x02, 0x01, (0x40 + vector * 8) & 0xFF, 0x00])
    image += banner.encode("ascii") + b"\x00"
    for ch in range(0x20, 0x60):
        image += bytes(((ch * (row + 3)) ^ (row * 0x11)) & 0x1F for row in range(5))
    state = seed
    while len(image) < size:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        image.append((state >> 16) & 0xFF)
    return bytes(image[:size])


def chunks(image, base, sizes):
    """Data records over image at base, their lengths cycling through sizes."""
    out, at, i = [], 0, 0
    while at < len(image):
        n = min(sizes[i % len(sizes)], len(image) - at)
        out.append(record(base + at, 0, image[at:at + n]))
        at, i = at + n, i + 1
    return out


def demo_v1():
    lines = [linear(0)]
    lines += chunks(program(1, 0x1000, "VK2200 DEMO V1"), 0x0000, [16])
    lines += chunks(program(2, 0x0400, "FONT"), 0x2000, [16])
    lines += chunks(program(3, 0x20, "EDGE"), 0x2E60, [16])  # 0x2E60, 0x2E70: kept
    lines += chunks(program(4, 0x40, "CONFIG"), LIMIT, [16])  # left out
    lines += [linear(1)]
    lines += chunks(program(5, 0x80, "BOOT INFO"), 0x8000, [16])  # left out
    lines += [record(0, 5, bytes([0, 0, 0, 0])), record(0, 1)]
    return lines, "\n"


def kiosk_v2():
    lines = [linear(0)]
    lines += chunks(program(11, 0x0C00, "VK2200 KIOSK V2"), 0x0000, [16, 4, 32, 1, 8, 16, 2])
    lines += chunks(program(12, 0x0100, "TABLES"), 0x2400, [32])
    lines += chunks(program(13, 0x0100, "SETTINGS"), 0x3000, [16])  # left out
    lines += [linear(2)]
    lines += chunks(program(14, 0x40, "SERIAL"), 0x4000, [16])  # left out
    lines += [record(0, 1)]
    return lines, "\r\n"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, make in (("DEMO_V1.C1F", demo_v1), ("KIOSK_V2.C1F", kiosk_v2)):
        lines, end = make()
        text = "".join(line + end for line in lines)
        assert len(text) < 65536, name
        with open(os.path.join(out, name), "w", newline="") as f:
            f.write(text)


if __name__ == "__main__":
    main()

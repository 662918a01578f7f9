#!/usr/bin/env python3
"""Helpers of the simulator's end-to-end tests.

  simcheck.py get REPORT KEY[.KEY...]   print one value of a JSON report (a
                                        number for a KEY picks from a list)
  simcheck.py image-equal FILE IMAGE    exit 0 when IMAGE (Intel HEX from the
                                        display) holds exactly the data of the
                                        records FILE's download keeps
  simcheck.py image-crc FILE            print the CRC-32 (8 upper-case hex
                                        digits) of the span of those records'
                                        image, gaps as erased flash (0xFF)
"""
import json
import sys
import zlib


def kept_image(path):
    """The data records a download sends: type 00 below 0x2E80 by their 16-bit
    address (address records never reach the display), read as text mode does."""
    data = open(path, "rb").read().replace(b"\r\n", b"\n")
    image = {}
    for line in data.split(b"\n")[:-1]:
        if line[7:9] == b"00" and int(line[3:7], 16) < 0x2E80:
            raw = bytes.fromhex(line[1:].decode())
            for i, b in enumerate(raw[4:-1]):
                image[int(line[3:7], 16) + i] = b
    return image


def hex_image(path):
    image, base = {}, 0
    for line in open(path):
        raw = bytes.fromhex(line.strip()[1:])
        address, rtype, data = raw[1] << 8 | raw[2], raw[3], raw[4:-1]
        if rtype == 4:
            base = (data[0] << 8 | data[1]) << 16
        elif rtype == 0:
            for i, b in enumerate(data):
                image[base + address + i] = b
    return image


def main():
    if sys.argv[1] == "get":
        value = json.load(open(sys.argv[2]))
        for key in sys.argv[3].split("."):
            value = value[int(key)] if isinstance(value, list) else value[key]
        print(json.dumps(value) if isinstance(value, (dict, list, bool)) else value)
        return 0
    if sys.argv[1] == "image-equal":
        want, got = kept_image(sys.argv[2]), hex_image(sys.argv[3])
        if want == got:
            return 0
        diff = sorted(set(want.items()) ^ set(got.items()))[:5]
        print(f"images differ: {len(want)} bytes kept, {len(got)} rebuilt; first: {diff}")
        return 1
    if sys.argv[1] == "image-crc":
        image = kept_image(sys.argv[2])
        span = bytearray(b"\xff" * (max(image) - min(image) + 1)) if image else bytearray()
        for address, b in image.items():
            span[address - min(image)] = b
        print(f"{zlib.crc32(bytes(span)):08X}")
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Draws the application icon: a pole display with a download arrow.

Writes one 24 x 24 image at 24 bits per pixel (with its transparency mask)
as an .ico file. Run it again after changing the picture and commit the
result:  python3 res/make_icon.py res/flashlyn.ico
"""
import struct
import sys

SIZE = 24

# One letter per pixel, top row first. '.' is transparent.
PICTURE = [
    "........................",
    "..####################..",
    ".#kkkkkkkkkkkkkkkkkkkk#.",
    ".#kggkggkggkggkggkggkk#.",
    ".#kggkggkggkggkggkggkk#.",
    ".#kkkkkkkkkkkkkkkkkkkk#.",
    ".#kggkggkkkyykkggkggkk#.",
    ".#kggkggkkkyykkggkggkk#.",
    ".#kkkkkkkkkyykkkkkkkkk#.",
    "..#######yyyyyy#######..",
    "..........yyyy..........",
    "...........yy...........",
    "..........#ss#..........",
    "..........#ss#..........",
    "..........#ss#..........",
    "..........#ss#..........",
    "..........#ss#..........",
    "..........#ss#..........",
    "..........#ss#..........",
    "..........#ss#..........",
    "......############......",
    ".....#ssssssssssss#.....",
    ".....##############.....",
    "........................",
]

# Blue, green, red, as the bitmap stores them.
COLOURS = {
    "#": (0x40, 0x30, 0x20),  # frame: dark slate
    "k": (0x30, 0x18, 0x08),  # screen: near black
    "g": (0x60, 0xE0, 0x40),  # lit segments: green
    "y": (0x10, 0xC8, 0xF8),  # arrow: amber
    "s": (0xB0, 0xA8, 0xA0),  # pole and foot: steel
    ".": (0x00, 0x00, 0x00),
}


def icon_bytes():
    assert len(PICTURE) == SIZE and all(len(row) == SIZE for row in PICTURE)
    colour = bytearray()
    mask = bytearray()
    # Bitmaps run bottom-up; a mask row is padded to four bytes.
    for row in reversed(PICTURE):
        bits = 0
        for x, c in enumerate(row):
            colour += bytes(COLOURS[c])
            if c == ".":
                bits |= 1 << (SIZE - 1 - x)
        mask += struct.pack(">I", bits << (32 - SIZE))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 24, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 24, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "flashlyn.ico"
    with open(out, "wb") as f:
        f.write(icon_bytes())


if __name__ == "__main__":
    main()

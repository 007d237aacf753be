#!/usr/bin/env python3
"""Draws the components page's check pictures: bitmap 109 (a box with a tick)
and bitmap 110 (an empty box), each 20 x 20 pixels, 16 colours, on white.
Usage: make-check-bitmaps.py TICKED.bmp EMPTY.bmp"""
import struct, sys

# 4 bits per pixel; the colour table holds only the three colours drawn
# (biClrUsed 3), which keeps each picture 48 bytes smaller than a full
# 16-entry table would.
BLACK, GRAY, WHITE = 0, 1, 2
palette = [(0, 0, 0), (128, 128, 128), (255, 255, 255)]  # (R, G, B)

W = H = 20
BOX_LEFT, BOX_TOP, BOX_SIZE = 5, 4, 11  # columns 5-15, rows 4-14
# The tick, row by row (y = 0 is the top row): the columns it covers.
TICK = {
    6: [13],
    7: [12, 13],
    8: [7, 11, 12, 13],
    9: [7, 8, 10, 11, 12],
    10: [7, 8, 9, 10, 11],
    11: [8, 9, 10],
    12: [9],
}


def draw(ticked):
    pixels = [[WHITE] * W for _ in range(H)]
    right, bottom = BOX_LEFT + BOX_SIZE - 1, BOX_TOP + BOX_SIZE - 1
    for i in range(BOX_SIZE):
        pixels[BOX_TOP][BOX_LEFT + i] = pixels[bottom][BOX_LEFT + i] = GRAY
        pixels[BOX_TOP + i][BOX_LEFT] = pixels[BOX_TOP + i][right] = GRAY
    if ticked:
        for y, columns in TICK.items():
            for x in columns:
                pixels[y][x] = BLACK
    return pixels


def bmp(pixels):
    stride = ((W * 4 + 31) // 32) * 4  # rows padded to whole 32-bit words
    rows = bytearray()
    for y in reversed(range(H)):  # bottom-up rows
        row = bytearray()
        for x in range(0, W, 2):
            row.append((pixels[y][x] << 4) | pixels[y][x + 1])
        rows += row + bytes(stride - len(row))
    colours = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in palette)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 4, 0, len(rows), 2835, 2835, len(palette), 0)
    offset = 14 + len(info) + len(colours)
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    return file_header + info + colours + bytes(rows)


open(sys.argv[1], "wb").write(bmp(draw(True)))
open(sys.argv[2], "wb").write(bmp(draw(False)))

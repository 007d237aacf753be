#!/usr/bin/env python3
"""Draws the stub's icon: one 32 x 32, 16-colour image (744 bytes in the
resource) of a blue box with a yellow arrow pointing into it. Writes an .ico."""
import struct, sys

# Indexes into the standard 16-colour palette.
BLACK, NAVY, GRAY, SILVER, BLUE, YELLOW, WHITE = 0, 4, 8, 7, 12, 11, 15
palette = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]  # (R, G, B)

W = H = 32
pixels = [[None] * W for _ in range(H)]  # None: transparent; y = 0 is the top row

def rect(x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            pixels[y][x] = c

# The box: a front face and a lid, outlined in black.
rect(4, 14, 27, 29, BLACK)
rect(5, 15, 26, 28, BLUE)
rect(5, 15, 26, 16, NAVY)
rect(3, 11, 28, 14, BLACK)
rect(4, 12, 27, 13, SILVER)
rect(14, 17, 17, 27, NAVY)  # the tape down the front
# The arrow above the box, pointing down into it.
for y in range(1, 9):
    for x in range(13, 19):
        pixels[y][x] = BLACK if x in (13, 18) or y == 1 else YELLOW
for i, y in enumerate(range(8, 15)):
    for x in range(9 + i, 23 - i):
        edge = x in (9 + i, 22 - i)
        pixels[y][x] = BLACK if edge else YELLOW

header = struct.pack("<IiiHHIIiiII", 40, W, 2 * H, 1, 4, 0, 512 + 128, 0, 0, 0, 0)
colours = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in palette)
xor = bytearray()
mask = bytearray()
for y in reversed(range(H)):  # bottom-up rows
    row = pixels[y]
    for x in range(0, W, 2):
        a = row[x] if row[x] is not None else 0
        b = row[x + 1] if row[x + 1] is not None else 0
        xor.append((a << 4) | b)
    bits = 0
    for x in range(W):
        bits = (bits << 1) | (1 if row[x] is None else 0)
    mask += struct.pack(">I", bits)
image = header + colours + bytes(xor) + bytes(mask)
assert len(image) == 744, len(image)
ico = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 32, 32, 16, 0, 1, 4, len(image), 22) + image
open(sys.argv[1], "wb").write(ico)

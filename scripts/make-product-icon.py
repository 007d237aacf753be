#!/usr/bin/env python3
"""Draws the demo product's icon in the usual sizes: 16, 32 and 48 pixels in
32-bit colour, 256 pixels as a PNG, and the 32 x 32 16-colour image (744
bytes) that also becomes the uninstaller's. A green disc with a white ring
and a bar: a stylised 'Q'. Writes an .ico."""
import math, struct, sys, zlib

GREEN, DARK, WHITE = (0, 128, 96), (0, 64, 48), (255, 255, 255)

def colour_at(x, y, size):
    """(r, g, b) or None (transparent) at the centre of pixel x, y (y = 0 on top)."""
    cx = cy = size / 2
    px, py = x + 0.5 - cx, y + 0.5 - cy
    r = math.hypot(px, py) / (size / 2)
    if r > 0.97:
        return None
    if r > 0.86:
        return DARK
    # The tail of the Q: a bar from the centre to the lower right.
    t = (px + py) / math.sqrt(2) / (size / 2)
    d = abs(px - py) / math.sqrt(2) / (size / 2)
    if d < 0.09 and 0.15 < t < 0.80:
        return WHITE
    if 0.40 < r < 0.60:
        return WHITE
    return GREEN

def bitmap32(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels, mask = bytearray(), bytearray()
    row_bytes = (size + 31) // 32 * 4
    for y in reversed(range(size)):
        bits = 0
        for x in range(size):
            c = colour_at(x, y, size)
            pixels += struct.pack("BBBB", c[2], c[1], c[0], 255) if c else b"\0\0\0\0"
            bits = (bits << 1) | (0 if c else 1)
        bits <<= row_bytes * 8 - size
        mask += bits.to_bytes(row_bytes, "big")
    return header + bytes(pixels) + bytes(mask)

# The standard 16-colour palette; the drawing's colours map to its nearest.
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
           (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
           (255, 0, 255), (0, 255, 255), (255, 255, 255)]

def nearest(c):
    return min(range(16), key=lambda i: sum((a - b) ** 2 for a, b in zip(PALETTE[i], c)))

def bitmap4():
    size = 32
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0, 512 + 128, 0, 0, 0, 0)
    colours = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor, mask = bytearray(), bytearray()
    for y in reversed(range(size)):
        row = [colour_at(x, y, size) for x in range(size)]
        idx = [nearest(c) if c else 0 for c in row]
        for x in range(0, size, 2):
            xor.append(idx[x] << 4 | idx[x + 1])
        bits = 0
        for c in row:
            bits = (bits << 1) | (0 if c else 1)
        mask += struct.pack(">I", bits)
    image = header + colours + bytes(xor) + bytes(mask)
    assert len(image) == 744, len(image)
    return image

def png(size):
    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            c = colour_at(x, y, size)
            raw += bytes((c[0], c[1], c[2], 255)) if c else b"\0\0\0\0"
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))

images = [(16, 0, 32, bitmap32(16)), (32, 0, 32, bitmap32(32)), (48, 0, 32, bitmap32(48)),
          (32, 16, 4, bitmap4()), (256, 0, 32, png(256))]
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, colours, bpp, data in images:
    out += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bpp, len(data), offset)
    offset += len(data)
out += b"".join(data for *_, data in images)
open(sys.argv[1], "wb").write(out)

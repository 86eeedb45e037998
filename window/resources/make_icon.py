#!/usr/bin/env python3
"""Draws the program's icon: 48 x 48 pixels, 32 bits per pixel (RGBA), written as tandel.png.

A rounded tile in the window's blue-to-cyan gradient holds a grid of 4-byte blocks; one block
differs (amber) - the block a patch records.
"""
import os
import struct
import zlib

SIZE = 48
SAMPLES = 4  # supersampling per axis for smooth edges


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


FACE = (0x00, 0x69, 0xD2)
GRAD = (0x00, 0xFF, 0xFF)
BORDER = (0x00, 0x2E, 0x66)
BLOCK = (0xFF, 0xFF, 0xFF)
CHANGED = (0xFF, 0xBE, 0x37)
CHANGED_EDGE = (0x80, 0x56, 0x00)

# Blocks: 4 columns x 4 rows, 7 x 5 pixels each, on the tile.
BLOCKS = []
for row in range(4):
    for col in range(4):
        x0 = 9 + col * 8
        y0 = 12 + row * 7
        BLOCKS.append((x0, y0, x0 + 6, y0 + 4, (row, col) == (2, 1)))


def sample(x, y):
    """Colour and alpha of one sub-pixel sample."""
    if not inside_rounded(x, y, 1, 1, 47, 47, 8):
        return None
    if not inside_rounded(x, y, 2.5, 2.5, 45.5, 45.5, 6.5):
        return BORDER
    colour = lerp(FACE, GRAD, (x + y) / (2 * SIZE))
    for x0, y0, x1, y1, changed in BLOCKS:
        if x0 <= x < x1 and y0 <= y < y1:
            if changed:
                edge = x < x0 + 1 or x >= x1 - 1 or y < y0 + 1 or y >= y1 - 1
                return CHANGED_EDGE if edge else CHANGED
            return lerp(BLOCK, colour, 0.15)
    return colour


def pixel(px, py):
    acc = [0.0, 0.0, 0.0]
    hits = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            c = sample(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
            if c is not None:
                hits += 1
                for i in range(3):
                    acc[i] += c[i]
    if hits == 0:
        return (0, 0, 0, 0)
    return tuple(round(acc[i] / hits) for i in range(3)) + (round(255 * hits / SAMPLES ** 2),)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    raw = bytearray()
    for y in range(SIZE):
        raw.append(0)  # no filter
        for x in range(SIZE):
            raw.extend(bytes(pixel(x, y)))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tandel.png")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()

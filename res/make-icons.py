#!/usr/bin/env python3
"""Draws UnloadRX's two icon groups and writes them as .ico files.

Each group holds a 32x32 image in 16 colours, a 32x32 image in 256 colours and
a 16x16 image in 16 colours. The artwork is drawn from shapes, so running this
again gives the same bytes: python3 res/make-icons.py res
"""
import math
import struct
import sys

# The standard 16-colour palette; the 256-colour one extends it with a colour
# cube and a grey ramp.
VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
         (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
         (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
CUBE = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
GREYS = [(v, v, v) for v in range(8, 248, 6)][:256 - 16 - len(CUBE)]
PALETTE256 = VGA16 + CUBE + GREYS


def nearest(palette, rgb):
    return min(range(len(palette)),
               key=lambda i: sum((a - b) ** 2 for a, b in zip(palette[i], rgb)))


def bin_art(u, v):
    """The program: a blue bin with a white lid and ribs. None is transparent."""
    if 0.18 <= u <= 0.82 and 0.14 <= v <= 0.24:
        return (255, 255, 255)                           # lid
    if 0.42 <= u <= 0.58 and 0.06 <= v <= 0.14:
        return (255, 255, 255)                           # handle
    top, bottom = 0.28, 0.94
    if top <= v <= bottom:
        inset = 0.24 + 0.06 * (v - top) / (bottom - top)  # tapers downwards
        if inset <= u <= 1 - inset:
            if any(abs(u - x) < 0.035 for x in (0.38, 0.5, 0.62)) and v < bottom - 0.08:
                return (255, 255, 255)                   # ribs
            shade = 1.0 - 0.45 * (u - inset) / (1 - 2 * inset)
            return (0, int(90 * shade), int(230 * shade))
    return None


def list_art(u, v):
    """The list: a white page with a folded corner, lines and a red cross."""
    left, right, top, bottom, fold = 0.16, 0.84, 0.04, 0.96, 0.2
    if not (left <= u <= right and top <= v <= bottom):
        return None
    if u > right - fold and v < top + fold:
        if (u - (right - fold)) > (v - top):
            return None                                  # cut-off corner
        return (192, 192, 192)                           # the fold
    if abs(u - left) < 0.04 or abs(u - right) < 0.04 or abs(v - bottom) < 0.04 or abs(v - top) < 0.04:
        return (0, 0, 0)                                 # outline
    cx, cy = 0.62, 0.7
    if max(abs(u - cx), abs(v - cy)) < 0.2 and (abs((u - cx) - (v - cy)) < 0.07 or
                                                 abs((u - cx) + (v - cy)) < 0.07):
        return (230, 0, 0)                               # cross
    if any(abs(v - y) < 0.03 for y in (0.3, 0.42, 0.54)) and u < right - 0.12:
        return (0, 0, 128)                               # text lines
    return (255, 255, 255)


def render(art, size, palette):
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            rgb = art((x + 0.5) / size, (y + 0.5) / size)
            row.append(None if rgb is None else nearest(palette, rgb))
        pixels.append(row)
    return pixels


def dib(pixels, bpp, palette):
    size = len(pixels)
    colours = 1 << bpp
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in
                   (palette + [(0, 0, 0)] * colours)[:colours])
    xor_rows, and_rows = [], []
    for row in reversed(pixels):                         # bottom-up
        bits = 0
        nbits = 0
        data = bytearray()
        for index in row:
            bits = (bits << bpp) | (0 if index is None else index)
            nbits += bpp
            if nbits == 8:
                data.append(bits)
                bits = nbits = 0
        data += b"\0" * (-len(data) % 4)
        xor_rows.append(bytes(data))
        mask = bytearray()
        for i in range(0, size, 8):
            byte = 0
            for index in row[i:i + 8]:
                byte = (byte << 1) | (1 if index is None else 0)
            mask.append(byte << (8 - len(row[i:i + 8])))
        mask += b"\0" * (-len(mask) % 4)
        and_rows.append(bytes(mask))
    xor = b"".join(xor_rows)
    andmask = b"".join(and_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0,
                         len(xor) + len(andmask), 0, 0, 0, 0)
    return header + pal + xor + andmask


def icon(art):
    images = [(32, 4, VGA16), (32, 8, PALETTE256), (16, 4, VGA16)]
    blobs = [(size, bpp, dib(render(art, size, pal), bpp, pal)) for size, bpp, pal in images]
    out = struct.pack("<HHH", 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    for size, bpp, blob in blobs:
        out += struct.pack("<BBBBHHII", size, size, 16 if bpp == 4 else 0, 0, 1, bpp,
                           len(blob), offset)
        offset += len(blob)
    return out + b"".join(blob for _, _, blob in blobs)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    for name, art in (("unloadrx.ico", bin_art), ("list.ico", list_art)):
        with open(f"{folder}/{name}", "wb") as f:
            f.write(icon(art))


if __name__ == "__main__":
    main()

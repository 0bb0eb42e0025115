#!/usr/bin/env python3
"""Draws the demo shop's logo, a balance scale in a frame, as the 1-bit BMP
demo/logo.bmp (bottom-up rows, 4-byte padded, black = palette index 0)."""
import math
import struct
import sys

W, H = 192, 96


def inside(x, y):
    cx = W / 2
    # frame: a rounded rectangle outline, 3 dots thick
    r = 14
    def rounded(x, y, x0, y0, x1, y1, r):
        qx = min(max(x, x0 + r), x1 - r)
        qy = min(max(y, y0 + r), y1 - r)
        return (x - qx) ** 2 + (y - qy) ** 2 <= r * r
    if rounded(x, y, 1, 1, W - 2, H - 2, r) and not rounded(x, y, 4, 4, W - 5, H - 5, r - 3):
        return True
    # post and foot
    if abs(x - cx) <= 2 and 22 <= y <= 78:
        return True
    if 78 <= y <= 83 and abs(x - cx) <= 26 - (y - 78):
        return True
    # beam with a knob on top
    if 22 <= y <= 25 and abs(x - cx) <= 56:
        return True
    if (x - cx) ** 2 + (y - 18) ** 2 <= 25:
        return True
    # strings from the beam ends to the pans
    for side in (-1, 1):
        ex = cx + side * 54
        for px in (ex - 18, ex + 18):
            t = (y - 25) / (55 - 25)
            if 0 <= t <= 1 and abs(x - (ex + (px - ex) * t)) <= 0.8:
                return True
        # pan: a bowl below the strings
        if 55 <= y <= 64 and (x - ex) ** 2 / 21.0 ** 2 + (y - 55) ** 2 / 9.0 ** 2 <= 1 \
                and not (y > 55 and (x - ex) ** 2 / 18.0 ** 2 + (y - 55) ** 2 / 6.0 ** 2 < 1):
            return True
        if 55 <= y <= 56 and abs(x - ex) <= 21:
            return True
    # a weight on the left pan, a parcel on the right one
    if 46 <= y <= 54 and abs(x - (cx - 54)) <= 6 - (54 - y) // 3:
        return True
    if 42 <= y <= 54 and abs(x - (cx + 54)) <= 9:
        return not (44 <= y <= 52 and abs(x - (cx + 54)) <= 7) or abs(x - (cx + 54)) <= 1 or 47 <= y <= 48
    return False


def main(path):
    stride = ((W + 31) // 32) * 4
    rows = []
    for y in range(H):
        row = bytearray(stride)
        for x in range(W):
            if not inside(x, y):  # palette index 1 = white paper
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    pixels = b"".join(reversed(rows))  # bottom-up
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 1, 0, len(pixels), 2835, 2835, 2, 2)
    with open(path, "wb") as f:
        f.write(header + info + palette + pixels)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "demo/logo.bmp")

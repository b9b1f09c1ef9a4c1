#!/usr/bin/env python3
"""Draws the application icon: resources/app.ico with 16, 32, 48, 64 and 128 px 32-bit
bitmaps and a 256 px PNG, in that order."""
import math
import struct
import sys
import zlib

SIZES = [16, 32, 48, 64, 128, 256]
TEAL = (0x22, 0x55, 0x50)
LIGHT = (0x3C, 0x9D, 0x8F)


def pixel(x, y, n):
    """RGBA of the icon at pixel centre (x, y) of an n-by-n image, supersampled 4x4."""
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / n * 2 - 1
            v = (y + (sy + 0.5) / 4) / n * 2 - 1
            r = 0.92
            # rounded square
            qx, qy = max(abs(u) - (r - 0.28), 0), max(abs(v) - (r - 0.28), 0)
            if math.hypot(qx, qy) > 0.28:
                continue
            t = (v + 1) / 2
            col = [TEAL[i] * t + LIGHT[i] * (1 - t) for i in range(3)]
            # a white "N": two posts and a diagonal
            w = 0.14
            in_n = (abs(u + 0.38) < w / 2 or abs(u - 0.38) < w / 2) and abs(v) < 0.5
            if abs(v) < 0.5 and abs(u) < 0.45:
                d = abs(u * 1.0 - v * 0.76) / math.hypot(1.0, 0.76)
                in_n = in_n or (d < w / 2 and abs(u) < 0.38)
            if in_n:
                col = [255, 255, 255]
            for i in range(3):
                acc[i] += col[i]
            acc[3] += 255
    a = acc[3] / 16
    if a == 0:
        return (0, 0, 0, 0)
    return tuple(int(acc[i] / 16 * 255 / a) if a else 0 for i in range(3)) + (int(a),)


def image(n):
    return [[pixel(x, y, n) for x in range(n)] for y in range(n)]


def bmp_entry(n, img):
    header = struct.pack("<IiiHHIIiiII", 40, n, n * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = b"".join(bytes(c for p in img[y] for c in (p[2], p[1], p[0], p[3])) for y in reversed(range(n)))
    mask_row = ((n + 31) // 32) * 4
    return header + rows + b"\0" * (mask_row * n)


def png_entry(n, img):
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in img)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(out):
    blobs = [(n, png_entry(n, image(n)) if n == 256 else bmp_entry(n, image(n))) for n in SIZES]
    data = struct.pack("<HHH", 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    for n, blob in blobs:
        data += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, blob in blobs)
    open(out, "wb").write(data)


main(sys.argv[1] if len(sys.argv) > 1 else "resources/app.ico")

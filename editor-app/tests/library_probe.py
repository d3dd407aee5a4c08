#!/usr/bin/env python3
"""Makes the library window test's photos and reads its screenshots (binary PPM).

  library_probe.py photos DIR N   writes N small PNG photos, each of its own colour, into DIR
  library_probe.py current SHOT X0 Y0 X1 Y1
                                  prints "X0 Y0 X1 Y1" of the current photo's outline (the accent
                                  frame) when the whole frame shows inside the box, else nothing
  library_probe.py warning SHOT X0 Y0 X1 Y1
                                  prints how many pixels of the box are orange, as the warning
                                  text's are (its anti-aliased strokes blend the colour with the
                                  background)
  library_probe.py pixel SHOT X Y prints "R G B" of a pixel ("outside" off the shot)

Coordinates are the window's.
"""
import struct
import sys
import zlib

# The chrome probe's screenshot reader, imported without leaving a compiled copy in the source tree.
sys.dont_write_bytecode = True
from chrome_probe import read_ppm  # noqa: E402

ACCENT = (240, 166, 58)
# The current photo's frame is 2 points wide around a cell of 180 x 220 points; its straight
# sides, clear of the rounded corners, are this long at least.
SIDE = 200


def png(width, height, rgb):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    row = b"\0" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def photos(folder, n):
    # Distinct contents, so that no two files are taken for one photo.
    for i in range(n):
        with open(f"{folder}/photo-{i:04d}.png", "wb") as f:
            f.write(png(24, 16, (40 + i % 200, 90 + (i * 7) % 150, 200 - (i * 3) % 150)))


def near(px, k, colour, tolerance):
    return all(abs(px[k + c] - colour[c]) <= tolerance for c in range(3))


def orange(px, k):
    r, g, b = px[k], px[k + 1], px[k + 2]
    return r >= 100 and r - b >= 50 and r > g > b


def main():
    if sys.argv[1] == "photos":
        photos(sys.argv[2], int(sys.argv[3]))
        return
    w, h, px = read_ppm(sys.argv[2])
    if sys.argv[1] == "pixel":
        x, y = int(sys.argv[3]), int(sys.argv[4])
        if 0 <= x < w and 0 <= y < h:
            k = (y * w + x) * 3
            print(px[k], px[k + 1], px[k + 2])
        else:
            print("outside")
        return
    x0, y0, x1, y1 = (int(v) for v in sys.argv[3:7])
    x1, y1 = min(x1, w), min(y1, h)
    if sys.argv[1] == "warning":
        print(sum(orange(px, (y * w + x) * 3) for y in range(y0, y1) for x in range(x0, x1)))
        return
    if sys.argv[1] == "current":
        columns = [0] * (x1 - x0)
        rows = [0] * (y1 - y0)
        for y in range(y0, y1):
            for x in range(x0, x1):
                if near(px, (y * w + x) * 3, ACCENT, 8):
                    columns[x - x0] += 1
                    rows[y - y0] += 1
        # Both upright sides and both level sides whole: the frame is not cut by the grid's edge.
        xs = [x0 + i for i, n in enumerate(columns) if n >= SIDE]
        ys = [y0 + i for i, n in enumerate(rows) if n >= SIDE * 3 // 4]
        if xs and ys and xs[-1] - xs[0] > SIDE * 3 // 4 and ys[-1] - ys[0] > SIDE:
            print(xs[0], ys[0], xs[-1], ys[-1])
        return
    raise SystemExit(f"unknown mode {sys.argv[1]}")


main()

#!/usr/bin/env python3
"""Reads a window screenshot (binary PPM) and tells what the window shows.

  probe.py SHOT welcome   prints "X Y" of the sample button below the welcome card's open button
  probe.py SHOT rulers    succeeds when the ruler strips are drawn along the canvas
  probe.py SHOT full      succeeds when the window shows the photo alone on black
  probe.py SHOT chrome    succeeds when the normal layout (not full screen) is back
  probe.py SHOT changed BASE X0 Y0 X1 Y1
                          prints how many pixels of the box differ from the same box of BASE
  probe.py SHOT count R G B TOL X0 Y0 X1 Y1
                          prints how many pixels of the box lie within TOL of the colour

Coordinates are the window's, laid out at 1360 x 860 points as the program opens.
"""
import sys


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise SystemExit("not an 8-bit PPM")
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:]


def main():
    w, h, px = read_ppm(sys.argv[1])

    def at(x, y):
        i = (y * w + x) * 3
        return px[i], px[i + 1], px[i + 2]

    def near(c, ref, tol=14):
        return all(abs(a - b) <= tol for a, b in zip(c, ref))

    def light_grey(c):
        return max(c) - min(c) <= 12 and min(c) >= 110

    what = sys.argv[2]
    if what == "welcome":
        # The card lies centred in the central panel (x 0-1048, y 118-834): 480 x 300 points.
        x0, x1, y0, y1 = 284, 764, 326, 626
        accent = [(x, y) for y in range(y0, y1) for x in range(x0, x1)
                  if near(at(x, y), (240, 166, 58))]
        if len(accent) < 200:
            sys.exit(1)
        bottom = max(y for _, y in accent)
        rows = [y for y in range(bottom + 3, y1)
                if sum(light_grey(at(x, y)) for x in range(x0 + 28, x1 - 28)) >= 3]
        if not rows:
            sys.exit(1)
        first = rows[0]
        band = [y for y in rows if y - first < 24]
        print((x0 + x1) // 2, (band[0] + band[-1]) // 2)
    elif what == "rulers":
        # Editing layout: the central panel starts after the 52-point tool palette and below the
        # title, options and tab bars (118 points down). Its background is (38, 38, 38).
        if not near(at(56, 420), (47, 47, 47), 3):
            sys.exit(1)
        # Below the numbers the top strip holds only ticks: each one pixel wide in its full
        # colour (a tick straddling two pixels shows both at half brightness), over a strip
        # whose last row is the edge line.
        ticks = sum(near(at(x, y), (156, 156, 156), 3) for y in range(131, 135) for x in range(70, 1040))
        edge = sum(near(at(x, 135), (66, 66, 66), 3) for x in range(70, 1040))
        sys.exit(0 if ticks >= 40 and edge >= 700 else 1)
    elif what == "full":
        # The photo is wider than the window: black bars stand left and right of it, where the
        # tool palette and the title bar were.
        if at(3, 3) != (0, 0, 0) or at(3, h - 4) != (0, 0, 0):
            sys.exit(1)
        centre = at(w // 2, h // 2)
        sys.exit(0 if centre != (0, 0, 0) else 1)
    elif what == "changed":
        bw, bh, base = read_ppm(sys.argv[3])
        if (bw, bh) != (w, h):
            raise SystemExit("the shots differ in size")
        x0, y0, x1, y1 = (int(v) for v in sys.argv[4:8])
        print(sum(px[(y * w + x) * 3:(y * w + x) * 3 + 3] != base[(y * w + x) * 3:(y * w + x) * 3 + 3]
                  for y in range(y0, min(y1, h)) for x in range(x0, min(x1, w))))
    elif what == "count":
        ref = tuple(int(v) for v in sys.argv[3:6])
        tol = int(sys.argv[6])
        x0, y0, x1, y1 = (int(v) for v in sys.argv[7:11])
        print(sum(near(at(x, y), ref, tol)
                  for y in range(max(y0, 0), min(y1, h)) for x in range(max(x0, 0), min(x1, w))))
    elif what == "chrome":
        sys.exit(0 if at(3, 3) != (0, 0, 0) else 1)
    else:
        raise SystemExit("unknown probe " + what)


if __name__ == "__main__":
    main()

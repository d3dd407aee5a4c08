#!/usr/bin/env python3
"""Drives the pointer and reads the window straight from the X server, for bench/previews.sh
and bench/stroke_lag.sh.

A screenshot program costs 20-40 ms a shot, a third of the 100 ms being measured; reading the
window's pixels through libX11 in one process costs a few, and the pointer's last move and the
first look follow each other without a program starting between them.

  preview_probe.py stamp RAW STAMPED
      copies its input to RAW and, each line led by the wall-clock time, to STAMPED.
  preview_probe.py drag WID X0 Y0 X1 Y1 STEPS MS BX0 BY0 BX1 BY1 SECONDS OUT
      presses the primary button at (X0, Y0), moves to (X1, Y1) in STEPS moves MS apart, then
      holds it still and reads the box (window points) for SECONDS; lets go afterwards.
  preview_probe.py watch WID START_NS BX0 BY0 BX1 BY1 SECONDS OUT SX0 SY0 SX1 SY1
      reads the box for SECONDS from now, timed from START_NS (a wall-clock reading in
      nanoseconds, taken before the step that starts the work), and counts the busy spinner's
      accent pixels in the second box at every change.
  preview_probe.py trail WID X0 X1 Y SPEED EVERY OUT
      moves the pointer along row Y from X0 to X1 at SPEED window pixels a second, each move
      placed by the time since the first, and every EVERY milliseconds looks at the rows Y - 2
      to Y + 2 between the moves: OUT receives a line a look, "MS POINTER END" (milliseconds
      since the first move, the pointer's column and the rightmost column where all three of
      rows Y - 2, Y and Y + 2 are dark, or -1). One process does both: a program started for
      every move and every screenshot (xdotool, import) starts slowly on a busy machine, and the
      pointer then stood still for tens of milliseconds and jumped, and a shot of the whole
      window made the display server, and the program drawing into it, wait.

OUT receives a line for the first look and for each change of the box: "MS ROWS MEAN FAR
[SPINNER]" (milliseconds after the stop or the start; rows of the box that differ from the look
before, "first" for the first; the mean difference from the last look and the share in % of
pixels far from it; the spinner box's accent pixels), then "looks N" and "last MS" (the last
change); OUT.ppm is the box as it was last seen; OUT.press and OUT.stop hold the wall-clock
times of the press and of the pointer's last move.
"""
import ctypes
import sys
import time

ZPIXMAP = 2
ALL_PLANES = ctypes.c_ulong(0xFFFFFFFFFFFFFFFF)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetSubImage.restype = ctypes.POINTER(XImage)
x11.XGetSubImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                             ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                             ctypes.POINTER(XImage), ctypes.c_int, ctypes.c_int]
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                      ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_ulong)]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                      ctypes.c_ulong]


class Window:
    def __init__(self, wid):
        self.dpy = x11.XOpenDisplay(None)
        if not self.dpy:
            raise SystemExit("no display")
        self.wid = wid
        rx, ry, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        x11.XTranslateCoordinates(self.dpy, wid, x11.XDefaultRootWindow(self.dpy), 0, 0,
                                  ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(child))
        self.left, self.top = rx.value, ry.value
        self.image = None

    def move(self, x, y):
        xtst.XTestFakeMotionEvent(self.dpy, -1, self.left + x, self.top + y, 0)
        x11.XSync(self.dpy, 0)

    def button(self, down):
        xtst.XTestFakeButtonEvent(self.dpy, 1, 1 if down else 0, 0)
        x11.XSync(self.dpy, 0)

    def look(self, box):
        x0, y0, x1, y1 = box
        if self.image is None:
            self.image = x11.XGetImage(self.dpy, self.wid, x0, y0, x1 - x0, y1 - y0, ALL_PLANES,
                                       ZPIXMAP)
        else:
            x11.XGetSubImage(self.dpy, self.wid, x0, y0, x1 - x0, y1 - y0, ALL_PLANES, ZPIXMAP,
                             self.image, 0, 0)
        im = self.image.contents
        return im.bytes_per_line, ctypes.string_at(im.data, im.bytes_per_line * im.height)


def accent(data, bpl, box, spin):
    """Pixels of the spinner box near the accent colour (240, 166, 58), as the window tests
    count it."""
    n = 0
    for y in range(spin[1] - box[1], spin[3] - box[1]):
        row = data[y * bpl:(y + 1) * bpl]
        for x in range(spin[0] - box[0], spin[2] - box[0]):
            b, g, r = row[4 * x], row[4 * x + 1], row[4 * x + 2]
            if abs(r - 240) <= 40 and abs(g - 166) <= 40 and abs(b - 58) <= 40:
                n += 1
    return n


def far_from(data, final, bpl, w, h):
    """How far a look lies from the last one: the mean difference of a channel over every
    fourth pixel of every fourth row, and the share of those pixels that differ by more than 40
    in a channel (a picture moved by a pixel differs that much at every edge of its detail)."""
    total = far = n = 0
    for y in range(0, h, 4):
        ra = data[y * bpl:y * bpl + 4 * w]
        rb = final[y * bpl:y * bpl + 4 * w]
        for x in range(0, 4 * w, 16):
            d = max(abs(ra[x] - rb[x]), abs(ra[x + 1] - rb[x + 1]), abs(ra[x + 2] - rb[x + 2]))
            total += d
            far += d > 40
            n += 1
    return total / n, 100 * far / n


def watch(win, box, start, seconds, out, spin=None):
    """Reads the box until `seconds` after `start` (perf_counter). Every look that differs from
    the one before it is kept, and written out as a line afterwards: its time, the rows that
    changed, how far it lies from the last look, and the spinner's accent pixels."""
    looks, seen = 0, []
    prev = None
    while True:
        now = time.perf_counter()
        if now - start >= seconds:
            break
        bpl, data = win.look(box)
        looks += 1
        t = (time.perf_counter() + now) / 2 - start
        if prev is None or data != prev:
            rows = 0 if prev is None else sum(
                data[i * bpl:(i + 1) * bpl] != prev[i * bpl:(i + 1) * bpl]
                for i in range(box[3] - box[1]))
            seen.append((t, rows, data))
        prev = data
    w, h = box[2] - box[0], box[3] - box[1]
    lines = []
    for i, (t, rows, data) in enumerate(seen):
        mean, far = far_from(data, prev, bpl, w, h)
        what = "first" if i == 0 else str(rows)
        extra = f" {accent(data, bpl, box, spin)}" if spin else ""
        lines.append(f"{t * 1000:.1f} {what} {mean:.2f} {far:.2f}{extra}")
    last = seen[-1][0] if len(seen) > 1 else 0
    with open(out, "w") as f:
        f.write("\n".join(lines + [f"looks {looks}", f"last {last * 1000:.1f}"]) + "\n")
    with open(out + ".ppm", "wb") as f:
        f.write(f"P6\n{w} {h}\n255\n".encode())
        for y in range(h):
            row = prev[y * bpl:y * bpl + 4 * w]
            rgb = bytearray(3 * w)
            rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
            f.write(rgb)


def dark_end(data, bpl, x0, x1):
    """The rightmost column in [x0, x1) where the first, middle and last rows of a look of
    five rows are all dark, or -1."""
    for x in range(x1 - 1, x0 - 1, -1):
        if all(max(data[r * bpl + 4 * x:r * bpl + 4 * x + 3]) < 60 for r in (0, 2, 4)):
            return x
    return -1


def trail(win, x0, x1, y, speed, every, out):
    """Moves the pointer from (x0, y) to (x1, y) at `speed` pixels a second and looks at the
    five rows around y every `every` seconds, between two moves; writes a line a look."""
    box = (0, y - 2, x1 + 60, y + 3)
    start, x, next_look, lines = time.perf_counter(), x0, 0.0, []
    while x < x1:
        now = time.perf_counter() - start
        x = min(x1, x0 + int(now * speed))
        win.move(x, y)
        if now >= next_look:
            # The move above has reached the server (Window.move waits for it), so the pointer
            # stands at x while the look is made.
            bpl, data = win.look(box)
            lines.append(f"{now * 1000:.1f} {x} {dark_end(data, bpl, x0 - 10, box[2])}")
            next_look = now + every
        # A move a pixel: between them the program has the processors.
        time.sleep(max(0.0, (x + 1 - x0) / speed - (time.perf_counter() - start)))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def stamp(raw, stamped):
    """Copies standard input to the file `raw` and, each line led by its wall-clock time in
    seconds, to `stamped`, as the lines come."""
    with open(raw, "a") as r, open(stamped, "a") as s:
        for line in sys.stdin:
            now = time.time()
            r.write(line)
            r.flush()
            s.write(f"{now:.4f} {line}")
            s.flush()


def main():
    if sys.argv[1] == "stamp":
        stamp(sys.argv[2], sys.argv[3])
        return
    what, wid = sys.argv[1], int(sys.argv[2], 0)
    a = sys.argv[3:]
    win = Window(wid)
    if what == "drag":
        x0, y0, x1, y1, steps, ms = (int(v) for v in a[:6])
        box = tuple(int(v) for v in a[6:10])
        seconds, out = float(a[10]), a[11]
        win.move(x0, y0)
        time.sleep(0.2)
        with open(out + ".press", "w") as f:
            f.write(f"{time.time():.4f}\n")
        win.button(True)
        for i in range(1, steps + 1):
            time.sleep(ms / 1000)
            win.move(x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
        with open(out + ".stop", "w") as f:
            f.write(f"{time.time():.4f}\n")
        watch(win, box, time.perf_counter(), seconds, out)
        win.button(False)
    elif what == "trail":
        x0, x1, y, speed, every = (int(v) for v in a[:5])
        trail(win, x0, x1, y, speed, every / 1000, a[5])
    elif what == "watch":
        began = int(a[0]) / 1e9
        box = tuple(int(v) for v in a[1:5])
        seconds, out = float(a[5]), a[6]
        spin = tuple(int(v) for v in a[7:11])
        start = time.perf_counter() - (time.time() - began)
        watch(win, box, start, seconds, out, spin)
    else:
        raise SystemExit(__doc__)


main()

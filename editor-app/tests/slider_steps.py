# Steps a held slider and times each step on the screen: for every x given, the pointer moves
# there (XTest, the button as the caller left it) and the window is looked at until the mean
# colour of a box changes, then until it rests. A look reads the box straight from the X server
# (XGetImage), a few milliseconds, so the step is dated to within one look and its nap, not to
# within a screenshot and its decoding.
# Arguments: the window id, the box as fractions of the window (x0 y0 x1 y1), the pointer's row,
# the seconds a step may take, then the pointer's columns, window pixels.
# Prints one line a step: "step MS LOOK_MS EVERY_MS R G B" (milliseconds from the move to the
# end of the first look that saw the change, the median look and the median time between the
# starts of two looks, the new colour), or "step none" when the step's deadline passed.
import ctypes
import select
import sys
import time

x11 = ctypes.CDLL('libX11.so.6')
xtst = ctypes.CDLL('libXtst.so.6')


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.POINTER(ctypes.c_char)),
                ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int),
                ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int),
                ('bits_per_pixel', ctypes.c_int)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
    [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                      ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_ulong)]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_ulong]

ZPIXMAP, ALL_PLANES = 2, 0xFFFFFFFF
# Between two looks: short beside a step, long enough that the looks leave the processors to
# the program under test.
NAP = 0.004
# A step is seen when the box's mean colour moves by this much (the sum over the channels).
SEEN = 6
# A step has rested when its colour stayed the same this long.
REST = 0.3

dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit('no display')
wid = int(sys.argv[1], 0)
fx0, fy0, fx1, fy1 = (float(v) for v in sys.argv[2:6])
row, limit = int(sys.argv[6]), float(sys.argv[7])
columns = [int(v) for v in sys.argv[8:]]

root, gx, gy = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
gw, gh, gb, gd = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
x11.XGetGeometry(dpy, wid, ctypes.byref(root), ctypes.byref(gx), ctypes.byref(gy),
                 ctypes.byref(gw), ctypes.byref(gh), ctypes.byref(gb), ctypes.byref(gd))
bx0, by0 = int(fx0 * gw.value), int(fy0 * gh.value)
bw, bh = int(fx1 * gw.value) - bx0, int(fy1 * gh.value) - by0


def mean():
    """The box's mean colour (every other row), or None when the window could not be read."""
    img = x11.XGetImage(dpy, wid, bx0, by0, bw, bh, ALL_PLANES, ZPIXMAP)
    if not img:
        return None
    try:
        im = img.contents
        if im.bits_per_pixel != 32:
            sys.exit('a 32-bit visual is needed')
        pitch = im.bytes_per_line
        data = ctypes.string_at(im.data, pitch * im.height)
    finally:
        x11.XDestroyImage(img)
    s = [0, 0, 0]
    rows = range(0, bh, 2)
    for y in rows:
        line = data[y * pitch:y * pitch + bw * 4]
        # BGRX in memory on a little-endian server.
        s[2] += sum(line[0::4])
        s[1] += sum(line[1::4])
        s[0] += sum(line[2::4])
    n = len(rows) * bw
    return tuple(round(v / n) for v in s)


def differs(a, b):
    return a is not None and b is not None and sum(abs(p - q) for p, q in zip(a, b)) >= SEEN


looks, gaps = [], []


def look():
    start = time.monotonic()
    colour = mean()
    end = time.monotonic()
    if looks:
        gaps.append(start - looks[-1][0])
    looks.append((start, end))
    return colour, end


def nap():
    select.select([], [], [], NAP)


def median_ms(values):
    v = sorted(values)
    return round(1000 * v[len(v) // 2], 1) if v else 0


def rested(colour, deadline):
    """Looks until the colour stayed the same for REST; returns it, or None at the deadline."""
    since = time.monotonic()
    while time.monotonic() < deadline:
        nap()
        now, _ = look()
        if now != colour:
            colour, since = now, time.monotonic()
        elif time.monotonic() - since >= REST:
            return colour
    return None


base, _ = look()
for x in columns:
    deadline = time.monotonic() + limit
    base = rested(base, deadline)
    if base is None:
        print('step none', flush=True)
        sys.exit(0)
    wx, wy, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    x11.XTranslateCoordinates(dpy, wid, x11.XDefaultRootWindow(dpy), x, row, ctypes.byref(wx),
                              ctypes.byref(wy), ctypes.byref(child))
    del looks[:], gaps[:]
    moved = time.monotonic()
    xtst.XTestFakeMotionEvent(dpy, -1, wx.value, wy.value, 0)
    x11.XSync(dpy, 0)
    seen = None
    while time.monotonic() < deadline:
        nap()
        colour, end = look()
        if differs(colour, base):
            seen = (end, colour)
            break
    if not seen:
        print('step none', flush=True)
        sys.exit(0)
    end, colour = seen
    print('step', round(1000 * (end - moved)), median_ms([e - s for s, e in looks]),
          median_ms(gaps), *colour, flush=True)
    base = colour

# The mean colour of a box of a screenshot (binary PPM), as "r g b", then the share of its pixels
# that are not gray (in hundredths: a placeholder and the transparency checker are gray, a photo is
# not). Arguments: the file and the box as fractions of the shot, x0 y0 x1 y1.
import sys
def read_ppm(path):
    data = open(path, 'rb').read()
    parts, i = [], 0
    while len(parts) < 4:
        while data[i:i+1].isspace(): i += 1
        if data[i:i+1] == b'#':
            while data[i:i+1] != b'\n': i += 1
            continue
        j = i
        while not data[j:j+1].isspace(): j += 1
        parts.append(data[i:j]); i = j
    w, h = int(parts[1]), int(parts[2])
    return w, h, data[i+1:]
w, h, px = read_ppm(sys.argv[1])
fx0, fy0, fx1, fy1 = (float(v) for v in sys.argv[2:6])
x0, y0, x1, y1 = int(fx0 * w), int(fy0 * h), int(fx1 * w), int(fy1 * h)
s = [0, 0, 0]; coloured = 0
# Whole rows at a time: the window tests poll screenshots with this, and a pixel-by-pixel loop
# took a quarter second a shot, longer than the moments they time.
for y in range(y0, y1):
    row = px[(y * w + x0) * 3:(y * w + x1) * 3]
    r, g, b = row[0::3], row[1::3], row[2::3]
    s[0] += sum(r); s[1] += sum(g); s[2] += sum(b)
    if r != g or g != b:
        coloured += sum(max(p) - min(p) > 2 for p in zip(r, g, b))
n = (x1 - x0) * (y1 - y0)
print(*(round(v / n) for v in s), round(100 * coloured / n))

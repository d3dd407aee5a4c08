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
s = [0, 0, 0]; n = 0; coloured = 0
for y in range(y0, y1):
    for x in range(x0, x1):
        k = (y * w + x) * 3
        for c in range(3): s[c] += px[k + c]
        coloured += max(px[k:k+3]) - min(px[k:k+3]) > 2
        n += 1
print(*(round(v / n) for v in s), round(100 * coloured / n))

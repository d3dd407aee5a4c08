#!/usr/bin/env bash
# The red overlay of an auto-mask brush on the Canon CR2, in the real program under Xvfb. The
# photo opens with a sidecar holding one mask without corrections: an auto stroke painted along
# the sky whose radius reaches down into the dark forest. The mask's row is found by moving the
# pointer down the side panel until the canvas shows the mask in red (a hovered row shows its
# mask), once the log says that its coverage plane was made; the row is clicked, and with the
# pointer away from the list the overlay stays (a selected mask without corrections is always
# shown). The red comes from the GPU coverage plane: it lies along the stroke in the sky and not
# on the forest inside the stroke's radius, where the plain rule would paint it.
# Every step polls the log or the screen with a generous deadline. Exit 77 means skipped
# (KEEP=1 keeps the work folder with its screenshots).
set -euo pipefail
bin=$1
shift
cr2=/usr/share/doc/rawtran/IMG_5952.CR2
[ -f "$cr2" ] || { echo "rawtran-doc is not installed: skipped"; exit 77; }
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import python3
harness_work
# The sidecar sits beside the photo, so the photo is linked into the work folder.
ln -s "$cr2" "$work/IMG_5952.CR2"

# The sidecar: the photo's fingerprint (its size and the FNV-1a hash of its first MiB) and the
# mask. Positions are shares of the longer side: the stroke runs along y = 0.27 (sky) with a
# radius of 0.11 and no feather, so the plain rule covers y up to 0.38 (the forest starts near
# 0.355 on the left).
python3 - "$cr2" "$work/IMG_5952.CR2.verdalux" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
h = 0xcbf29ce484222325
for b in data[:1 << 20]:
    h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
points = ' '.join(f'{0.08 + 0.02 * i:.2f},0.27' for i in range(43))
open(sys.argv[2], 'w').write(
    f'verdalux=1\nfile=IMG_5952.CR2\nfingerprint={len(data)} {h:016x}\nrating=0\nlabel=\n'
    '[develop]\nmask=name:Sky\nmask_part=brush;mode:add;invert:0\n'
    f'mask_stroke=r:0.11;feather:0;flow:1;density:1;erase:0;auto:1;p:{points}\n')
PY

# Reads screenshots (binary PPM). "photo": the photo's box on the canvas, found by its one-pixel
# frame (25,25,25) against the canvas (38,38,38) along the middle row and column. "red": the
# share of a box (in the masks' units over the photo box) whose pixels are red now and were not
# in the shot before.
cat > "$work/shot.py" <<'PY'
import sys
def read_ppm(path):
    data = open(path, 'rb').read()
    parts, i = [], 0
    while len(parts) < 4:
        while data[i:i+1].isspace(): i += 1
        j = i
        while not data[j:j+1].isspace(): j += 1
        parts.append(data[i:j]); i = j
    return int(parts[1]), int(parts[2]), data[i+1:]
def at(img, x, y):
    w, _, px = img
    k = (y * w + x) * 3
    return tuple(px[k:k+3])
FRAME, CANVAS = (25, 25, 25), (38, 38, 38)
def edges(values):
    inner = [i for i in range(1, len(values) - 1) if values[i] == FRAME and
             (values[i - 1] == CANVAS or values[i + 1] == CANVAS)]
    return (inner[0] + 1, inner[-1]) if len(inner) >= 2 else None
def photo(img):
    w, h, _ = img
    xs = edges([at(img, x, h // 2) for x in range(int(w * 0.8))])
    if not xs: return None
    ys = edges([at(img, (xs[0] + xs[1]) // 2, y) for y in range(h)])
    if not ys: return None
    return xs[0], ys[0], xs[1], ys[1]
def red(c):
    return c[0] > 120 and c[0] - max(c[1], c[2]) > 60
if sys.argv[1] == 'photo':
    box = photo(read_ppm(sys.argv[2]))
    print(*(box if box else (-1, -1, -1, -1)))
elif sys.argv[1] == 'red':
    now, before = read_ppm(sys.argv[2]), read_ppm(sys.argv[3])
    x0, y0, x1, _ = (int(v) for v in sys.argv[4:8])
    u0, v0, u1, v1 = (float(v) for v in sys.argv[8:12])
    s = x1 - x0
    n = hits = 0
    for y in range(y0 + int(v0 * s), y0 + int(v1 * s)):
        for x in range(x0 + int(u0 * s), x0 + int(u1 * s)):
            n += 1
            hits += red(at(now, x, y)) and not red(at(before, x, y))
    print(round(100 * hits / max(n, 1)))
PY

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
shift 2
log="$work/home/.local/state/verdalux/editor.log"
. "$HARNESS"
harness_start 600 "$@" -- "$bin" "$work/IMG_5952.CR2"
logged() { grep -q -F "$1" "$log" 2>/dev/null; }
shot() { import -window "$wid" -depth 8 "$work/$1.ppm" 2>/dev/null; }
# The share of the sky along the stroke, or of the forest under its radius, newly red.
sky() { python3 "$work/shot.py" red "$work/$1.ppm" "$work/before.ppm" $box 0.35 0.262 0.65 0.278; }
forest() { python3 "$work/shot.py" red "$work/$1.ppm" "$work/before.ppm" $box 0.10 0.365 0.18 0.375; }

step "window titled after the photo"
harness_window '^IMG_5952.CR2'
step "RAW opened"
until logged "RAW opened: "; do alive || finish; sleep 0.2; done
step "the photo on the canvas"
box="-1 -1 -1 -1"
while alive; do
  if shot before; then
    box=$(python3 "$work/shot.py" photo "$work/before.ppm")
    [ "${box%% *}" != -1 ] && break
  fi
  sleep 0.25
done
alive || finish
echo "$box" >"$work/box"
eval "$(xdotool getwindowgeometry --shell "$wid")"
# A column through the mask rows' names, left of their buttons; the walk covers the develop card.
col=$((WIDTH - 250))

# Hovering the mask's row asks for its coverage plane: the walk goes down the column until the
# log says the plane was made (the first walk may pass the rows before the panel lists them).
step "the mask's coverage plane"
until logged "mask plane: "; do
  alive || finish
  for y in $(seq 150 8 $((HEIGHT - 200))); do
    xdotool mousemove --window "$wid" "$col" "$y"
    sleep 0.1
    logged "mask plane: " && break
  done
done
logged "mask plane: not made" && { step "the plane was not made"; finish; }

# With the plane in, the row is where hovering shows the mask in red. Rows are about 20 pixels
# high, so steps of 8 meet each one at least twice; the second move makes a second frame, in
# which the canvas draws the mask that the first one found hovered.
# A screen that lags behind the pointer may show the red of a row already passed, so a row found
# is tried again from a screen without red: with the pointer away until the red has gone, then
# back on the row, where the red must return (the pointer moves a pixel to and fro meanwhile,
# since frames follow input).
row_confirmed() {
  xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT - 8))
  local until=$((SECONDS + 60)) n=0
  while alive && [ $SECONDS -lt $until ]; do
    xdotool mousemove_relative -- 1 0
    shot away && [ "$(sky away)" -lt 30 ] && break
    sleep 0.25
  done
  [ "$(sky away)" -lt 30 ] || return 1
  until=$((SECONDS + 30))
  while alive && [ $SECONDS -lt $until ]; do
    xdotool mousemove --window "$wid" "$((col + n % 2))" "$1"
    n=$((n + 1))
    shot hover && [ "$(sky hover)" -ge 30 ] && return 0
    sleep 0.25
  done
  return 1
}
step "the mask's row"
row=""
while alive && [ -z "$row" ]; do
  for y in $(seq 150 8 $((HEIGHT - 200))); do
    alive || break
    xdotool mousemove --window "$wid" "$col" "$y"
    xdotool mousemove --window "$wid" "$((col + 1))" "$y"
    if shot hover && [ "$(sky hover)" -ge 30 ] && row_confirmed "$y"; then
      row=$y
      break
    fi
  done
done
alive || finish
echo "$row" >"$work/row"

# The click selects the mask; away from the list the overlay stays only for a selected mask.
step "the mask selected"
xdotool mousemove --window "$wid" "$col" "$row" click 1
xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT - 8))
shown=0
while alive; do
  xdotool mousemove_relative -- 1 0
  if shot selected && [ "$(sky selected)" -ge 30 ]; then shown=1; break; fi
  sleep 0.25
done
[ $shown = 1 ] || { step "the overlay did not stay after the click on the row at y=$row"; finish; }
echo "$(sky selected) $(forest selected)" >"$work/shares"
step "done"
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 700 "$work/inner.sh" "$bin" "$work" "$@" || true

harness_outcome
read -r sky forest <"$work/shares"
# Along the stroke the sky is like the light under it; the forest, many stops darker, is not.
[ "$sky" -ge 30 ] || fail "only $sky % of the sky along the stroke is red"
[ "$forest" -le 5 ] || fail "$forest % of the forest under the stroke's radius is red"
echo "ok: row at y=$(cat "$work/row"), sky along the stroke $sky % red, forest under its radius $forest % red"

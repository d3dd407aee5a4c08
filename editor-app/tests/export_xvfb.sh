#!/usr/bin/env bash
# File > Export as… in the real window under Xvfb: a PNG is opened, the export shortcut opens the
# dialog, the Export button is clicked once the flattened copy is ready (the button takes the
# accent colour only when enabled), a scripted chooser standing in for zenity accepts the
# proposed name, and the JPEG that appears must match the PNG within JPEG tolerance. Every step
# waits for its condition (the window title, a polled screenshot, the file) up to a generous
# deadline. Exit 77 means skipped.
set -euo pipefail
bin=$1
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert compare python3
harness_work

convert -size 320x200 gradient:'rgb(200,40,40)-rgb(40,60,210)' "$work/photo.png"

# The chooser: records its words and answers with the proposed name in the output folder.
harness_fake_chooser

# Where the dialog's enabled Export button is: a filled block of the accent colour below the title
# bar (the title bar's own accent button lies under the modal's dimming while it is open). The
# selected layer's thumbnail has an outline of the same colour, about as many pixels but spread
# around a square: without the dialog, a count alone took it for the button. The quality
# slider's filled track is of that colour too, above the button.
cat > "$work/probe.py" <<'PROBE'
import sys
data = open(sys.argv[1], 'rb').read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
px = parts[4]
# The accent's pixels, row by row. The button is the lowest band of rows holding them: the
# quality slider's filled track above it is accent-coloured too.
rows = {}
for y in range(60, h):
    row = px[y * w * 3:(y + 1) * w * 3]
    xs = [x for x in range(w)
          if abs(row[3 * x] - 240) < 6 and abs(row[3 * x + 1] - 166) < 6 and abs(row[3 * x + 2] - 58) < 6]
    if len(xs) >= 20:
        rows[y] = xs
if not rows:
    sys.exit(1)
y1 = max(rows)
y0 = y1
while y0 - 1 in rows:
    y0 -= 1
band = [(x, y) for y in range(y0, y1 + 1) for x in rows[y]]
n = len(band)
x0, x1 = min(x for x, _ in band), max(x for x, _ in band)
if n < 150 or n < 0.5 * (x1 - x0 + 1) * (y1 - y0 + 1):
    sys.exit(1)
print(sum(x for x, _ in band) // n, sum(y for _, y in band) // n)
PROBE

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
. "$HARNESS"
harness_start 240 PATH="$work/fakebin:$PATH" -- "$bin" "$work/photo.png"

step "document"
harness_window 'photo'
step "dialog"
# Where the enabled Export button is in a fresh shot of the window ("x y"), or nothing.
button() {
  import -window "$wid" -depth 8 "$work/shot.ppm" 2>/dev/null &&
    python3 "$work/probe.py" "$work/shot.ppm" 2>/dev/null
}
# The shortcut is pressed, and pressed again after 30 looks without the button (a key taken
# before the first frames of the document may be lost, and a press outside the dialog closes
# it). The dialog is centred and sized to what it holds, so the button is clicked where two
# looks in a row agree it is. The pointer reaches the button a frame before the press; the
# click is repeated until the chooser has been asked.
misses=0 last=""
while alive && [ ! -f "$work/zenity-args" ]; do
  at=$(button) || at=""
  if [ -z "$at" ]; then
    if [ $((misses % 30)) -eq 0 ]; then
      xdotool mousemove --window "$wid" 700 500
      xdotool key --window "$wid" ctrl+alt+shift+w
    fi
    misses=$((misses + 1)) last=""
    sleep 0.3
    continue
  fi
  misses=0
  if [ "$at" != "$last" ]; then
    last=$at
    sleep 0.3
    continue
  fi
  step "export"
  read -r x y <<<"$at"
  xdotool mousemove --window "$wid" "$x" "$y"
  sleep 0.3
  xdotool click 1
  for _ in $(seq 1 20); do [ -f "$work/zenity-args" ] && break; sleep 0.2; done
  # A click that took may close the dialog before the chooser shows: no new shortcut at once.
  misses=1 last=""
done
step "file"
while alive && ! [ -s "$work/out/photo-edited.jpg" ]; do sleep 0.2; done
step "done"
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 300 "$work/inner.sh" "$bin" "$work" || true
harness_outcome
grep -qx -- '--save' "$work/zenity-args" || fail "the chooser was not asked to save: $(cat "$work/zenity-args")"
grep -qx -- '--filename=photo-edited.jpg' "$work/zenity-args" || fail "proposed name: $(cat "$work/zenity-args")"
grep -qx -- '--title=Export as…' "$work/zenity-args" || fail "title: $(cat "$work/zenity-args")"
out="$work/out/photo-edited.jpg"
[ "$(identify -format '%m %w %h' "$out")" = "JPEG 320 200" ] || fail "not a 320x200 JPEG: $(identify "$out")"
# Mean absolute error over the picture, 0..1.
# compare exits with 1 when the pictures differ at all.
mae=$({ compare -metric MAE "$work/photo.png" "$out" null: 2>&1 || true; } | sed -n 's/.*(\(.*\)).*/\1/p')
python3 -c "import sys; sys.exit(0 if float('$mae') < 0.02 else 1)" || fail "pixels differ: MAE $mae"
[ "$(ls -A "$work/out")" = photo-edited.jpg ] || fail "other files beside the export: $(ls -A "$work/out")"
echo "ok: exported, MAE $mae"

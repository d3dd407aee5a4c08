#!/usr/bin/env bash
# Convert RAW to Image on the Canon CR2 once its full size is in, through the command palette:
# the development is written beside the raw file, the develop panel gives way to the image
# layer's, and Undo brings the RAW layer and its panel back (which also leaves nothing to save,
# so SIGTERM ends the program). Every wait polls with a generous deadline. Exit 77: skipped.
set -euo pipefail
bin=$1
. "$(dirname "$0")/xvfb_harness.sh"
harness_raw_work

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
. "$HARNESS"
harness_raw_settled
side="$work/IMG_5952.CR2.verdalux"
[ -e "$side" ] && echo "a sidecar before the conversion" > "$work/early"
# Pixels of the develop panel's place (right of the canvas, below the histogram) that differ from
# the settled shot's: thousands once another panel stands there, none when it is back.
read -r W H < <(identify -format '%w %h\n' "$work/before.ppm")
crop="$((W / 5))x$((H * 44 / 100))+$((W * 78 / 100))+$((H * 23 / 100))"
convert "$work/before.ppm" -crop "$crop" +repage "$work/panel-before.ppm"
changed() {
  convert "$work/now.ppm" -crop "$crop" +repage "$work/panel-now.ppm" 2>/dev/null &&
    compare -metric AE -fuzz 5% "$work/panel-before.ppm" "$work/panel-now.ppm" null: 2>&1 |
    cut -d' ' -f1
}

step "the command palette"
palette_opens() { grep -c '^palette: open$' "$work/stderr" 2>/dev/null || true; }
xdotool mousemove --window "$wid" 600 500 2>/dev/null
xdotool key --window "$wid" ctrl+k
until [ "$(palette_opens)" -ge 1 ]; do alive || finish; sleep 0.1; done
xdotool type --window "$wid" --delay 80 "convert raw"
xdotool key --window "$wid" Return

step "the development written beside the raw file"
until [ -s "$side" ] && grep -q '^\[develop\]' "$side"; do alive || finish; sleep 0.2; done
step "the image layer's panel in place of the develop panel"
while alive; do
  shot now && n=$(changed) && [ "${n%.*}" -ge 5000 ] 2>/dev/null && break
  sleep 0.25
done
alive || finish

step "Undo brings the RAW layer's panel back"
xdotool key --window "$wid" ctrl+z
while alive; do
  shot now && n=$(changed) && [ "${n%.*}" -le 200 ] 2>/dev/null && break
  sleep 0.25
done
alive || finish
step done
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 700 "$work/inner.sh" "$bin" "$work" || true
harness_outcome
[ ! -e "$work/early" ] || fail "$(cat "$work/early")"
echo ok

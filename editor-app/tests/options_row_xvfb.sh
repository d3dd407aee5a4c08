#!/usr/bin/env bash
# The tool options row at the window's smallest width, under Xvfb: the Mixer brush's controls
# are wider than the window, and its last one ("All layers") lies past the right edge until the
# row is slid along with the mouse wheel over it. The wheel then brings the row's end into view,
# a click on "All layers" turns it on, and the settings the program stores as it quits say so.
# Every wait polls the window up to a generous deadline. Exit 77 means skipped.
set -euo pipefail
bin=$1
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool xwininfo xprop import compare
harness_work

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
. "$HARNESS"
harness_start 600 -- "$bin" --sample
step "window titled after the sample"
harness_window '^Sample'
harness_first_frame
step "resized to the smallest width"
xdotool windowsize "$wid" 960 640
until xwininfo -id "$wid" | grep -q 'Width: 960$'; do alive || finish; sleep 0.2; done
# The row is under the 46-point title bar and 38 points high.
row_y=65
# The row's strip of the window, and the pixels two such shots differ in.
row_shot() { import -window "$wid" -crop 960x38+0+46 -depth 8 "$work/$1.png" 2>/dev/null; }
differ() {
  local d
  d=$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 || true)
  echo "${d%% *}"
}
# Waits until the row's shot differs from BASE (none: from nothing) and holds still; the last is
# "row".
slid_from() {
  row_shot row || true
  while alive; do
    sleep 0.3
    if row_shot next && { [ -z "$1" ] || [ "$(differ "$1" next)" != 0 ]; } &&
      [ "$(differ row next)" = 0 ]; then
      return 0
    fi
    mv "$work/next.png" "$work/row.png" 2>/dev/null || true
  done
  finish
}
slid_from ""
cp "$work/row.png" "$work/brush.png"
step "the Mixer brush chosen"
xdotool mousemove --window "$wid" 400 400
sleep 0.2
xdotool key b
slid_from brush
cp "$work/row.png" "$work/mixer.png"
step "the row slid to its end"
xdotool mousemove --window "$wid" 600 "$row_y"
sleep 0.2
for _ in $(seq 15); do xdotool click 5; done
slid_from mixer
cp "$work/row.png" "$work/end.png"
step "All layers clicked"
# Its label ends the row, at the window's right edge once the row has slid all the way; its box
# shows the check once the click is taken.
xdotool mousemove --window "$wid" 935 "$row_y"
sleep 0.2
xdotool click 1
slid_from end
step done
# A quit stores the settings.
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 700 "$work/inner.sh" "$bin" "$work" || true

harness_outcome
if ! grep -q 'mixer_all_layers:true' "$work/home/.local/share/verdalux/settings.ron"; then
  echo "FAIL: the click on All layers at the row's end did not turn it on"
  exit 1
fi
echo "ok: the Mixer brush's last control reached at the smallest window width"

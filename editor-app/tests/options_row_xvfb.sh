#!/usr/bin/env bash
# The tool options row at the window's smallest width, under Xvfb: the Mixer brush's controls
# are wider than the window, and its last one ("All layers") lies past the right edge until the
# row is slid along with the mouse wheel over it. The wheel then brings the row's end into view,
# a click on "All layers" turns it on, and the settings the program stores as it quits say so.
# Every wait polls the window up to a generous deadline. Exit 77 means skipped.
set -euo pipefail
bin=$1
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool xwininfo xprop import python3
harness_work
here=$(cd "$(dirname "$0")" && pwd)

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 probe=$3
. "$HARNESS"
harness_start 600 -- "$bin" --sample
step "window titled after the sample"
harness_window '^Sample'
harness_first_frame
harness_canvas "$probe"
step "resized to the smallest width"
xdotool windowsize "$wid" 960 640
until xwininfo -id "$wid" | grep -q 'Width: 960$'; do alive || finish; sleep 0.2; done
# The row is under the 46-point title bar and 38 points high.
row_y=65
row=(0 46 960 84)
# Waits until the row differs from the shot BASE and then holds still; the last shot is "now".
slid_from() {
  until_shown changed_at_least 1 "$1" "${row[@]}" || finish
  settled "${row[@]}" || finish
}
settled "${row[@]}" || finish
cp "$work/now.ppm" "$work/brush.ppm"
step "the Mixer brush chosen"
xdotool mousemove --window "$wid" 400 400
sleep 0.2
xdotool key b
slid_from brush
cp "$work/now.ppm" "$work/mixer.ppm"
step "the row slid to its end"
xdotool mousemove --window "$wid" 600 "$row_y"
sleep 0.2
for _ in $(seq 15); do xdotool click 5; done
slid_from mixer
cp "$work/now.ppm" "$work/end.ppm"
step "All layers clicked"
# Its label ends the row, at the window's right edge once the row has slid all the way; its box
# shows the check once the click is taken.
press 935 "$row_y"
slid_from end
step done
# A quit stores the settings.
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 700 "$work/inner.sh" "$bin" "$work" "$here/chrome_probe.py" || true

harness_outcome
if ! grep -q 'mixer_all_layers:true' "$work/home/.local/share/verdalux/settings.ron"; then
  echo "FAIL: the click on All layers at the row's end did not turn it on"
  exit 1
fi
echo "ok: the Mixer brush's last control reached at the smallest window width"

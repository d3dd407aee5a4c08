#!/usr/bin/env bash
# The window as a new user meets it, under Xvfb: with no document the welcome card shows and its
# "Try a sample photo" button (clicked with xdotool) opens the sample; the Rulers shortcut draws
# the ruler strips; F shows the photo alone on black and Escape brings the layout back. Every
# step waits for its condition (a log line, the window title, a polled screenshot) up to a
# generous deadline, so a loaded machine only makes it slower. Exit 77 means skipped.
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import python3
harness_work

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 probe=$3
. "$HARNESS"
harness_start 180 -- "$bin"
shot() { import -window "$wid" -depth 8 "$work/shot.ppm" 2>/dev/null; }
# Polls a probe of the window's picture until it succeeds; its output stays in $work/probe.
until_shows() {
  while alive; do
    shot && python3 "$probe" "$work/shot.ppm" "$1" >"$work/probe" 2>/dev/null && return 0
    sleep 0.3
  done
  return 1
}

step "first frame"
harness_first_frame
harness_window '^Verdalux$'

step "welcome card"
until_shows welcome || finish
cp "$work/shot.ppm" "$work/welcome.ppm"
read -r x y <"$work/probe"
step "sample button"
# The pointer reaches the button a frame before the press; a click the window took while still
# unhovered is tried again until the sample's title shows. A click taken only after the wait
# below (a slow frame) leaves no card to wait for, so that wait ends when the title shows too.
opened() { harness_find_window '^Sample' >/dev/null; }
until opened; do
  alive || finish
  xdotool mousemove --window "$wid" "$x" "$y"
  until opened || { shot && python3 "$probe" "$work/shot.ppm" welcome >"$work/probe" 2>/dev/null; }; do
    alive || finish
    sleep 0.3
  done
  opened && break
  xdotool click 1
  for _ in $(seq 1 25); do opened && break; sleep 0.2; done
done

step "rulers"
xdotool mousemove --window "$wid" 600 450
xdotool key ctrl+r
until_shows rulers || finish

step "full screen"
xdotool key f
until_shows full || finish
step "leaving full screen"
xdotool key Escape
until_shows chrome || finish
step "done"
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 300 "$work/inner.sh" "$bin" "$work" "$here/chrome_probe.py" || true

harness_outcome
echo "ok"

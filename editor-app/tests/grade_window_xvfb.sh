#!/usr/bin/env bash
# The colour-grading window in the real program under Xvfb: a PNG is opened from the command
# line, Ctrl+Alt+E opens the window under the canvas, and its four colour wheels reach the screen
# (the grey centres of their discs fill the bottom band, which held none of them before).
# Every step polls screenshots with a generous deadline. Exit 77 means skipped. Further arguments
# are NAME=value settings for the program's environment.
set -euo pipefail
bin=$1
shift
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert
harness_work
convert -size 300x200 'xc:rgb(20,200,60)' "$work/patch.png"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
shift 2
. "$HARNESS"
harness_start 240 "$@" -- "$bin" "$work/patch.png"
shot() { import -window "$wid" "$work/now.png" 2>/dev/null; }
# Pixels of the window's bottom band (where the grade window docks) near a colour.
count() {
  convert "$work/now.png" -crop 1360x300+0+520 +repage -fill black -fuzz "$2" +opaque "$1" \
    -fill white -opaque "$1" -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
wheels() { count 'rgb(107,107,107)' 5%; }

step "first frame"
harness_first_frame
harness_window patch
step "document shown"
while alive; do
  if shot; then
    n=$(convert "$work/now.png" -fill black -fuzz 4% +opaque 'rgb(20,200,60)' -fill white \
      -opaque 'rgb(20,200,60)' -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0)
    [ "$n" -ge 5000 ] && break
  fi
  sleep 0.25
done
alive || finish
before=$(wheels)
echo "$before" >"$work/before"

step "grade window"
xdotool mousemove --window "$wid" 700 300
xdotool key ctrl+alt+e
while alive; do
  if shot; then
    n=$(wheels)
    [ "$n" -ge $((before + 1500)) ] && { echo "$n" >"$work/after"; break; }
  fi
  sleep 0.25
done
alive || finish
cp "$work/now.png" "$work/grade.png"
step "done"
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 320 "$work/inner.sh" "$bin" "$work" "$@" || true
harness_outcome
echo "ok: the grade window's wheels cover $(cat "$work/after") pixels (before: $(cat "$work/before"))"

#!/usr/bin/env bash
# Resizing the window as a window manager's maximise does, under Xvfb with the default OpenGL
# renderer: the picture after the resize is the one a whole frame draws at that size. Before the
# resize the pointer moves over the canvas, so that frames are shown in part (only where the
# brush outline moved); the window is then resized with xdotool, and once its picture settles it
# is compared with the picture drawn whole at the new size after another window covered it and
# went away (as a dialog does). Every step waits for its condition (the window's title, a settled screenshot)
# up to a generous deadline. Exit 77 means skipped.
set -euo pipefail
bin=$1
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool xwininfo xmessage import compare
harness_work

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
. "$HARNESS"
harness_start 900 -- "$bin" --sample
shot() { import -window "$wid" -depth 8 "$work/$1.png" 2>/dev/null; }
# Pixels that differ between two shots, by more than a trace.
differ() {
  local d
  d=$(compare -fuzz 2% -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 || true)
  echo "${d%% *}"
}
# Waits until two shots a moment apart agree, and keeps the last as NAME.
settle() {
  shot a || true
  while alive; do
    sleep 0.5
    if shot b && [ "$(differ a b)" = 0 ]; then
      mv "$work/b.png" "$work/$1.png"
      return 0
    fi
    mv "$work/b.png" "$work/a.png" 2>/dev/null || true
  done
  finish
}
size_is() { xwininfo -id "$wid" | grep -q "Width: $1\$" && xwininfo -id "$wid" | grep -q "Height: $2\$"; }

step "window titled after the sample"
harness_window '^Sample'
step "the sample settled"
settle opened
step "frames shown in part"
# The brush outline follows the pointer: each move changes a small part of the picture.
for x in 500 540 580 620 660 700; do
  xdotool mousemove --window "$wid" "$x" 400
  sleep 0.2
done
# Rest where nothing reacts to the pointer: the empty end of the tab strip.
xdotool mousemove --window "$wid" 900 120
settle parted
for size in "1600 960" "1440 900"; do
  set -- $size
  step "resized to $1 x $2"
  xdotool windowsize "$wid" "$1" "$2"
  until size_is "$1" "$2"; do alive || finish; sleep 0.2; done
  settle "resized-$1"
  step "drawn whole at $1 x $2"
  # Another window covers the canvas and goes away again: exposed, the window is drawn whole.
  xmessage -geometry 500x400+300+200 cover >/dev/null 2>&1 &
  cover=$!
  until xdotool search --name '^xmessage$' >/dev/null 2>&1; do alive || finish; sleep 0.2; done
  kill "$cover"
  wait "$cover" 2>/dev/null
  settle "whole-$1"
  d=$(differ "resized-$1" "whole-$1")
  echo "$1 x $2: $d pixels differ" >>"$work/result"
  [ "$d" = 0 ] || { echo "after the resize to $1 x $2 the picture differs from a whole frame in $d pixels" >"$work/failed"; break; }
done
step done
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 1200 "$work/inner.sh" "$bin" "$work" || true

harness_outcome
cat "$work/result" 2>/dev/null || true
if [ -f "$work/failed" ]; then
  echo "FAIL: $(cat "$work/failed")"
  exit 1
fi
echo "ok"

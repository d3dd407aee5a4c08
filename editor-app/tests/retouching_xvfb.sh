#!/usr/bin/env bash
# Retouching as a new user does it in the real window under Xvfb, driven by xdotool, in one start
# of the program on a 1200 x 800 gradient photo with two small dark spots and a larger dark red
# disc (it fits the canvas 948 x 632 points from (76, 160), at a zoom of 0.79):
# 1. The spot healing brush (J) brushed over the first spot: its dark pixels are gone, nothing
#    else on the canvas changed.
# 2. A rectangular selection (M) around the second spot and Content-Aware Fill from the command
#    palette, into the current layer, applied with Enter: the hole takes the surroundings, the
#    rest stays.
# 3. Free transform (Ctrl+T): the bottom-right corner handle dragged outward, Enter: the layer's
#    picture is larger on screen (the red disc covers more of it).
# 4. The crop tool (C): the frame's right side dragged in, the frame turned by a drag outside it,
#    Enter: the document's size in the status bar changes and the turned corners show the
#    transparency's checkerboard.
# Every step polls screenshots until they show its condition, up to a generous deadline.
# Exit 77 means skipped.
set -euo pipefail
bin=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert python3
harness_work
convert -size 1200x800 'gradient:rgb(200,160,120)-rgb(120,160,200)' -fill 'rgb(20,20,20)' \
  -draw 'circle 400,300 410,300' -draw 'circle 800,500 810,500' \
  -fill 'rgb(150,20,20)' -draw 'circle 250,200 290,200' "$work/photo.png"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 probe=$3
shift 3
. "$HARNESS"
harness_start 500 "$@" -- "$bin" "$work/photo.png"
harness_canvas "$probe"
# Its drag goes through the points given as X Y pairs of numbers.
drag() {
  xdotool mousemove --window "$wid" "$1" "$2"
  sleep 0.2
  xdotool mousedown 1
  shift 2
  while [ $# -ge 2 ]; do
    xdotool mousemove --window "$wid" "$1" "$2"
    sleep 0.04
    shift 2
  done
  sleep 0.1
  xdotool mouseup 1
}
# Points from X0 Y0 to X1 Y1 in N steps.
line() { python3 -S -c 'import sys
x0, y0, x1, y1, n = map(int, sys.argv[1:])
for i in range(1, n + 1): print(x0 + (x1 - x0) * i // n, y0 + (y1 - y0) * i // n)' "$@"; }
# Window points: the program opens at 1360 x 860 and lays itself out the same way every time.
dark="20 20 20 40"
red="150 20 20 30"
green="108 175 142 12"           # the fill's sampling area, laid over the gradient
checker="242 242 242 4"          # the lighter square of the transparency's checkerboard
handle="255 255 255 10"
canvas="76 160 1024 792"
# The canvas above the messages that come and go near its bottom edge (the opened photo's).
rest="76 160 1024 730"
spot1="372 377 412 417"           # the first spot, image (400, 300), radius 10
spot2="692 539 726 573"           # the second, image (800, 500), inside the selection's ants
spot2_box="678 525 740 587"       # the selection made around it, with its ants
corner="1016 784 1032 800"        # the bottom-right transform handle
size_text="0 838 80 856"          # the document's size in the status bar
# Pixels changed on the canvas (above the messages) outside a box, against the shot BASE:
# outside BASE X0 Y0 X1 Y1.
outside() { echo $(($(changed "$1" $rest) - $(changed "$@"))); }

step "first frame"
harness_first_frame
harness_window 'photo'
away
step "the photo fitted"
until_shown at_least 3000 $red $canvas || stop
until_shown at_least 100 $dark $spot1 || stop
until_shown at_least 100 $dark $spot2 || stop
shot start

step "the spot healing brush over the first spot"
xdotool key --window "$wid" j
sleep 0.3
drag 370 397 $(line 370 397 414 397 8)
away
until_shown at_most 0 $dark $spot1 || stop
# The healed pixels took the gradient around them: the spot's box changed, nothing else. The
# healed spot can show in the frame of the release, before the one that takes the brush's ring
# away with the pointer: the shots are polled until the ring is gone too.
step "the healing changing nothing away from the spot"
healed_alone() { at_most 0 $dark $spot1 && [ "$(outside start $spot1)" -le 20 ]; }
until_shown healed_alone || stop
shot healed

step "a rectangular selection around the second spot"
xdotool key --window "$wid" m
sleep 0.3
drag 688 535 $(line 688 535 730 577 6)
away
until_shown changed_at_least 60 healed $spot2_box || stop
shot selected

step "content-aware fill: the palette"
xdotool key --window "$wid" ctrl+k
# The palette's backdrop dims the whole canvas; it takes typing from then on.
until_shown changed_at_least 300000 selected $canvas || stop
xdotool type --window "$wid" --delay 60 "Content-Aware Fill"
xdotool key --window "$wid" Return
step "content-aware fill: its sampling area"
until_shown at_least 5000 $green $canvas || stop
step "content-aware fill: into the current layer, applied with Enter"
# "Output to: Current layer" in the fill's panel.
xdotool mousemove --window "$wid" 915 259
sleep 0.2
xdotool click 1
sleep 0.3
away
xdotool key --window "$wid" Return
until_shown at_most 0 $green $canvas || stop
until_shown at_most 0 $dark $spot2 || stop
n=$(changed selected $spot2)
[ "$n" -ge 150 ] || { step "the fill changed only $n pixels of the hole"; stop; }
n=$(outside selected $spot2_box)
[ "$n" -le 20 ] || { step "the fill changed $n pixels away from the hole"; stop; }
shot filled

step "free transform: its box"
xdotool key --window "$wid" ctrl+d
# The selection's ants gone.
until_shown changed_at_least 60 filled $spot2_box || stop
before=$(count $red $canvas)
xdotool key --window "$wid" ctrl+t
until_shown at_least 20 $handle $corner || stop
step "free transform: a corner dragged outward, Enter"
# Scales about the opposite corner, top-left, by about 1.2.
drag 1024 792 $(line 1024 792 1224 842 10)
xdotool key --window "$wid" Return
away
until_shown at_most 0 $handle $corner || stop
until_shown at_least $((before * 13 / 10)) $red $canvas || stop
shot transformed

step "crop: its frame"
xdotool key --window "$wid" c
until_shown at_least 20 $handle $corner || stop
step "crop: the right side dragged in"
drag 1024 476 $(line 1024 476 700 476 10)
away
until_shown at_most 0 $handle $corner || stop
step "crop: the frame turned by a drag outside it, Enter"
# Around the frame's centre (388, 476), from its right by 15 degrees clockwise.
drag 900 476 $(python3 -S -c 'import math
for i in range(1, 11):
    a = math.radians(1.5 * i)
    print(round(388 + 512 * math.cos(a)), round(476 + 512 * math.sin(a)))')
xdotool key --window "$wid" Return
away
until_shown changed_at_least 20 transformed $size_text || stop
until_shown at_least 500 $checker $rest || stop
step done
stop
INNER
chmod +x "$work/inner.sh"

harness_xvfb 600 "$work/inner.sh" "$bin" "$work" "$here/chrome_probe.py" "$@" || true
[ -f "$work/status" ] || fail "the harness did not finish"
[ "$(cat "$work/step")" = done ] || fail "gave up waiting for: $(cat "$work/step")"
echo "ok: a spot healed, a hole filled, a layer enlarged, a turned crop"

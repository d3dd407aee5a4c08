#!/usr/bin/env bash
# Painting as a new user does it in the real window under Xvfb, driven by xdotool, in one start
# of the program on a wide flat blue photo (it fits the canvas 948 x 237 points from (76, 358)),
# with the default colours (black over white):
# 1. A brush stroke paints a black line across the photo; undo takes it away, redo brings it
#    back.
# 2. The clone stamp (S), shown as a whole frame shows it (the toolbox and the tool bar change
#    in one frame, drawn apart); Alt+click on the line takes it as the source, and a drag below
#    it paints a second line there.
# 3. The paint bucket (G) on the blue fills it with black; undo brings the blue back.
# 4. The gradient (G again) dragged across the photo lays black to white over it, light at the
#    drag's end, already while the button is held.
# 5. With the gradient undone, the brush (B) made large with thirteen presses of ] (369 px, a
#    brush whose strokes are painted on a thread of their own) paints a broad band across the
#    photo's foot; undo takes it away.
# Every step polls screenshots until they show its condition, up to a generous deadline.
# Exit 77 means skipped.
set -euo pipefail
bin=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool xmessage import convert python3
harness_work
convert -size 2400x600 'xc:rgb(90,140,200)' "$work/photo.png"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 probe=$3
shift 3
. "$HARNESS"
harness_start 500 "$@" -- "$bin" "$work/photo.png"
harness_canvas "$probe"
# Window points: the program opens at 1360 x 860 and lays itself out the same way every time.
blue="90 140 200 6"
black="0 0 0 40"
white="255 255 255 12"
canvas="80 362 1020 592"
line="200 455 900 485"   # around the brush stroke along y = 470
below="200 505 900 535"  # around the cloned line along y = 520
start="90 380 140 580"   # the gradient's start, at the photo's left end
end="950 380 1010 580"   # and its end, at the right
foot="200 565 900 588"   # inside the large brush's band along y = 570

step "first frame"
harness_first_frame
harness_window 'photo'
away
step "the photo fitted"
until_shown at_least 200000 $blue $canvas || stop
fitted=$(count $blue $canvas)

step "a brush stroke"
drag 470 250 850
away
until_shown at_least 5000 $black $line || stop
painted=$(count $black $line)
step "the stroke undone"
xdotool key --window "$wid" ctrl+z
until_shown at_most 100 $black $line || stop
step "the stroke redone"
xdotool key --window "$wid" ctrl+shift+z
until_shown at_least $((painted * 9 / 10)) $black $line || stop
cp "$work/now.ppm" "$work/before.ppm"

step "the clone stamp chosen, shown as a whole frame shows it"
# Choosing a tool changes the toolbox's highlight and the tool bar above the canvas in one
# frame: two places apart, drawn and shown apart. Covered by another window and exposed again,
# the window is drawn whole, and must show the same pixels there.
tools="0 90 60 700"
bar="0 40 1360 90"
xdotool key --window "$wid" s
until_shown changed_at_least 50 before $tools || stop
settled $tools || stop
settled $bar || stop
cp "$work/now.ppm" "$work/parted.ppm"
xmessage -geometry 400x200+400+150 cover >/dev/null 2>&1 &
cover=$!
until xdotool search --name '^xmessage$' >/dev/null 2>&1; do alive || stop; sleep 0.2; done
kill "$cover"
wait "$cover" 2>/dev/null
until_shown changed_at_most 0 parted $tools || stop
until_shown changed_at_most 0 parted $bar || stop

step "the clone stamp: its source on the line, a drag below it"
xdotool mousemove --window "$wid" 300 470
sleep 0.2
xdotool keydown alt
xdotool click 1
xdotool keyup alt
sleep 0.3
drag 520 300 800
away
until_shown at_least 3000 $black $below || stop

step "the paint bucket on the blue"
xdotool key --window "$wid" g
sleep 0.3
xdotool mousemove --window "$wid" 150 400
sleep 0.2
xdotool click 1
away
until_shown at_most $((fitted / 20)) $blue $canvas || stop
step "the fill undone"
xdotool key --window "$wid" ctrl+z
until_shown at_least $((fitted * 8 / 10)) $blue $canvas || stop

step "the gradient across the photo, shown while the button is held"
xdotool key --window "$wid" g
sleep 0.3
xdotool mousemove --window "$wid" 100 420
sleep 0.2
xdotool mousedown 1
for x in $(seq 100 30 1000); do
  xdotool mousemove --window "$wid" "$x" 420
  sleep 0.03
done
xdotool mousemove --window "$wid" 1000 420
# Black at the drag's start, white at its end, the blue gone: first as the view's part drawn
# while the handle is held, then as the whole copy once it is let go.
until_shown at_most $((fitted / 20)) $blue $canvas || stop
until_shown at_least 2000 $white $end || stop
until_shown at_least 2000 $black $start || stop
step "the gradient laid"
xdotool mouseup 1
away
until_shown at_most $((fitted / 20)) $blue $canvas || stop
until_shown at_least 2000 $white $end || stop
until_shown at_least 2000 $black $start || stop

step "the gradient undone"
xdotool key --window "$wid" ctrl+z
until_shown at_least $((fitted * 8 / 10)) $blue $canvas || stop
step "a large brush across the photo's foot"
xdotool key --window "$wid" b
for _ in $(seq 13); do xdotool key --window "$wid" bracketright; done
sleep 0.3
drag 570 250 850
away
until_shown at_least 12000 $black $foot || stop
step "the large stroke undone"
xdotool key --window "$wid" ctrl+z
until_shown at_most 100 $black $foot || stop
step done
stop
INNER
chmod +x "$work/inner.sh"

harness_xvfb 600 "$work/inner.sh" "$bin" "$work" "$here/chrome_probe.py" "$@" || true
[ -f "$work/status" ] || fail "the harness did not finish"
[ "$(cat "$work/step")" = done ] || fail "gave up waiting for: $(cat "$work/step")"
echo "ok: a brush stroke with undo and redo, a clone stroke, a bucket fill and its undo, a gradient, a large brush's stroke and its undo"

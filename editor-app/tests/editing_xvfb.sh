#!/usr/bin/env bash
# A new user's first edits in the real window under Xvfb, driven by xdotool, in one start of the
# program on a wide flat blue photo (it fits the canvas 948 x 237 points from (76, 358)):
# 1. Image Size: a width typed into the field and left with Tab is what OK applies (the photo
#    becomes 100 x 25, shown at the largest fitting zoom, much smaller); undoing the resize
#    shows the photo fitted again, at the size it had before.
# 2. The options bar: Lasso and Polygonal lasso have names of different lengths, and the mode
#    buttons after the name stay where they were when one replaces the other.
# 3. The colour chips: Escape closes the main colour's picker; the drag on the canvas whose
#    press closes the picker again paints nothing, and the next drag paints its whole stroke.
# 4. The pen: a closed rectangle made into a selection (Ctrl+Enter) shows the selection's ants,
#    dark dashes, along the path's white line.
# 5. Content-aware fill on that selection: the busy sign ("…") shows at the photo's corner from
#    the first frame that shows the fill's green sampling area.
# Every step polls screenshots until they show its condition, up to a generous deadline; the
# states that must not come (a dab, a wrong zoom) are read once a later change shows that the
# program went past them. Exit 77 means skipped. Further arguments are NAME=value settings for
# the program's environment.
set -euo pipefail
bin=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert python3
harness_work
# Large enough that the fill's preview takes a while: the spinner is seen before it arrives.
convert -size 2400x600 'xc:rgb(90,140,200)' "$work/photo.png"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 probe=$3
shift 3
. "$HARNESS"
harness_start 500 "$@" -- "$bin" "$work/photo.png"
harness_canvas "$probe"
# Runs an action found by typing its name into the command palette, once the palette's backdrop
# has dimmed the photo (it takes typing from then on).
action() {
  local shown
  shot now
  shown=$(count $blue $canvas)
  xdotool key --window "$wid" ctrl+k
  until_shown at_most $((shown / 10)) $blue $canvas || stop
  xdotool type --window "$wid" --delay 80 "$1"
  xdotool key --window "$wid" Return
}
# Window points: the program opens at 1360 x 860 and lays itself out the same way every time.
blue="90 140 200 6"
canvas="52 118 1048 834"

step "first frame"
harness_first_frame
harness_window 'photo'
away
step "the photo fitted"
until_shown at_least 200000 $blue $canvas || stop
fitted=$(count $blue $canvas)

step "image size: the dialog"
xdotool key --window "$wid" ctrl+alt+i
# The dialog's backdrop dims the photo.
until_shown at_most $((fitted / 10)) $blue $canvas || stop
step "image size: a width typed and left with Tab, then Enter"
# The width field: a double click selects its number, which then shows highlighted.
field="560 371 640 389"
shot unselected
press 598 380
xdotool click --delay 80 1
until_shown changed_at_least 40 unselected $field || stop
xdotool type --window "$wid" --delay 80 "100"
xdotool key --window "$wid" Tab
xdotool key --window "$wid" Return
# 100 x 25 at the largest fitting zoom, four: 400 x 100 points. A width that Tab left unapplied
# keeps the dialog open (Enter then only ends the typing).
until_shown between 30000 60000 $blue $canvas || stop
step "image size: undone, fitted again"
xdotool key --window "$wid" ctrl+z
until_shown at_least 100000 $blue $canvas || stop
# Left at the zoom of the small photo it would cover the canvas's width, 2.5 times the fitted area.
n=$(count $blue $canvas)
[ "$n" -le $((fitted * 11 / 10)) ] && [ "$n" -ge $((fitted * 9 / 10)) ] ||
  { step "the undone resize shows $n blue pixels, fitted $fitted"; stop; }

step "options bar: Lasso"
title="12 50 140 80"
modes="145 47 290 83"
shot brush
xdotool key --window "$wid" l
until_shown changed_at_least 100 brush $title || stop
shot lasso
step "options bar: Polygonal lasso"
action "Polygonal lasso"
# The title changes, the mode buttons after it do not move. The command palette dims the whole
# window while it is open, the title too: its change counts once the photo shows undimmed.
retitled() { changed_at_least 100 lasso $title && at_least $((fitted * 9 / 10)) $blue $canvas; }
until_shown retitled || stop
[ "$(changed lasso $modes)" -le 20 ] ||
  { step "the mode buttons moved with the longer name: $(changed lasso $modes) pixels"; stop; }

step "colour chip: the picker"
xdotool key --window "$wid" b
shot closed
picker="60 545 256 715"
press 26 739
until_shown changed_at_least 10000 closed $picker || stop
step "colour chip: Escape closes the picker"
xdotool key --window "$wid" Escape
until_shown changed_at_most 200 closed $picker || stop
step "colour chip: the press that closes the picker paints nothing"
xdotool click 1
until_shown changed_at_least 10000 closed $picker || stop
drag 420 300 560
until_shown changed_at_most 200 closed $picker || stop
# The brush is 60 pixels wide, 24 points at this zoom: each band lies inside its stroke.
drag 540 300 560
away
until_shown at_most 500 $blue 310 534 550 546 || stop
# From the press point on, where a dab of the press would land.
first=$(count $blue 290 414 550 426)
[ "$first" -ge 3110 ] || { step "the press that closed the picker painted: $first blue pixels left"; stop; }

step "pen: a closed rectangle"
xdotool key --window "$wid" p
for p in "620 400" "960 400" "960 560" "620 560" "620 400"; do
  # shellcheck disable=SC2086
  press $p
  sleep 0.2
done
away
# The closed path's white line runs along the top edge.
edge="630 396 950 404"
until_shown at_least 200 173 185 199 20 $edge || stop
step "pen: its selection's ants"
xdotool key --window "$wid" ctrl+Return
until_shown at_least 100 107 110 113 20 $edge || stop

step "content-aware fill: the busy sign"
action "Content-Aware Fill"
# The first shot with the green sampling area; the preview takes seconds on this photo, and
# the white "…" sits at the image's top-left meanwhile.
until_shown at_least 1000 72 162 161 12 $canvas || stop
busy=$(count 255 255 255 60 84 366 124 396)
[ "$busy" -ge 5 ] || { step "no busy sign while the preview is made ($busy pixels)"; stop; }
step "done"
stop
INNER
chmod +x "$work/inner.sh"

harness_xvfb 600 "$work/inner.sh" "$bin" "$work" "$here/chrome_probe.py" "$@" || true
[ -f "$work/status" ] || fail "the harness did not finish"
[ "$(cat "$work/step")" = done ] || fail "gave up waiting for: $(cat "$work/step")"
echo "ok: Image Size, the options bar, the colour chip, the pen's ants and the fill's spinner"

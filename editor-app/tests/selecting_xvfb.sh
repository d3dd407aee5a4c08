#!/usr/bin/env bash
# Selecting as a new user does it in the real window under Xvfb, driven by xdotool, in one start
# of the program on a red disc on a green photo (480 x 300, fitted at 198 %: the photo covers the
# canvas from (76, 180) to (1024, 772), the disc 148 points around (550, 476)):
# 1. The magic wand, picked in the tool palette, clicked on the disc: the selection's ants run
#    along the disc's edge and nowhere else.
# 2. Copy and paste: the layers panel shows a second row, "Pasted", whose thumbnail holds the red
#    disc on transparency and none of the green.
# 3. Deselected, the Background row picked, quick selection (W) dragged over the green around the
#    disc: the selection grows to the disc's edge and the photo's, not into the disc.
# 4. Refine edge (Ctrl+Alt+R): its overlay tints the disc, left out of the selection, and not the
#    green; with its output set to "Layer mask", Apply gives the Background layer a mask, whose
#    thumbnail shows beside the layer's (white, the disc black).
# Every step polls screenshots until they show its condition, up to a generous deadline.
# Exit 77 means skipped.
set -euo pipefail
bin=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert python3
harness_work
convert -size 480x300 'xc:rgb(40,150,80)' -fill 'rgb(220,30,30)' -draw 'circle 240,150 240,75' \
  "$work/photo.png"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 probe=$3
shift 3
. "$HARNESS"
harness_start 500 "$@" -- "$bin" "$work/photo.png"
harness_canvas "$probe"
# One press of the primary button dragged along a polyline: stroke X0 Y0 X1 Y1 …
stroke() {
  local x=$1 y=$2 nx ny i n
  shift 2
  xdotool mousemove --window "$wid" "$x" "$y"
  sleep 0.2
  xdotool mousedown 1
  while [ $# -ge 2 ]; do
    nx=$1 ny=$2
    shift 2
    n=$(((nx > x ? nx - x : x - nx) / 40 + (ny > y ? ny - y : y - ny) / 40 + 1))
    for i in $(seq 1 "$n"); do
      xdotool mousemove --window "$wid" $((x + (nx - x) * i / n)) $((y + (ny - y) * i / n))
      sleep 0.03
    done
    x=$nx y=$ny
  done
  xdotool mouseup 1
}
# The edits are unsaved changes, which a quit would ask about: the program is ended outright
# (harness_kill) at the end and wherever a step gives up.
# Window points: the program opens at 1360 x 860 and lays itself out the same way every time.
green="40 150 80 8"
red="220 30 30 8"
canvas="76 180 1024 772"
inside="450 376 650 576"  # within the disc
# Strips across the disc's edge: above, below, left and right of it.
edges=("500 322 600 334" "500 618 600 630" "396 430 408 520" "692 430 704 520")
# The green away from the disc and from the photo's edges and corners; the boxes stay above the
# notes that show over the canvas for a while.
open=("100 200 1000 310" "100 640 1000 740" "100 200 380 740" "720 200 1000 740")
title="0 50 140 80"       # the options bar's tool name
status="280 838 420 856"  # the status bar's "Layer: …"
# Thumbnails in the layers panel once it has two rows: the upper row's, the lower row's and the
# lower row's mask beside it.
upper="1092 688 1130 724"
lower="1092 744 1130 780"
mask="1136 744 1174 780"
# Each edge strip differs from the shot BASE: the ants run along the disc's edge.
along_disc() {
  local e
  for e in "${edges[@]}"; do
    changed_at_least 30 "$1" $e || return 1
  done
}
# Neither the disc's inside nor the open green shows anything but its own colour, as ants or a
# tint would: at most 5 pixels of each box off it. Colours rather than a comparison with an
# earlier shot, which a picture drawn again may differ from in its dither's last bit.
nothing_else() {
  local b n area
  for b in "$inside" "${open[@]}"; do
    # shellcheck disable=SC2086
    set -- $b
    area=$((($3 - $1) * ($4 - $2)))
    if [ "$b" = "$inside" ]; then n=$(count $red $b); else n=$(count $green $b); fi
    [ "$n" -ge $((area - 5)) ] || { echo "$b: $((area - n)) pixels off its colour"; return 1; }
  done
}
# nothing_else, once the frames after the pointer went away are drawn (the tool's brush ring
# stays where the press was until then): up to 30 shots, else the step fails with what is off.
clear_of() {
  local tries=0
  until shot now && nothing_else >/dev/null; do
    tries=$((tries + 1))
    if [ $tries -ge 30 ] || ! alive; then
      step "$1: $(nothing_else)"
      harness_kill
    fi
    sleep 0.2
  done
}

step "first frame"
harness_first_frame
harness_window 'photo'
away
step "the photo fitted"
until_shown at_least 400000 $green $canvas || harness_kill
until_shown at_least 40000 $red $inside || harness_kill
# The picture as it stays: a shot of a view still being drawn would differ from later ones.
settled $canvas || harness_kill
cp "$work/now.ppm" "$work/plain.ppm"
green_left=$(count $green ${open[2]})

step "the magic wand picked in the tool palette"
press 26 243
away
until_shown changed_at_least 100 plain $title || harness_kill
step "the magic wand clicked on the disc: its ants"
press 550 476
away
until_shown along_disc plain || harness_kill
clear_of "the wand's selection reaches past the disc"

step "copy and paste: a second row in the layers panel holding the disc"
xdotool key --window "$wid" ctrl+c
sleep 0.3
xdotool key --window "$wid" ctrl+v
# The new layer's thumbnail: the red disc on the transparency's greys, no green; the photo's
# row below it.
until_shown at_least 60 220 30 30 40 $upper || harness_kill
at_most 5 40 150 80 30 $upper || { step "the pasted layer holds green: $(count 40 150 80 30 $upper)"; harness_kill; }
until_shown at_least 300 40 150 80 30 $lower || harness_kill

step "deselected: the ants gone"
xdotool key --window "$wid" ctrl+d
until_shown changed_at_most 10 plain ${edges[0]} || harness_kill
shot bare
step "the Background row picked"
press 1200 762
away
until_shown changed_at_least 20 bare $status || harness_kill

step "quick selection picked"
shot wand
xdotool key --window "$wid" w
until_shown changed_at_least 100 wand $title || harness_kill
step "quick selection dragged over the green: its ants along the disc and the photo's edges"
# Around the photo's edges with a dab into each corner, then down on each side of the disc, clear
# of it by a few pixels of the photo; the 60-pixel brush leaves gaps of green that the selection
# grows over.
stroke 119 223 175 253 925 253 981 223 925 253 925 699 981 729 925 699 175 699 119 729 175 699 \
  175 253 333 253 333 699 767 699 767 253
away
until_shown along_disc bare || harness_kill
until_shown changed_at_least 100 bare 72 300 84 650 || harness_kill
clear_of "quick selection left a boundary in the green or the disc"

step "refine edge: its overlay tints the disc, not the green"
xdotool key --window "$wid" ctrl+alt+r
until_shown at_least 30000 239 35 35 8 $inside || harness_kill
at_least $((green_left * 95 / 100)) $green ${open[2]} ||
  { step "the overlay tints the green: $(count $green ${open[2]}) of $green_left left"; harness_kill; }
shot dialog
step "refine edge: its output set to a layer mask"
list="815 550 961 608"
press 880 534
until_shown changed_at_least 500 dialog $list || harness_kill
press 880 579
field="822 526 942 542"
until_shown changed_at_least 30 dialog $field || harness_kill
until_shown changed_at_most 20 dialog $list || harness_kill
step "refine edge applied: the Background row shows a mask thumbnail"
press 798 621
away
# White where the green was selected, black where the disc was not.
until_shown at_least 500 255 255 255 30 $mask || harness_kill
until_shown at_least 50 0 0 0 30 $mask || harness_kill
# The dialog gone, the green shows again where it stood.
until_shown at_least $((green_left * 95 / 100)) $green ${open[3]} || harness_kill
step done
harness_kill
INNER
chmod +x "$work/inner.sh"

harness_xvfb 600 "$work/inner.sh" "$bin" "$work" "$here/chrome_probe.py" "$@" || true
[ -f "$work/status" ] || fail "the harness did not finish"
[ "$(cat "$work/step")" = done ] || fail "gave up waiting for: $(cat "$work/step")"
echo "ok: the wand's selection of the disc, copied and pasted as a layer, quick selection of the" \
  "green around it, refine edge to a layer mask"

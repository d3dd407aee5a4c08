#!/usr/bin/env bash
# Liquify and the library's ratings in the real window under Xvfb, driven by xdotool, in one
# start of the program on a photo of vertical yellow and blue stripes (1600 x 1000, fitted to the
# canvas 948 x 592 points from (76, 180)) and a folder of three small flat JPEGs (red, green,
# blue) given on the command line:
# 1. Ctrl+Shift+X chooses Liquify: the options bar shows its strip. A drag across the stripes
#    bends them along the drag and nowhere far from it; the strip shows the pending session
#    (its title and Apply button in the accent colour).
# 2. Enter applies: the session's accent marks go, the tab shows unsaved changes and the canvas
#    still shows the bent stripes. Undo brings the straight stripes back, redo the bent ones.
# 3. The Library tab lists the three photos. A click on the green one and the key 3 rate it
#    three stars (in its cell and in the side panel); the rating filter "three stars and more"
#    leaves only the green photo in the grid.
# Every step polls screenshots until they show its condition, up to a generous deadline.
# Exit 77 means skipped.
set -euo pipefail
bin=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert python3
harness_work
# Stripes 50 pixels wide, 30 points on screen: a push of a few stripes' width shows plainly.
convert -size 100x1000 'xc:rgb(240,200,40)' -fill 'rgb(40,60,160)' -draw 'rectangle 50,0 99,999' \
  "$work/stripe.png"
convert -size 1600x1000 "tile:$work/stripe.png" "$work/stripes.png"
# The filter bar names the folder by its last two parts: a fixed name keeps its width, and the
# places of the filters after it, the same in every run.
mkdir -p "$work/lib/photos"
for c in 200,60,60 60,160,80 70,90,200; do
  convert -size 240x160 "xc:rgb($c)" -quality 95 "$work/lib/photos/p-${c//,/-}.jpg"
done

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 probe=$3
shift 3
. "$HARNESS"
harness_start 500 "$@" -- "$bin" "$work/stripes.png" "$work/lib/photos"
harness_canvas "$probe"
# Window points: the program opens at 1360 x 860 and lays itself out the same way every time.
yellow="240 200 40 10"
blue="40 60 160 10"
accent="240 166 58"
canvas="76 180 1024 772"
# The photo above the strip of the canvas where the status messages stack ("Opened: …").
photo="76 180 1024 690"
bar="0 45 1360 85"           # the options bar
title="5 55 50 76"           # the tool's name at its left end
apply="1250 50 1355 80"      # Apply Liquify at its right end
tab_mark="212 96 230 111"    # the unsaved-changes dot of the photo's tab
along="280 440 740 512"      # around the drag along y = 476
far="76 185 1024 320"        # rows well above the brush's reach
grid="0 190 1040 840"
red_photo="200 60 60 14"
green_photo="60 160 80 14"
blue_photo="70 90 200 14"
side_photo="1062 150 1346 338"  # the side panel's preview of the chosen photo
side_stars="1062 400 1240 430"

step "first frame"
harness_first_frame
harness_window '^stripes\.png'
away
step "the stripes fitted"
until_shown at_least 200000 $yellow $canvas || stop
until_shown at_least 200000 $blue $canvas || stop
settled $photo || stop
mv "$work/now.ppm" "$work/straight.ppm"

step "Ctrl+Shift+X: the liquify strip in the options bar"
xdotool key --window "$wid" ctrl+shift+x
until_shown changed_at_least 5000 straight $bar || stop
# No session before the first press: nothing pending to apply.
[ "$(count $accent 30 $apply)" -le 20 ] || { step "Apply Liquify lit before any stroke"; stop; }

step "liquify: a drag across the stripes bends them"
drag 476 300 700
away
until_shown changed_at_least 10000 straight $along || stop
settled $photo || stop
mv "$work/now.ppm" "$work/bent.ppm"
cp "$work/bent.ppm" "$work/now.ppm"
n=$(changed straight $far)
[ "$n" -le 50 ] || { step "liquify: $n pixels changed far from the drag"; stop; }
step "liquify: the session pending, its title and Apply in the accent colour"
at_least 1000 $accent 30 $apply && at_least 20 $accent 40 $title || stop

step "liquify: Enter applies, the session's marks go and the tab shows unsaved changes"
xdotool key --window "$wid" Return
applied() {
  at_most 20 $accent 30 $apply && at_most 5 $accent 40 $title && at_least 10 $accent 40 $tab_mark
}
until_shown applied || stop
settled $photo || stop
n=$(changed bent $photo)
[ "$n" -le 100 ] || { step "liquify: after Apply $n pixels differ from the bent stripes"; stop; }
n=$(changed straight $along)
[ "$n" -ge 10000 ] || { step "liquify: after Apply the stripes are straight again"; stop; }
step "liquify: undo brings the straight stripes back"
xdotool key --window "$wid" ctrl+z
until_shown changed_at_most 100 straight $photo || stop
step "liquify: redo brings the bent ones back"
xdotool key --window "$wid" ctrl+shift+z
until_shown changed_at_most 100 bent $photo || stop

step "library: the tab lists the three photos"
press 100 103
away
listed() {
  at_least 15000 $red_photo $grid && at_least 15000 $green_photo $grid &&
    at_least 15000 $blue_photo $grid
}
until_shown listed || stop
# The cells of the first row, by their thumbnails' centres; the order is the catalogue's.
green_x=""
for x in 98 288 478; do
  at_least 1000 $green_photo $((x - 20)) 264 $((x + 20)) 304 && green_x=$x
done
[ -n "$green_x" ] || { step "library: no green thumbnail in the first row"; stop; }
stars="$((green_x - 84)) 386 $((green_x + 12)) 401"  # the cell's stars, below its name
step "library: a click chooses the green photo, the side panel shows it"
press "$green_x" 284
away
until_shown at_least 40000 $green_photo $side_photo || stop
[ "$(count $accent 40 $stars)" -le 5 ] || { step "library: the green photo was rated before"; stop; }
step "library: the key 3 rates it three stars, in its cell and in the side panel"
xdotool key --window "$wid" 3
until_shown at_least 20 $accent 40 $stars || stop
until_shown at_least 40 $accent 40 $side_stars || stop
for x in 98 288 478; do
  [ "$x" = "$green_x" ] && continue
  n=$(count $accent 40 $((x - 84)) 386 $((x + 12)) 401)
  [ "$n" -le 5 ] || { step "library: the photo at $x shows stars too"; stop; }
done
step "library: the rating filter's menu"
shot rated
press 750 138
until_shown changed_at_least 500 rated 705 148 798 256 || stop
step "library: three stars and more, only the green photo left"
press 735 213
away
only_green() {
  at_least 15000 $green_photo $grid && at_most 0 $red_photo $grid && at_most 0 $blue_photo $grid
}
until_shown only_green || stop
step done
stop
INNER
chmod +x "$work/inner.sh"

harness_xvfb 600 "$work/inner.sh" "$bin" "$work" "$here/chrome_probe.py" "$@" || true
[ -f "$work/status" ] || fail "the harness did not finish"
[ "$(cat "$work/step")" = done ] || fail "gave up waiting for: $(cat "$work/step")"
echo "ok: a liquify drag bent the stripes and Enter kept it (undo and redo), a photo rated 3 and" \
  "filtered alone"

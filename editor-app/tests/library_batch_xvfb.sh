#!/usr/bin/env bash
# The library's develop settings and batch export in the real window under Xvfb, driven by
# xdotool, in one start of the program on a folder given on the command line: three small
# synthetic camera raw files (pink and purple tiles) and a flat red JPEG. The grid's order is
# the catalogue's, so the cells are told apart by their thumbnails' colours.
# 1. A raw file opened from the side panel is developed in black and white from the command
#    palette; back in the library its thumbnail is grey.
# 2. Its settings copied with the side panel's button and dialog and pasted on a second raw
#    file: that photo's thumbnail and the side panel's preview turn grey, the third raw file
#    keeps its colours, and the settings reach the second photo's sidecar and catalogue row
#    (the third has neither).
# 3. The two grey photos chosen (Ctrl+click) and exported from the side panel as JPEG with a
#    long side of 300 pixels to a folder a scripted chooser standing in for zenity answers: the
#    folder then holds exactly the two photos' JPEGs, 300 x 200 and grey; exported again at
#    their own size, the folder gains them at 600 x 400, grey, numbered beside the first.
# At the end the program ends cleanly on SIGTERM. Every step polls screenshots, files or the
# catalogue until they show its condition, up to a generous deadline. Exit 77 means skipped.
set -euo pipefail
bin=$1
raws=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool xprop import convert python3 file
harness_work
# The filter bar names the folder by its last two parts: a fixed name keeps the bar's layout.
mkdir -p "$work/lib/photos" "$work/out"
for seed in 1 2 3; do "$raws" "$work/lib/photos/raw-$seed.dng" 600 400 "$seed"; done
convert -size 240x160 'xc:rgb(200,60,60)' -quality 95 "$work/lib/photos/red.jpg"
# The folder chooser answers with the export folder.
harness_chooser_answers "$work/out"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 probe=$3
shift 3
. "$HARNESS"
harness_start 500 PATH="$work/fakebin:$PATH" "$@" -- "$bin" "$work/lib/photos"
harness_canvas "$probe"
# Window points: the program opens at 1360 x 860 and lays itself out the same way every time.
purple="185 165 230 20"   # the raw files' purple tiles, developed in colour
grey="240 240 240 12"     # their light tiles in black and white
red="200 60 60 14"
accent="240 166 58"
canvas="76 160 1024 792"  # the 3:2 raw photo fitted to the canvas
grid="0 190 1040 840"
side_photo="1062 150 1346 338"
cells="98 288 478 668"    # the first row's thumbnails by their centres
thumb() { echo "$(($1 - 82)) 229 $(($1 + 82)) 339"; }
# A cell's thumbnail: c (colour raw), g (grey raw), r (the red JPEG) or - (none yet).
kind() {
  if at_least 1000 $purple $(thumb "$1"); then echo c
  elif at_least 5000 $grey $(thumb "$1") && at_most 20 $purple $(thumb "$1"); then echo g
  elif at_least 10000 $red $(thumb "$1"); then echo r
  else echo -
  fi
}
kinds() { for x in $cells; do kind "$x"; done | tr -d '\n'; }
# Holds when the grid shows that many cells of each kind, in any order.
grid_of() {
  local k
  k=$(kinds)
  [ "${k//[^r]/}" = "$1" ] && [ "${k//[^g]/}" = "$2" ] && [ "${k//[^c]/}" = "$3" ]
}
# The first cell of a kind in the last shot.
first() {
  local x
  for x in $cells; do [ "$(kind "$x")" = "$1" ] && { echo "$x"; return 0; }; done
  return 1
}
# Clicks the first cell of a kind (c or g) and waits for the side panel's preview of it; the
# cell's centre is then $chosen.
choose() {
  chosen=$(first "$1") || return 1
  press "$chosen" 284
  away
  if [ "$1" = c ]; then
    until_shown at_least 4000 $purple $side_photo
  else
    until_shown at_least 15000 $grey $side_photo
  fi
}
# The side panel's buttons for the chosen photos.
open_button="1204 508"
copy_button="1204 540"
paste_button="1204 572"
export_button="1204 604"
# The window's title: the open photo's name first.
title() { xprop -id "$wid" _NET_WM_NAME 2>/dev/null | sed -n 's/^[^"]*"\(.*\)"$/\1/p'; }
# A command by its name in the palette, which dims what lies behind it once it takes typing.
action() {
  shot base
  xdotool key --window "$wid" ctrl+k
  until_shown changed_at_least 20000 base $grid || stop
  xdotool type --window "$wid" --delay 80 "$1"
  xdotool key --window "$wid" Return
}
# The raw files whose sidecar holds the black and white develop, by name.
sidecars_bw() {
  grep -l '^bw=classic$' "$work"/lib/photos/*.dng.verdalux 2>/dev/null | sed 's|.*/||; s|\.verdalux$||' |
    sort | tr '\n' ' '
}
# The catalogue's photos whose stored develop is black and white, by name; the program writes
# it in the background.
catalogue_bw() {
  python3 -S - "$work/home/.local/share/verdalux/catalog.sqlite" <<'PY' 2>/dev/null
import os, sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True, timeout=5)
rows = db.execute("SELECT path FROM photos WHERE develop LIKE '%bw=classic%'").fetchall()
print(" ".join(sorted(os.path.basename(p) for (p,) in rows)) + " ", end="")
PY
}

step "first frame"
harness_first_frame
harness_window 'Verdalux'
away
step "the library lists the red photo and the three raw files in colour"
until_shown grid_of r "" ccc || stop

step "a raw file opened from the side panel"
choose c || stop
press $open_button
harness_window '^raw-[0-9]\.dng'
src=$(title)
src=${src%% *}
until_shown at_least 50000 $purple $canvas || stop
step "the palette's black and white develop: the canvas turns grey"
action "develop in black"
until_shown at_most 100 $purple $canvas || stop
until_shown at_least 100000 $grey $canvas || stop

step "back in the library: the developed photo's thumbnail is grey"
press 100 103
away
until_shown grid_of r g cc || stop
step "its settings copied: the side panel's button and the dialog's Copy"
choose g || stop
src_x=$chosen
shot chosen
press $copy_button
away
until_shown at_least 300 $accent 30 815 573 861 597 || stop
press 838 585
away
# The dialog gone (its confirmation stands lower down, below the thumbnails).
until_shown changed_at_most 100 chosen 470 235 890 625 || stop

step "pasted on a raw file in colour: its thumbnail and the side panel turn grey"
choose c || stop
dst_x=$chosen
press $paste_button
away
until_shown grid_of r gg c || stop
until_shown at_most 100 $purple $side_photo || stop
[ "$(kind "$dst_x")" = g ] || { step "the paste turned another photo grey"; stop; }
step "the settings in the two photos' sidecars, none in the third's"
until [ "$(sidecars_bw | wc -w)" -eq 2 ]; do alive || stop; sleep 0.2; done
pasted=$(sidecars_bw)
[[ " $pasted" == *" $src "* ]] || { step "no black and white in the sidecar of $src"; stop; }
dst=${pasted/$src /}
dst=${dst// /}
for f in "$work"/lib/photos/raw-*.dng; do
  n=${f##*/}
  [ "$n" = "$src" ] || [ "$n" = "$dst" ] || [ ! -e "$f.verdalux" ] ||
    { step "a sidecar for $n, which nothing was pasted on"; stop; }
done
step "the settings in the two photos' catalogue rows, none in the third's"
until [ "$(catalogue_bw)" = "$pasted" ]; do alive || stop; sleep 0.2; done

step "the two grey photos chosen"
xdotool mousemove --window "$wid" "$src_x" 284
sleep 0.2
xdotool keydown ctrl
xdotool click 1
xdotool keyup ctrl
away
until_shown at_least 100 $accent 40 $((src_x - 90)) 194 $((src_x + 90)) 200 || stop
step "batch export: the dialog"
shot chosen
press $export_button
away
until_shown changed_at_least 20000 chosen 460 280 900 580 || stop
step "batch export: a long side of 300 pixels"
shot dialog
press 536 419
until_shown at_least 20 $accent 30 526 409 546 429 || stop
xdotool mousemove --window "$wid" 740 419
sleep 0.2
xdotool click --repeat 2 --delay 80 1
sleep 0.3
xdotool key --window "$wid" ctrl+a
xdotool type --window "$wid" --delay 80 300
xdotool key --window "$wid" Return
step "batch export: the folder chosen, the Export button lit"
press 571 452
away
until_shown at_least 300 $accent 30 831 550 878 572 || stop
press 854 561
away
step "batch export: the two JPEGs written"
# Exactly the two photos' JPEGs, 300 x 200, in the folder.
expected=$(printf '%s\n' "${src%.dng}.jpg" "${dst%.dng}.jpg" | sort | tr '\n' ' ')
written() {
  local f
  [ "$(ls "$work/out" | tr '\n' ' ')" = "$expected" ] || return 1
  for f in "$work/out/${src%.dng}.jpg" "$work/out/${dst%.dng}.jpg"; do
    file -b "$f" | grep -q '^JPEG image data.*, 300x200, components 3' || return 1
  done
}
until written; do alive || stop; sleep 0.2; done
step "batch export: both grey, as developed"
for f in "$work"/out/*.jpg; do
  s=$(convert "$f" -colorspace HSL -channel G -separate -format '%[fx:maxima]' info:)
  awk -v s="$s" 'BEGIN { exit !(s <= 0.05) }' || { step "$f is not grey: saturation up to $s"; stop; }
done
# At their own size the photos are packed a row at a time as they are converted, without a
# flattened copy first: the same two again as the dialog opens, its long side not limited,
# numbered beside the first.
step "batch export at full size: the dialog, its long side not limited"
shot exported
press $export_button
away
until_shown changed_at_least 20000 exported 460 280 900 580 || stop
until_shown at_most 5 $accent 30 526 409 546 429 || stop
press 571 452
away
until_shown at_least 300 $accent 30 831 550 878 572 || stop
press 854 561
away
step "batch export at full size: the two JPEGs written"
full_written() {
  local f
  for f in "$work/out/${src%.dng}-1.jpg" "$work/out/${dst%.dng}-1.jpg"; do
    file -b "$f" 2>/dev/null | grep -q '^JPEG image data.*, 600x400, components 3' || return 1
  done
}
until full_written; do alive || stop; sleep 0.2; done
for f in "$work/out/${src%.dng}-1.jpg" "$work/out/${dst%.dng}-1.jpg"; do
  s=$(convert "$f" -colorspace HSL -channel G -separate -format '%[fx:maxima]' info:)
  awk -v s="$s" 'BEGIN { exit !(s <= 0.05) }' || { step "$f is not grey: saturation up to $s"; stop; }
done
step done
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 600 "$work/inner.sh" "$bin" "$work" "$here/chrome_probe.py" "$@" || true
harness_outcome
echo "ok: a raw file developed in black and white, its settings pasted on another (grid, side" \
  "panel, sidecar, catalogue), the two exported as 300 x 200 grey JPEGs and at their own size"

#!/usr/bin/env bash
# The library in the real window, under Xvfb with xdotool, one start for both checks:
# - A damaged catalogue (garbage where the catalogue file was) is kept aside: the log names the
#   kept copy, the library shows its warning line above the grid, the copy keeps the old bytes
#   and a new catalogue takes the folder given on the command line.
# - Down through a folder of 246 photos (50 rows of 5 at the default cell size in the window as
#   it opens, the last row one photo) to the last photo: its whole frame shows in the grid.
#   A scroll target that stepped rows by their height alone fell 6 points (the row spacing) a
#   row behind the layout: with the target 30 % down the 614-point grid, the current cell was cut
#   by the grid's lower edge from row 35 on, and at row 49 about 90 of its 220 points were hidden.
#   Fifty rows keep that margin with few photos and presses.
# Every step polls the log or screenshots up to a generous deadline. Exit 77 means skipped.
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import python3 cmp
harness_work

mkdir -p "$work/photos"
python3 "$here/library_probe.py" photos "$work/photos" 246
data="$work/home/.local/share/verdalux"
for _ in $(seq 1 200); do echo "this is not a catalogue"; done >"$work/garbage"
cp "$work/garbage" "$data/catalog.sqlite"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 probe=$3
. "$HARNESS"
harness_start 180 -- "$bin" "$work/photos"
shot() { import -window "$wid" -depth 8 "$work/shot.ppm" 2>/dev/null; }
look() { python3 "$probe" "$1" "$work/shot.ppm" "${@:2}"; }
# Window points, laid out at 1360 x 860 as the program opens: the warning line runs above the
# library's bar, the grid fills the panel below it, the first cell's upper edge is at 225.
band="0 118 1040 152"
grid="0 210 1040 840"
first_cell="100 240"
cell_colour="43 43 43"

step "first frame"
harness_first_frame
harness_window '^Verdalux$'
# Off the grid, so that no cell shows its hover look.
xdotool mousemove --window "$wid" 1300 845

step "the log line naming the kept copy"
kept=""
while [ -z "$kept" ]; do
  alive || finish
  kept=$(sed -n 's/^catalog: unreadable catalogue kept as //p' "$work/stderr" | head -n 1)
  [ -n "$kept" ] || sleep 0.2
done
echo "$kept" >"$work/kept"

step "the warning line above the listed photos"
while alive; do
  shot && [ "$(look warning $band)" -ge 500 ] && [ "$(look pixel $first_cell)" = "$cell_colour" ] &&
    break
  sleep 0.3
done
alive || finish

step "Down to the last photo, its whole frame on screen"
# Fifty rows: the first press makes the first photo current, 49 more reach the last row. Presses
# that fall into one frame count once, and one past the last row stays on the last photo, so
# the loop presses on until the last photo (alone in its row: grid background where the next
# cell would be) shows its whole frame.
xdotool key --delay 50 $(printf 'Down %.0s' $(seq 1 50))
while alive; do
  x0=""
  if shot && read -r x0 y0 x1 y1 < <(look current $grid) && [ "$x0" -le 30 ]; then
    mid=$(((y0 + y1) / 2))
    [ "$(look pixel $((x1 + 95)) $mid)" = "$(look pixel $((x1 + 5)) $mid)" ] && break
  fi
  xdotool key Down
  sleep 0.3
done
alive || finish
step "done"
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 300 "$work/inner.sh" "$bin" "$work" "$here/library_probe.py" || true

harness_outcome
kept=$(cat "$work/kept")
case "$kept" in "$data"/catalog-unreadable-*.sqlite) ;; *) fail "kept as $kept" ;; esac
cmp -s "$work/garbage" "$kept" || fail "the kept copy does not hold the damaged catalogue"
[ "$(head -c 15 "$data/catalog.sqlite")" = "SQLite format 3" ] || fail "no new catalogue"
echo "ok: the damaged catalogue was kept aside and explained; Down reached the last photo on screen"

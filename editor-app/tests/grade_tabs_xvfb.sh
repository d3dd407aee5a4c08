#!/usr/bin/env bash
# The colour-grading window's Moods and Windows tabs in the real program under Xvfb: a picture is
# opened from the command line, Ctrl+Alt+E opens the window, the title's amber text is found on
# a screenshot, and clicks walk along the tab row to its right until the program logs that the
# Moods tab, then the Windows tab, became active; a screenshot of each is kept (KEEP=1 keeps the
# folder) and checked: the mood cards fill the window and the vectorscope's square is drawn; on
# the Windows tab the cards are gone.
# Every step polls with a generous deadline. Exit 77 means skipped. Further arguments are
# NAME=value settings for the program's environment.
set -euo pipefail
bin=$1
shift
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert
harness_work
convert -size 300x200 gradient:'rgb(220,40,40)'-'rgb(40,60,220)' "$work/patch.png"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
shift 2
. "$HARNESS"
harness_start 300 "$@" -- "$bin" "$work/patch.png"
shot() { import -window "$wid" "$work/now.png" 2>/dev/null; }
# Pixels of a screenshot region (WxH+X+Y) near a colour.
count() {
  convert "$work/now.png" -crop "$1" +repage -fill black -fuzz "$3" +opaque "$2" \
    -fill white -opaque "$2" -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
logged() { grep -q "$1" "$work/stderr" 2>/dev/null; }

step "first frame"
harness_first_frame
harness_window 'patch'
step "document shown"
while alive; do
  shot && [ "$(count 1600x1000+0+0 'rgb(130,50,130)' 12%)" -ge 3000 ] && break
  sleep 0.25
done
alive || finish

# White where a screenshot's left 320 columns are amber (the grade window's title colour).
amber() {
  convert "$1" -crop 320x1000+0+0 +repage -fill black -fuzz 6% +opaque 'rgb(240,166,58)' \
    -fill white -opaque 'rgb(240,166,58)' "$2" 2>/dev/null
}
amber "$work/now.png" "$work/amber-before.png"

step "grade window"
xdotool mousemove --window "$wid" 700 300
xdotool key ctrl+alt+e
# The title "Color Grading": the topmost run of rows with amber that was not there before. A
# glyph's anti-aliased edge can leave a one-row gap above the text, so runs join across gaps of
# up to two rows.
tw=0
while alive; do
  if shot && amber "$work/now.png" "$work/amber-after.png"; then
    convert "$work/amber-after.png" \( "$work/amber-before.png" -negate \) -compose darken \
      -composite "$work/amber-new.png" 2>/dev/null
    read -r y0 y1 < <(convert "$work/amber-new.png" -scale '1x!' -depth 8 txt:- 2>/dev/null |
      awk -F'[,:]' 'NR > 1 && $0 !~ /\(0,0,0\)|#000000/ {
        if (start == "") start = $2; else if ($2 > last + 3) exit
        last = $2 } END { print (start == "" ? -1 : start), (start == "" ? -1 : last) }')
    if [ "${y0:--1}" -ge 0 ] && [ $((y1 - y0)) -ge 5 ]; then
      read -r tw tx < <(convert "$work/amber-new.png" -crop "320x$((y1 - y0 + 1))+0+$y0" +repage \
        -trim -format '%w %X' info: 2>/dev/null || echo "0 0")
      [ "${tw:-0}" -ge 40 ] && break
    fi
  fi
  sleep 0.25
done
alive || finish
row_y=$(((y0 + y1) / 2))
tabs_x=$((tx + tw + 16))
echo "$tw $tx $y0 $y1" >"$work/title"

# Walks right along the tab row from $x until the log names the tab $1. The program reads the
# pointer when it draws a frame, so a click is pressed only once a frame shows the pointer over
# an inactive tab (its hover fill appeared where there was none), and the walk goes on only once
# the program has taken the click (a new tab line in the log, or a minute without one). A busy
# machine thus only slows the walk; a tab passed while the screen lagged is met again when the
# walk starts over at the left.
tab_lines() { grep -c "grade window tab: " "$work/stderr" 2>/dev/null || true; }
# The hover fill, gray 70, down a strip through the row at x.
filled() { [ "$(count "3x17+$(($1 - 1))+$((row_y - 8))" 'rgb(70,70,70)' 2%)" -ge 20 ]; }
x=$tabs_x
walk_to() {
  local lines tries
  shot || true
  while alive && ! logged "grade window tab: $1"; do
    if [ $x -ge 1300 ]; then
      x=$tabs_x
      shot || true
    fi
    # Filled before the pointer came: the active tab, or the rest of the tab just probed.
    if filled $x; then
      x=$((x + 14))
      continue
    fi
    xdotool mousemove --window "$wid" "$x" "$row_y"
    tries=0
    until shot && filled $x; do
      tries=$((tries + 1))
      [ $tries -lt 12 ] && alive || break
      sleep 0.25
    done
    if [ $tries -lt 12 ] && alive && ! logged "grade window tab: $1"; then
      lines=$(tab_lines)
      xdotool click 1
      local taken=$((SECONDS + 60))
      while alive && [ "$(tab_lines)" -le "$lines" ] && [ $SECONDS -lt $taken ]; do sleep 0.1; done
    fi
    x=$((x + 14))
  done
}

step "moods tab"
walk_to grade.tab.moods
alive || finish
# The cards: their fill (44,44,44) around the previews covers much of the window's bottom band.
while alive; do
  if shot; then
    cards=$(count "1300x400+0+$((row_y + 10))" 'rgb(44,44,44)' 1%)
    scope=$(count "1600x400+0+$((row_y + 10))" 'rgb(21,21,21)' 1%)
    [ "$cards" -ge 20000 ] && [ "$scope" -ge 5000 ] && { echo "$cards $scope" >"$work/moods"; break; }
  fi
  sleep 0.25
done
alive || finish
cp "$work/now.png" "$work/moods.png"

step "windows tab"
walk_to grade.tab.windows
alive || finish
while alive; do
  if shot; then
    cards=$(count "1300x400+0+$((row_y + 10))" 'rgb(44,44,44)' 1%)
    [ "$cards" -lt 12000 ] && { echo "$cards" >"$work/windows"; break; }
  fi
  sleep 0.25
done
alive || finish
cp "$work/now.png" "$work/windows.png"
step "done"
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 400 "$work/inner.sh" "$bin" "$work" "$@" || true

harness_outcome
echo "ok: moods tab (cards, scope: $(cat "$work/moods")), windows tab (cards left: $(cat "$work/windows"))"

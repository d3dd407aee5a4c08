#!/usr/bin/env bash
# The colour-grading window in the real program under Xvfb: a PNG is opened from the command
# line, Ctrl+Alt+E opens the window under the canvas, and its four colour wheels reach the screen
# (the grey centres of their discs fill the bottom band, which held none of them before); then
# the Warper tab is chosen in the tab row and one of its mesh points dragged.
# Every step polls screenshots with a generous deadline. Exit 77 means skipped. Further arguments
# are NAME=value settings for the program's environment.
set -euo pipefail
bin=$1
shift
for tool in xvfb-run xdotool import convert compare; do
  command -v "$tool" >/dev/null || { echo "$tool missing: skipped"; exit 77; }
done
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/home"
convert -size 300x200 'xc:rgb(20,200,60)' "$work/patch.png"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
shift 2
step() { echo "$1" >"$work/step"; }
env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home" LANGUAGE=en LANG=en_US.UTF-8 "$@" \
  "$bin" "$work/patch.png" >"$work/stderr" 2>&1 &
pid=$!
deadline=$((SECONDS + 300))
alive() { [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; }
finish() { kill -TERM "$pid" 2>/dev/null; wait "$pid"; echo $? >"$work/status"; exit 0; }
shot() { import -window "$wid" "$work/now.png" 2>/dev/null; }
# Pixels of the window's bottom band (where the grade window docks) near a colour.
count() {
  convert "$work/now.png" -crop 1360x300+0+520 +repage -fill black -fuzz "$2" +opaque "$1" \
    -fill white -opaque "$1" -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
wheels() { count 'rgb(107,107,107)' 5%; }

step "first frame"
until grep -q 'first frame shown after' "$work/stderr" 2>/dev/null; do alive || finish; sleep 0.1; done
wid=""
while alive && [ -z "$wid" ]; do
  wid=$(xdotool search --name 'patch' 2>/dev/null | head -n 1) || true
  [ -n "$wid" ] || sleep 0.2
done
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

# The header row: the amber title; the tabs follow it to the right.
step "title"
read -r tw th tx ty < <(convert "$work/now.png" -crop 1360x300+0+520 +repage -fill black -fuzz 6% \
  +opaque 'rgb(240,166,58)' -fill white -opaque 'rgb(240,166,58)' -trim -format '%w %h %X %Y' info:)
row=$((520 + ty + th / 2))
# Saturated pixels of the band: their count and bounding box.
vivid() {
  convert "$work/now.png" -crop 1360x300+0+520 +repage -colorspace HSL -channel G -separate \
    +channel -threshold 30% -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
vivid_box() {
  convert "$work/now.png" -crop 1360x300+0+520 +repage -colorspace HSL -channel G -separate \
    +channel -threshold 30% -trim -format '%w %h %X %Y' info:
}
dark() { count 'rgb(38,38,38)' 1%; }
# Click along the tab row until the Warper tab shows its disc: a square of saturated colours
# without the dark centre of the Harmony tab's rings.
step "warper tab"
x=$((tx + tw + 20))
found=""
while alive && [ $x -lt 1100 ] && [ -z "$found" ]; do
  xdotool mousemove --window "$wid" "$x" "$row" click 1
  for _ in 1 2 3 4; do
    sleep 0.25
    shot || continue
    n=$(vivid)
    if [ "$n" -ge 8000 ] && [ "$(dark)" -lt 3000 ]; then
      read -r bw bh bx by < <(vivid_box)
      d=$((bw - bh))
      if [ "${d#-}" -le 24 ] && [ "$bw" -ge 90 ]; then found=1; break; fi
    fi
  done
  x=$((x + 24))
done
alive || finish
[ -n "$found" ] || { echo "no warper tab" >"$work/why"; finish; }
cp "$work/now.png" "$work/warper.png"
# Drag the mesh point of hue 0 on the inner ring (a quarter of the radius right of the centre)
# upwards: the mesh redraws where it went.
step "warp drag"
cx=$((bx + bw / 2)) cy=$((520 + by + bh / 2)) r=$((bw / 2))
px=$((cx + r * 24 / 100))
xdotool mousemove --window "$wid" "$px" "$cy" mousedown 1
for i in 1 2 3 4 5 6 7 8; do
  xdotool mousemove --window "$wid" "$px" $((cy - i * r / 16))
  sleep 0.05
done
xdotool mouseup 1
while alive; do
  if shot; then
    diff=$(compare -metric AE -fuzz 3% "$work/warper.png" "$work/now.png" null: 2>&1 || true)
    [ "${diff%%.*}" -ge 200 ] 2>/dev/null && { echo "$diff" >"$work/moved"; break; }
  fi
  sleep 0.25
done
alive || finish
step "done"
finish
INNER
chmod +x "$work/inner.sh"

timeout -s KILL 380 xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1600x1000x24 -noreset" \
  "$work/inner.sh" "$bin" "$work" "$@" || true

fail() {
  echo "FAIL: $*"
  cat "$work/stderr" 2>/dev/null || true
  exit 1
}
[ -f "$work/status" ] || fail "the harness did not finish (at: $(cat "$work/step" 2>/dev/null))"
[ "$(cat "$work/step")" = done ] || fail "gave up waiting for: $(cat "$work/step")"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
echo "ok: the grade window's wheels cover $(cat "$work/after") pixels (before: $(cat "$work/before"));" \
  "a warper drag changed $(cat "$work/moved") pixels"

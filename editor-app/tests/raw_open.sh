#!/usr/bin/env bash
# Opens the Canon CR2 under Xvfb as `verdalux IMG_5952.CR2` and follows it through the log and
# the screen: the camera's embedded picture before the decode answers, the "RAW opened" line, the
# preview on the canvas (a developed photo with the colours
# of its known regions, not the gray placeholder), the part on screen once zoomed to 100 % while
# the full size is not in yet, and the full-size develop after the pause, which comes after the
# preview. Every wait polls the log or the screen with a generous deadline. Exit 77: skipped.
set -euo pipefail
bin=$1
cr2=/usr/share/doc/rawtran/IMG_5952.CR2
[ -f "$cr2" ] || { echo "rawtran-doc is not installed: skipped"; exit 77; }
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import python3
harness_work

# The mean colour of a box of the shot and its share of pixels that are not gray.
cp "$(dirname "$0")/screen_box.py" "$work/box.py"
# The photo is opened through a link of the test's own: edits made by hand to the installed
# sample leave their settings beside it, and the colours checked below are those of a photo
# without any.
ln -s "$cr2" "$work/IMG_5952.CR2"
cr2="$work/IMG_5952.CR2"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 cr2=$3
log="$work/home/.local/state/verdalux/editor.log"
. "$HARNESS"
harness_start 400 EDITOR_PROFILE=1 -- "$bin" "$cr2"
logged() { grep -q -F "$1" "$log" 2>/dev/null; }
wait_log() { until logged "$1"; do alive || finish; sleep 0.1; done; }
# A full-size develop that was made (a cancelled one says "(not made)").
made() { grep -q -E 'RAW full size: [0-9]+×[0-9]+, [0-9]+ ms$' "$log" 2>/dev/null; }
shot() { import -window "$wid" -depth 8 "$work/$1.ppm" 2>/dev/null; }

# A shot shows the photo once the middle of the canvas holds colours: neither the placeholder's
# gray nor the checker of a view not yet composed.
coloured() { read -r _ _ _ c < <(python3 "$work/box.py" "$work/$1.ppm" 0.25 0.35 0.55 0.65); [ "$c" -ge 50 ]; }
# Polls shots, up to a minute, until a region's colours are near the wanted ones (the sum of the
# three channels' distances within the tolerance) and the canvas's middle shows the photo: the
# frames after a develop install and draw it, the region first and the rest of the view's tiles
# over the next frames.
near() {  # shot x0 y0 x1 y1 r g b tolerance
  local deadline_near=$((SECONDS + 60)) r g b d
  while alive && [ $SECONDS -lt $deadline_near ]; do
    if shot "$1"; then
      read -r r g b _ < <(python3 "$work/box.py" "$work/$1.ppm" "$2" "$3" "$4" "$5")
      d=$(( (r > $6 ? r - $6 : $6 - r) + (g > $7 ? g - $7 : $7 - g) + (b > $8 ? b - $8 : $8 - b) ))
      [ "$d" -le "$9" ] && coloured "$1" && return 0
    fi
    sleep 0.2
  done
}

step "the camera's picture while the photo decodes"
# The camera's own picture (drawn dimmed) fills the canvas before the decode has answered.
wid=""
while alive && [ -z "$wid" ]; do
  wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) || true
  [ -n "$wid" ] || sleep 0.05
done
alive || finish
until logged "RAW opened: "; do
  alive || finish
  if shot camera && coloured camera && ! logged "RAW opened: "; then
    touch "$work/camera_first"
    break
  fi
done
step "window titled after the photo"
harness_window '^IMG_5952.CR2'
step "RAW opened"
wait_log "RAW opened: "
step "zoom to 100 % and the part on screen"
# The zoom key goes in as soon as the photo's tab is there, before the full size can be in: the
# key is pressed again until the part is developed or, on a machine so loaded that the window
# takes its input late, until the full size came first (then no part is wanted any more).
xdotool mousemove --window "$wid" 400 400 2>/dev/null || true
xdotool windowfocus "$wid" 2>/dev/null || true
until logged "RAW part on screen: " || made; do
  alive || finish
  xdotool key ctrl+1
  for _ in $(seq 1 10); do logged "RAW part on screen: " && break; sleep 0.1; done
done
if logged "RAW part on screen: "; then
  until shot zoomed && coloured zoomed; do alive || finish; sleep 0.2; done
fi
step "preview on the canvas"
until shot preview && coloured preview; do
  alive || finish
  sleep 0.2
done
step "full size"
until made; do alive || finish; sleep 0.1; done
near full 0.4 0.2 0.5 0.3 160 164 171 36
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 600 "$work/inner.sh" "$bin" "$work" "$cr2" || true
[ -f "$work/status" ] || fail "the harness did not finish"
log="$work/home/.local/state/verdalux/editor.log"
[ -f "$log" ] || fail "no log"
[ -f "$work/full.ppm" ] || fail "the full-size develop was not seen"

# The camera's picture showed before the decode answered.
[ -f "$work/camera_first" ] || fail "the camera's picture did not show before the photo was decoded"
read -r r g b c < <(python3 "$work/box.py" "$work/camera.ppm" 0.25 0.35 0.55 0.65)
echo "camera picture before the decode: $r $g $b, $c % coloured"
# The log says when the picture reached the screen, and that was before the open answered.
camera=$(grep -n -E '\] RAW IMG_5952\.CR2: camera picture on screen [0-9]+ ms after the open started$' "$log" | head -n 1)
[ -n "$camera" ] || fail "no camera picture line: $(grep 'camera picture' "$log")"

# The exact open line, and the preview before the full size.
opened=$(grep -n -E '\] RAW opened: decoded in [0-9]+ ms, preview \([0-9]+×[0-9]+\) developed from (the whole light|half the size) in [0-9]+ ms, full size \([0-9]+×[0-9]+\) to come$' "$log" | head -n 1)
[ -n "$opened" ] || fail "no \"RAW opened\" line of the expected form: $(grep 'RAW opened' "$log")"
full=$(grep -n -E 'RAW full size: [0-9]+×[0-9]+, [0-9]+ ms$' "$log" | head -n 1)
[ "${opened%%:*}" -lt "${full%%:*}" ] || fail "the full size came before the preview"
[ "${camera%%:*}" -lt "${opened%%:*}" ] || fail "the camera picture line came after the open"
# Before the preview's develop the open developed the photo at the screen's size, and the window
# showed it in the camera picture's place (reported when a frame took it before the open ended).
first=$(grep -n -E '\] RAW IMG_5952\.CR2: picture at the screen.s size \([0-9]+×[0-9]+\) developed in [0-9]+ ms$' "$log" | head -n 1)
[ -n "$first" ] || fail "no picture at the screen's size was developed: $(grep 'screen' "$log")"
[ "${first%%:*}" -lt "${opened%%:*}" ] || fail "the picture at the screen's size came after the open"
grep -o 'RAW [^:]*: developed picture on screen .*' "$log" || echo "the open ended before a frame showed its first picture"
# The new document's panels draw with the sizes baked at start: no frame after the open bakes the
# font atlas again, which on the interface thread holds the preview back by a third of a second.
# A bake is the thread's own work: a frame whose fonts step took 100 ms or more of wall time but
# that was on a processor for less than that (the line says so where the system keeps the
# figure) was kept waiting by a busy machine, not baking.
rebake=$(tail -n +"${opened%%:*}" "$log" | grep -E 'slow frame [0-9]+ ms: fonts [0-9]{3,}' |
  grep -v -E '; on a processor [0-9]{1,2} ms' | head -n 1 || true)
[ -z "$rebake" ] || fail "a frame after the open baked the fonts again: $rebake"

# Known regions of the photo at 100 %, the view centred: the sky above the hills and the fields
# below them, in colours of the full-size develop with a tolerance (sum of the three channels'
# distances), as the screen shows them: the develop's ProPhoto numbers converted to sRGB. The
# part on screen before it shows the same regions as a photo too.
check() {  # shot name x0 y0 x1 y1 r g b tolerance
  read -r r g b c < <(python3 "$work/box.py" "$work/$1.ppm" "$2" "$3" "$4" "$5")
  local d=$(( (r > $6 ? r - $6 : $6 - r) + (g > $7 ? g - $7 : $7 - g) + (b > $8 ? b - $8 : $8 - b) ))
  echo "$1 box $2 $3 $4 $5: $r $g $b (want $6 $7 $8, off by $d; $c % coloured)"
  [ "$d" -le "$9" ] || fail "$1: the region $2 $3 $4 $5 is $r $g $b, not near $6 $7 $8"
}
check full 0.4 0.2 0.5 0.3 160 164 171 36
check full 0.3 0.7 0.4 0.8 66 75 81 36
if [ -f "$work/zoomed.ppm" ]; then
  check zoomed 0.4 0.2 0.5 0.3 160 164 171 60
  check zoomed 0.3 0.7 0.4 0.8 66 75 81 60
else
  echo "the part on screen was not developed: the full size came first"
fi
for s in preview full; do
  read -r _ _ _ c < <(python3 "$work/box.py" "$work/$s.ppm" 0.25 0.35 0.55 0.65)
  echo "$s: the canvas's middle $c % coloured"
  [ "$c" -ge 50 ] || fail "$s: the canvas shows no photo ($c % coloured)"
done
echo "ok: $(grep -o 'RAW opened: .*' "$log")"
grep -o -E 'RAW (preview|full size|part on screen): .*' "$log" || true
grep -o 'RAW [^:]*: read .*' "$log" || true
grep -o 'RAW [^:]*: camera picture .*' "$log" || true

#!/usr/bin/env bash
# Work survives a crash: the program is started under Xvfb with a picture, the picture is inverted
# (Ctrl+I), and once its recovery copy has been written the program is killed with SIGSEGV. The
# next start offers the copy; its Reopen button is clicked, and the inverted picture comes back
# under the picture's own name. The folder and the copy's files are readable by their owner only.
# The picture lies in a folder whose name is Latin-1, not UTF-8, as in an old archive.
# Exit 77 means skipped.
set -euo pipefail
. "$(dirname "$0")/xvfb_harness.sh"
bin=$1
harness_needs Xvfb xdotool import xwininfo xprop
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A flat colour whose inverse, rgb(55,235,195), nothing else on the screen has.
photos="$work/$(printf 'Fotos \xc1')"
mkdir "$photos"
convert -size 300x200 'xc:rgb(200,20,60)' "$photos/crash photo.png"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
# Both runs share one X server. Every wait polls with a generous deadline: a loaded machine may
# take many seconds per step. The outcome is written to "$work/result" ("ok" or the failure).
set -u
bin=$1 work=$2 photos=$3
folder="$work/data/verdalux/recovery"
pid=
result() { echo "$*" >"$work/result"; [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; exit 0; }

start() {  # tag words...
  local tag=$1
  shift
  env XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" HOME="$work/home" LANGUAGE=en LANG=C.UTF-8 \
    "$bin" "$@" >"$work/stderr-$tag" 2>&1 &
  pid=$!
}

window() { xwininfo -root -tree 2>/dev/null | grep -F '("verdalux"' | awk '{print $1}' | head -n 1; }

wait_title() {  # text seconds
  local deadline=$((SECONDS + $2)) id
  while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
    id=$(window)
    [ -n "$id" ] && xprop -id "$id" WM_NAME 2>/dev/null | grep -qF "$1" && return 0
    sleep 0.1
  done
  return 1
}

# Pixels of the last screenshot in exactly (fuzz 4%) the given colour.
count() {
  convert "$work/shot.png" -fill black -fuzz 4% +opaque "$1" -fill white -opaque "$1" \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
shoot() { import -window root "$work/shot.png" 2>/dev/null; }

# The recovery prompt's Reopen button is the only undimmed area in the accent colour while the
# prompt is shown (everything behind the prompt is dimmed). Prints its box.
reopen_button() {
  convert "$work/shot.png" -fill black -fuzz 0 +opaque 'rgb(240,166,58)' -fill white -opaque 'rgb(240,166,58)' \
    -define connected-components:verbose=true -define connected-components:area-threshold=150 \
    -connected-components 8 null: 2>/dev/null |
    awk '/gray\(255\)|#FFFFFF|rgb\(255,255,255\)|srgb\(255,255,255\)/ {
           split($2, g, /[x+]/); w = g[1]; h = g[2]; x = g[3]; y = g[4]
           if (w >= 30 && h >= 12 && h <= 80) { printf "%d %d %d %d\n", x, y, w, h; exit }
         }'
}

# First run: open, invert, wait for the copy, crash.
start first "$photos/crash photo.png"
wait_title "crash photo.png" 120 || result "no window titled after the picture (first run)"
id=$(window)
read -r wx wy ww wh < <(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
  /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
xdotool mousemove $((wx + ww / 2)) $((wy + wh / 2))
xdotool windowfocus "$id" 2>/dev/null
# The key goes in once the picture is on the screen, and again only when the picture still shows
# its old colour long after: a second press would undo the first, and the copy checked later
# must hold the inverted picture.
deadline=$((SECONDS + 120))
n=0
while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
  shoot && n=$(count 'rgb(200,20,60)')
  [ "$n" -ge 5000 ] && break
  sleep 0.2
done
[ "$n" -ge 5000 ] || result "the picture did not reach the screen (first run, $n pixels)"
xdotool key ctrl+i
pressed=$SECONDS
deadline=$((SECONDS + 180))
copy=
while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
  if [ $((SECONDS - pressed)) -ge 30 ]; then
    shoot && [ "$(count 'rgb(55,235,195)')" -lt 5000 ] && [ "$(count 'rgb(200,20,60)')" -ge 5000 ] &&
      { xdotool mousemove $((wx + ww / 2)) $((wy + wh / 2)) key ctrl+i; }
    pressed=$SECONDS
  fi
  for c in "$folder"/*.psd; do
    # The side file is written after its copy, so a copy with its side file is complete.
    [ -f "$c" ] && [ -f "${c%.psd}.txt" ] && copy=$c
  done
  [ -n "$copy" ] && break
  sleep 0.2
done
[ -n "$copy" ] || result "no recovery copy appeared after the picture was changed"
# The copies are private pictures: nobody but their owner may list or read them.
[ "$(stat -c %a "$folder")" = 700 ] || result "the recovery folder is not the owner's alone ($(stat -c %a "$folder"))"
for f in "$copy" "${copy%.psd}.txt"; do
  [ "$(stat -c %a "$f")" = 600 ] || result "$(basename "$f") is not the owner's alone ($(stat -c %a "$f"))"
done
first_pid=$pid
kill -SEGV "$pid"
wait "$pid" 2>/dev/null
status=$?
pid=
[ "$status" = $((128 + 11)) ] || result "the first run ended with status $status, not by SIGSEGV"
grep -qF "fatal signal SIGSEGV" "$work/state/verdalux/editor.log" 2>/dev/null || result "the crash is not in the log"
[ -f "$copy" ] && [ -f "${copy%.psd}.txt" ] || result "the recovery copy is gone after the crash"
[ -f "$folder/$first_pid.running" ] || result "the crashed run left no running marker"
cp "$copy" "$work/copy.psd"

# Second run: the prompt offers the copy; Reopen brings the changed picture back.
start second
wait_title "Verdalux" 120 || result "no window after the crash (second run)"
xdotool mousemove 0 0
deadline=$((SECONDS + 120))
at=
while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
  shoot && at=$(reopen_button)
  [ -n "$at" ] && break
  sleep 0.2
done
[ -n "$at" ] || { cp "$work/shot.png" "$work/prompt.png" 2>/dev/null; result "no recovery prompt with its Reopen button"; }
# Enter answers the prompt with Reopen.
id=$(window)
xdotool windowfocus "$id" 2>/dev/null
xdotool key Return
wait_title "crash photo.png" 120 || result "the reopened copy did not become the active document titled after the picture"
deadline=$((SECONDS + 120))
n=0
while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
  xdotool mousemove 0 0
  shoot && n=$(count 'rgb(55,235,195)')
  [ "$n" -ge 5000 ] && break
  sleep 0.2
done
[ "$n" -ge 5000 ] || { cp "$work/shot.png" "$work/reopened.png" 2>/dev/null; result "the inverted picture is not on the screen after reopening ($n pixels)"; }
result ok
INNER
chmod +x "$work/inner.sh"

fail() {
  echo "FAIL: $*"
  cat "$work"/stderr-* "$work"/state/verdalux/editor.log 2>/dev/null || true
  ls -la "$work/data/verdalux/recovery" 2>/dev/null || true
  exit 1
}

# -noreset: when the crashed first run was the server's last client, a resetting server would
# refuse the second run's window.
harness_xvfb 600 "$work/inner.sh" "$bin" "$work" "$photos" || true
[ -f "$work/result" ] || fail "the harness did not finish"
[ "$(cat "$work/result")" = ok ] || fail "$(cat "$work/result")"
echo "ok: the inverted picture came back from its recovery copy after a crash"

#!/usr/bin/env bash
# The Gaussian Blur dialog in the real program under Xvfb: a tall magenta picture is opened (the
# fitted view keeps it in a narrow middle column), Gaussian Blur is run from the command palette,
# and the dialog's 100 % loupe brings the picture's pixels to the right of that column, where
# there were none. Every step polls screenshots with a generous deadline. Exit 77 means skipped.
# KEEP=1 keeps the screenshots. Further arguments are NAME=value settings for the program.
set -euo pipefail
bin=$1
shift
for tool in xvfb-run xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "$tool missing: skipped"; exit 77; }
done
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"' EXIT
mkdir -p "$work/home"
convert -size 300x2400 'xc:rgb(220,30,200)' "$work/tall.png"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
shift 2
step() { echo "$1" >"$work/step"; }
env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home" LANGUAGE=en LANG=en_US.UTF-8 "$@" \
  "$bin" "$work/tall.png" >"$work/stderr" 2>&1 &
pid=$!
deadline=$((SECONDS + 240))
alive() { [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; }
# Quitting may still be waiting on the closed dialog's document; the screenshots are what counts.
finish() {
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"
  echo 0 >"$work/status"
  exit 0
}
shot() { import -window root "$work/now.png" 2>/dev/null; }
# Magenta pixels in a band of the screen (geometry WxH+X+Y).
magenta() {
  convert "$work/now.png" -crop "$1" +repage -fill black -fuzz 6% +opaque 'rgb(220,30,200)' \
    -fill white -opaque 'rgb(220,30,200)' -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
# Right of the picture's column as the canvas shows it before the dialog opens, above the
# layers panel (whose thumbnail shows the picture too).
edge=1600
right() { magenta "$((1600 - edge))x640+${edge}+0"; }

step "window"
wid=""
while alive && [ -z "$wid" ]; do
  wid=$(xdotool search --name 'Verdalux' 2>/dev/null | head -n 1) || true
  [ -n "$wid" ] || sleep 0.2
done
step "document shown"
while alive; do
  if shot; then
    n=$(magenta 1600x1000+0+0)
    [ "$n" -ge 5000 ] && break
  fi
  sleep 0.25
done
alive || finish
edge=$(convert "$work/now.png" -crop 1600x640+0+0 +repage -fill black -fuzz 6% +opaque 'rgb(220,30,200)' -fill white \
  -opaque 'rgb(220,30,200)' -trim -format '%[fx:page.x+w+10]' info: 2>/dev/null || echo 1600)
before=$(right)
echo "$before" >"$work/before"

step "palette"
xdotool mousemove 800 500 windowfocus "$wid" 2>/dev/null || true
xdotool key --window "$wid" ctrl+k
sleep 0.5
xdotool type --window "$wid" --delay 80 "gaussian"
xdotool key --window "$wid" Return
step "loupe"
while alive; do
  if shot; then
    n=$(right)
    [ "$n" -ge $((before + 40000)) ] && { echo "$n" >"$work/after"; break; }
  fi
  sleep 0.25
done
alive || finish
cp "$work/now.png" "$work/loupe.png"
# Cancel closes the dialog (and with it the loupe), so that quitting asks nothing.
step "cancel"
xdotool key --window "$wid" ctrl+k
sleep 0.5
xdotool type --window "$wid" --delay 80 "cancel filter"
xdotool key --window "$wid" Return
while alive; do
  if shot; then
    n=$(right)
    [ "$n" -le $((before + 1000)) ] && break
  fi
  sleep 0.25
done
alive || finish
step "done"
finish
INNER
chmod +x "$work/inner.sh"

timeout -s KILL 320 xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1600x1000x24 -noreset" \
  "$work/inner.sh" "$bin" "$work" "$@" || true

fail() {
  echo "FAIL: $*"
  cat "$work/stderr" 2>/dev/null || true
  exit 1
}
[ -f "$work/status" ] || fail "the harness did not finish (at: $(cat "$work/step" 2>/dev/null))"
[ "$(cat "$work/step")" = done ] || fail "gave up waiting for: $(cat "$work/step")"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
echo "ok: the loupe brought $(cat "$work/after") picture pixels to the right (before: $(cat "$work/before"))"

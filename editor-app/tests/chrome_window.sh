#!/usr/bin/env bash
# The window as a new user meets it, under Xvfb: with no document the welcome card shows and its
# "Try a sample photo" button (clicked with xdotool) opens the sample; the Rulers shortcut draws
# the ruler strips; F shows the photo alone on black and Escape brings the layout back. Every
# step waits for its condition (a log line, the window title, a polled screenshot) up to a
# generous deadline, so a loaded machine only makes it slower. Exit 77 means skipped.
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run xdotool import python3; do
  command -v "$tool" >/dev/null || { echo "$tool missing: skipped"; exit 77; }
done
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/home"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 probe=$3
step() { echo "$1" >"$work/step"; }
env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home" "$bin" >"$work/stderr" 2>&1 &
pid=$!
deadline=$((SECONDS + 180))
alive() { [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; }
shot() { import -window "$wid" -depth 8 "$work/shot.ppm" 2>/dev/null; }
# Polls a probe of the window's picture until it succeeds; its output stays in $work/probe.
until_shows() {
  while alive; do
    shot && python3 "$probe" "$work/shot.ppm" "$1" >"$work/probe" 2>/dev/null && return 0
    sleep 0.3
  done
  return 1
}
finish() { kill -TERM "$pid" 2>/dev/null; wait "$pid"; echo $? >"$work/status"; exit 0; }

step "first frame"
until grep -q 'first frame shown after' "$work/stderr" 2>/dev/null; do alive || finish; sleep 0.1; done
wid=""
while alive && [ -z "$wid" ]; do
  wid=$(xdotool search --name '^Verdalux$' 2>/dev/null | head -n 1) || true
  [ -n "$wid" ] || sleep 0.2
done

step "welcome card"
until_shows welcome || finish
cp "$work/shot.ppm" "$work/welcome.ppm"
read -r x y <"$work/probe"
step "sample button"
# The pointer reaches the button a frame before the press; a click the window took while still
# unhovered is tried again until the sample's title shows.
opened() { xdotool search --name '^Sample' >/dev/null 2>&1; }
until opened; do
  alive || finish
  xdotool mousemove --window "$wid" "$x" "$y"
  until_shows welcome || finish
  xdotool click 1
  for _ in $(seq 1 25); do opened && break; sleep 0.2; done
done

step "rulers"
xdotool mousemove --window "$wid" 600 450
xdotool key ctrl+r
until_shows rulers || finish

step "full screen"
xdotool key f
until_shows full || finish
step "leaving full screen"
xdotool key Escape
until_shows chrome || finish
step "done"
finish
INNER
chmod +x "$work/inner.sh"

timeout -s KILL 300 xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1600x1000x24 -noreset" \
  "$work/inner.sh" "$bin" "$work" "$here/chrome_probe.py" || true

fail() {
  echo "FAIL: $*"
  cat "$work/stderr" 2>/dev/null || true
  exit 1
}
[ -f "$work/status" ] || fail "the harness did not finish (at: $(cat "$work/step" 2>/dev/null))"
[ "$(cat "$work/step")" = done ] || fail "gave up waiting for: $(cat "$work/step")"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
echo "ok"

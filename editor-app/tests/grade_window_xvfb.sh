#!/usr/bin/env bash
# The colour-grading window in the real program under Xvfb: a PNG is opened from the command
# line, Ctrl+Alt+E opens the window under the canvas, and its four colour wheels reach the screen
# (the grey centres of their discs fill the bottom band, which held none of them before).
# Every step polls screenshots with a generous deadline. Exit 77 means skipped. Further arguments
# are NAME=value settings for the program's environment.
set -euo pipefail
bin=$1
shift
for tool in xvfb-run xdotool import convert; do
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
deadline=$((SECONDS + 240))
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
echo "ok: the grade window's wheels cover $(cat "$work/after") pixels (before: $(cat "$work/before"))"

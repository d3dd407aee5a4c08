#!/usr/bin/env bash
# The command palette in the real window under Xvfb, driven by xdotool: a small flat green
# picture is opened and shown (fitting enlarges it four times); Ctrl+K opens the palette, whose
# backdrop dims the whole window (the green disappears); typing "zoom in" and Enter runs
# "Zoom in", which closes the palette and shows more of the picture's green than before. Every
# step waits for what the screen shows, with a generous deadline. Exit 77 means skipped.
# Further arguments are NAME=value settings for the program's environment.
set -euo pipefail
. "$(dirname "$0")/xvfb_harness.sh"
bin=$1
shift
harness_needs Xvfb import xdotool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
convert -size 40x40 'xc:rgb(20,200,60)' "$work/green.png"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
. "$HARNESS"
bin=$1 work=$2
shift 2
env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home" LANGUAGE=en LANG=en_US.UTF-8 "$@" \
  "$bin" "$work/green.png" >"$work/stderr" 2>&1 &
pid=$!
deadline=$((SECONDS + 180))
step() { echo "$*" >>"$work/steps"; }
# Pixels of the picture's green on the screen.
green() {
  import -window root "$work/shot.png" 2>/dev/null || { echo 0; return; }
  convert "$work/shot.png" -fill black -fuzz 4% +opaque 'rgb(20,200,60)' -fill white \
    -opaque 'rgb(20,200,60)' -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
# Waits until the green count satisfies the test "$1 $2" (e.g. -ge 5000); prints the count.
wait_green() {
  local n=0
  while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
    n=$(green)
    [ "$n" "$1" "$2" ] && break
    sleep 0.2
  done
  echo "$n"
}
window=""
while [ -z "$window" ] && [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
  window=$(harness_find_window 'Verdalux' || true)
  [ -n "$window" ] || sleep 0.2
done
shown=$(wait_green -ge 5000)
step "shown $shown"
xdotool mousemove 800 500 windowfocus "$window" 2>/dev/null || true
xdotool key --window "$window" ctrl+k
dimmed=$(wait_green -lt $((shown / 10)))
step "dimmed $dimmed"
xdotool type --window "$window" --delay 80 "zoom in"
xdotool key --window "$window" Return
zoomed=$(wait_green -gt $((shown * 3 / 2)))
step "zoomed $zoomed"
kill -TERM "$pid"
wait "$pid"
echo $? >"$work/status"
INNER
chmod +x "$work/inner.sh"

fail() { echo "FAIL: $*"; cat "$work/steps" "$work/stderr" 2>/dev/null || true; exit 1; }
harness_xvfb 300 "$work/inner.sh" "$bin" "$work" "$@" || true
[ -f "$work/status" ] || fail "the harness did not finish"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
read -r _ shown < <(grep '^shown' "$work/steps")
read -r _ dimmed < <(grep '^dimmed' "$work/steps")
read -r _ zoomed < <(grep '^zoomed' "$work/steps")
[ "$shown" -ge 5000 ] || fail "the picture was not shown ($shown green pixels)"
[ "$dimmed" -lt $((shown / 10)) ] || fail "the palette did not open ($dimmed of $shown green pixels left)"
[ "$zoomed" -gt $((shown * 3 / 2)) ] || fail "zoom in did not run from the palette ($zoomed after $shown)"
echo "ok: green $shown, palette open $dimmed, zoomed in $zoomed"

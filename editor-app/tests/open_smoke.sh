#!/usr/bin/env bash
# Starts the program under Xvfb with files to open and checks that they arrive as the active
# document: the window title names the document, and an opened PNG's colour reaches the screen.
# Runs twice: with the path of a PNG, and with --sample. Exit 77 means skipped.
set -euo pipefail
. "$(dirname "$0")/xvfb_harness.sh"
bin=$1
harness_needs Xvfb import xwininfo xprop
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A flat colour nothing else on the screen has.
convert -size 300x200 'xc:rgb(20,200,60)' "$work/green patch.png"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
# Runs the program with the given words until its title holds the expected text and, when a
# colour is given, until that colour covers at least 5000 pixels of the screen; then shoots.
# Every wait has a generous deadline: a loaded machine may take many seconds per step.
set -u
bin=$1 work=$2 expect=$3 tag=$4 colour=$5
shift 5
mkdir -p "$work/home-$tag"
env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home-$tag" LANGUAGE=en LANG=en_US.UTF-8 \
  "$bin" "$@" >"$work/stderr-$tag" 2>&1 &
pid=$!
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
  # The title as WM_NAME, which the toolkit keeps up to date.
  id=$(xwininfo -root -tree 2>/dev/null | grep -F '("verdalux"' | awk '{print $1}' | head -n 1)
  [ -n "$id" ] && xprop -id "$id" WM_NAME 2>/dev/null | grep -F "$expect" >"$work/title-$tag" && break
  sleep 0.1
done
while [ $SECONDS -lt $deadline ]; do
  import -window root "$work/shot-$tag.png" 2>/dev/null || { sleep 0.2; continue; }
  [ -z "$colour" ] && break
  n=$(convert "$work/shot-$tag.png" -fill black -fuzz 4% +opaque "$colour" -fill white -opaque "$colour" \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0)
  [ "$n" -ge 5000 ] && break
  sleep 0.2
done
kill -TERM "$pid"
wait "$pid"
echo $? >"$work/status-$tag"
INNER
chmod +x "$work/inner.sh"

fail() { echo "FAIL: $*"; cat "$work"/stderr-* 2>/dev/null || true; exit 1; }

run() {  # expect tag colour words...
  harness_xvfb 240 "$work/inner.sh" "$bin" "$work" "$@" || true
  [ -f "$work/status-$2" ] || fail "the harness did not finish ($2)"
  [ "$(cat "$work/status-$2")" = 0 ] || fail "exit status $(cat "$work/status-$2") ($2)"
  [ -s "$work/title-$2" ] || fail "no window titled after \"$1\" ($2)"
}

run "green patch.png" png 'rgb(20,200,60)' "$work/green patch.png" not-a-file --unknown
# The picture itself is on the screen: a good part of its 300 x 200 pixels in its colour.
green=$(convert "$work/shot-png.png" -fill black -fuzz 4% +opaque 'rgb(20,200,60)' -fill white -opaque 'rgb(20,200,60)' \
  -format '%[fx:round(mean*w*h)]' info:)
[ "$green" -ge 5000 ] || fail "the opened picture is not on the screen ($green pixels of its colour)"

run "Sample" sample '' --sample
echo "ok: $(cat "$work/title-png") / $(cat "$work/title-sample") / $green"

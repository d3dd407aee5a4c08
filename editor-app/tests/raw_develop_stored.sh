#!/usr/bin/env bash
# Drags the Temperature slider of the develop panel on the Canon CR2 and lets it go, then, with
# the program still running and left alone, waits for the changed settings to reach the photo's
# sidecar and (when the sqlite3 tool is installed) its catalogue row: they are stored in the
# background while the photo stays open, not only when it is closed. The time from the release
# to the sidecar is printed, not judged. Every wait polls with a generous deadline. Exit 77:
# skipped.
set -euo pipefail
bin=$1
. "$(dirname "$0")/xvfb_harness.sh"
harness_raw_work

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
. "$HARNESS"
harness_raw_settled
side="$work/IMG_5952.CR2.verdalux"
[ -e "$side" ] && echo "a sidecar before any change" > "$work/early"

step "the Temperature slider dragged and let go"
xdotool mousemove --window "$wid" 1150 558 mousedown 1 2>/dev/null
xdotool mousemove --window "$wid" 1200 558 2>/dev/null
xdotool mousemove --window "$wid" 1262 558 2>/dev/null
xdotool mouseup 1 2>/dev/null
released=$(date +%s%N)
step "the settings in the sidecar while the photo stays open"
until [ -s "$side" ]; do alive || finish; sleep 0.1; done
echo "$(( ($(date +%s%N) - released) / 1000000 ))" > "$work/ms"
if command -v sqlite3 >/dev/null; then
  step "the settings in the catalogue row"
  db=$(find "$work/home" -name catalog.sqlite | head -n 1)
  until [ -n "$db" ] && [ "$(sqlite3 "$db" \
      "SELECT count(*) FROM photos WHERE develop IS NOT NULL" 2>/dev/null)" = 1 ]; do
    alive || finish
    sleep 0.2
    db=$(find "$work/home" -name catalog.sqlite | head -n 1)
  done
  echo yes > "$work/row"
fi
step done
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 700 "$work/inner.sh" "$bin" "$work" || true
harness_outcome
[ ! -e "$work/early" ] || fail "$(cat "$work/early")"
echo "sidecar written $(cat "$work/ms") ms after the release"
grep -q '^\[develop\]' "$work/IMG_5952.CR2.verdalux" || fail "the sidecar holds no develop settings"
if [ -e "$work/row" ]; then echo "catalogue row: settings stored"; fi
echo ok

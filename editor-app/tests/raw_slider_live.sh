#!/usr/bin/env bash
# Holds the Temperature slider of the develop panel on the Canon CR2 at the fitted zoom and polls
# the canvas while the button is still down: the picture follows the slider from a live develop
# at the screen's size (its "RAW live preview" line is in the log), before any preview of the
# whole reduced copy is made; once the button is let go, that preview follows. The time from the
# press to the changed picture is printed, not judged: speed is the benchmark's business. Every
# wait polls the log or the screen with a generous deadline. Exit 77: skipped.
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
echo "$(count 'RAW live preview: ') $(count 'RAW preview: ')" > "$work/counts_before"

step "the Temperature slider held and moved"
# Pressed on the track's middle, then dragged far right, the button kept down.
xdotool mousemove --window "$wid" 1150 558 mousedown 1 2>/dev/null
pressed=$(date +%s%N)
xdotool mousemove --window "$wid" 1200 558 2>/dev/null
xdotool mousemove --window "$wid" 1262 558 2>/dev/null
step "the picture following while the button is down"
read -r r0 g0 b0 < <(box before)
while alive; do
  # The moment of the shot, not of its reading: the changed picture was on the screen by then.
  seen=$(date +%s%N)
  if shot now; then
    at="$(count 'RAW live preview: ') $(count 'RAW preview: ')"
    read -r r g b < <(box now)
    d=$(( (r > r0 ? r - r0 : r0 - r) + (g > g0 ? g - g0 : g0 - g) + (b > b0 ? b - b0 : b0 - b) ))
    if [ "$d" -ge 6 ]; then
      echo "$(( (seen - pressed) / 1000000 ))" > "$work/ms"
      echo "$at" > "$work/at_change"
      echo "$r0 $g0 $b0 -> $r $g $b" > "$work/colours"
      break
    fi
  fi
  sleep 0.02
done
alive || finish
step "the preview once the button is let go"
xdotool mouseup 1 2>/dev/null
xdotool mousemove --window "$wid" 600 845 2>/dev/null
read -r lives0 previews0 < "$work/counts_before"
# Until the preview is in and drawn, the picture never goes back to the one from before the edit.
composed0=$(count 'composited in ')
back=0
until [ "$(count 'RAW preview: ')" -gt "$previews0" ] && [ "$(count 'composited in ')" -gt "$composed0" ]; do
  alive || finish
  if shot after; then
    read -r r g b < <(box after)
    d=$(( (r > r0 ? r - r0 : r0 - r) + (g > g0 ? g - g0 : g0 - g) + (b > b0 ? b - b0 : b0 - b) ))
    [ "$d" -lt 6 ] && back=$((back + 1))
  fi
done
echo "$back" > "$work/back"
step done
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 700 "$work/inner.sh" "$bin" "$work" || true
harness_outcome
read -r lives previews < "$work/counts_before"
read -r lives_then previews_then < "$work/at_change"
echo "canvas: $(cat "$work/colours") $(cat "$work/ms") ms after the press"
[ "$lives_then" -gt "$lives" ] || fail "the picture changed without a live develop"
[ "$previews_then" -eq "$previews" ] || fail "the picture changed only with a preview of the whole reduced copy"
[ "$(cat "$work/back")" -eq 0 ] || fail "the picture from before the edit came back in $(cat "$work/back") shots after the release"
grep -o -E 'RAW (live preview|preview): .*' "$work/home/.local/state/verdalux/editor.log" | tail -n 6 || true
echo ok

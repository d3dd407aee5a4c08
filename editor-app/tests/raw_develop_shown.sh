#!/usr/bin/env bash
# Opens a copy of the Canon CR2 under Xvfb at the fitted zoom, waits until its full size is in,
# then clicks the Temperature slider of the develop panel once (one new setting) and polls the
# canvas: the picture changes once a preview of the new setting is developed (its "RAW preview"
# line is in the log, or the "RAW live preview" line of the develop at the screen's size made
# while the button was down), and before the full size of it is: at the fitted zoom the canvas
# shows the reduced copy, so the preview is what the user waits for.
#
# The order fails when the full size starts in the frame that installs the preview: its seconds
# of device work then run ahead of the preview's composite. A shot that sees the change before the
# full size is in shows the order; on a busy machine a shot and the reading of its colours can
# outlast the second between the preview's composite and the full size, so where no shot could
# tell, the order is read from the log: the view's line for the preview's composited picture
# comes before the full size of the new setting is started. The pace is checked from the view's
# own line for the picture composited after the preview: its tiles took fewer frames than there
# are tiles, where a frame that counted its own drawing as the device's time took one tile a
# frame however fast the device was. Every wait polls the log or the screen with a generous
# deadline. Exit 77: skipped.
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
previews=$(count 'RAW (live )?preview: ')
fulls=$(count "$full_made")
lines=$(wc -l < "$log")
echo "$lines" > "$work/lines_before"

step "a click on the Temperature slider"
# Far right on the slider's track: a much warmer light in one step. Then the pointer rests on
# the status bar, away from the canvas and the panel.
xdotool mousemove --window "$wid" 1260 558 click 1 2>/dev/null
xdotool mousemove --window "$wid" 600 845 2>/dev/null
step "the new picture on the canvas"
read -r r0 g0 b0 < <(box before)
while alive; do
  # The full sizes in before the shot: one that lands while the shot is taken leaves it unknown
  # which of the two pictures the shot shows.
  fulls_ahead=$(count "$full_made")
  if shot now; then
    # The lines as the shot was taken: reading its colours takes a while on a busy machine, and
    # a full size that lands meanwhile is not what the shot shows.
    at="$(count 'RAW (live )?preview: ') $(count "$full_made")"
    read -r r g b < <(box now)
    d=$(( (r > r0 ? r - r0 : r0 - r) + (g > g0 ? g - g0 : g0 - g) + (b > b0 ? b - b0 : b0 - b) ))
    if [ "$d" -ge 6 ]; then
      echo "$at $fulls_ahead" > "$work/at_change"
      echo "$r0 $g0 $b0 -> $r $g $b" > "$work/colours"
      break
    fi
  fi
  sleep 0.2
done
alive || finish
echo "$previews $fulls" > "$work/counts_before"
step done
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 700 "$work/inner.sh" "$bin" "$work" || true
harness_outcome
log="$work/home/.local/state/verdalux/editor.log"
read -r previews fulls < "$work/counts_before"
read -r previews_then fulls_then fulls_ahead < "$work/at_change"
echo "canvas: $(cat "$work/colours")"
[ "$previews_then" -gt "$previews" ] || fail "the picture changed before the new setting's preview was developed"
# The reduced picture composited after the preview's line: fewer frames than tiles.
after=$(tail -n +"$(( $(cat "$work/lines_before") + 1 ))" "$log")
from_preview=$(printf '%s\n' "$after" | sed -n -E '/RAW (live )?preview: /,$p')
view=$(printf '%s\n' "$from_preview" |
  grep -o -E 'view: reduced picture of [0-9]+ tiles composited in [0-9]+ frames, [0-9]+ ms' | head -n 1)
[ -n "$view" ] || fail "no line of the view's reduced picture after the preview: $after"
echo "$view"
if [ "$fulls_then" -eq "$fulls" ]; then
  echo "order: the shot saw the new picture before the full size was in"
else
  if [ "$fulls_ahead" -eq "$fulls" ]; then
    echo "order: the full size came in while the shot that saw the change was taken"
  else
    echo "order: the full size was in before the shot that saw the change"
  fi
  # The first of the two lines after the preview's: the composite's, or the full size's start.
  first=$(printf '%s\n' "$from_preview" |
    grep -o -E 'view: reduced picture of|RAW full size: [0-9]+×[0-9]+ started' | head -n 1)
  [ "$first" = "view: reduced picture of" ] ||
    fail "the picture changed only once the full size of the new setting was in"
  echo "order: the log has the preview's picture composited before the full size started"
fi
tiles=$(sed -E 's/.* of ([0-9]+) tiles.*/\1/' <<<"$view")
frames=$(sed -E 's/.* in ([0-9]+) frames.*/\1/' <<<"$view")
[ "$frames" -lt "$tiles" ] || fail "the preview's picture took a frame for each of its $tiles tiles"
printf '%s\n' "$after" | grep -o -E 'RAW (live preview|preview|full size): .*' || true
echo ok

#!/usr/bin/env bash
# Opens a copy of the Canon CR2 under Xvfb at the fitted zoom, waits until its full size is in,
# then clicks the Temperature slider of the develop panel once (one new setting) and polls the
# canvas: the picture changes once a preview of the new setting is developed (its "RAW preview"
# line is in the log, or the "RAW live preview" line of the develop at the screen's size made
# while the button was down), and before the full size of it is: at the fitted zoom the canvas
# shows the reduced copy, so the preview is what the user waits for.
#
# The order fails when the full size starts in the frame that installs the preview: its seconds
# of device work then run ahead of the preview's composite. The pace is checked from the view's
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
  if shot now; then
    # The lines as the shot was taken: reading its colours takes a while on a busy machine, and
    # a full size that lands meanwhile is not what the shot shows.
    at="$(count 'RAW (live )?preview: ') $(count "$full_made")"
    read -r r g b < <(box now)
    d=$(( (r > r0 ? r - r0 : r0 - r) + (g > g0 ? g - g0 : g0 - g) + (b > b0 ? b - b0 : b0 - b) ))
    if [ "$d" -ge 6 ]; then
      echo "$at" > "$work/at_change"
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
read -r previews_then fulls_then < "$work/at_change"
echo "canvas: $(cat "$work/colours")"
[ "$previews_then" -gt "$previews" ] || fail "the picture changed before the new setting's preview was developed"
[ "$fulls_then" -eq "$fulls" ] || fail "the picture changed only once the full size of the new setting was in"
# The reduced picture composited after the preview's line: fewer frames than tiles.
after=$(tail -n +"$(( $(cat "$work/lines_before") + 1 ))" "$log")
view=$(printf '%s\n' "$after" | sed -n -E '/RAW (live )?preview: /,$p' |
  grep -o -E 'view: reduced picture of [0-9]+ tiles composited in [0-9]+ frames, [0-9]+ ms' | head -n 1)
[ -n "$view" ] || fail "no line of the view's reduced picture after the preview: $after"
echo "$view"
tiles=$(sed -E 's/.* of ([0-9]+) tiles.*/\1/' <<<"$view")
frames=$(sed -E 's/.* in ([0-9]+) frames.*/\1/' <<<"$view")
[ "$frames" -lt "$tiles" ] || fail "the preview's picture took a frame for each of its $tiles tiles"
printf '%s\n' "$after" | grep -o -E 'RAW (live preview|preview|full size): .*' || true
echo ok

#!/usr/bin/env bash
# Holds the Temperature slider of the develop panel on the Canon CR2 at the fitted zoom and polls
# the canvas while the button is still down: the picture follows the slider from a live develop
# at the screen's size (its "RAW live preview" line is in the log), before any preview of the
# whole reduced copy is made; once the button is let go, that preview follows. Each of five steps
# of the held slider is timed from the pointer's move to the changed picture on the X server
# (slider_steps.py reads a box of the window straight from the server, a few milliseconds a look)
# and the median is printed beside the goal and the looks' own cost, not judged: speed is the
# benchmark's business. Every wait polls the log or the screen with a generous deadline. Exit 77:
# skipped.
set -euo pipefail
bin=$1
. "$(dirname "$0")/xvfb_harness.sh"
harness_raw_work
cp "$(dirname "$0")/slider_steps.py" "$work/steps.py"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
. "$HARNESS"
harness_raw_settled
echo "$(count 'RAW live preview: ') $(count 'RAW preview: ')" > "$work/counts_before"

step "the Temperature slider held"
# Pressed on the track, the button kept down; the press itself may move the slider a little.
xdotool mousemove --window "$wid" 1150 558 mousedown 1 2>/dev/null
step "the picture following each step of the slider while the button is down"
# Five steps to the right, each timed from the move to the changed picture once the one before
# has rested on the screen.
python3 -S "$work/steps.py" "$wid" 0.1 0.3 0.4 0.6 558 60 1175 1200 1225 1250 1275 \
  > "$work/steps" 2> "$work/steps_err"
echo "$(count 'RAW live preview: ') $(count 'RAW preview: ')" > "$work/at_change"
alive || finish
step "the preview once the button is let go"
# Counted before the release: the preview and its composition may follow it before the next line.
composed0=$(count 'composited in ')
xdotool mouseup 1 2>/dev/null
xdotool mousemove --window "$wid" 600 845 2>/dev/null
read -r lives0 previews0 < "$work/counts_before"
# Until the preview is in and drawn, the picture never goes back to the one from before the edit.
read -r r0 g0 b0 < <(box before)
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
[ -s "$work/steps_err" ] && fail "the screen could not be read: $(cat "$work/steps_err")"
! grep -q '^step none' "$work/steps" || fail "a step of the slider never changed the picture"
[ "$(grep -c '^step ' "$work/steps")" -eq 5 ] || fail "not every step of the slider was timed"
# "step MS LOOK EVERY R G B": the move to the end of the first look that saw the change.
mapfile -t took < <(cut -d' ' -f2 "$work/steps")
median=$(printf '%s\n' "${took[@]}" | sort -n | sed -n 3p)
look=$(cut -d' ' -f3 "$work/steps" | sort -n | sed -n 3p)
every=$(cut -d' ' -f4 "$work/steps" | sort -n | sed -n 3p)
echo "slider step to the changed picture on the screen: median $median ms of 5 steps" \
  "(${took[*]} ms; the goal is at most 150 ms)"
echo "the screen read in $look ms a look, a look every $every ms (medians): each step is dated" \
  "to within that; load $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$lives_then" -gt "$lives" ] || fail "the picture changed without a live develop"
[ "$previews_then" -eq "$previews" ] || fail "the picture changed only with a preview of the whole reduced copy"
[ "$(cat "$work/back")" -eq 0 ] || fail "the picture from before the edit came back in $(cat "$work/back") shots after the release"
grep -o -E 'RAW (live preview|preview): .*' "$work/home/.local/state/verdalux/editor.log" | tail -n 6 || true
echo ok

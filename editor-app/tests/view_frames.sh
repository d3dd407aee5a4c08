#!/usr/bin/env bash
# Opens a 6000 x 4000 picture made here in the program under Xvfb with profiling on, duplicates
# its layer (a two-layer document), inverts it and back, zooms in step by step, pans with the
# wheel and a middle-button drag, zooms out, undoes the edits, and checks the program's own frame
# report: once the document is on screen, no frame of the interface thread did more than 50 ms
# of work. Each step must change the picture (the input arrived). Exit 77 means skipped.
#
# How a frame is judged on a busy machine: every frame of 40 ms or more writes a "slow frame"
# line with its wall time and how the interface thread spent it: on a processor (its own work,
# from the thread's processor clock), waiting for a processor (other programs' time) and asleep
# (on a lock, the device or a file). The test judges a frame by its time on a processor, which
# other programs' time does not swell; the rest stays in the report, and the most time asleep in
# one frame is printed per step. A frame's report covers everything the thread does for it, from
# the font atlas before the toolkit's frame to drawing, presenting and handing the settings to
# their writer; the wait for the next event lies between frames.
#
# Nor may a frame start one of the project's parallel loops on the interface thread (the program
# logs a line for each frame that did): the thread would do a share of the loop itself, all of it
# while the pool's threads get no processor, which is what made frames slow under load before.
#
# The document counts as shown from the frame after the one that installed it: the window's
# title changes only once that frame's report is written, so the line count taken when the
# title appears leaves the installation out, whatever the timing.
#
# Every step waits for a condition (the window's title, the view's log line for a finished
# picture, a settled screenshot) with a deadline of its own; the only sleeps pace the synthetic
# input and the polls.
set -euo pipefail
. "$(dirname "$0")/xvfb_harness.sh"
bin=$1
harness_needs Xvfb convert compare xdotool xwininfo xprop import
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"' EXIT

convert -size 6000x4000 gradient:navy-orange -depth 8 -quality 10 "$work/two layers.png"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
mkdir -p "$work/home"
env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$work/home" LANGUAGE=en LANG=en_US.UTF-8 EDITOR_PROFILE=1 \
  "$bin" "$work/two layers.png" >"$work/stderr" 2>&1 &
pid=$!
log="$work/home/.local/state/verdalux/editor.log"
note() { echo "$*" >>"$work/steps"; }
# Each step notes where the log stood when it began, so that a slow frame can be put down to it.
step() {
  echo "$SECONDS s: $*" >>"$work/progress"
  echo "$(wc -l <"$log") $*" >>"$work/marks"
}

# How many reduced pictures the view has finished so far (a log line each, with profiling on).
views() {
  local n
  n=$(grep -c -F 'view: reduced picture of' "$log" 2>/dev/null)
  echo "${n:-0}"
}
# Waits until the view has finished more than `$1` reduced pictures: on a loaded machine a
# picture is composited over seconds, and the screen holds still meanwhile (the checkerboard
# before the first, the last picture before a later one), which settle alone would take for
# the result. Deadline 120 s.
composited() {
  local deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(views)" -gt "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# Runs the command that makes an edit, then waits for the view's picture of it.
edit() {
  local v
  v=$(views)
  "$@"
  composited "$v"
}
undo_three() { for _ in 1 2 3; do xdotool key ctrl+z; sleep 0.2; done; }

# The screen once it stops changing: two screenshots a quarter second apart alike, and unlike
# `$2` when given. Deadline in seconds as `$3` (default 120).
settle() {
  local out=$1 unlike=${2:-} deadline=$((SECONDS + ${3:-120}))
  while [ "$SECONDS" -lt "$deadline" ]; do
    import -window root "$work/a.png" 2>/dev/null || { sleep 0.25; continue; }
    sleep 0.25
    import -window root "$work/b.png" 2>/dev/null || continue
    local d
    d=$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true)
    [ "${d%% *}" = 0 ] || continue
    if [ -n "$unlike" ]; then
      d=$(compare -metric AE "$unlike" "$work/b.png" null: 2>&1 || true)
      [ "${d%% *}" -gt 10000 ] 2>/dev/null || continue
    fi
    cp "$work/b.png" "$out"
    return 0
  done
  return 1
}

id=
for _ in $(seq 1 2400); do
  id=$(xwininfo -root -tree 2>/dev/null | grep -F '("verdalux"' | awk '{print $1}' | head -n 1)
  [ -n "$id" ] && xprop -id "$id" WM_NAME 2>/dev/null | grep -qF "two layers" && break
  id=
  sleep 0.05
done
[ -n "$id" ] || { note "no window"; kill -KILL "$pid"; exit 0; }
eval "$(xwininfo -id "$id" | awk '/Absolute upper-left X/{print "x0=" $4} /Absolute upper-left Y/{print "y0=" $4}
  /Width:/{print "w=" $2} /Height:/{print "h=" $2}')"
cx=$((x0 + w / 2)) cy=$((y0 + h / 2))
# Without a window manager the keyboard follows the pointer.
xdotool mousemove "$cx" "$cy"
# From here on the document is shown: every frame counts.
wc -l <"$log" >"$work/shown-at"
step opened; composited 0 || note "the opened document was never composited"
settle "$work/opened.png" || note "the opened document never settled"
step duplicate; edit xdotool key ctrl+j || note "the duplicate was never composited"
settle "$work/fit.png" || note "the duplicate never settled"
step invert; edit xdotool key ctrl+i || note "the inverted layer was never composited"
settle "$work/inverted.png" "$work/fit.png" || note "inverting changed nothing"
step invert back; edit xdotool key ctrl+i || note "the layer inverted back was never composited"
settle "$work/fit.png" "$work/inverted.png" || note "inverting back changed nothing"
step zoom in; for _ in 1 2 3 4 5 6; do xdotool key ctrl+equal; sleep 0.2; done
settle "$work/zoomed.png" "$work/fit.png" || note "zooming in changed nothing"
step scroll; for _ in $(seq 1 12); do xdotool click 5; sleep 0.05; done
for _ in $(seq 1 12); do xdotool click 7; sleep 0.05; done
settle "$work/scrolled.png" "$work/zoomed.png" || note "scrolling changed nothing"
step pan; xdotool mousedown 2
for s in $(seq 1 20); do xdotool mousemove "$((cx - 15 * s))" "$((cy - 8 * s))"; sleep 0.03; done
xdotool mouseup 2
xdotool mousemove "$cx" "$cy"
settle "$work/panned.png" "$work/scrolled.png" || note "panning changed nothing"
step zoom out; for _ in 1 2 3; do xdotool key ctrl+minus; sleep 0.2; done
settle "$work/out.png" "$work/panned.png" || note "zooming out changed nothing"
# Undoing the three edits leaves nothing to save, so that the program quits without asking.
step undo; edit undo_three || note "the undone document was never composited"
settle "$work/undone.png" || note "undoing never settled"
step quit; kill -TERM "$pid"
for _ in $(seq 1 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && { note "the program did not quit"; kill -KILL "$pid"; }
wait "$pid"
echo $? >"$work/status"
INNER
chmod +x "$work/inner.sh"

fail() {
  echo "FAIL: $*"
  cat "$work/steps" "$work/progress" 2>/dev/null || true
  tail -n 20 "$work/stderr" 2>/dev/null || true
  exit 1
}

harness_xvfb 840 "$work/inner.sh" "$bin" "$work" || true
[ -f "$work/shown-at" ] || fail "the document was never shown"
[ -f "$work/status" ] || fail "the harness did not finish"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
[ ! -s "$work/steps" ] || fail "$(head -n 1 "$work/steps")"
log="$work/home/.local/state/verdalux/editor.log"
start=$(($(cat "$work/shown-at") + 1))
tail -n +"$start" "$log" | grep -n -E 'slow frame' >"$work/slow" || true
cat "$work/slow"
worst=0
declare -A step_worst=() step_asleep=()
tail -n +"$start" "$log" | grep -n -E 'interface thread: [0-9]+ parallel loops? in one frame' \
  >"$work/loops" || true
# The step during which a line of the log after `start` was written: the last one begun before it.
step_of() {
  local n=$((start + $1 - 1)) in_step=opened mark name
  while read -r mark name; do [ "$mark" -lt "$n" ] && in_step=$name; done <"$work/marks"
  echo "$in_step"
}
number_after() { sed -nE "s/.*$1 ([0-9]+) ms.*/\1/p" <<<"$2"; }
while IFS=: read -r at line; do
  in_step=$(step_of "$at")
  wall=$(number_after 'slow frame' "$line")
  own=$(number_after 'on a processor' "$line")
  # Without the thread's processor clock: the wall time less the time without a processor.
  if [ -z "$own" ]; then
    away=$(number_after 'waiting for a processor' "$line")
    own=$((wall - ${away:-0}))
  fi
  asleep=$(number_after 'asleep' "$line")
  [ "$own" -gt "$worst" ] && worst=$own
  [ "$own" -gt "${step_worst[$in_step]:-0}" ] && step_worst[$in_step]=$own
  [ "${asleep:-0}" -gt "${step_asleep[$in_step]:-0}" ] && step_asleep[$in_step]=$asleep
  [ "$own" -le 50 ] || [ -n "${too_long:-}" ] ||
    too_long="a frame did $own ms of work ($wall ms in all) in step $in_step: $line"
done <"$work/slow"
while read -r _ name; do
  echo "  $name: the most work in one frame ${step_worst[$name]:-under 40} ms," \
    "the most time asleep ${step_asleep[$name]:-0} ms"
done <"$work/marks"
[ -z "${too_long:-}" ] || fail "$too_long"
if [ -s "$work/loops" ]; then
  IFS=: read -r at line <"$work/loops"
  fail "$(wc -l <"$work/loops") frames started parallel loops on the interface thread, the first in" \
    "step $(step_of "$at"): $line"
fi
echo "ok: $(wc -l <"$work/slow") frames of 40 ms or more while shown, inverted, zoomed and panned; the most work in one frame $worst ms; no parallel loop on the interface thread"

#!/usr/bin/env bash
# How far the painted end of a brush stroke trails the pointer on screen: the program under Xvfb
# on a flat 6000 x 4000 photo (24 MP, fitted at 16 %), a stroke across it at 200 screen pixels a
# second, and the stroke's rows looked at straight from the display server every 20 ms while the
# button is held (bench/preview_probe.py's trail: one process moves the pointer and looks, each
# look made with the pointer standing where the last move put it). Each look's distance is from
# the pointer to the right end of the painted line; the figures are the median, the 90th
# percentile and the largest of a run, with the parallel loops the interface thread ran (its
# log's count). The goal: within 10 px in every look, quiet or beside other work.
# With SIZE=px the stroke is of a brush that size instead, and each run reports the stroke's
# frames (median, 95th percentile, largest), the longest time a frame spent painting and the
# interface thread's loop lines: a large brush's dabs cover more than the line.
# With ZOOM=1 the view is zoomed to 100 % (Ctrl+1) before the stroke, so that the stroke is shown
# from the full-resolution region.
#   [SIZE=px] [ZOOM=1] bench/stroke_lag.sh build/verdalux [RUNS]
set -euo pipefail
bin=$(realpath "$1")
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../editor-app/tests/xvfb_harness.sh"
harness_needs Xvfb xdotool convert python3
harness_work
export SIZE=${SIZE:-} ZOOM=${ZOOM:-}
if [ -n "$SIZE" ]; then
  printf '{"settings-v1":"(check_updates:false,brush:(%s,0.6,0.35),brush_tool:\\"Brush\\")"}\n' \
    "$SIZE" >"$work/home/.local/share/verdalux/settings.ron"
fi
convert -size 6000x4000 'xc:rgb(90,140,200)' "$work/photo.png"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 probe=$3 looker=$4
shift 4
. "$HARNESS"
profile=1
[ -n "${SIZE:-}" ] && profile=frames
EDITOR_PROFILE=$profile harness_start 500 "$@" -- "$bin" "$work/photo.png"
harness_canvas "$probe"
harness_first_frame
harness_window 'photo'
away
until_shown at_least 200000 90 140 200 6 80 362 1020 592 || stop
if [ -n "$ZOOM" ]; then
  xdotool key --window "$wid" ctrl+1
  # Zoomed in, the photo's flat colour reaches the canvas's top, above where the fitted photo
  # begins.
  until_shown at_least 30000 90 140 200 6 60 122 1040 155 || stop
fi
xdotool mousemove --window "$wid" 150 470
sleep 0.3
xdotool mousedown 1
# A large brush's run times the frames, which looks would hold up: one look a second then.
every=20
[ -n "$SIZE" ] && every=1000
python3 -S "$looker" trail "$wid" 150 950 470 200 "$every" "$work/looks.txt"
xdotool mouseup 1
stop
INNER

for run in $(seq "$runs"); do
  rm -f "$work/looks.txt" "$work/stderr"
  harness_xvfb 180 bash "$work/inner.sh" "$bin" "$work" "$here/../editor-app/tests/chrome_probe.py" \
    "$here/preview_probe.py" || true
  [ -f "$work/looks.txt" ] || { echo "run $run: no looks"; continue; }
  loops=$(grep -c "parallel loop" "$work/stderr" || true)
  if [ -n "${SIZE:-}" ]; then
    # The frames from the stroke's start to its end, from the program's line for each.
    python3 -S - "$work/stderr" "$run" "$loops" <<'PY'
import re, sys
log, run, loops = sys.argv[1], sys.argv[2], sys.argv[3]
frames, paint, going = [], 0.0, False
for line in open(log, errors="replace"):
    going = going or "stroke start" in line
    m = re.match(r"frame ([0-9.]+) ms: (.*)", line)
    if going and m:
        frames.append(float(m.group(1)))
        paint = max([paint] + [float(v) for v in re.findall(r"\bpaint ([0-9.]+)", m.group(2))])
    going = going and "stroke end" not in line
frames.sort()
n = len(frames)
if n == 0:
    print(f"run {run}: no frames of the stroke seen")
else:
    print(f"run {run}: {n} frames in the stroke, median {frames[n // 2]} ms, "
          f"p95 {frames[int(n * 0.95)]} ms, largest {frames[-1]} ms; longest paint {paint} ms; "
          f"interface-thread loop lines {loops}")
PY
    continue
  fi
  python3 -S - "$work/looks.txt" "$run" "$loops" <<'PY'
import sys
looks, run, loops = sys.argv[1], sys.argv[2], sys.argv[3]
gaps = sorted(int(pos) - int(end) for _, pos, end in (line.split() for line in open(looks))
              if int(end) >= 0)
if not gaps:
    print(f"run {run}: no painted line seen")
else:
    at = lambda q: gaps[min(len(gaps) - 1, int(q * len(gaps)))]
    print(f"run {run}: {len(gaps)} looks, pointer to painted end median {at(0.5)} px, "
          f"p90 {at(0.9)} px, largest {gaps[-1]} px; interface-thread loop lines {loops}")
PY
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

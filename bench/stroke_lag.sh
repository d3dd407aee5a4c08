#!/usr/bin/env bash
# How far the painted end of a brush stroke trails the pointer on screen: the program under Xvfb
# on a flat 6000 x 4000 photo (24 MP, fitted at 16 %), a stroke across it at 200 screen pixels a
# second driven by xdotool, and screenshots taken as fast as they come while the button is held.
# Each shot's distance is from the pointer (read just before the shot) to the right end of the
# painted line; the figures are the median, the 90th percentile and the largest of a run, with
# the parallel loops the interface thread ran (its log's count). The goal: within 10 px in every
# shot, quiet or beside other work. The screenshot itself takes 20–40 ms, about 4–8 px of the
# distance at this speed.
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
harness_needs Xvfb xdotool import convert python3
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
bin=$1 work=$2 probe=$3
shift 3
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
xdotool getwindowgeometry "$wid" >"$work/geom.txt"
xdotool mousemove --window "$wid" 150 470
sleep 0.3
xdotool mousedown 1
touch "$work/going"
(
  n=0
  while [ -e "$work/going" ]; do
    pos=$(xdotool getmouselocation | sed 's/x:\([0-9]*\) y:.*/\1/')
    # A large brush's run times the frames, which screenshots would hold up.
    if [ -n "$SIZE" ]; then sleep 0.1; else import -window "$wid" -depth 8 "$work/s$n.ppm" 2>/dev/null; fi
    echo "$n $pos" >>"$work/shots.txt"
    n=$((n + 1))
  done
) &
shooter=$!
t0=$(date +%s%N)
x=150
while [ "$x" -lt 950 ]; do
  x=$((150 + ($(date +%s%N) - t0) / 5000000))
  xdotool mousemove --window "$wid" "$x" 470
done
xdotool mouseup 1
rm -f "$work/going"
wait "$shooter"
stop
INNER

for run in $(seq "$runs"); do
  rm -f "$work"/s*.ppm "$work/shots.txt" "$work/stderr"
  harness_xvfb 180 bash "$work/inner.sh" "$bin" "$work" "$here/../editor-app/tests/chrome_probe.py" || true
  [ -f "$work/shots.txt" ] || { echo "run $run: no screenshots"; continue; }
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
  python3 -S - "$work" "$run" "$loops" <<'PY'
import re, sys
work, run, loops = sys.argv[1], sys.argv[2], sys.argv[3]
left = int(re.search(r"Position: (\d+),", open(work + "/geom.txt").read()).group(1))
gaps = []
for line in open(work + "/shots.txt"):
    n, pos = line.split()
    data = open(f"{work}/s{n}.ppm", "rb").read()
    head = data.split(b"\n", 3)
    w = int(head[1].split()[0])
    px = head[3]
    def dark(x, y):
        i = (y * w + x) * 3
        return px[i] < 60 and px[i + 1] < 60 and px[i + 2] < 60
    # The line is dark across rows 468..472; the brush ring's outline is one pixel thin.
    end = next((x for x in range(1015, 100, -1) if all(dark(x, y) for y in (468, 470, 472))), None)
    if end is not None:
        gaps.append(int(pos) - left - end)
gaps.sort()
if not gaps:
    print(f"run {run}: no painted line seen")
else:
    at = lambda q: gaps[min(len(gaps) - 1, int(q * len(gaps)))]
    print(f"run {run}: {len(gaps)} shots, pointer to painted end median {at(0.5)} px, "
          f"p90 {at(0.9)} px, largest {gaps[-1]} px; interface-thread loop lines {loops}")
PY
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

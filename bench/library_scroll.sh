#!/usr/bin/env bash
# Frame times of the library grid while it scrolls: the program under Xvfb on a folder of 10,000
# small photos in ten subfolders, its thumbnails for the first screen made and shown, then the
# mouse wheel turned over the grid at a steady rate for about ten seconds by xdotool. Every
# frame's time comes from the program's own line for it (EDITOR_PROFILE=frames); the figures are
# the median, the 90th and 95th percentiles and the longest frame of the scroll, with the median
# of each phase of the frame and the load average. Goal: 95 % of the frames within 33 ms.
#   bench/library_scroll.sh build/verdalux [RUNS] [NAME=value …]
# NAME=value settings go to the program's environment (LP_NUM_THREADS=2, EDITOR_RENDERER=vulkan).
set -euo pipefail
bin=$(realpath "$1")
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../editor-app/tests/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert python3 sqlite3
harness_work
export HARNESS_DIR="$here/../editor-app/tests"

# Six small JPEGs of different content, each written 1,667 times with the file's number in a
# comment segment after its start marker: every file has bytes of its own (the catalogue takes
# files with the same bytes for one photo), and making them costs a second, not 10,000 encodes.
mkdir -p "$work/photos"
i=0
for look in 'gradient:#204080-#e0c060' 'plasma:fractal' 'pattern:checkerboard' \
  'gradient:#802020-#20a080' 'pattern:hexagons' 'radial-gradient:#f0f0f0-#303030'; do
  convert -seed 7 -size 240x160 "$look" -quality 85 "$work/base-$i.jpg"
  i=$((i + 1))
done
python3 -S - "$work" <<'PY'
import os, sys
work = sys.argv[1]
bases = [open(f"{work}/base-{i}.jpg", "rb").read() for i in range(6)]
for n in range(10000):
    folder = f"{work}/photos/roll-{n // 1000:02d}"
    os.makedirs(folder, exist_ok=True)
    base = bases[n % len(bases)]
    note = f"photo {n:05d}".encode()
    segment = b"\xff\xfe" + (len(note) + 2).to_bytes(2, "big") + note
    with open(f"{folder}/IMG_{n:05d}.jpg", "wb") as f:
        f.write(base[:2] + segment + base[2:])
PY

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
shift 2
. "$HARNESS"
harness_start 900 EDITOR_PROFILE=frames "$@" -- "$bin" "$work/photos"
harness_first_frame
harness_window '^Verdalux$'
# Off the grid: no cell shows its hover look while the first screen settles.
xdotool mousemove --window "$wid" 1300 845
step "10,000 photos in the catalogue"
db="$work/home/.local/share/verdalux/catalog.sqlite"
until [ "$(sqlite3 -readonly "$db" 'SELECT count(*) FROM photos' 2>/dev/null)" = 10000 ]; do
  alive || finish
  sleep 0.5
done
step "the first screen's thumbnails shown"
# The grid of the window as it opens (1360 x 860), unchanged over five shots a second apart: the
# adding's progress gone, the thumbnails drawn and the message saying how many photos were added
# (shown for 3.5 s) gone too.
grid="0 210 1040 840"
shot() { import -window "$wid" -depth 8 "$work/$1.ppm" 2>/dev/null; }
same=0
shot a
while alive && [ "$same" -lt 5 ]; do
  sleep 1
  if shot b && [ "$(python3 -S "$HARNESS_DIR/chrome_probe.py" "$work/b.ppm" changed "$work/a.ppm" $grid)" = 0 ]; then
    same=$((same + 1))
  else
    same=0
    mv "$work/b.ppm" "$work/a.ppm"
  fi
done
alive || finish
step "scrolling"
xdotool mousemove --window "$wid" 500 520
sleep 0.5
wc -l <"$work/stderr" >"$work/from"
date +%s%N >"$work/from_ns"
# Wheel notches down every 30 ms for about ten seconds.
xdotool click --repeat 330 --delay 30 5
date +%s%N >"$work/to_ns"
wc -l <"$work/stderr" >"$work/to"
# The picture where the scroll stopped, settled (KEEP=1 keeps it as end.ppm): two builds that
# draw the same show the same picture there.
shot a
while alive; do
  sleep 1
  shot end && [ "$(python3 -S "$HARNESS_DIR/chrome_probe.py" "$work/end.ppm" changed "$work/a.ppm" 0 0 1360 860)" = 0 ] && break
  mv "$work/end.ppm" "$work/a.ppm"
done
step "done"
finish
INNER

for run in $(seq "$runs"); do
  rm -f "$work/stderr" "$work/from" "$work/to" "$work/status" "$work/step"
  rm -rf "$work/home/.local/share/verdalux/catalog"* "$work/home/.local/state"
  harness_xvfb 900 bash "$work/inner.sh" "$bin" "$work" "$@" ||
    true
  [ -f "$work/to" ] || { echo "run $run: did not reach the scroll (at: $(cat "$work/step"))"; continue; }
  python3 -S - "$work" "$run" <<'PY'
import re, sys
work, run = sys.argv[1], sys.argv[2]
lines = open(work + "/stderr", errors="replace").read().split("\n")
lo, hi = int(open(work + "/from").read()), int(open(work + "/to").read())
totals, each, phases = [], [], {}
for line in lines[lo:hi]:
    m = re.match(r"frame ([0-9.]+) ms: (.*)", line)
    if not m:
        continue
    totals.append(float(m.group(1)))
    each.append({})
    for part in m.group(2).split(", "):
        name, _, ms = part.rpartition(" ")
        each[-1][name] = float(ms)
        phases.setdefault(name, []).append(float(ms))
if not totals:
    print(f"run {run}: no frame lines")
    sys.exit()
def at(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]
def figures(what, values):
    within = sum(t <= 33 for t in values) / len(values) * 100
    return (f"{len(values)} {what}, median {at(values, .5):.1f} ms, p90 {at(values, .9):.1f}, "
            f"p95 {at(values, .95):.1f}, max {max(values):.1f}; {within:.0f} % within 33 ms")
# A frame that changed nothing on screen is neither drawn nor presented (the toolkit's second
# frame after each wheel notch is one): the drawn frames are the ones a person sees.
drawn = [i for i, f in enumerate(each) if f.get("present", 0) >= 0.1]
print(f"run {run}: " + figures("frames", totals))
if drawn:
    print("  " + figures("drawn", [totals[i] for i in drawn]))
    for name in ("draw", "present"):
        v = [each[i].get(name, 0) for i in drawn]
        print(f"  {name} of the drawn: median {at(v, .5):.1f}, p90 {at(v, .9):.1f}, "
              f"max {max(v):.1f}")
    seconds = (int(open(work + "/to_ns").read()) - int(open(work + "/from_ns").read())) / 1e9
    print(f"  {len(drawn) / seconds:.1f} drawn frames a second over {seconds:.1f} s")
print("  phase medians, all frames: " + ", ".join(f"{k} {at(v, .5):.1f}" for k, v in phases.items()
                                                  if at(v, .5) >= 0.1))
PY
  echo "  $(grep '^frames:' "$work/stderr" || true) (the whole run)"
  echo "  $(uptime)"
done

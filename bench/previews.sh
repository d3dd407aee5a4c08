#!/usr/bin/env bash
# How soon the tools' previews reach the screen on a 24 MP photo: the program under Xvfb on a
# generated 6000 x 4000 photo (fitted at 16 %), started afresh for each tool.
# - Free transform (a move inside its box), gradient (laid across the photo), liquify (a push) and
#   perspective (the Vertical slider of its panel): the primary button pressed, the pointer
#   moved for 0.4 s and held still, button down. From the pointer's last move the canvas is read
#   straight from the X server every few milliseconds (bench/preview_probe.py) for two seconds.
#   "Shown": from then on the canvas is the picture it settles to, or a coarser render of it (no
#   more than 0.5 % of its pixels far off, where a picture one pixel off has every edge of its
#   lines far); "settled": its last change. Goal: the preview shown within 100 ms. Also counted:
#   how often the view's composite of the reduced copy finished while the pointer moved (its
#   profile line), that is how often the canvas showed the photo anew.
# - Content-aware fill: a 300 x 300 rectangle selected with the marquee, the fill started from
#   the command palette as a user does; from the Return that starts it until the canvas shows the
#   preview, the moment the busy spinner at the photo's corner goes. Goal: within 2 s, with the
#   spinner on screen in every look before it.
# The figures are each run's and the median of the runs, with the load average.
#   bench/previews.sh build/verdalux [RUNS] [TOOL …]     TOOL: transform gradient liquify
#                                                         perspective fill (all by default)
# KEEP=1 keeps the work folder: per tool and run the program's output (EDITOR_PROFILE=frames,
# a line per frame), the probe's changes and the canvas as last seen.
set -euo pipefail
bin=$(realpath "$1")
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
tools=("$@")
[ ${#tools[@]} -gt 0 ] || tools=(transform gradient liquify perspective fill)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../editor-app/tests/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert python3
harness_work
cp "$work/home/.local/share/verdalux/settings.ron" "$work/settings.ron"
# A picture with detail everywhere and dark lines every 150 pixels (24 points on screen), so that
# any move or bend of it shows plainly; the same in every run.
lines=$(python3 -S -c "print(' '.join([f'line {x},0 {x},3999' for x in range(75, 6000, 150)] +
                                     [f'line 0,{y} 5999,{y}' for y in range(75, 4000, 150)]))")
convert -seed 7 -size 1500x1000 plasma:fractal -blur 0x1 -resize '6000x4000!' \
  -stroke 'rgb(20,20,20)' -strokewidth 8 -draw "$lines" -quality 92 "$work/photo.jpg"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 here=$3 tool=$4 out=$5
. "$HARNESS"
# The program's lines reach $work/stderr as usual and, each led by the time it came, $work/stamped.
harness_start 300 EDITOR_PROFILE=frames -- bash -c \
  'exec "$0" "$1" 2> >(exec python3 -S -u "$2" stamp "$3/stderr" "$3/stamped")' \
  "$bin" "$work/photo.jpg" "$here/preview_probe.py" "$work"
harness_canvas "$here/../editor-app/tests/chrome_probe.py"
probe() { python3 -S "$here/preview_probe.py" "$@"; }
# Window points: the program opens at 1360 x 860; the photo fits the canvas from (76, 160) to
# (1024, 792). The canvas's messages ("Opened: …") stack above its lower edge: the boxes read
# stop above them.
photo="76 160 1024 690"
bar="0 45 1360 85"
# Runs an action found by typing its name into the command palette, once the palette's backdrop
# has dimmed the photo (it takes typing from then on); the Return that runs it is left to the
# caller.
palette() {
  shot undimmed
  xdotool key --window "$wid" ctrl+k
  until_shown changed_at_least 200000 undimmed $photo || stop
  xdotool type --window "$wid" --delay 60 "$1"
}
# Waits for the options bar to show another tool's strip than the shot `before` did, the photo
# shown undimmed (the palette closed).
retitled() { changed_at_least 2000 before $bar && changed_at_most 20000 before $photo; }
bar_changed() { until_shown retitled || stop; }

step "first frame"
harness_first_frame
harness_window 'photo'
away
step "the photo composited and settled"
until grep -q 'view: reduced picture of' "$work/stderr"; do alive || finish; sleep 0.2; done
settled $photo || stop
shot before

case $tool in
  transform)
    step "free transform"
    xdotool key --window "$wid" ctrl+t
    bar_changed
    probe drag "$wid" 450 420 560 470 25 16 $photo 2 "$out"
    ;;
  gradient)
    step "gradient tool"
    # The second match; the first is the linear gradient mask's window.
    palette "Gradient"
    xdotool key --window "$wid" Down Return
    bar_changed
    probe drag "$wid" 200 300 700 560 25 16 $photo 2 "$out"
    ;;
  liquify)
    step "liquify"
    xdotool key --window "$wid" ctrl+shift+x
    bar_changed
    probe drag "$wid" 300 420 560 470 25 16 $photo 2 "$out"
    ;;
  perspective)
    step "perspective panel"
    xdotool key --window "$wid" ctrl+shift+t
    # The panel stands over the photo's right part; its Vertical slider's knob rests at (887, 303).
    until_shown changed_at_least 20000 before 756 130 1020 685 || stop
    settled 756 130 1020 685 || stop
    probe drag "$wid" 887 303 960 303 25 16 76 160 750 690 2 "$out"
    ;;
  fill)
    step "marquee: 300 x 300 pixels"
    xdotool key --window "$wid" m
    bar_changed
    # 300 photo pixels are 47.4 points at this zoom.
    xdotool mousemove --window "$wid" 500 400
    sleep 0.2
    xdotool mousedown 1
    for d in 10 20 30 40 47; do
      xdotool mousemove --window "$wid" $((500 + d)) $((400 + d))
      sleep 0.03
    done
    xdotool mouseup 1
    away
    until_shown changed_at_least 100 before 495 395 552 452 || stop
    step "content-aware fill"
    palette "Content-Aware Fill"
    began=$(date +%s%N)
    xdotool key --window "$wid" Return
    # The spinner stands at the photo's corner, (100, 184).
    probe watch "$wid" "$began" $photo 8 "$out" 86 170 114 198
    ;;
esac
step "done"
stop
INNER

median() {
  sort -n | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)]; else print "-" }'
}
for tool in "${tools[@]}"; do
  : >"$work/$tool.figures"
  for run in $(seq "$runs"); do
    out="$work/$tool-$run.changes"
    rm -f "$work/stderr" "$work/stamped" "$work/status" "$work/step" "$out"
    # A new user's home for every start: a run ended outright leaves a recovery copy behind,
    # which the next start would offer in place of opening the photo.
    rm -rf "${work:?}/home"
    mkdir -p "$work/home/.local/share/verdalux"
    cp "$work/settings.ron" "$work/home/.local/share/verdalux/"
    harness_xvfb 300 bash "$work/inner.sh" "$bin" "$work" "$here" "$tool" "$out" || true
    cp "$work/stamped" "$work/$tool-$run.stamped" 2>/dev/null || true
    if [ "$(cat "$work/step" 2>/dev/null)" != "done" ] || [ ! -f "$out" ]; then
      echo "$tool run $run: did not get through (at: $(cat "$work/step" 2>/dev/null))"
      continue
    fi
    python3 -S - "$tool" "$run" "$out" "$work/$tool-$run.stamped" >>"$work/$tool.figures" <<'PY'
import sys
tool, run, path, stamped = sys.argv[1:5]
lines = open(path).read().split("\n")
looks = next(int(l.split()[1]) for l in lines if l.startswith("looks "))
# "MS ROWS MEAN FAR [SPINNER]"; the first look has "first" for ROWS.
changes = [l.split() for l in lines if l and l[0].isdigit()]
if tool != "fill":
    # Shown: from this look on, the canvas is the picture it settled to but for a finer render
    # of the same picture: no more than 0.5 % of the pixels far from it (a picture a pixel off
    # has its lines' every edge far). Settled: the last change.
    close = lambda c: float(c[3]) <= 0.5
    shown = len(changes) - 1
    while shown > 0 and close(changes[shown - 1]):
        shown -= 1
    at = float(changes[shown][0])
    last = float(next(l.split()[1] for l in lines if l.startswith("last ")))
    late = " (still changing at the end)" if last > 1500 else ""
    # While the pointer moved: how often the view's composite of the reduced copy finished (its
    # profile line), that is how often the canvas showed the photo anew.
    press, stop = (float(open(f"{path}.{w}").read()) for w in ("press", "stop"))
    renewed = 0
    for l in open(stamped, errors="replace"):
        t, _, text = l.partition(" ")
        if text.startswith("view: reduced picture of") and press <= float(t) <= stop:
            renewed += 1
    print(f"{at:.0f} {tool} run {run}: shown {at:.0f} ms after the pointer stopped, settled "
          f"{last:.0f} ms, {len(changes) - 1} changes in {looks} looks{late}; the photo composited "
          f"anew {renewed} times in the {(stop - press) * 1000:.0f} ms it moved")
else:
    # The preview arrives with the spinner's going; the selection's ants go on changing.
    shown = next((c for c in changes if c[1] != "first" and int(c[4]) == 0), None)
    if shown is None:
        print(f"- fill run {run}: no preview within the watch ({looks} looks)")
        sys.exit()
    before = [c for c in changes if float(c[0]) < float(shown[0])]
    bare = [c for c in before if int(c[4]) < 10]
    busy = f"the spinner in all {len(before)} looks before it" if not bare else \
        f"NO spinner in {len(bare)} of {len(before)} looks before it"
    print(f"{float(shown[0]):.0f} fill run {run}: preview on screen {float(shown[0]):.0f} ms after "
          f"the Return, {busy}")
PY
    tail -n 1 "$work/$tool.figures" | cut -d' ' -f2-
  done
  echo "$tool: median $(cut -d' ' -f1 "$work/$tool.figures" | grep -v '^-' | median) ms of" \
    "$(grep -vc '^-' "$work/$tool.figures" || true) runs; load $(cut -d' ' -f1-3 /proc/loadavg)"
done

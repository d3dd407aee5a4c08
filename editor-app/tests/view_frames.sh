#!/usr/bin/env bash
# Opens a 6000 x 4000 picture made here in the program under Xvfb with profiling on, duplicates
# its layer (a two-layer document), zooms in step by step, pans with the wheel and a
# middle-button drag, zooms out, and checks the program's own frame report: once the document is on screen, no frame of the
# interface thread took more than 50 ms. The picture must change with the zoom (the input
# arrived). Exit 77 means skipped.
set -euo pipefail
bin=$1
for tool in xvfb-run convert compare xdotool xwininfo xprop import; do
  command -v "$tool" >/dev/null || { echo "$tool missing: skipped"; exit 77; }
done
# Frame times on a machine busy with other work measure the others: skipped when the load
# average reaches half the processors.
cores=$(nproc)
load=$(cut -d' ' -f1 /proc/loadavg)
if awk -v l="$load" -v c="$cores" 'BEGIN { exit !(l >= c / 2) }'; then
  echo "load average $load on $cores processors: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The first image of a PSD is its flattened picture, the others are its layers.
# A gradient, made a two-layer document in the program by duplicating its layer (Ctrl+J).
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
id=
for _ in $(seq 1 1200); do
  id=$(xwininfo -root -tree 2>/dev/null | grep -F '("verdalux"' | awk '{print $1}' | head -n 1)
  [ -n "$id" ] && xprop -id "$id" WM_NAME 2>/dev/null | grep -qF "two layers" && break
  id=
  sleep 0.05
done
[ -n "$id" ] || { kill -KILL "$pid"; exit 0; }
# From here on the document is shown: every frame counts.
wc -l <"$log" >"$work/shown-at"
eval "$(xwininfo -id "$id" | awk '/Absolute upper-left X/{print "x0=" $4} /Absolute upper-left Y/{print "y0=" $4}
  /Width:/{print "w=" $2} /Height:/{print "h=" $2}')"
cx=$((x0 + w / 2)) cy=$((y0 + h / 2))
# Without a window manager the keyboard follows the pointer.
xdotool mousemove "$cx" "$cy"
sleep 1
xdotool key ctrl+j
sleep 2
import -window root "$work/fit.png"
for _ in 1 2 3 4 5 6; do xdotool key ctrl+equal; sleep 0.4; done
sleep 2
import -window root "$work/zoomed.png"
for _ in $(seq 1 12); do xdotool click 5; sleep 0.1; done
for _ in $(seq 1 12); do xdotool click 7; sleep 0.1; done
xdotool mousedown 2
for s in $(seq 1 20); do xdotool mousemove "$((cx - 15 * s))" "$((cy - 8 * s))"; sleep 0.05; done
xdotool mouseup 2
xdotool mousemove "$cx" "$cy"
sleep 1
for _ in 1 2 3; do xdotool key ctrl+minus; sleep 0.4; done
sleep 1
kill -TERM "$pid"
wait "$pid"
echo $? >"$work/status"
INNER
chmod +x "$work/inner.sh"

fail() { echo "FAIL: $*"; cat "$work/stderr" 2>/dev/null || true; exit 1; }

timeout -s KILL 240 xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1600x1000x24" "$work/inner.sh" "$bin" "$work" || true
[ -f "$work/shown-at" ] || fail "the document was never shown"
[ -f "$work/status" ] || fail "the harness did not finish"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
log="$work/home/.local/state/verdalux/editor.log"
changed=$(compare -metric AE "$work/fit.png" "$work/zoomed.png" null: 2>&1 || true)
[ "${changed%% *}" -gt 10000 ] 2>/dev/null || fail "zooming in changed nothing on the screen ($changed pixels)"
start=$(( $(cat "$work/shown-at") + 1 ))
tail -n +"$start" "$log" | grep -E 'slow frame' >"$work/slow" || true
cat "$work/slow"
while read -r line; do
  ms=$(sed -E 's/.*slow frame ([0-9]+) ms.*/\1/' <<<"$line")
  [ "$ms" -le 50 ] || fail "a frame took $ms ms: $line"
done <"$work/slow"
echo "ok: $(wc -l <"$work/slow") frames of 40 to 50 ms while shown, zoomed and panned"

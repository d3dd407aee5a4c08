#!/usr/bin/env bash
# Files dragged over the window with a photo open: as the drag enters, the canvas darkens under
# the drop hint; as it leaves, the picture is back as it was. The drag is played by xdnd-send,
# which sends the window the drag-and-drop protocol's own messages as a file manager would. Every
# step polls the screen with a generous deadline. Exit 77 means skipped.
#   drop_hint_xvfb.sh VERDALUX XDND-SEND
set -euo pipefail
bin=$1 send=$2
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert python3
harness_work
cp "$(dirname "$HARNESS")/screen_box.py" "$work/box.py"
convert -size 300x200 'xc:rgb(20,200,60)' "$work/green.png"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 send=$2 work=$3
. "$HARNESS"
harness_start 300 -- "$bin" "$work/green.png"
shot() { import -window "$wid" -depth 8 "$work/$1.ppm" 2>/dev/null; }
# The green of the middle of the canvas, where the fitted photo lies.
green() { python3 "$work/box.py" "$work/$1.ppm" 0.35 0.4 0.55 0.6 | cut -d' ' -f2; }
step "window"
harness_window '^green.png'
step "the photo shown"
while alive; do
  shot now && [ "$(green now)" -ge 180 ] && break
  sleep 0.25
done
alive || finish
step "the drop hint as files enter"
"$send" "$wid" enter
while alive; do
  shot now && [ "$(green now)" -le 140 ] && break
  sleep 0.25
done
alive || finish
green now >"$work/hint"
step "the photo again as they leave"
"$send" "$wid" leave
while alive; do
  shot now && [ "$(green now)" -ge 180 ] && break
  sleep 0.25
done
alive || finish
step done
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 300 "$work/inner.sh" "$bin" "$send" "$work" || true
harness_outcome
echo "ok: green $(cat "$work/hint") under the hint"

#!/usr/bin/env bash
# Ctrl+S in the real window under Xvfb: a PNG is opened and inverted (Ctrl+I, seen on screen),
# Ctrl+S asks a scripted chooser standing in for zenity, which accepts the proposed name; the PSD
# appears, holds the inverted layer, the window title names it, and a SIGTERM then quits at once
# (the log's "quit" line): nothing is left unsaved that would hold the quit for the prompt.
# Every step waits for its condition (a log line, the title, a polled screenshot, the file) up to
# a generous deadline. Exit 77 means skipped.
set -euo pipefail
bin=$1
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert xwininfo xprop
harness_work

# A flat colour whose inverse nothing else on the screen has.
convert -size 300x200 'xc:rgb(20,200,60)' "$work/photo.png"

harness_fake_chooser

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
. "$HARNESS"
harness_start 240 PATH="$work/fakebin:$PATH" -- "$bin" "$work/photo.png"
# The title as WM_NAME, which the toolkit keeps up to date.
title_has() {
  local id
  id=$(xwininfo -root -tree 2>/dev/null | grep -F '("verdalux"' | awk '{print $1}' | head -n 1)
  [ -n "$id" ] && xprop -id "$id" WM_NAME 2>/dev/null | grep -qF "$1"
}

step "first frame"
while alive && ! grep -q 'first frame shown' "$work/stderr"; do sleep 0.2; done
step "document"
while alive && ! title_has 'photo.png'; do sleep 0.2; done
wid=$(harness_find_window 'photo.png')
step "picture"
while alive && [ "$(harness_pixels 'rgb(20,200,60)')" -lt 5000 ]; do sleep 0.2; done
alive || finish
step "invert"
# The key goes in once the picture is on the screen (one taken before the document's first
# frames may be lost), and again only when the picture still shows its old colour a minute
# later: a second press while the first waits for a busy machine would invert back.
xdotool mousemove --window "$wid" 700 500
xdotool key --window "$wid" ctrl+i
pressed=$SECONDS
while alive && [ "$(harness_pixels 'rgb(235,55,195)')" -lt 5000 ]; do
  if [ $((SECONDS - pressed)) -ge 60 ] && [ "$(harness_pixels 'rgb(20,200,60)')" -ge 5000 ]; then
    xdotool mousemove --window "$wid" 700 500
    xdotool key --window "$wid" ctrl+i
    pressed=$SECONDS
  fi
  sleep 0.3
done
alive || finish
step "chooser"
while alive && [ ! -f "$work/zenity-args" ]; do
  xdotool key --window "$wid" ctrl+s
  for _ in $(seq 1 30); do [ -f "$work/zenity-args" ] && break; sleep 0.2; done
done
step "saved"
while alive && ! title_has 'photo.psd'; do sleep 0.2; done
alive || finish
step "quit"
kill -TERM "$pid"
while alive && ! grep -qx 'quit' "$work/stderr"; do sleep 0.2; done
grep -qx 'quit' "$work/stderr" && step "done"
wait "$pid"
echo $? >"$work/status"
INNER
chmod +x "$work/inner.sh"

harness_xvfb 300 "$work/inner.sh" "$bin" "$work" || true
harness_outcome
grep -qx -- '--save' "$work/zenity-args" || fail "the chooser was not asked to save: $(cat "$work/zenity-args")"
grep -q -- '--filename=.*photo\.psd$' "$work/zenity-args" || fail "proposed name: $(cat "$work/zenity-args")"
out="$work/out/photo.psd"
[ -s "$out" ] || fail "no PSD written"
[ "$(ls -A "$work/out")" = photo.psd ] || fail "other files beside the save: $(ls -A "$work/out")"
# The layer (after the merged image) holds the inverted colour.
px=$(convert "$out[1]" -format '%[fx:round(255*u.r)] %[fx:round(255*u.g)] %[fx:round(255*u.b)]' info: 2>/dev/null | head -n 1)
[ "$px" = "235 55 195" ] || fail "layer colour: $px"
echo "ok: saved $(stat -c %s "$out") bytes"

#!/usr/bin/env bash
# Placing a camera raw file into an open document, as a person does it, under Xvfb: a flat blue
# PNG is opened, the command palette runs "Add image as layer…", a scripted chooser standing in
# for zenity answers with the Canon CR2; the photo is developed whole at once (the log's one-step
# open line and the place's timing line), and its layer covers the blue on the screen, fitted
# into the picture. Every step waits for its condition up to a generous deadline. Exit 77 means
# skipped.
set -euo pipefail
bin=$1
. "$(dirname "$0")/xvfb_harness.sh"
cr2=/usr/share/doc/rawtran/IMG_5952.CR2
[ -f "$cr2" ] || { echo "rawtran-doc is not installed: skipped"; exit 77; }
harness_needs Xvfb xdotool import convert
harness_work
cp "$cr2" "$work/IMG_5952.CR2"
# A flat colour the photo does not have: 300 x 300, so the 3:2 photo leaves blue bands of 50 rows
# above and below once fitted.
convert -size 300x300 'xc:rgb(30,60,230)' "$work/blue.png"
mkdir -p "$work/fakebin"
cat >"$work/fakebin/zenity" <<FAKE
#!/usr/bin/env bash
printf '%s\n' "\$@" > "$work/zenity-args"
echo "$work/IMG_5952.CR2"
FAKE
chmod +x "$work/fakebin/zenity"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
. "$HARNESS"
log="$work/home/.local/state/verdalux/editor.log"
harness_start 600 PATH="$work/fakebin:$PATH" -- "$bin" "$work/blue.png"
count() { grep -c -E "$1" "$log" 2>/dev/null || true; }
# Pixels of the picture's blue on the screen.
blue() {
  import -window root "$work/shot.png" 2>/dev/null || { echo 0; return; }
  convert "$work/shot.png" -fill black -fuzz 4% +opaque 'rgb(30,60,230)' -fill white \
    -opaque 'rgb(30,60,230)' -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
step "window titled after the picture"
harness_window '^blue.png'
step "the picture on the screen"
while alive && [ "$(blue)" -lt 20000 ]; do sleep 0.2; done
alive || finish
shown=$(blue)
step "the palette's place command"
xdotool mousemove --window "$wid" 700 500 windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --window "$wid" ctrl+k
# The palette's backdrop dims the picture once it is open to typing.
while alive && [ "$(blue)" -ge $((shown / 10)) ]; do sleep 0.2; done
alive || finish
xdotool type --window "$wid" --delay 80 "add image as layer"
xdotool key --window "$wid" Return
until [ -f "$work/zenity-args" ]; do alive || finish; sleep 0.2; done
step "the photo developed whole"
until [ "$(count 'RAW opened: decoded in [0-9]+ ms, developed at full size \([0-9]+×[0-9]+\) in [0-9]+ ms$')" -ge 1 ]; do
  alive || finish
  sleep 0.2
done
until [ "$(count 'RAW IMG_5952.CR2: read [0-9]+ ms, opened in [0-9]+ ms in all$')" -ge 1 ]; do
  alive || finish
  sleep 0.2
done
step "the layer over the picture"
# The fitted photo covers two thirds of the picture; the bands above and below stay blue.
while alive; do
  n=$(blue)
  [ "$n" -lt $((shown / 2)) ] && [ "$n" -gt $((shown / 10)) ] && break
  sleep 0.3
done
alive || finish
step done
harness_kill
INNER
chmod +x "$work/inner.sh"

harness_xvfb 700 "$work/inner.sh" "$bin" "$work" || true
[ -f "$work/status" ] || fail "the harness did not finish"
[ "$(cat "$work/step")" = done ] || fail "gave up waiting for: $(cat "$work/step")"
echo "place: the CR2 developed whole and placed over the picture"

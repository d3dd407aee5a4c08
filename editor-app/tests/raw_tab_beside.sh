#!/usr/bin/env bash
# A photo opened in a tab beside a camera raw, the window resized again and again while the raw
# opens, under the Vulkan renderer: the photo's tab (the last opened, so the one shown) shows its
# picture on the canvas, not the checkerboard of a view never composed. Every wait polls the log or the screen with a generous deadline.
# Exit 77: skipped.
set -euo pipefail
bin=$1
cr2=/usr/share/doc/rawtran/IMG_5952.CR2
[ -f "$cr2" ] || { echo "rawtran-doc is not installed: skipped"; exit 77; }
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert
harness_work
ln -s "$cr2" "$work/IMG_5952.CR2"
convert -size 600x400 'xc:rgb(20,200,60)' "$work/green.jpg"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
. "$HARNESS"
log="$work/home/.local/state/verdalux/editor.log"
harness_start 400 EDITOR_RENDERER=vulkan -- "$bin" "$work/IMG_5952.CR2" "$work/green.jpg"
# Screen pixels within 2 of the photo's green (JPEG blocks stay within that on a flat colour).
green() {
  convert "$work/now.png" -fill black -fuzz 1.2% +opaque 'rgb(20,200,60)' -fill white \
    -opaque 'rgb(20,200,60)' -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
step "the window"
wid=""
while alive && [ -z "$wid" ]; do
  wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) || true
  [ -n "$wid" ] || sleep 0.05
done
step "resized while the raw opens"
until grep -q 'RAW opened: ' "$log" 2>/dev/null; do
  alive || finish
  for size in "1000 700" "1300 850" "1100 760" "1350 880"; do
    # shellcheck disable=SC2086
    xdotool windowsize "$wid" $size 2>/dev/null || true
    sleep 0.1
  done
done
step "the photo's tab"
harness_window '^green\.jpg'
step "the photo's tab showing its picture"
# Half its pixels at the fitted view's least: 600 x 400 fits a canvas of this size whole.
until import -window root "$work/now.png" 2>/dev/null && [ "$(green)" -ge 120000 ]; do
  alive || finish
  sleep 0.3
done
step done
finish
INNER
chmod +x "$work/inner.sh"
harness_xvfb 500 "$work/inner.sh" "$bin" "$work" || true
harness_outcome
echo ok

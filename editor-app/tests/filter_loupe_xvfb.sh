#!/usr/bin/env bash
# The Gaussian Blur dialog in the real program under Xvfb: a tall magenta picture is opened (the
# fitted view keeps it in a narrow middle column), Gaussian Blur is run from the command palette,
# and the dialog's 100 % loupe brings the picture's pixels to the right of that column, where
# there were none; after Cancel the program must end on SIGTERM. Every step polls screenshots or
# the program's log with a generous deadline. Exit 77 means skipped.
# KEEP=1 keeps the screenshots. Further arguments are NAME=value settings for the program.
set -euo pipefail
bin=$1
shift
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import convert
harness_work
convert -size 300x2400 'xc:rgb(220,30,200)' "$work/tall.png"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
shift 2
. "$HARNESS"
harness_start 240 "$@" -- "$bin" "$work/tall.png"
# How many times the program has said that the command palette opened.
palette_opens() { grep -c '^palette: open$' "$work/stderr" 2>/dev/null || true; }
# Ctrl+K, then wait until the palette is open before typing into it.
open_palette() {
  local before
  before=$(palette_opens)
  xdotool key --window "$wid" ctrl+k
  while alive && [ "$(palette_opens)" -le "$before" ]; do sleep 0.1; done
}
shot() { import -window root "$work/now.png" 2>/dev/null; }
# Magenta pixels in a band of the screen (geometry WxH+X+Y).
magenta() {
  convert "$work/now.png" -crop "$1" +repage -fill black -fuzz 6% +opaque 'rgb(220,30,200)' \
    -fill white -opaque 'rgb(220,30,200)' -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
# Right of the picture's column as the canvas shows it before the dialog opens, above the
# layers panel (whose thumbnail shows the picture too).
edge=1600
right() { magenta "$((1600 - edge))x640+${edge}+0"; }

step "window"
harness_window 'Verdalux'
step "document shown"
while alive; do
  if shot; then
    n=$(magenta 1600x1000+0+0)
    [ "$n" -ge 5000 ] && break
  fi
  sleep 0.25
done
alive || finish
edge=$(convert "$work/now.png" -crop 1600x640+0+0 +repage -fill black -fuzz 6% +opaque 'rgb(220,30,200)' -fill white \
  -opaque 'rgb(220,30,200)' -trim -format '%[fx:page.x+w+10]' info: 2>/dev/null || echo 1600)
before=$(right)
echo "$before" >"$work/before"

step "palette"
xdotool mousemove 800 500 windowfocus "$wid" 2>/dev/null || true
open_palette
alive || finish
xdotool type --window "$wid" --delay 80 "gaussian"
xdotool key --window "$wid" Return
step "loupe"
while alive; do
  if shot; then
    n=$(right)
    [ "$n" -ge $((before + 40000)) ] && { echo "$n" >"$work/after"; break; }
  fi
  sleep 0.25
done
alive || finish
cp "$work/now.png" "$work/loupe.png"
# Escape cancels the dialog (and closes its loupe). While the dialog is open the command
# palette does not open, and Return would apply the filter: the document would then have
# unsaved changes, and SIGTERM would only bring up the question whether to save them.
step "cancel"
xdotool key --window "$wid" Escape
while alive; do
  if shot; then
    n=$(right)
    [ "$n" -le $((before + 1000)) ] && break
  fi
  sleep 0.25
done
alive || finish
step "done"
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 320 "$work/inner.sh" "$bin" "$work" "$@" || true
harness_outcome
echo "ok: the loupe brought $(cat "$work/after") picture pixels to the right (before: $(cat "$work/before")); SIGTERM ended the program"

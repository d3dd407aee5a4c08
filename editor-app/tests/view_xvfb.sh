#!/usr/bin/env bash
# What the canvas shows of photos opened from the command line, in the real window under Xvfb:
# - a TIFF in ProPhoto (an sRGB brick red and mid grey converted, the profile embedded) is shown
#   in its sRGB colours within 2, not its ProPhoto numbers (the red well inside sRGB: colours at
#   its edge are pulled in a little by the display's gamut fit);
# - the window's title, as the window manager's tree lists it, names the document;
# - at rest the program takes next to no processor time;
# - an enlarged window shows the fitted picture fitted again and centred;
# - Ctrl+Tab to a second document shows that document's picture, and nothing of the first;
# - a half-transparent photo zoomed to 100 % (the full-resolution region over the reduced base)
#   shows the colours it has fitted, not the photo laid over itself;
# - a brush stroke there shows while the button is held, and in the fitted picture after it.
# Every step polls the screen or the log with a generous deadline. Exit 77 means skipped.
# Further arguments are NAME=value settings for the program's environment.
set -euo pipefail
bin=$1
shift
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool xwininfo import convert
icc=/usr/share/color/icc/ghostscript
[ -f "$icc/srgb.icc" ] && [ -f "$icc/rommrgb.icc" ] || { echo "no ProPhoto profile: skipped"; exit 77; }
harness_work
convert -size 240x160 'xc:rgb(180,120,100)' \( -size 240x160 'xc:rgb(128,128,128)' \) +append \
  -depth 16 -profile "$icc/srgb.icc" -profile "$icc/rommrgb.icc" "$work/patches.tif"
convert -size 300x200 'xc:rgb(20,200,60)' "$work/green.png"
# Wide enough that the reduced copy is a quarter of it, and at 100 % it fills the canvas.
convert -size 6000x1500 'xc:rgba(200,40,40,0.5)' "$work/veil.png"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
shift 2
. "$HARNESS"
harness_start 300 "$@" -- "$bin" "$work/green.png" "$work/veil.png" "$work/patches.tif"
shot() { import -window root "$work/now.png" 2>/dev/null; }
# Screen pixels within 2 of an 8-bit colour.
count() {
  convert "$work/now.png" -fill black -fuzz 0.9% +opaque "$1" -fill white -opaque "$1" \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
red() { count 'rgb(180,120,100)'; }
grey() { count 'rgb(128,128,128)'; }
green() { count 'rgb(20,200,60)'; }
# The bounding box of the brick red patch in the canvas, right of the tool palette (whose active
# button and swatches come near that colour) and left of the side panel (whose layer thumbnail has
# the same colour): "width height x y", x from the left end. Takes both ends of the screen part
# looked at.
red_box() {
  convert "$work/now.png" -crop "$(($2 - $1))x1000+${1}+0" +repage -fuzz 0.9% -fill white \
    -opaque 'rgb(180,120,100)' -fill black +opaque white -format '%@' info: 2>/dev/null |
    tr 'x+' '  '
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# Takes shots until the shell condition holds of the last: false when the program ended first.
until_shot() {
  while alive; do
    if shot; then eval "$1" && return 0; fi
    sleep 0.25
  done
  return 1
}

step "first frame"
harness_first_frame
step "title names the document"
until xwininfo -root -tree 2>/dev/null | grep -qF '"patches.tif — Verdalux"'; do
  alive || finish
  sleep 0.2
done

step "the patches in their sRGB colours"
while alive; do
  if shot; then
    r=$(red) g=$(grey)
    [ "$r" -ge 20000 ] && [ "$g" -ge 20000 ] && break
  fi
  sleep 0.25
done
alive || finish
cp "$work/now.png" "$work/patches.png"
echo "$r $g" >"$work/colours"

# The view settles (the heap is trimmed once it has), then nothing should run.
step "settled"
until grep -q 'memory: heap trimmed' "$work/stderr" 2>/dev/null; do
  alive || finish
  sleep 0.2
done
# The photos in the other tabs are still being made ready (their reduced copies and thumbnails)
# when the first one settles: rest is a second with next to no processor time.
step "the other tabs at rest"
hz=$(getconf CLK_TCK)
while alive; do
  a=$(cpu_ticks)
  sleep 1
  [ $((($(cpu_ticks) - a) * 10)) -le "$hz" ] && break
done
alive || finish
step "idle"
t0=$(cpu_ticks) s0=$SECONDS
while alive && [ $((SECONDS - s0)) -lt 6 ]; do sleep 0.5; done
alive || finish
t1=$(cpu_ticks)
echo "$((t1 - t0)) $((SECONDS - s0)) $hz" >"$work/idle"

step "enlarged window"
wid=$(xdotool search --class verdalux 2>/dev/null | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$wid")"
shot
# The red patch is the picture's left half: its right edge and middle are the picture's centre.
read -r w0 h0 x0 y0 < <(red_box $((X + 60)) $((X + WIDTH - 330)))
xdotool windowsize "$wid" $((WIDTH + 200)) $((HEIGHT + 120))
# Centred again: the picture's centre moved by half the growth; fitted again: it grew.
while alive; do
  if shot; then
    read -r w1 h1 x1 y1 < <(red_box $((X + 60)) $((X + WIDTH + 200 - 330)))
    dx=$((2 * (x1 + w1) - 2 * (x0 + w0) - 200)) dy=$(((2 * y1 + h1) - (2 * y0 + h0) - 120))
    [ "$w1" -gt "$w0" ] && [ "${dx#-}" -le 4 ] && [ "${dy#-}" -le 4 ] && break
  fi
  sleep 0.25
done
alive || finish
cp "$work/now.png" "$work/enlarged.png"
echo "${w0}x${h0}+${x0}+${y0} -> ${w1}x${h1}+${x1}+${y1}" >"$work/boxes"

step "next tab"
xdotool mousemove --window "$wid" 200 300
xdotool key --window "$wid" ctrl+Tab
while alive; do
  if shot; then
    [ "$(green)" -ge 20000 ] && [ "$(red)" -eq 0 ] && break
  fi
  sleep 0.25
done
alive || finish
cp "$work/now.png" "$work/green-tab.png"

step "the half-transparent photo"
xdotool key --window "$wid" ctrl+Tab
# Half-opaque red over the canvas's checker, its two squares; laid over itself it is redder.
veil() { echo $(($(count 'rgb(202,122,122)') + $(count 'rgb(221,141,141)'))); }
doubled() { echo $(($(count 'rgb(201,81,81)') + $(count 'rgb(210,90,90)'))); }
until_shot '[ "$(veil)" -ge 20000 ]' || finish
step "the half-transparent photo zoomed in, held still"
xdotool key --window "$wid" ctrl+1
# At 100 % the photo fills the canvas; the region's tiles come over the reduced base, so the
# picture is looked at once three shots in a row are the same.
same=0 last=""
while alive; do
  if shot; then
    v=$(veil) d=$(doubled)
    now=$(convert "$work/now.png" rgb:- | md5sum)
    if [ $((v + d)) -ge 200000 ] && [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; fi
    last=$now
    [ "$same" -ge 2 ] && break
  fi
  sleep 0.5
done
alive || finish
cp "$work/now.png" "$work/veil-100.png"
echo "$v $d" >"$work/veil"

step "a stroke zoomed in, shown with the button held"
eval "$(xdotool getwindowgeometry --shell "$wid")"
# Near-black pixels of the canvas (the brush's colour), inside the panels around it.
black() {
  convert "$work/now.png" -crop "$((WIDTH - 560))x$((HEIGHT - 300))+$((X + 200))+$((Y + 200))" \
    +repage -fill white -fuzz 8% -opaque black -fill black +opaque white \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
xdotool mousemove --window "$wid" 300 420
xdotool mousedown 1
for x in $(seq 300 10 700); do xdotool mousemove --window "$wid" "$x" 420; done
until_shot '[ "$(black)" -ge 4000 ]' || finish
xdotool mouseup 1
step "the stroke in the fitted picture"
xdotool key --window "$wid" ctrl+0
# Fitted, the photo no longer fills the canvas, and the stroke is a fifth as long.
until_shot '[ "$(veil)" -le 500000 ] && [ "$(black)" -ge 150 ]' || finish
cp "$work/now.png" "$work/stroke-fitted.png"
# Undone, so that the program quits without asking to save.
step "the stroke undone"
xdotool key --window "$wid" ctrl+z
until_shot '[ "$(black)" -le 20 ]' || finish
step "done"
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 400 "$work/inner.sh" "$bin" "$work" "$@" || true
harness_outcome
read -r ticks secs hz <"$work/idle"
# At rest: under a tenth of one processor over the interval (the report was nine tenths).
[ $((ticks * 10)) -le $((secs * hz)) ] ||
  fail "at rest the program took $ticks ticks of $hz a second in $secs s"
read -r veil doubled <"$work/veil"
[ "$veil" -ge 200000 ] && [ "$doubled" -le 1000 ] ||
  fail "zoomed in, the half-transparent photo showed $veil pixels of its colours and $doubled laid over itself"
echo "ok: patches $(cat "$work/colours"), idle $ticks ticks in $secs s, $(cat "$work/boxes"), zoomed in $veil of the photo's colours"

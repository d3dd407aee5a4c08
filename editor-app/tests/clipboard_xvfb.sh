#!/usr/bin/env bash
# The clipboard with a real photograph under Xvfb, through xclip: the developed Canon CR2 is
# selected and copied merged (its RAW layer takes no pixel copy); another program (xclip) reads a PNG of the photo's size back; pasting it
# gives one new layer at the copy origin; a file list put on the clipboard is placed; a
# clipboard holding only text pastes nothing and says so ("The clipboard has no image.").
# DISPLAY_TO_USE=:N runs the inner part on an X display already running instead of a fresh one.
# Exit 77: skipped.
set -euo pipefail
bin=$1
. "$(dirname "$0")/xvfb_harness.sh"
harness_raw_work
harness_needs xclip identify

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2
. "$HARNESS"
harness_raw_settled
clip() { xclip -selection clipboard "$@"; }
# Keys reach the program only while its window has the focus.
press() {
  xdotool mousemove --window "$wid" 700 500 windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --window "$wid" "$1"
}

step "the whole photo selected and copied"
press ctrl+a
press ctrl+shift+c
until [ "$(count '\] copied [0-9]+x[0-9]+ at \(0, 0\)$')" -ge 1 ]; do alive || finish; sleep 0.2; done
size=$(grep -o -E 'copied [0-9]+x[0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)

step "another program reads the PNG back"
clip -t TARGETS -o | grep -qx 'image/png' || { echo "no image/png target" >"$work/why"; finish; }
clip -t image/png -o >"$work/copied.png"
[ "$(identify -format '%wx%h' "$work/copied.png")" = "$size" ] || {
  echo "read back $(identify -format '%wx%h' "$work/copied.png"), copied $size" >"$work/why"
  finish
}

step "pasted back at the copy origin"
press ctrl+v
until [ "$(count "\] pasted ${size} at \(0, 0\)$")" -ge 1 ]; do alive || finish; sleep 0.2; done

step "a file list is placed"
convert -size 64x48 xc:'#3080c0' "$work/small.png"
printf 'file://%s\r\nhttp://example.com/x.png\r\n' "$work/small.png" | clip -t text/uri-list -i
press ctrl+v
until [ "$(count '\] paste: 1 files$')" -ge 1 ]; do alive || finish; sleep 0.2; done

step "text only: nothing pasted"
printf 'just words' | clip -i
press ctrl+v
until [ "$(count '\] paste: no image on the clipboard$')" -ge 1 ]; do alive || finish; sleep 0.2; done
step done
harness_kill
INNER
chmod +x "$work/inner.sh"

if [ -n "${DISPLAY_TO_USE:-}" ]; then
  DISPLAY=$DISPLAY_TO_USE timeout -s KILL 900 "$work/inner.sh" "$bin" "$work" || true
else
  harness_xvfb 900 "$work/inner.sh" "$bin" "$work" || true
fi
[ -f "$work/why" ] && fail "$(cat "$work/why")"
[ -f "$work/status" ] || fail "the harness did not finish"
[ "$(cat "$work/step")" = done ] || fail "gave up waiting for: $(cat "$work/step")"
echo "clipboard: copied $(identify -format '%wx%h' "$work/copied.png"), pasted back, file list placed, empty clipboard refused"

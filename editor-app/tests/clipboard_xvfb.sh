#!/usr/bin/env bash
# The clipboard with a real photograph under Xvfb, through xclip: the developed Canon CR2 is
# selected and copied merged (its RAW layer takes no pixel copy); another program (xclip) reads a PNG of the photo's size back; pasting it
# gives one new layer at the copy origin; a file list put on the clipboard is placed; a
# clipboard holding only text pastes nothing and says so ("The clipboard has no image."); a PNG
# bomb (30000 x 30000 one-bit zeros in about 110 KB) is refused with the long toast, the program
# alive and its memory peak where it was.
# DISPLAY_TO_USE=:N runs the inner part on an X display already running instead of a fresh one.
# Exit 77: skipped.
set -euo pipefail
bin=$1
. "$(dirname "$0")/xvfb_harness.sh"
harness_raw_work
harness_needs xclip identify
# Written before the window opens: compressing it takes a moment of its own.
python3 - "$work/bomb.png" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
w = h = 30000
row = b'\0' * (1 + (w + 7) // 8)
z = zlib.compressobj(9)
idat = b''.join(z.compress(row) for _ in range(h)) + z.flush()
with open(sys.argv[1], 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 1, 0, 0, 0, 0))
            + chunk(b'IDAT', idat) + chunk(b'IEND', b''))
PY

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

# The long toast's border colour; nothing else on the screen has it.
toast_px() {
  convert "$work/toast.ppm" -fill black -fuzz 0 +opaque 'rgb(224,108,92)' -fill white \
    -opaque 'rgb(224,108,92)' -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
peak_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$pid/status"; }
step "the text toast gone"
while alive; do
  shot toast && [ "$(toast_px)" -lt 50 ] && break
  sleep 0.2
done
# 45 bytes a pixel (the decoded bits as bytes and the paste's own share) must exceed the decode
# budget, 80 % of the machine's memory: true below about 50 GB.
fits=$(awk '/^MemTotal:/ {print ($2 * 1024 / 10 * 8 >= 30000 * 30000 * 45) ? 1 : 0}' /proc/meminfo)
[ "$fits" = 1 ] && { echo "the bomb fits this machine's memory budget: not pasted" >&2; step done; }
[ "$fits" = 1 ] || {
step "a PNG bomb refused with a toast"
before=$(peak_kb)
clip -t image/png -i "$work/bomb.png"
press ctrl+v
until [ "$(count "\] paste: the clipboard's image is too large$")" -ge 1 ]; do alive || finish; sleep 0.2; done
while alive; do
  shot toast && [ "$(toast_px)" -ge 50 ] && break
  sleep 0.2
done
step "alive after the bomb, its memory peak where it was"
alive || finish
grown=$(($(peak_kb) - before))
[ "$grown" -lt 262144 ] || { echo "the peak grew by $grown kB on the bomb" >"$work/why"; finish; }
step done
}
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

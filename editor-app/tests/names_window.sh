#!/usr/bin/env bash
# A photo whose name is Cyrillic and Chinese, opened in the program under Xvfb: the window's
# title carries the name as it is (UTF-8, not question marks), the font atlas is baked again
# with the name's characters, every one of them found in a face (the program's log line, which
# counts the characters the body font lacks: those the tab would draw as "?"). Every step waits
# for its condition (the title, the log line) up to a generous deadline.
# Exit 77 means skipped.
set -euo pipefail
bin=$1
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool xprop convert
[ -f /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf ] ||
  { echo "fonts-droid-fallback is not installed: skipped"; exit 77; }
harness_work
name="Фото 写真.png"
convert -size 640x480 gradient:navy-orange "$work/$name"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 name=$3
. "$HARNESS"
harness_start 900 -- "$bin" "$work/$name"
step "window titled after the photo"
harness_window "^$name — Verdalux\$"
xprop -id "$wid" _NET_WM_NAME >"$work/title"
step "the name's characters baked"
until grep -q 'characters of names baked' "$work/stderr"; do alive || finish; sleep 0.2; done
grep 'characters of names baked' "$work/stderr" | tail -n 1 >"$work/baked"
step done
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 1200 "$work/inner.sh" "$bin" "$work" "$name" || true

harness_outcome
grep -qF "\"$name — Verdalux\"" "$work/title" || fail "the title is $(cat "$work/title")"
# Ф о т 写 真: five characters beyond the fixed ranges, every one in a face.
grep -qx 'fonts: 5 characters of names baked, 0 in no face' "$work/baked" ||
  fail "the atlas line is: $(cat "$work/baked")"
echo "ok"

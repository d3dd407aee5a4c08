#!/usr/bin/env bash
# Escape closes the open menus one level at a time, under Xvfb with xdotool: a click on "File"
# opens its menu; resting the pointer on "Open Recent" opens that submenu; the first Escape
# closes the submenu only, and it stays closed although the pointer still rests on its entry; the
# second Escape closes the File menu, and the window looks as it did before the click. Every step
# polls screenshots until they show its condition, up to a generous deadline. Exit 77 means
# skipped. Further arguments are NAME=value settings for the program's environment.
set -euo pipefail
bin=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import python3
harness_work

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 probe=$3
shift 3
. "$HARNESS"
harness_start 180 "$@" -- "$bin"
shot() { import -window "$wid" -depth 8 "$1" 2>/dev/null; }
# Window points (the program opens at 1360 x 860 and lays its bar out the same way every time).
# The File menu's popup hangs below its title; the Open Recent submenu opens right of it.
file_title="62 22"
recent_entry="120 60"
menu_box="50 110 300 290"
submenu_box="345 56 560 76"
# Pixels of a box that differ from the same box before the menus opened.
changed() { python3 "$probe" "$work/now.ppm" changed "$work/base.ppm" $1; }
# Polls until the box's changed pixels pass the test "$2 $3" (e.g. -ge 2000).
until_box() {
  while alive; do
    if shot "$work/now.ppm"; then
      local n
      n=$(changed "$1") && [ "$n" "$2" "$3" ] && return 0
    fi
    sleep 0.25
  done
  return 1
}

step "first frame"
harness_first_frame
harness_window '^Verdalux$'
step "settled"
# The window before any menu: two shots a quarter second apart alike.
xdotool mousemove --window "$wid" 1300 845
while alive; do
  shot "$work/a.ppm" && sleep 0.25 && shot "$work/base.ppm" &&
    [ "$(python3 "$probe" "$work/base.ppm" changed "$work/a.ppm" 0 0 1360 860)" = 0 ] && break
  sleep 0.25
done

step "file menu"
# The pointer reaches the title a frame before the press.
xdotool mousemove --window "$wid" $file_title
sleep 0.3
xdotool click 1
until_box "$menu_box" -ge 3000 || finish
step "submenu"
xdotool mousemove --window "$wid" $recent_entry
until_box "$submenu_box" -ge 300 || finish
cp "$work/now.ppm" "$work/submenu.ppm"

step "escape closes the submenu"
xdotool key Escape
until_box "$submenu_box" -le 20 || finish
# It stays closed while the pointer rests on its entry, and the File menu stays open.
sleep 1
shot "$work/now.ppm"
[ "$(changed "$submenu_box")" -le 20 ] || { step "the submenu came back"; finish; }
[ "$(changed "$menu_box")" -ge 3000 ] || { step "the file menu closed with the submenu"; finish; }

step "escape closes the menu"
xdotool key Escape
# Off the bar and the palette, so that no hover look or tooltip differs from the first shot.
xdotool mousemove --window "$wid" 1300 845
until_box "$menu_box" -le 20 || finish
sleep 1
shot "$work/now.ppm"
[ "$(changed "$menu_box")" -le 20 ] || { step "the file menu came back"; finish; }
step "done"
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 300 "$work/inner.sh" "$bin" "$work" "$here/chrome_probe.py" "$@" || true

harness_outcome
echo "ok: Escape closed the submenu, then the menu"

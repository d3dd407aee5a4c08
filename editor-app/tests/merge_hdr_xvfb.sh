#!/usr/bin/env bash
# An HDR merge as a person makes one, in the real window under Xvfb, driven by xdotool: three
# small synthetic camera raw files of one scene (pink and purple tiles) shot two stops apart
# (1/400, 1/100 and 1/25 s at f/4). The command palette's "Merge photos" asks a scripted chooser
# standing in for zenity, which answers with the three files; the merge dialog takes them for HDR
# (the result is named so) and its Merge button writes the result next to the first photo, which
# then opens: the window is titled after it and its canvas shows the scene. The file is a DNG
# whose full-size image is the photos' 600 x 400 linear RGB. At the end the program ends cleanly
# on SIGTERM. Every step polls screenshots or the file until they show its condition, up to a
# generous deadline. Exit 77 means skipped.
set -euo pipefail
bin=$1
raws=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$0")/xvfb_harness.sh"
harness_needs Xvfb xdotool import python3
harness_work
mkdir -p "$work/bracket"
n=1
for frame in "0.25 0.0025" "1 0.01" "4 0.04"; do
  # shellcheck disable=SC2086  # the gain and the exposure time
  "$raws" "$work/bracket/frame-$n.dng" 600 400 7 $frame
  n=$((n + 1))
done
# Out of order: the merge takes the photos in name order.
harness_chooser_answers "$work"/bracket/frame-{3,1,2}.dng

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
bin=$1 work=$2 probe=$3
shift 3
. "$HARNESS"
harness_start 500 PATH="$work/fakebin:$PATH" "$@" -- "$bin"
harness_canvas "$probe"
# Window points: the program opens at 1360 x 860 and lays itself out the same way every time.
pink="245 205 225 20"
purple="185 165 230 20"
accent="240 166 58"
centre="0 190 1040 840"
canvas="76 160 1024 792"      # the 3:2 photo fitted to the canvas
merge_button="843 585 887 607"
result="$work/bracket/frame-1-HDR.dng"

step "first frame"
harness_first_frame
harness_window 'Verdalux'
away
step "the palette, which dims the window behind it"
settled $centre || stop
mv "$work/now.ppm" "$work/start.ppm"
xdotool key --window "$wid" ctrl+k
until_shown changed_at_least 20000 start $centre || stop
step "Merge photos: the chooser asked for camera raw files"
xdotool type --window "$wid" --delay 80 "merge photos"
xdotool key --window "$wid" Return
until [ -f "$work/zenity-args" ]; do alive || stop; sleep 0.2; done
grep -qx -- '--multiple' "$work/zenity-args" || { step "the chooser takes one file only"; stop; }
step "the merge dialog with its Merge button lit"
until_shown at_least 300 $accent 30 $merge_button || stop
step "Merge: the result written next to the first photo and opened"
press 865 596
away
harness_window '^frame-1-HDR\.dng'
[ -s "$result" ] || { step "the window shows the result, which is not on the disk"; stop; }
step "the merged scene on the canvas"
until_shown at_least 100000 $pink $canvas || stop
at_least 50000 $purple $canvas || { step "the merged scene lacks its purple tiles"; stop; }
step "the file: a DNG with the photos' full size in linear RGB"
why=$(python3 -S - "$result" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
def fail(why):
    print(why)
    sys.exit(1)
if data[:4] != b"II*\0":
    fail("not a little-endian TIFF")
SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 9: 4, 10: 8, 13: 4}
def ifd(at):
    count, = struct.unpack_from("<H", data, at)
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from("<HHII", data, at + 2 + 12 * i)
        size = SIZES.get(kind, 1) * n
        raw = data[at + 10 + 12 * i:at + 14 + 12 * i] if size <= 4 else data[value:value + size]
        if kind == 3:
            tags[tag] = list(struct.unpack_from("<%dH" % n, raw))
        elif kind in (4, 13):
            tags[tag] = list(struct.unpack_from("<%dI" % n, raw))
        else:
            tags[tag] = raw
    return tags
first, = struct.unpack_from("<I", data, 4)
ifd0 = ifd(first)
if 50706 not in ifd0:
    fail("no DNGVersion")
if not ifd0.get(271, b"").startswith(b"Testcam"):
    fail("not the photos' camera: %r" % ifd0.get(271))
main = [t for t in [ifd0] + [ifd(at) for at in ifd0.get(330, [])] if t.get(254, [1])[0] == 0]
if not main:
    fail("no full-size image")
t = main[0]
got = (t.get(256), t.get(257), t.get(262), t.get(277), t.get(258))
if got != ([600], [400], [34892], [3], [16, 16, 16]):
    fail("full-size image (width, height, photometric, samples, bits): %r" % (got,))
PY
) || { step "the file: $why"; stop; }
step done
finish
INNER
chmod +x "$work/inner.sh"

harness_xvfb 600 "$work/inner.sh" "$bin" "$work" "$here/chrome_probe.py" "$@" || true
harness_outcome
echo "ok: three bracketed raw files merged to HDR from the palette's dialog, the DNG written and" \
  "opened"

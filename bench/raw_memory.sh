#!/usr/bin/env bash
# Peak resident memory of opening, developing at full size and exporting a camera raw file as
# JPEG (build/bench/raw-memory), next to LibRaw's own converter decoding the same file to a TIFF
# in the same run, the plain floor of any raw developer, and, when it is installed (it is not part
# of the setup), darktable-cli developing and exporting the same file as JPEG, the peer the goal
# names: a peak within 1.5 x darktable-cli's. Prints the peaks in MB, their ratios, and the
# program's resident memory after each step.
#   bench/raw_memory.sh build/bench/raw-memory [PHOTO]
set -euo pipefail
bin=$(realpath "$1")
photo=${2:-/usr/share/doc/rawtran/IMG_5952.CR2}
for tool in /usr/bin/time dcraw_emu; do
  command -v "$tool" >/dev/null || { echo "$tool missing"; exit 77; }
done
[ -f "$photo" ] || { echo "$photo missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of its own: the converter writes its TIFF beside the photo.
cp "$photo" "$work/photo.${photo##*.}"
peak() { awk '/Maximum resident set size/{print int($NF / 1024)}' "$1"; }

mkdir -p "$work/home"
env HOME="$work/home" XDG_CACHE_HOME="${XDG_CACHE_HOME:-$work/home/.cache}" \
  /usr/bin/time -v -o "$work/ours.time" "$bin" "$work/photo.${photo##*.}" "$work/out.jpg" \
  2>"$work/ours.err" || { cat "$work/ours.err"; exit 1; }
/usr/bin/time -v -o "$work/floor.time" dcraw_emu -w -T "$work/photo.${photo##*.}" \
  >/dev/null 2>&1 || { echo "dcraw_emu failed"; exit 1; }

ours=$(peak "$work/ours.time") floor=$(peak "$work/floor.time")
cat "$work/ours.err"
echo "peak resident: open + develop + export ${ours} MB, dcraw_emu ${floor} MB" \
  "($(awk -v a="$ours" -v b="$floor" 'BEGIN{printf "%.1f", a / b}') x)"
if command -v darktable-cli >/dev/null; then
  /usr/bin/time -v -o "$work/dt.time" darktable-cli "$work/photo.${photo##*.}" "$work/dt.jpg" \
    --core --configdir "$work/dt-config" --library :memory: >/dev/null 2>&1 ||
    { echo "darktable-cli failed"; exit 1; }
  dt=$(peak "$work/dt.time")
  echo "darktable-cli ${dt} MB: ours $(awk -v a="$ours" -v b="$dt" 'BEGIN{printf "%.2f", a / b}') x" \
    "(goal 1.5 x, $(awk -v b="$dt" 'BEGIN{printf "%d", 1.5 * b}') MB)"
fi

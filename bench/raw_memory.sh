#!/usr/bin/env bash
# Peak resident memory of opening, developing at full size and exporting a camera raw file as
# JPEG (build/bench/raw-memory), next to LibRaw's own converter decoding the same file to a TIFF
# in the same run, the plain floor of any raw developer. Prints both peaks in MB, their ratio,
# and the program's resident memory after each step. The goal is a peak within 1.5 x 460 MB.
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

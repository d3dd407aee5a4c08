#!/usr/bin/env bash
# Wall time and peak resident memory of a whole camera raw file to a 16-bit TIFF: ours
# (build/bench/raw-memory: the window's open, its full-size develop and the export) next to
# darktable-cli's default develop of the same file to a 16-bit TIFF, alternating in the same run.
# The goal: a wall time at most darktable-cli's and a peak within 1.5 x its peak. One untimed run
# of each fills the caches; then RUNS pairs, each pair's figures, and the medians.
#   bench/tiff_export.sh build/bench/raw-memory [PHOTO] [RUNS]
set -euo pipefail
bin=$(realpath "$1")
photo=${2:-/usr/share/doc/rawtran/IMG_5952.CR2}
runs=${3:-3}
for tool in /usr/bin/time darktable-cli; do
  command -v "$tool" >/dev/null || { echo "$tool missing"; exit 77; }
done
[ -f "$photo" ] || { echo "$photo missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ext=${photo##*.}
cp "$photo" "$work/photo.$ext"
mkdir -p "$work/home" "$work/dt-config"
cache=${XDG_CACHE_HOME:-$work/home/.cache}

# "seconds megabytes" of one run, from /usr/bin/time's elapsed time and peak.
figures() { awk '/Elapsed \(wall clock\)/{n = split($NF, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]}
  /Maximum resident set size/{m = int($NF / 1024)} END{printf "%.2f %d\n", s, m}' "$1"; }

ours() {
  rm -f "$work/out.tif"
  env HOME="$work/home" XDG_CACHE_HOME="$cache" \
    /usr/bin/time -v -o "$work/ours.time" "$bin" "$work/photo.$ext" "$work/out.tif" \
    2>"$work/ours.err" || { cat "$work/ours.err"; exit 1; }
}
peer() {
  rm -f "$work/dt.tif"
  /usr/bin/time -v -o "$work/dt.time" darktable-cli "$work/photo.$ext" "$work/dt.tif" \
    --core --configdir "$work/dt-config" --library :memory: \
    --conf plugins/imageio/format/tiff/bpp=16 >"$work/dt.log" 2>&1 ||
    { cat "$work/dt.log"; exit 1; }
  [ -s "$work/dt.tif" ] || { echo "darktable-cli wrote nothing"; cat "$work/dt.log"; exit 1; }
}

ours
peer
walls=() peaks=() dwalls=() dpeaks=()
for i in $(seq "$runs"); do
  ours
  peer
  read -r ow op < <(figures "$work/ours.time")
  read -r dw dp < <(figures "$work/dt.time")
  echo "run $i: ours ${ow} s, peak ${op} MB; darktable-cli ${dw} s, peak ${dp} MB" \
    "($(awk -v a="$ow" -v b="$dw" 'BEGIN{printf "%.2f", a / b}') x time," \
    "$(awk -v a="$op" -v b="$dp" 'BEGIN{printf "%.2f", a / b}') x peak)"
  walls+=("$ow") peaks+=("$op") dwalls+=("$dw") dpeaks+=("$dp")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print v[int((NR + 1) / 2)]}'; }
ow=$(median "${walls[@]}") op=$(median "${peaks[@]}") dw=$(median "${dwalls[@]}") dp=$(median "${dpeaks[@]}")
echo "median of $runs: ours ${ow} s and ${op} MB, darktable-cli ${dw} s and ${dp} MB" \
  "(time $(awk -v a="$ow" -v b="$dw" 'BEGIN{printf "%.2f", a / b}') x, goal 1;" \
  "peak $(awk -v a="$op" -v b="$dp" 'BEGIN{printf "%.2f", a / b}') x, goal 1.5; load $(cut -d' ' -f1-3 /proc/loadavg))"

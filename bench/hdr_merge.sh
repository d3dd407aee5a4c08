#!/usr/bin/env bash
# Wall time of a three-frame HDR merge of camera raw files with its preview: ours (build/bench/
# hdr-raws, the window's merge job: read, decode, align, merge with ghost removal at the dialog's
# default, the DNG with its developed preview) next to hdrmerge writing its DNG of the same files,
# alternating in the same run. The bracket is three copies of one photo unless PHOTOS are given.
# The goal: at most hdrmerge's wall time. One untimed run of each first; then RUNS pairs and the
# medians.
#   bench/hdr_merge.sh build/bench/hdr-raws [RUNS] [PHOTO PHOTO PHOTO]
set -euo pipefail
bin=$(realpath "$1")
runs=${2:-3}
shift $(( $# >= 2 ? 2 : 1 ))
for tool in /usr/bin/time hdrmerge; do
  command -v "$tool" >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
photos=()
if [ $# -ge 2 ]; then
  for p in "$@"; do photos+=("$(realpath "$p")"); done
else
  sample=/usr/share/doc/rawtran/IMG_5952.CR2
  [ -f "$sample" ] || { echo "$sample missing"; exit 77; }
  for n in 1 2 3; do cp "$sample" "$work/frame$n.CR2"; photos+=("$work/frame$n.CR2"); done
fi
mkdir -p "$work/home"
wall() { awk '/Elapsed \(wall clock\)/{n = split($NF, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; printf "%.2f\n", s}' "$1"; }

ours() {
  rm -f "$work"/ours*.dng
  env HOME="$work/home" /usr/bin/time -v -o "$work/ours.time" "$bin" "$work/ours.dng" "${photos[@]}" \
    >"$work/ours.log" 2>&1 || { cat "$work/ours.log"; exit 1; }
}
# hdrmerge is a Qt program: without a display it needs the offscreen platform.
peer() {
  rm -f "$work/peer.dng"
  env HOME="$work/home" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" \
    /usr/bin/time -v -o "$work/peer.time" hdrmerge -o "$work/peer.dng" "${photos[@]}" \
    >"$work/peer.log" 2>&1 || { cat "$work/peer.log"; exit 1; }
  [ -s "$work/peer.dng" ] || { echo "hdrmerge wrote nothing"; cat "$work/peer.log"; exit 1; }
}

ours
peer
o_all=() p_all=()
for i in $(seq "$runs"); do
  ours
  peer
  o=$(wall "$work/ours.time") p=$(wall "$work/peer.time")
  echo "run $i: ours ${o} s, hdrmerge ${p} s ($(awk -v a="$o" -v b="$p" 'BEGIN{printf "%.2f", a / b}') x)"
  o_all+=("$o") p_all+=("$p")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print v[int((NR + 1) / 2)]}'; }
o=$(median "${o_all[@]}") p=$(median "${p_all[@]}")
echo "median of $runs: ours ${o} s, hdrmerge ${p} s ($(awk -v a="$o" -v b="$p" 'BEGIN{printf "%.2f", a / b}') x," \
  "goal 1; load $(cut -d' ' -f1-3 /proc/loadavg))"

#!/usr/bin/env bash
# Processor time (user + system, all threads) of opening a camera raw file, developing it at full
# size with the settings an open gives it and exporting it as JPEG (build/bench/raw-memory), next
# to RawTherapee's command-line converter doing its default develop of the same file to a JPEG,
# in the same run. The machine may be shared, so processor time is compared, not wall time.
# One untimed run of each fills the caches (our kernels' pipelines, the peer's profiles); then
# RUNS pairs, ours and the peer's alternating, each pair's times and ratio and the medians.
# The goal is a ratio of at most 1. With DETAILED=1 both develop with noise reduction on besides
# their default sharpening (ours: raw-memory --detailed; the peer: its pyramid denoising in a
# profile), where the goal is a ratio of at most 1.5. With BATCH=1 ours is the library's batch
# export of the photo as a file not open in the window (raw-memory --batch): no preview, one
# decode, as the peer's command line converts it.
#   [DETAILED=1|BATCH=1] bench/develop_cpu.sh build/bench/raw-memory [PHOTO] [RUNS]
set -euo pipefail
bin=$(realpath "$1")
photo=${2:-/usr/share/doc/rawtran/IMG_5952.CR2}
runs=${3:-3}
for tool in /usr/bin/time rawtherapee-cli; do
  command -v "$tool" >/dev/null || { echo "$tool missing"; exit 77; }
done
[ -f "$photo" ] || { echo "$photo missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ext=${photo##*.}
cp "$photo" "$work/photo.$ext"
mkdir -p "$work/home" "$work/peer"
ours_detail=() peer_detail=()
[ -n "${BATCH:-}" ] && ours_detail=(--batch)
if [ -n "${DETAILED:-}" ]; then
  ours_detail=(--detailed)
  printf '[Directional Pyramid Denoising]\nEnabled=true\nLuma=30\nChroma=40\n' >"$work/detail.pp3"
  peer_detail=(-d -p "$work/detail.pp3")
fi
cache=${XDG_CACHE_HOME:-$work/home/.cache}

# Seconds of processor time of one run, from /usr/bin/time's user and system figures.
cpu() { awk '{printf "%.2f", $1 + $2}' "$1"; }
# Our run's steps, from the processor time raw-memory reports after each: the open (decode,
# measurements and the preview's develop), the full-size develop, the flatten and the export.
steps() {
  awk '/^(opened|developed at full size|exported) / { for (i = 1; i < NF; i++) if ($i == "processor") t[++n] = $(i + 1) }
    END { if (n == 3) printf "open %.2f s, full-size develop %.2f s, flatten and export %.2f s", t[1], t[2] - t[1], t[3] - t[2] }' "$1"
}

ours() {
  # The batch export never replaces a file: each run's JPEG takes the photo's own name.
  rm -f "$work/photo.jpg"
  env HOME="$work/home" XDG_CACHE_HOME="$cache" \
    /usr/bin/time -f '%U %S' -o "$work/ours.time" "$bin" "$work/photo.$ext" "$work/out.jpg" "${ours_detail[@]}" \
    2>"$work/ours.err" || { cat "$work/ours.err"; exit 1; }
}
# The peer's OpenMP threads sleep while they wait instead of spinning, so that its figure is
# its work, as ours is.
peer() {
  rm -f "$work/peer/out.jpg"
  env HOME="$work/peer" OMP_WAIT_POLICY=PASSIVE \
    /usr/bin/time -f '%U %S' -o "$work/peer.time" rawtherapee-cli -Y -o "$work/peer/out.jpg" "${peer_detail[@]}" \
    -c "$work/photo.$ext" >"$work/peer.log" 2>&1 || { cat "$work/peer.log"; exit 1; }
  [ -s "$work/peer/out.jpg" ] || { echo "rawtherapee-cli wrote nothing"; cat "$work/peer.log"; exit 1; }
}

ours
peer
ratios=() ourses=() peers=()
for i in $(seq "$runs"); do
  ours
  peer
  o=$(cpu "$work/ours.time") p=$(cpu "$work/peer.time")
  r=$(awk -v a="$o" -v b="$p" 'BEGIN{printf "%.2f", a / b}')
  st=$(steps "$work/ours.err")
  echo "run $i: ${BATCH:+batch }open + develop + export ${o} s${st:+ ($st)}, rawtherapee-cli ${p} s (${r} x)"
  ourses+=("$o") peers+=("$p") ratios+=("$r")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print v[int((NR + 1) / 2)]}'; }
echo "processor time, median of $runs: ours $(median "${ourses[@]}") s," \
  "rawtherapee-cli $(median "${peers[@]}") s ($(median "${ratios[@]}") x; load $(cut -d' ' -f1-3 /proc/loadavg))"

#!/usr/bin/env bash
# Time from process start to the first presented frame, as the program logs it ("first frame
# shown after {} ms"), for `verdalux --sample`: the median of five starts on all threads and on
# two cores (taskset -c 0,1). Goals: under 1 s on 8 threads, under 2 s on 2 cores.
#   bench/first_frame.sh [path/to/verdalux] [runs]
# Runs under xvfb-run when no display is set. Each start gets a fresh home, so no earlier
# settings or recovery copies change what it does.
#   bench/first_frame.sh [path/to/verdalux] [runs] updates
# instead times the starts with the release check's automatic checks on and off, alternating,
# each from the same stored settings but for that one setting: the check only notes the time in
# the first frame, so the two should not differ.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$here/build/verdalux}
runs=${2:-5}
mode=${3:-}
[ -x "$bin" ] || { echo "no program at $bin (build the verdalux target first)" >&2; exit 2; }

if [ -z "${DISPLAY:-}" ] && [ -z "${FIRST_FRAME_INNER:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "no display and no xvfb-run" >&2; exit 2; }
  FIRST_FRAME_INNER=1 exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$0" "$bin" "$runs" "$mode"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One start: waits (up to 120 s) for the log line, stops the program, prints the milliseconds.
one() {
  local home=${ONE_HOME:-$work/home-$RANDOM$RANDOM}
  mkdir -p "$home"
  if [ -n "${SEED_STORE:-}" ]; then
    mkdir -p "$home/.local/share/verdalux"
    cp "$SEED_STORE" "$home/.local/share/verdalux/settings.ron"
  fi
  env -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$home" "$@" "$bin" --sample >"$home/out" 2>&1 &
  local pid=$! deadline=$((SECONDS + 120)) ms=""
  while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
    ms=$(sed -n 's/.*first frame shown after \([0-9]*\) ms.*/\1/p' "$home/out" | head -n 1)
    [ -n "$ms" ] && break
    sleep 0.05
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "${ms:-timeout}"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "none"; else print v[int((NR + 1) / 2)] }'; }

report() {
  local name=$1
  shift
  local times=()
  for _ in $(seq "$runs"); do times+=("$(one "$@")"); done
  printf '%-16s median %s ms  (runs: %s)\n' "$name" \
    "$(printf '%s\n' "${times[@]}" | grep -v timeout | median)" "${times[*]}"
}

if [ "$mode" = updates ]; then
  # The settings a first start stores, then the same with automatic checks off.
  seed_home=$work/seed
  mkdir -p "$seed_home"
  SEED_STORE= ONE_HOME=$seed_home one env >/dev/null
  stored=$seed_home/.local/share/verdalux/settings.ron
  grep -q 'check_updates:true' "$stored" || { echo "no stored settings with the check on" >&2; exit 2; }
  sed 's/check_updates:true/check_updates:false/' "$stored" >"$work/off.ron"
  cp "$stored" "$work/on.ron"
  on=() off=()
  for _ in $(seq "$runs"); do
    on+=("$(SEED_STORE=$work/on.ron one env)")
    off+=("$(SEED_STORE=$work/off.ron one env)")
  done
  printf '%-16s median %s ms  (runs: %s)\n' "check on" \
    "$(printf '%s\n' "${on[@]}" | grep -v timeout | median)" "${on[*]}"
  printf '%-16s median %s ms  (runs: %s)\n' "check off" \
    "$(printf '%s\n' "${off[@]}" | grep -v timeout | median)" "${off[*]}"
  exit 0
fi

report "all threads" env
if command -v taskset >/dev/null; then
  report "2 cores" taskset -c 0,1
fi

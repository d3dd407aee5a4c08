#!/usr/bin/env bash
# Builds every libFuzzer target in a clang build of its own and runs it on its seed corpus
# (which holds the inputs of every fault found so far). With SECONDS above 0 (or
# EDITOR_FUZZ_SECONDS set) each target then mutates for that long, with its dictionary when it
# has one. The test suite replays the seeds only, so that its result never depends on luck; run
# with seconds to look for new faults.
#   fuzz/run-briefly.sh BUILD_DIR [SECONDS] [suite]
# With "suite" (the test suite's call) it steps aside where the sanitizer tree replays the seeds
# itself (scripts/sanitize-core.sh: four processors or more, or EDITOR_SANITIZE_ALWAYS set).
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:?usage: fuzz/run-briefly.sh BUILD_DIR [SECONDS] [suite]}
seconds=${EDITOR_FUZZ_SECONDS:-${2:-0}}
if [ "${3:-}" = suite ] &&
  { [ "$(nproc 2>/dev/null || echo 2)" -ge 4 ] || [ -n "${EDITOR_SANITIZE_ALWAYS:-}" ]; }; then
  echo "run-briefly: the sanitizer tree replays the seeds on this machine (sanitize_core)"
  exit 77
fi

clang=""
for c in clang++-19 clang++-18 clang++-17 clang++-16; do
  if command -v "$c" >/dev/null 2>&1; then clang=$(command -v "$c"); break; fi
done
if [ -z "$clang" ]; then
  echo "run-briefly: no clang++ 16 or later; install clang-16 and libclang-rt-16-dev" >&2
  exit 1
fi

# Configured every time (quick once done), so that the list of targets below is current.
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clang" \
  -DEDITOR_BUILD_FUZZERS=ON -DEDITOR_BUILD_TESTS=OFF -DEDITOR_BUILD_BENCH=OFF >/dev/null
# The fuzz folder's CMake lists its targets (one source can make several, one per format).
mapfile -t names < "$build/fuzz/fuzzers.txt"
cmake --build "$build" --target "${names[@]}"

for name in "${names[@]}"; do
  stem=${name%_fuzz}
  # New inputs go to a scratch folder; the seeds in the source tree stay as they are.
  scratch="$build/corpus-$stem"
  mkdir -p "$scratch"
  args=(-max_len=4096 -timeout=20 -rss_limit_mb=2048)
  if [ "$seconds" -gt 0 ]; then
    args+=(-max_total_time="$seconds")
    [ -f "$src/fuzz/$stem.dict" ] && args+=(-dict="$src/fuzz/$stem.dict")
    echo "run-briefly: $name for ${seconds}s"
  else
    args+=(-runs=0)
    echo "run-briefly: $name on its seeds"
  fi
  "$build/fuzz/$name" "${args[@]}" "$scratch" "$src/fuzz/corpus/$stem"
done

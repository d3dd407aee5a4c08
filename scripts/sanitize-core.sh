#!/usr/bin/env bash
# Builds the core and its tests with the address and undefined-behaviour sanitizers in a tree of
# their own and runs them there. The test suite calls it (CTest label "sanitize"); by hand:
#   scripts/sanitize-core.sh [BUILD_DIR]
# Optimised lightly and with line tables only, so that the second build stays cheap. Warnings
# stay warnings here: g++ 12 warns falsely about buffer sizes in instrumented code.
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$src/build-sanitize}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1" -DCMAKE_C_FLAGS_SANITIZE="-O1 -g1" \
  -DEDITOR_SANITIZE=address,undefined -DEDITOR_BUILD_APP=OFF -DEDITOR_BUILD_BENCH=OFF \
  -DEDITOR_WERROR=OFF >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure --timeout 900 -j "$jobs"

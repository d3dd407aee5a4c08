#!/usr/bin/env bash
# Builds the core and the tests of its threaded parts with ThreadSanitizer in a tree of their own
# and runs them there: the develop session and its decode, develop and part threads, jobs and
# their pools, tiles, documents (whose operations run on the job loops) and the GPU runtime's
# threads. The test suite calls it (CTest label "sanitize"); by hand:
#   scripts/tsan-core.sh [BUILD_DIR]
# Any report fails the run. TBB is not built with the sanitizer: the job loops tell it about the
# library's hand-overs themselves (job.hpp), and scripts/tsan.supp keeps what the library does
# inside itself out of the reports. The software Vulkan device is slow under the sanitizer, so of
# the GPU runtime's programs only the tests that start threads run.
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$src/build-tsan-core}
# Like the address-sanitizer tree, a third build would double the suite's time on a machine of
# fewer than four processors: skipped there (run it by hand).
if [ "$(nproc 2>/dev/null || echo 2)" -lt 4 ] && [ -z "${EDITOR_SANITIZE_ALWAYS:-}" ]; then
  echo "tsan-core: skipped on fewer than four processors (set EDITOR_SANITIZE_ALWAYS=1 to run it)"
  exit 77
fi
# Built with every processor, like the other trees; run two at a time, as the instrumented
# programs are memory-hungry.
jobs=2

# Each program, with the tests of it that run here ("*" for all).
programs=(
  "core_job_test *"
  "core_session_test *"
  "core_session_decode_test *"
  "core_session_frame_test *"
  "core_session_haze_test *"
  "core_session_open_test *"
  "core_session_part_test *"
  "core_session_threads_test *"
  "core_document_test *"
  "core_document_build_test *"
  "core_document_convert_test *"
  "core_document_geom_test *"
  "core_document_history_test *"
  "core_document_invert_test *"
  "core_document_ops_test *"
  "core_document_reduced_test *"
  "core_document_state_test *"
  "core_raster_test *"
  "core_raster_build_test *"
  "core_raster_pool_test *"
  "core_raster_rows_test *"
  "core_raster_resample_test *"
  "core_raster_scan_test *"
  "core_gpu_tile_queue_test *"
  "core_gpu_watch_test *"
  "core_gpu_test GpuContextSlot.*:GpuRun.PlaceholdersAreMadeOnceForAllThreads:GpuErrorScopes.*:GpuContextLoss.*"
)
targets=()
for p in "${programs[@]}"; do targets+=("${p%% *}"); done

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1" -DCMAKE_C_FLAGS_SANITIZE="-O1 -g1" \
  -DEDITOR_SANITIZE=thread -DEDITOR_BUILD_APP=OFF -DEDITOR_BUILD_BENCH=OFF \
  -DEDITOR_WERROR=OFF >/dev/null
# The build's lines only when it fails (see sanitize-core.sh).
build_log=$build/build.log
if ! cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" \
  >"$build_log" 2>&1; then
  tail -n 60 "$build_log"
  exit 1
fi

# A report ends the program at once with the sanitizer's exit code: the GPU programs leave with
# _exit, which would otherwise drop the code of reports made earlier.
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$src/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1}
logs=$build/tsan-logs
rm -rf "$logs"
mkdir -p "$logs"

run_one() {
  local name=$1 filter=$2
  local start=$SECONDS
  # Death tests re-run the program, as under CTest: a child forked from a program whose pool
  # threads hold locks can hang on them.
  if "$build/editor-core/$name" --gtest_filter="$filter" --gtest_death_test_style=threadsafe \
    >"$logs/$name.log" 2>&1; then
    echo "ok   $name ($((SECONDS - start)) s)"
  else
    echo "FAIL $name ($((SECONDS - start)) s): $logs/$name.log"
    return 1
  fi
}

status=0
running=0
for p in "${programs[@]}"; do
  run_one "${p%% *}" "${p#* }" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
# The reports of a failing program, so that the test's output shows them.
if [ "$status" -ne 0 ]; then
  grep -l -E "ThreadSanitizer|FAILED" "$logs"/*.log | while read -r f; do
    echo "---- $f"
    head -c 20000 "$f"
  done
fi
exit "$status"

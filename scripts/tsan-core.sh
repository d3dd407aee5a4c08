#!/usr/bin/env bash
# Builds the core and the tests of its threaded parts with ThreadSanitizer in a tree of their own
# and runs them there: the develop session and its decode, develop and part threads, jobs and
# their pools, tiles, documents (whose operations run on the job loops) and the GPU runtime's
# threads, the library's thumbnail and chores workers; and the application's library with the
# tests of its threads: the named threads and their pool, the background operations, the open
# queue's load thread, the export's worker, the previews' and the recovery copy's threads, the
# tools' lent records and the content-aware fill's preview.
# The test suite calls it (CTest label "sanitize"); by hand:
#   scripts/tsan-core.sh [BUILD_DIR [JOBS]]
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
# Built with the jobs given (every processor by default) and in the larger batches of the
# address-sanitizer tree; run two at a time, as the instrumented programs are memory-hungry.
jobs=2

# The test files whose cases run here, each with the program that holds it (a core_ program's
# under editor-core/tests, an app_ program's under editor-app/tests); a file with a filter after
# it runs only those of its cases. Each file runs in a process of its own.
runs=(
  "core_test job_test.cpp"
  "core_session_test session/mod_test.cpp"
  "core_session_test session/decode_test.cpp"
  "core_session_test session/frame_test.cpp"
  "core_session_test session/haze_test.cpp"
  "core_session_test session/open_test.cpp"
  "core_session_test session/part_test.cpp"
  "core_session_test session/threads_test.cpp"
  "core_document_test document/mod_test.cpp"
  "core_document_test document/build_test.cpp"
  "core_document_test document/convert_test.cpp"
  "core_document_test document/geom_test.cpp"
  "core_document_test document/history_test.cpp"
  "core_document_test document/invert_test.cpp"
  "core_document_test document/ops_test.cpp"
  "core_document_test document/reduced_test.cpp"
  "core_document_test document/state_test.cpp"
  "core_raster_test raster/mod_test.cpp"
  "core_raster_test raster/build_test.cpp"
  "core_raster_test raster/pool_test.cpp"
  "core_raster_test raster/rows_test.cpp"
  "core_raster_test raster/resample_test.cpp"
  "core_raster_test raster/scan_test.cpp"
  "core_gpu_test gpu/tile_queue_test.cpp"
  "core_gpu_test gpu/watch_test.cpp"
  "core_gpu_test gpu/mod_test.cpp GpuContextSlot.*:GpuRun.PlaceholdersAreMadeOnceForAllThreads:GpuErrorScopes.*:GpuContextLoss.*"
  "core_library_test library/thumbs_test.cpp"
  "core_library_test library/worker_test.cpp"
  "app_app_test app/mod_test.cpp"
  "app_app_test app/bgop_test.cpp"
  "app_app_test app/jobs_test.cpp"
  "app_app_test app/pending_test.cpp"
  "app_app_test app/feather_test.cpp"
  "app_app_test app/recovery_test.cpp"
  "app_files_test files/opening_test.cpp"
  "app_dialogs_test dialogs/export_test.cpp"
  "app_tools_test tools/quicksel_test.cpp"
  "app_tools_test tools/wand_test.cpp"
  "app_tools_test tools/remove_test.cpp"
)
# The program's library (core, app), which is also its folder in the tree and in the sources.
library_of() {
  case $1 in
    app_*) echo app ;;
    *) echo core ;;
  esac
}
# The cases of one test file of a library, as a gtest filter: its test suites (a parameterised
# suite's cases carry the instantiation's name in front).
file_filter() {
  grep -ohE '^\s*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(\s*\w+' "$src/editor-$1/tests/$2" |
    sed -E 's/.*\(\s*//' | sort -u | sed -E 's|(.*)|\1.*:*/\1.*|' | paste -sd:
}
# The tree builds these files only, into the programs they belong to.
targets=()
files=()
for r in "${runs[@]}"; do
  read -r name file _ <<<"$r"
  [[ " ${targets[*]} " == *" $name "* ]] || targets+=("$name")
  files+=("$(library_of "$name"):$file")
done

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1" -DCMAKE_C_FLAGS_SANITIZE="-O1 -g1" \
  -DEDITOR_SANITIZE=thread -DEDITOR_BUILD_APP=ON -DEDITOR_BUILD_PROGRAM=OFF -DEDITOR_BUILD_BENCH=OFF -DEDITOR_CORE_SHARED=ON \
  "-DEDITOR_TEST_FILES=$(IFS=';'; echo "${files[*]}")" -DEDITOR_WERROR=OFF \
  -DEDITOR_UNITY_BATCH=16 -DEDITOR_TEST_UNITY_BATCH=36 -DEDITOR_PCH=OFF -DEDITOR_TEST_PCH=OFF >/dev/null
# No precompiled headers, as in the address-sanitizer tree (see sanitize-core.sh).
# The build's lines only when it fails (see sanitize-core.sh).
build_log=$build/build.log
if ! cmake --build "$build" -j "${2:-$(nproc 2>/dev/null || echo 2)}" --target "${targets[@]}" \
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
  local name=$1 file=$2 filter=${3:-}
  local start=$SECONDS log lib
  lib=$(library_of "$name")
  [ -n "$filter" ] || filter=$(file_filter "$lib" "$file")
  log=$logs/${lib}_${file//\//_}.log
  # Death tests re-run the program, as under CTest: a child forked from a program whose pool
  # threads hold locks can hang on them.
  if "$build/editor-$lib/$name" --gtest_filter="$filter" --gtest_death_test_style=threadsafe \
    >"$log" 2>&1; then
    echo "ok   $name $file ($((SECONDS - start)) s)"
  else
    echo "FAIL $name $file ($((SECONDS - start)) s): $log"
    return 1
  fi
}

status=0
running=0
for r in "${runs[@]}"; do
  read -r name file filter <<<"$r"
  run_one "$name" "$file" "$filter" &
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

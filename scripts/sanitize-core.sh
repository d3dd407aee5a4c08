#!/usr/bin/env bash
# Builds the core and its tests, and the application's library with the tests of its threads,
# with the address and undefined-behaviour sanitizers (the conversions of floats to integers
# among them) in a tree of their own and runs them there.
# The test suite calls it (CTest label "sanitize"); by hand:
#   scripts/sanitize-core.sh [BUILD_DIR [JOBS]]
# Optimised lightly and with line tables only, so that the second build stays cheap; nobody edits
# files in this tree, so its batches are larger than the ordinary tree's (a tenth less work).
# Warnings stay warnings here: g++ 12 warns falsely about buffer sizes in instrumented code.
# Only the core's fast tests are built and run here (EDITOR_TESTS_FAST_ONLY): the programs that
# drive the GPU run in the ordinary suite only, as under the sanitizers the CPU Vulkan device
# takes minutes a test, and the exhaustive checks are left out of the suite anyway. The fuzzers'
# entry points replay their seeds here too (EDITOR_FUZZ_REPLAY), against this tree's core.
# Of the application, its library and the test programs of its threads are built and run: the
# background operations and the open queue (app), the files' opening (files), the tools' lent
# records and the content-aware fill's preview (tools); the library browser's tests play its
# workers with fakes (the workers' own tests are the core's), and the program itself and its
# window tests are not built here (EDITOR_BUILD_PROGRAM).
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$src/build-sanitize}
cpus=$(nproc 2>/dev/null || echo 2)
# The build's and the tests' jobs: the suite gives this tree part of the machine.
jobs=${2:-$cpus}
# The second build costs about as much CPU as the first: on a machine of fewer than four
# processors it would double the suite's time, so it is skipped there (run it by hand).
if [ "$cpus" -lt 4 ] && [ -z "${EDITOR_SANITIZE_ALWAYS:-}" ]; then
  echo "sanitize-core: skipped on $cpus processors (set EDITOR_SANITIZE_ALWAYS=1 to run it)"
  exit 77
fi

# A float converted to an integer it does not fit (a NaN among them) is undefined behaviour that
# the undefined-behaviour sanitizer leaves to a check of its own, float-cast-overflow: every such
# conversion goes through the numeric rules' saturating forms, and this tree holds it so. The
# standard library's own checks (_GLIBCXX_ASSERTIONS) catch an index past a vector's size, which
# the address sanitizer misses while it stays inside the vector's capacity.
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1 -D_GLIBCXX_ASSERTIONS" -DCMAKE_C_FLAGS_SANITIZE="-O1 -g1" \
  -DEDITOR_SANITIZE=address,undefined,float-cast-overflow -DEDITOR_BUILD_APP=ON -DEDITOR_BUILD_PROGRAM=OFF -DEDITOR_BUILD_BENCH=OFF \
  -DEDITOR_CORE_SHARED=ON "-DEDITOR_TEST_FILES=core:*;app:app/*;app:files/*;app:tools/*" \
  -DEDITOR_TESTS_FAST_ONLY=ON -DEDITOR_FUZZ_REPLAY=ON -DEDITOR_WERROR=OFF \
  -DEDITOR_UNITY_BATCH=16 -DEDITOR_TEST_UNITY_BATCH=36 -DEDITOR_PCH=OFF -DEDITOR_TEST_PCH=OFF >/dev/null
# No precompiled headers here: each is 200–350 MB in this tree and saves little of a build that
# runs only on machines of four processors or more.
# The build's lines only when it fails: the suite prints this test's output, and a whole build
# log would hide the tests' own messages from a reader of the suite's end.
build_log=$build/build.log
if ! cmake --build "$build" -j "$jobs" >"$build_log" 2>&1; then
  tail -n 60 "$build_log"
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$src/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure --timeout 900 -j "$jobs" -LE "gpu|slow"

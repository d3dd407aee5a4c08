# One test program per test folder: the *_test.cpp files of a folder under DIR go into
# <prefix>_<folder>_test (editor-core/tests/psd/ → core_psd_test, tests/gpu/develop/ →
# core_gpu_develop_test) and those at the top of DIR into <prefix>_test. Every program links the
# libraries (the core alone is over 100 MB): a program per file made those links most of a clean
# build. The programs are linked with the given libraries and registered with CTest test by test
# (a program that drives the GPU as one test or a few shards).
# A file with needs of its own makes a program of its own, named after its path
# (<prefix>_<folder>_<name>_test): a window test
# (*_window_test.cpp, started under a display by the scripts that name it), an exhaustive check
# (*_slow_test.cpp, label "slow"), a file that drives the GPU outside a gpu folder, and a file of
# EDITOR_GPU_CONTEXT_TESTS.
# Test code is built without optimisation: it compiles three times faster and the pixel work
# it calls lives in the optimised libraries.
option(EDITOR_TEST_DEBUG_INFO "Keep debug information in the test programs (for a debugger)" OFF)
# Without it the test files are also compiled without debug information, which at -O0 is about a
# sixth of a test file's compile time; the precompiled header is built the same way, since GCC
# takes a header built without it only into files compiled without it.
set(EDITOR_TEST_DEBUG_FLAGS)
if(NOT EDITOR_TEST_DEBUG_INFO AND NOT EDITOR_SANITIZE)
  set(EDITOR_TEST_DEBUG_FLAGS -g0)
endif()
# The sanitizer tree builds and runs the core's fast tests only: under the sanitizers the CPU
# Vulkan device takes minutes a test, and the exhaustive checks take long enough without them.
option(EDITOR_TESTS_FAST_ONLY "Build only the test programs that neither drive the GPU nor are exhaustive" OFF)
# The sanitizer trees build some test files only, each as <prefix>:<path under the tests folder>
# (core:job_test.cpp); an entry ending in * takes every file whose path begins with the rest
# (core:*, app:tools/*). Empty builds every test file.
set(EDITOR_TEST_FILES "" CACHE STRING "The test files to build (prefix:path, prefix:folder/*), empty for all")
option(EDITOR_TEST_PCH "Compile the headers common to the tests once (a precompiled header)" ON)
set(EDITOR_GPU_TEST_MAIN "${CMAKE_CURRENT_LIST_DIR}/../editor-core/tests/gpu_main.cpp")
set(EDITOR_TEST_MAIN "${CMAKE_CURRENT_LIST_DIR}/../editor-core/tests/test_main.cpp")
# Files outside a gpu folder whose cases each open the GPU (<prefix>:<file name>, wherever the
# file sits): each is a program of its own that runs as one test.
set(EDITOR_GPU_CONTEXT_TESTS app:canvas_test.cpp app:view_test.cpp)
# Long GPU programs run as this many tests (gtest shards), so that a parallel run is not left
# waiting for one of them. No more than that: on a fresh build the compiled-kernel cache is
# empty, and shards running side by side compile the kernels they share each for themselves
# (six shards of each cost about 70 processor-seconds more than three).
set(EDITOR_GPU_TEST_SHARDS core_gpu_test=3 core_gpu_develop_test=3)
# Cases that check what a process does at its start (the start-up compile thread), that turn on
# a setting the process reads once (EDITOR_GPU_PROFILE), that take the run's recovery marker (once
# a process), that set a process-wide hook first (other cases of the program set the log hook),
# that end a thread of the process for good (the view's fill thread), or that cap a forked
# child's address space just above what it uses (the heap left by earlier cases would change what
# fails): each runs in a process of its own.
set(EDITOR_OWN_PROCESS_CASES
    raw_test=PaRawDecode.WorkingImageAllocationFailureIsOutOfMemory
    raw_demosaic_test=DemosaicHooks.AFailedAllocationDeclinesWithTheImageAsItWas
    app_app_test=Create.RunsEveryStepInOrder
    core_test=SharedPool.HasAsManyThreadsAtOnceAsItWasMadeWith
    core_test=Hooks.LogGoesToStderrUntilSetThenToTheFirstHookOnly
    core_test=Hooks.RepaintIsDroppedUntilSetAndKeepsTheFirstCallable
    core_gpu_test=KernelPipelines.StartUpThreadBuildsTheScreensPipelinesOnly
    core_gpu_test=KernelPipelines.AskedGroupIsMadeOnTheGpuThread
    core_gpu_test=KernelPipelines.GroupsFramesWaitForJumpTheDevelopsQueue
    core_gpu_test=ViewFillThread.StopLetsTheTaskAtWorkFinishAndRunsNoLaterFill
    core_gpu_develop_test=DevelopReport.OneLinePerDevelopAndThePreFinishCache
    core_gpu_develop_test=DevelopReport.EarlyNoiseStepAndTheNoiseSettings
    core_gpu_develop_test=DevelopReport.AStepAfterTheEarlyStepsRunsNoneOfThemAgain)

# The test programs' cache of compiled kernels: shared by the build's test processes (that is the
# point of it), apart from the user's own.
set(EDITOR_TEST_CACHE_HOME "${CMAKE_BINARY_DIR}/test-cache")

# The test program that the test file SRC under DIR goes into, for a CMakeLists that adds to it.
function(editor_test_program out prefix dir src)
  file(RELATIVE_PATH rel "${dir}" "${src}")
  get_filename_component(file "${src}" NAME)
  get_filename_component(folder "${rel}" DIRECTORY)
  if(file MATCHES "_(window|slow)_test\\.cpp$" OR "${prefix}:${file}" IN_LIST EDITOR_GPU_CONTEXT_TESTS
     OR (rel MATCHES "gpu" AND NOT folder MATCHES "gpu"))
    # A program of its own, named after the file's path (app/view_test.cpp → app_app_view_test).
    string(REGEX REPLACE "\\.cpp$" "" name "${rel}")
    string(REPLACE "/" "_" name "${name}")
    set(${out} "${prefix}_${name}" PARENT_SCOPE)
    set(${out}_own ON PARENT_SCOPE)
    return()
  endif()
  set(${out}_own OFF PARENT_SCOPE)
  if(folder STREQUAL "")
    set(${out} "${prefix}_test" PARENT_SCOPE)
  else()
    string(REPLACE "/" "_" name "${folder}")
    set(${out} "${prefix}_${name}_test" PARENT_SCOPE)
  endif()
endfunction()

function(editor_add_tests prefix dir)
  if(NOT EDITOR_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  set(programs)
  foreach(src IN LISTS test_sources)
    file(RELATIVE_PATH rel "${dir}" "${src}")
    if(EDITOR_TEST_FILES)
      set(wanted OFF)
      foreach(entry IN LISTS EDITOR_TEST_FILES)
        string(REGEX REPLACE "\\*$" "" start "${entry}")
        string(FIND "${prefix}:${rel}" "${start}" at)
        if("${prefix}:${rel}" STREQUAL entry OR (NOT start STREQUAL entry AND at EQUAL 0))
          set(wanted ON)
        endif()
      endforeach()
      if(NOT wanted)
        continue()
      endif()
    endif()
    editor_test_program(target ${prefix} "${dir}" "${src}")
    if(TARGET ${target} OR (target IN_LIST programs AND (target_own OR own_${target})))
      message(FATAL_ERROR "${rel}: its test program ${target} is also the program of other files")
    endif()
    if(NOT target IN_LIST programs)
      list(APPEND programs ${target})
      set(own_${target} ${target_own})
      set(sources_${target})
      set(labels_${target} unit)
    endif()
    list(APPEND sources_${target} "${src}")
    # Programs that drive the GPU carry the label "gpu", so that a run can leave them out.
    # Exhaustive checks (<name>_slow_test.cpp) carry "slow": the suite leaves them out.
    if(rel MATCHES "gpu")
      set(labels_${target} gpu)
    endif()
    if(rel MATCHES "_slow_test\\.cpp$")
      set(labels_${target} slow)
    endif()
  endforeach()
  foreach(target IN LISTS programs)
    set(labels ${labels_${target}})
    set(context OFF)
    foreach(src IN LISTS sources_${target})
      get_filename_component(file "${src}" NAME)
      if("${prefix}:${file}" IN_LIST EDITOR_GPU_CONTEXT_TESTS)
        set(context ON)
      endif()
    endforeach()
    if(EDITOR_TESTS_FAST_ONLY AND (NOT labels STREQUAL "unit" OR context))
      continue()
    endif()
    add_executable(${target} ${sources_${target}})
    # A program of one test file has nothing to share a batch with.
    list(LENGTH sources_${target} files)
    if(files GREATER 1)
      editor_unity(${target} ${EDITOR_TEST_UNITY_BATCH})
    endif()
    # Shared fixtures live at the top of the test folder.
    target_include_directories(${target} PRIVATE "${dir}")
    # Programs that drive the GPU have a main of their own that skips the exit handlers; the
    # core's and the application's others wait for the GPU before leaving theirs.
    if(labels STREQUAL "gpu")
      target_sources(${target} PRIVATE "${EDITOR_GPU_TEST_MAIN}")
      target_compile_definitions(${target} PRIVATE
                                 EDITOR_TEST_CACHE_HOME="${EDITOR_TEST_CACHE_HOME}")
      target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock)
    elseif(TARGET editor-core AND (prefix STREQUAL "core" OR prefix STREQUAL "app"))
      if(NOT TARGET editor_test_main)
        add_library(editor_test_main STATIC "${EDITOR_TEST_MAIN}")
        target_link_libraries(editor_test_main PUBLIC editor-core GTest::gtest)
        target_compile_definitions(editor_test_main PRIVATE
                                   EDITOR_TEST_CACHE_HOME="${EDITOR_TEST_CACHE_HOME}")
      endif()
      target_link_libraries(${target} PRIVATE ${ARGN} editor_test_main GTest::gtest GTest::gmock)
    else()
      target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest_main GTest::gmock)
    endif()
    target_compile_options(${target} PRIVATE -O0 ${EDITOR_TEST_DEBUG_FLAGS})
    # GoogleTest's, the standard library's and the libraries' most read headers, compiled once
    # for every test program of the core and the raw layer and once for the application's,
    # whose files mostly read its state, widgets and Dear ImGui as well.
    if(EDITOR_TEST_PCH)
      if(prefix STREQUAL "app")
        set(pch editor_app_test_pch)
        set(pch_headers test_pch.hpp app_pch.hpp)
      else()
        set(pch editor_test_pch)
        set(pch_headers test_pch.hpp core_pch.hpp)
      endif()
      if(NOT TARGET ${pch})
        add_library(${pch} STATIC "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/test_pch.cpp")
        # The libraries' include folders and definitions, as the test programs see them.
        target_link_libraries(${pch} PRIVATE ${ARGN} GTest::gtest)
        target_compile_options(${pch} PRIVATE -O0 ${EDITOR_TEST_DEBUG_FLAGS})
        list(TRANSFORM pch_headers PREPEND "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/")
        target_precompile_headers(${pch} PRIVATE ${pch_headers})
        editor_pch_cache(${pch})
      endif()
      target_precompile_headers(${target} REUSE_FROM ${pch})
      editor_pch_cache(${target})
    endif()
    # A test program keeps its symbols but not the libraries' debug information: the copies of
    # it in every test program once filled a build machine's disk. Sanitizer builds keep it for
    # their reports' line numbers.
    if(NOT EDITOR_TEST_DEBUG_INFO AND NOT EDITOR_SANITIZE)
      target_link_options(${target} PRIVATE -Wl,--strip-debug)
    endif()
    # Death tests re-run the program rather than fork a process whose pool threads may hold locks.
    # A program that drives the GPU runs as one test: each process pays for a Vulkan context and
    # its kernels, which cost its cases far more than the cases themselves when each runs alone.
    # The others run as shards of about two files' worth of cases each: a case in a process of
    # its own cost seven times the processor time of the same cases in one process (the pool's
    # threads started and stopped each time; under the sanitizers a start takes a second), and
    # listing every program's cases at build time cost a minute more. A shard's output names
    # the case that failed (ctest --output-on-failure). The kernels compiled go to a cache shared
    # by the build's test processes, never to the user's.
    if(labels STREQUAL "gpu" OR context)
      editor_add_process_tests(${target} "${labels}")
    else()
      math(EXPR shards "(${files} + 1) / 2")
      editor_add_process_tests(${target} "${labels}" ${shards})
    endif()
  endforeach()
endfunction()

# Registers a test program as one test, or as its shards (EDITOR_GPU_TEST_SHARDS, or the number
# given after the labels), plus one test per case that needs a process of its own
# (EDITOR_OWN_PROCESS_CASES).
function(editor_add_process_tests target labels)
  set(props TIMEOUT 1500 LABELS "${labels}")
  set(own)
  foreach(entry IN LISTS EDITOR_OWN_PROCESS_CASES)
    if(entry MATCHES "^${target}=(.+)$")
      list(APPEND own "${CMAKE_MATCH_1}")
      add_test(NAME ${target}.${CMAKE_MATCH_1}
               COMMAND ${target} --gtest_death_test_style=threadsafe
                       --gtest_filter=${CMAKE_MATCH_1})
      set_tests_properties(${target}.${CMAKE_MATCH_1} PROPERTIES ${props}
                           ENVIRONMENT "XDG_CACHE_HOME=${EDITOR_TEST_CACHE_HOME}")
    endif()
  endforeach()
  set(args --gtest_death_test_style=threadsafe)
  if(own)
    list(JOIN own ":" rest)
    list(APPEND args --gtest_filter=-${rest})
  endif()
  set(shards 1)
  if(ARGC GREATER 2)
    set(shards ${ARGV2})
  endif()
  foreach(entry IN LISTS EDITOR_GPU_TEST_SHARDS)
    if(entry MATCHES "^${target}=([0-9]+)$")
      set(shards ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(shards EQUAL 1)
    add_test(NAME ${target} COMMAND ${target} ${args})
    set_tests_properties(${target} PROPERTIES ${props}
                         ENVIRONMENT "XDG_CACHE_HOME=${EDITOR_TEST_CACHE_HOME}")
    return()
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${target}/${i} COMMAND ${target} ${args})
    set_tests_properties(${target}/${i} PROPERTIES ${props}
                         ENVIRONMENT "XDG_CACHE_HOME=${EDITOR_TEST_CACHE_HOME};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

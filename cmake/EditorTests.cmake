# One test program per module part: every <module>_test.cpp under DIR, or <module>/<part>_test.cpp
# for a module that is a folder, becomes <prefix>_<module>_test or <prefix>_<module>_<part>_test,
# linked with the given libraries and registered with CTest test by test (a program that
# drives the GPU as one test).
# Test code is built without optimisation: it compiles three times faster and the pixel work
# it calls lives in the optimised libraries.
option(EDITOR_TEST_DEBUG_INFO "Keep debug information in the test programs (for a debugger)" OFF)
set(EDITOR_GPU_TEST_MAIN "${CMAKE_CURRENT_LIST_DIR}/../editor-core/tests/gpu_main.cpp")
set(EDITOR_TEST_MAIN "${CMAKE_CURRENT_LIST_DIR}/../editor-core/tests/test_main.cpp")
# Programs outside a gpu folder whose cases each open the GPU: they run as one test as well.
set(EDITOR_GPU_CONTEXT_TESTS app_canvas_test app_app_view_test)
# Long GPU programs run as this many tests (gtest shards), so that a parallel run is not left
# waiting for one of them.
set(EDITOR_GPU_TEST_SHARDS
    core_gpu_kernels_test=2 core_gpu_develop_denoise_test=4 core_gpu_composite_adjust_test=3
    core_gpu_composite_film_test=3 core_gpu_document_composite_gpu_test=2
    core_gpu_adjust_parity_test=2 raw_gpu_develop_test=2)
# Cases of GPU programs that check what a process does at its start (the start-up compile
# thread): each runs in a process of its own.
set(EDITOR_GPU_OWN_PROCESS_CASES
    core_gpu_kernels_test=KernelPipelines.StartUpThreadBuildsTheScreensPipelinesOnly
    core_gpu_kernels_test=KernelPipelines.AskedGroupIsMadeOnTheGpuThread
    core_gpu_kernels_test=KernelPipelines.GroupsFramesWaitForJumpTheDevelopsQueue)

# The test programs' cache of compiled kernels: shared by the build's test processes (that is the
# point of it), apart from the user's own.
set(EDITOR_TEST_CACHE_HOME "${CMAKE_BINARY_DIR}/test-cache")

function(editor_add_tests prefix dir)
  if(NOT EDITOR_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(src IN LISTS test_sources)
    file(RELATIVE_PATH rel "${dir}" "${src}")
    string(REGEX REPLACE "\\.cpp$" "" name "${rel}")
    string(REPLACE "/" "_" name "${name}")
    string(REGEX REPLACE "_mod_test$" "_test" name "${name}")
    set(target "${prefix}_${name}")
    add_executable(${target} "${src}")
    # Shared fixtures live at the top of the test folder.
    target_include_directories(${target} PRIVATE "${dir}")
    # Programs that drive the GPU have a main of their own that skips the exit handlers; the
    # core's and the application's others wait for the GPU before leaving theirs.
    if(rel MATCHES "gpu")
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
    target_compile_options(${target} PRIVATE -O0)
    # A test program keeps its symbols but not the libraries' debug information: the tests link
    # the same libraries a few hundred times, and those copies once filled a build machine's disk.
    # Sanitizer builds keep it for their reports' line numbers.
    if(NOT EDITOR_TEST_DEBUG_INFO AND NOT EDITOR_SANITIZE)
      target_link_options(${target} PRIVATE -Wl,--strip-debug)
    endif()
    # Death tests re-run the program rather than fork a process whose pool threads may hold locks.
    # Programs that drive the GPU carry the label "gpu", so that a run can leave them out.
    # Exhaustive checks (<name>_slow_test.cpp) carry "slow": the suite leaves them out.
    set(labels unit)
    if(rel MATCHES "gpu")
      set(labels gpu)
    endif()
    if(rel MATCHES "_slow_test\\.cpp$")
      set(labels slow)
    endif()
    # A program that drives the GPU runs as one test: each process pays for a Vulkan context and
    # its kernels, which cost its cases far more than the cases themselves when each runs alone.
    # Its output names the case that failed (ctest --output-on-failure). The kernels compiled go
    # to a cache shared by the build's test processes, never to the user's.
    if(labels STREQUAL "gpu" OR target IN_LIST EDITOR_GPU_CONTEXT_TESTS)
      editor_add_process_tests(${target} "${labels}")
    else()
      gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120
                           EXTRA_ARGS --gtest_death_test_style=threadsafe
                           PROPERTIES TIMEOUT 600 LABELS "${labels}"
                           ENVIRONMENT "XDG_CACHE_HOME=${EDITOR_TEST_CACHE_HOME}")
    endif()
  endforeach()
endfunction()

# Registers a GPU program as one test, as its shards (EDITOR_GPU_TEST_SHARDS), plus one test per
# case that needs a process of its own (EDITOR_GPU_OWN_PROCESS_CASES).
function(editor_add_process_tests target labels)
  set(props TIMEOUT 1500 LABELS "${labels}")
  set(own)
  foreach(entry IN LISTS EDITOR_GPU_OWN_PROCESS_CASES)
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

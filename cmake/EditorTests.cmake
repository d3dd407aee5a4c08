# One test program per module part: every <module>_test.cpp under DIR, or <module>/<part>_test.cpp
# for a module that is a folder, becomes <prefix>_<module>_test or <prefix>_<module>_<part>_test,
# linked with the given libraries and registered with CTest test by test.
# Test code is built without optimisation: it compiles three times faster and the pixel work
# it calls lives in the optimised libraries.
option(EDITOR_TEST_DEBUG_INFO "Keep debug information in the test programs (for a debugger)" OFF)
set(EDITOR_GPU_TEST_MAIN "${CMAKE_CURRENT_LIST_DIR}/../editor-core/tests/gpu_main.cpp")
set(EDITOR_TEST_MAIN "${CMAKE_CURRENT_LIST_DIR}/../editor-core/tests/test_main.cpp")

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
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 EXTRA_ARGS --gtest_death_test_style=threadsafe
                         PROPERTIES TIMEOUT 600 LABELS "${labels}"
                         ENVIRONMENT "XDG_CACHE_HOME=${EDITOR_TEST_CACHE_HOME}")
  endforeach()
endfunction()

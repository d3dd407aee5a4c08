# One test program per module: every <module>_test.cpp under DIR becomes <prefix>_<module>_test,
# linked with the given libraries and registered with CTest test by test.
# Test code is built without optimisation: it compiles three times faster and the pixel work
# it calls lives in the optimised libraries.
function(editor_add_tests prefix dir)
  if(NOT EDITOR_BUILD_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(src IN LISTS test_sources)
    get_filename_component(name "${src}" NAME_WE)
    set(target "${prefix}_${name}")
    add_executable(${target} "${src}")
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest_main GTest::gmock)
    target_compile_options(${target} PRIVATE -O0)
    # Death tests re-run the program rather than fork a process whose pool threads may hold locks.
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 EXTRA_ARGS --gtest_death_test_style=threadsafe
                         PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()

# add_unit_tests(TARGET [LABELS label...]): registers a GoogleTest executable
# with CTest. Natively each test case is its own CTest test; cross-compiled,
# the cases cannot be listed without the emulator, so the executable runs
# whole. Windows executables link statically so that they run without the
# toolchain's DLLs.
include(GoogleTest)
function(add_unit_tests target)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  if(WIN32)
    target_link_options(${target} PRIVATE -static)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    if(ARG_LABELS)
      set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  elseif(ARG_LABELS)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

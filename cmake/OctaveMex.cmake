# Builds host extension modules twice from one source: as a loadable module for
# the installed Octave (build/mex/NAME.mex) and as a static library against our
# substitute host, for unit tests.

find_program(MKOCTFILE mkoctfile)
find_program(OCTAVE_CLI octave-cli)
if(MKOCTFILE)
  execute_process(COMMAND ${MKOCTFILE} -p INCFLAGS OUTPUT_VARIABLE octave_incflags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(octave_incflags UNIX_COMMAND "${octave_incflags}")
  set(OCTAVE_INCLUDE_DIRS "")
  foreach(flag IN LISTS octave_incflags)
    string(REGEX REPLACE "^-I" "" dir "${flag}")
    list(APPEND OCTAVE_INCLUDE_DIRS "${dir}")
  endforeach()
  message(STATUS "Octave headers: ${OCTAVE_INCLUDE_DIRS}")
else()
  message(WARNING "mkoctfile not found: the Octave modules are not built")
endif()

set(MEX_OUTPUT_DIR ${PROJECT_BINARY_DIR}/mex)
set(MEX_EXPORTS ${PROJECT_SOURCE_DIR}/cmake/mex_exports.map)

# add_host_module(NAME SOURCES src... [HELP file.m] [LIBRARIES lib...]
#                 [DEFINITIONS def...] [OCTAVE_ONLY])
function(add_host_module name)
  cmake_parse_arguments(ARG "OCTAVE_ONLY" "HELP" "SOURCES;LIBRARIES;DEFINITIONS" ${ARGN})
  if(MKOCTFILE)
    add_library(${name}_octave MODULE ${ARG_SOURCES})
    target_compile_definitions(${name}_octave PRIVATE ${ARG_DEFINITIONS})
    target_include_directories(${name}_octave PRIVATE ${OCTAVE_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name}_octave PRIVATE ${ARG_LIBRARIES})
    # Only mexFunction is exported, so modules loaded side by side never
    # interpose each other's helpers.
    target_link_options(${name}_octave PRIVATE -Wl,-Bsymbolic -Wl,--version-script=${MEX_EXPORTS})
    set_target_properties(${name}_octave PROPERTIES
      OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
      LIBRARY_OUTPUT_DIRECTORY ${MEX_OUTPUT_DIR}
      LINK_DEPENDS ${MEX_EXPORTS})
    if(ARG_HELP)
      configure_file(${ARG_HELP} ${MEX_OUTPUT_DIR}/${name}.m COPYONLY)
    endif()
  endif()
  if(NOT ARG_OCTAVE_ONLY)
    # Object files, so the entry is linked in whole beside the substitute host
    # that calls it.
    add_library(${name}_substitute OBJECT ${ARG_SOURCES})
    target_compile_definitions(${name}_substitute PRIVATE ${ARG_DEFINITIONS})
    target_link_libraries(${name}_substitute PUBLIC substitute_host ${ARG_LIBRARIES})
  endif()
endfunction()

# add_octave_test(NAME script.m): runs the script in octave-cli with the built
# modules on the path (MEX_DIR) and the build tree in BUILD_DIR; any error in
# the script fails the test.
function(add_octave_test name script)
  if(NOT OCTAVE_CLI)
    return()
  endif()
  get_filename_component(script_path ${script} ABSOLUTE)
  get_filename_component(script_dir ${script_path} DIRECTORY)
  add_test(NAME ${name}
    COMMAND ${OCTAVE_CLI} --no-gui --norc --no-history --quiet --no-window-system
      --eval "addpath('${MEX_OUTPUT_DIR}'); addpath('${script_dir}'); run('${script_path}');")
  # The label lets a sanitizer run give the host tests an environment of their own.
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "MEX_DIR=${MEX_OUTPUT_DIR};BUILD_DIR=${PROJECT_BINARY_DIR}"
    LABELS octave
    TIMEOUT 300)
endfunction()

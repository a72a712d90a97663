# boxwatch.exe (with boxhook.dll beside it) and the tests that run a program
# under it: the program's message boxes are recorded, dismissed and compared
# with an expected list (run-with-watcher.sh).
add_library(boxhook SHARED support/boxhook.cpp support/boxhook.def)
set_target_properties(boxhook PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(boxhook PRIVATE user32)
quillmark_warnings(boxhook)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(boxhook PRIVATE -Wl,--enable-stdcall-fixup)
endif()

add_executable(boxwatch support/watcher.cpp)
set_target_properties(boxwatch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(boxwatch PRIVATE user32 shell32)
quillmark_warnings(boxwatch)
add_dependencies(boxwatch boxhook)

set(QUILLMARK_RUN_WITH_WATCHER ${CMAKE_CURRENT_SOURCE_DIR}/run-with-watcher.sh)

# quillmark_wine_watched_test(NAME n EXPECTED boxes-file [REGISTERED]
#                             [CHECKS count | OUTPUT output-file]
#                             [ENVIRONMENT vars...] COMMAND program args...)
# Runs the program under boxwatch; passes when it exits 0 and showed exactly
# the boxes of the EXPECTED file. A script (cscript exits 0 whatever
# happened) must also prove that it ran to its end: by its last line, "all
# <count> checks passed" (CHECKS), or by printing exactly the lines of the
# OUTPUT file. Runs of one image are kept apart, since the watcher tells
# programs apart by image name.
function(quillmark_wine_watched_test)
  cmake_parse_arguments(T "REGISTERED" "NAME;EXPECTED;CHECKS;OUTPUT" "ENVIRONMENT;COMMAND" ${ARGN})
  list(GET T_COMMAND 0 program)
  get_filename_component(image ${program} NAME_WE)
  if(TARGET ${program})
    list(REMOVE_AT T_COMMAND 0)
    list(PREPEND T_COMMAND $<TARGET_FILE:${program}>)
  endif()
  get_filename_component(expected ${T_EXPECTED} ABSOLUTE)
  set(judge "")
  set(required ${expected})
  if(T_CHECKS)
    set(judge --checks ${T_CHECKS})
  elseif(T_OUTPUT)
    get_filename_component(output ${T_OUTPUT} ABSOLUTE)
    set(judge --output ${output})
    list(APPEND required ${output})
  elseif(image STREQUAL "cscript")
    message(FATAL_ERROR "quillmark_wine_watched_test(${T_NAME}): a script needs CHECKS or OUTPUT")
  endif()
  add_test(NAME ${T_NAME}
    COMMAND bash ${QUILLMARK_RUN_WITH_WATCHER} ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/watched/${T_NAME}.boxes ${expected} ${judge} -- ${T_COMMAND})
  _quillmark_wine_fixtures(${T_NAME} "${T_REGISTERED}")
  # A watcher that could not dismiss a box would leave the program waiting;
  # each of these programs ends within seconds.
  set_tests_properties(${T_NAME} PROPERTIES
    RESOURCE_LOCK "quillmark_boxwatch_${image}" TIMEOUT ${QUILLMARK_SCRIPT_TIMEOUT}
    ENVIRONMENT "${T_ENVIRONMENT}"
    REQUIRED_FILES "${required}")
endfunction()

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
#                             [ENVIRONMENT vars...] COMMAND program args...)
# Runs the program under boxwatch; passes when it exits 0 and showed exactly
# the boxes of the EXPECTED file. Runs of one image are kept apart, since the
# watcher tells programs apart by image name.
function(quillmark_wine_watched_test)
  cmake_parse_arguments(T "REGISTERED" "NAME;EXPECTED" "ENVIRONMENT;COMMAND" ${ARGN})
  list(GET T_COMMAND 0 program)
  get_filename_component(image ${program} NAME_WE)
  if(TARGET ${program})
    list(REMOVE_AT T_COMMAND 0)
    list(PREPEND T_COMMAND $<TARGET_FILE:${program}>)
  endif()
  get_filename_component(expected ${T_EXPECTED} ABSOLUTE)
  add_test(NAME ${T_NAME}
    COMMAND bash ${QUILLMARK_RUN_WITH_WATCHER} ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/watched/${T_NAME}.boxes ${expected} -- ${T_COMMAND})
  _quillmark_wine_fixtures(${T_NAME} "${T_REGISTERED}")
  # A watcher that could not dismiss a box would leave the program waiting.
  set_tests_properties(${T_NAME} PROPERTIES
    RESOURCE_LOCK "quillmark_boxwatch_${image}" TIMEOUT 300
    ENVIRONMENT "${T_ENVIRONMENT}"
    REQUIRED_FILES "${expected}")
endfunction()

# The Win32 host services under Wine: real files, real boxes, a tiny drive.

# Probe modules whose version blocks the version service reads; they sit next
# to the test program, which finds them there.
foreach(version 1_1_0_1 2_3_4_5)
  string(REPLACE "_" ";" parts ${version})
  list(GET parts 0 major)
  list(GET parts 1 minor)
  list(GET parts 2 build)
  list(GET parts 3 revision)
  set(probe qm_version_probe_${version})
  add_library(${probe} SHARED support/VersionProbe.cpp support/VersionProbe.rc)
  set_target_properties(${probe} PROPERTIES PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_compile_definitions(${probe} PRIVATE
    PROBE_MAJOR=${major} PROBE_MINOR=${minor} PROBE_BUILD=${build} PROBE_REVISION=${revision})
  # Not quillmark_warnings: its flags would reach windres too.
  target_compile_options(${probe} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Werror>)
  list(APPEND probes ${probe})
endforeach()

quillmark_wine_test(NAME host_services_test
  SOURCES host_services_test.cpp
  LIBS quillmark_win32host)
set_target_properties(host_services_test PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(host_services_test ${probes})

# The disk-full test's drive T: (a 64 KiB tmpfs); where mounting is refused
# the set-up says so and the test skips.
set(tiny_drive ${CMAKE_CURRENT_SOURCE_DIR}/support/tiny-drive.sh)
add_test(NAME host_tiny_drive_up COMMAND ${tiny_drive} mount ${CMAKE_BINARY_DIR} T)
set_tests_properties(host_tiny_drive_up PROPERTIES
  FIXTURES_SETUP host_tiny_drive FIXTURES_REQUIRED wine_session)
add_test(NAME host_tiny_drive_down COMMAND ${tiny_drive} umount ${CMAKE_BINARY_DIR} T)
set_tests_properties(host_tiny_drive_down PROPERTIES FIXTURES_CLEANUP host_tiny_drive)

set_property(TEST host_services_test APPEND PROPERTY FIXTURES_REQUIRED host_tiny_drive)
# The shell's trash goes into the build tree, not the user's home (Wine
# deletes for good when the folder is missing).
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/host-xdg-data)
set_property(TEST host_services_test APPEND PROPERTY ENVIRONMENT
  QUILLMARK_TINY_DRIVE=T:
  XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/host-xdg-data)

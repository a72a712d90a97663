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
  # The version block is compiled on its own: windres takes none of the
  # compiler's warning flags.
  add_library(${probe}_version OBJECT support/VersionProbe.rc)
  target_compile_definitions(${probe}_version PRIVATE
    PROBE_MAJOR=${major} PROBE_MINOR=${minor} PROBE_BUILD=${build} PROBE_REVISION=${revision})
  add_library(${probe} SHARED support/VersionProbe.cpp $<TARGET_OBJECTS:${probe}_version>)
  set_target_properties(${probe} PROPERTIES PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  quillmark_warnings(${probe})
  list(APPEND probes ${probe})
endforeach()

# The full disk needs the tiny drive, which may be refused: it runs as an
# entry of its own, host_services_tiny_drive_test, that shows the skip.
quillmark_wine_test(NAME host_services_test
  SOURCES host_services_test.cpp
  LIBS quillmark_win32host
  FILTER "-*OnTheTinyDrive*")
set_target_properties(host_services_test PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(host_services_test ${probes})

quillmark_wine_test_run(NAME host_services_tiny_drive_test PROGRAM host_services_test
  FILTER "*OnTheTinyDrive*")

# The shell's trash goes into the build tree, not the user's home (Wine
# deletes for good when the folder is missing).
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/host-xdg-data)
set_property(TEST host_services_test APPEND PROPERTY ENVIRONMENT
  XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/host-xdg-data)
# The disk-full test's drive T:.
quillmark_tiny_drive(T TESTS host_services_tiny_drive_test)

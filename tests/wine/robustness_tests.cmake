# Robustness under Wine: a dispatch fuzzer, leak counts, a fault sweep on a
# tiny drive, and registration in hostile conditions. Each has a short normal
# run; QUILLMARK_LONG=1 in the environment (CTest passes it through) selects
# the long counts (docs/testing.md).
if(NOT TARGET Quillmark)
  return()
endif()

# The shell's trash of DeleteToRecycleBin goes into the build tree.
set(_robust_trash ${CMAKE_CURRENT_BINARY_DIR}/robust-trash)
file(MAKE_DIRECTORY ${_robust_trash}/xdg)

# A private copy of the DLL: needs no registration.
quillmark_wine_test(NAME fuzz_dispatch_test SOURCES fuzz_dispatch_test.cpp)
set_tests_properties(fuzz_dispatch_test PROPERTIES
  ENVIRONMENT "HOME=${_robust_trash};XDG_DATA_HOME=${_robust_trash}/xdg"
  TIMEOUT 14400)

quillmark_wine_test(NAME leak_test SOURCES leak_test.cpp REGISTERED)
set_tests_properties(leak_test PROPERTIES TIMEOUT 14400)

# The fault sweep has a tiny drive of its own, W: (a 64 KiB tmpfs); where
# mounting is refused the set-up says so and the test skips.
set(_robust_tiny_letter w)
set(_robust_tiny ${CMAKE_CURRENT_SOURCE_DIR}/support/tiny-drive.sh)
add_test(NAME fault_sweep_tiny_drive_mount
  COMMAND bash ${_robust_tiny} mount ${CMAKE_BINARY_DIR} ${_robust_tiny_letter})
set_tests_properties(fault_sweep_tiny_drive_mount PROPERTIES
  FIXTURES_SETUP fault_sweep_tiny_drive FIXTURES_REQUIRED wine_session)
add_test(NAME fault_sweep_tiny_drive_umount
  COMMAND bash ${_robust_tiny} umount ${CMAKE_BINARY_DIR} ${_robust_tiny_letter})
set_tests_properties(fault_sweep_tiny_drive_umount PROPERTIES
  FIXTURES_CLEANUP fault_sweep_tiny_drive FIXTURES_REQUIRED wine_session)
quillmark_wine_test(NAME fault_sweep_test SOURCES fault_sweep_test.cpp REGISTERED)
set_tests_properties(fault_sweep_test PROPERTIES
  FIXTURES_REQUIRED "wine_session;quillmark_registered;fault_sweep_tiny_drive"
  ENVIRONMENT "QUILLMARK_TINY_DRIVE=${_robust_tiny_letter}:"
  SKIP_REGULAR_EXPRESSION "SKIPPED:"
  RESOURCE_LOCK quillmark_tiny_drive_${_robust_tiny_letter})

# Registration is undone and redone from other paths: no other test may run
# beside it.
quillmark_wine_test(NAME registration_robustness_test SOURCES registration_robustness_test.cpp LIBS advapi32 REGISTERED)
set_tests_properties(registration_robustness_test PROPERTIES RUN_SERIAL TRUE)

# Robustness under Wine: a dispatch fuzzer, leak counts, a fault sweep on a
# tiny drive, and registration in hostile conditions. Each has a short normal
# run; QUILLMARK_LONG=1 in the environment (CTest passes it through) selects
# the long counts (docs/testing.md).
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

# The fault sweep has a tiny drive of its own, W:.
quillmark_wine_test(NAME fault_sweep_test SOURCES fault_sweep_test.cpp REGISTERED)
quillmark_tiny_drive(w TESTS fault_sweep_test)

# Registration is undone and redone from other paths: no other test may run
# beside it.
quillmark_wine_test(NAME registration_robustness_test SOURCES registration_robustness_test.cpp LIBS advapi32 REGISTERED)
set_tests_properties(registration_robustness_test PROPERTIES RUN_SERIAL TRUE)

# Allocations of the COM layer failing in turn while it holds a platform
# resource (a lent function description, open registry keys): the packaging
# sources are built into the test beside an operator new that fails on demand.
quillmark_wine_test(NAME packaging_allocation_test
  SOURCES packaging_allocation_test.cpp
          ${PROJECT_SOURCE_DIR}/packaging/MemberTable.cpp
          ${PROJECT_SOURCE_DIR}/packaging/RegistrationRepairs.cpp
          ${PROJECT_SOURCE_DIR}/packaging/RegistryTable.cpp
  LIBS advapi32
  REGISTERED)
target_include_directories(packaging_allocation_test PRIVATE ${PROJECT_SOURCE_DIR}/packaging)

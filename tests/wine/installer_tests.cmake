# The Windows Installer packages under Wine's msiexec (installer/installer.sh):
# the packages are built once by a fixture (scripts/msi.sh, with this build's
# wixrows), then installed, repaired, upgraded and removed. The x64 packages
# hold the 32-bit DLL too: the win32 preset's (QUILLMARK_PEER_DLL, defined
# with the side-by-side test); without it they skip.
if(QUILLMARK_BITS EQUAL 64)
  set(installer_arch x64)
  set(installer_peer ${QUILLMARK_PEER_DLL})
else()
  set(installer_arch x86)
  set(installer_peer "")
endif()
set(installer_script ${CMAKE_CURRENT_SOURCE_DIR}/installer/installer.sh)

add_test(NAME installer_packages
  COMMAND bash ${installer_script} ${CMAKE_BINARY_DIR} ${installer_arch} packages ${installer_peer})
# It also does, once, what Wine does on the first use of cscript and msiexec.
set_tests_properties(installer_packages PROPERTIES
  FIXTURES_SETUP installer_packages FIXTURES_REQUIRED "wine_session;quillmark_registered"
  RUN_SERIAL TRUE SKIP_RETURN_CODE 77 TIMEOUT 300)

# other-copy and coexistence read the refusals' boxes with boxwatch (the
# only place Wine shows a launch condition's message); coexistence needs both
# machine packages, which only the 64-bit build has.
set(installer_commands machine upgrade spelling in-use upgrade-in-use user other-copy)
if(QUILLMARK_BITS EQUAL 64)
  list(APPEND installer_commands coexistence)
endif()
foreach(command ${installer_commands})
  string(REPLACE "-" "_" name ${command})
  add_test(NAME installer_${name}_test
    COMMAND bash ${installer_script} ${CMAKE_BINARY_DIR} ${installer_arch} ${command} ${installer_peer})
  # They put the fixture's registration aside while they run.
  set_tests_properties(installer_${name}_test PROPERTIES
    FIXTURES_REQUIRED "wine_session;quillmark_registered;installer_packages"
    RUN_SERIAL TRUE SKIP_RETURN_CODE 77 TIMEOUT 600)
endforeach()

# Signing (scripts/sign.sh) with a throwaway authority made at test time;
# dll_probe reads back what a host sees of a DLL, signed or not.
add_executable(dll_probe installer/dll_probe.cpp)
target_include_directories(dll_probe PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(dll_probe PRIVATE oleaut32 ole32 version)
target_link_options(dll_probe PRIVATE -municode)
set_target_properties(dll_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
quillmark_warnings(dll_probe)
add_test(NAME signing_test
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/installer/signing.sh ${CMAKE_BINARY_DIR} ${installer_arch} ${installer_peer})
set_tests_properties(signing_test PROPERTIES
  FIXTURES_REQUIRED "wine_session;quillmark_registered;installer_packages"
  RUN_SERIAL TRUE SKIP_RETURN_CODE 77 TIMEOUT 600)

# The release package built in two folders of the source tree's copies
# (scripts/package.sh, both bitnesses, so once, in the 64-bit build): the
# same zip, and no file of it naming the folder. Its builds run three jobs:
# alone, so that they load no other test.
if(QUILLMARK_BITS EQUAL 64)
  add_test(NAME package_reproducible_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/installer/reproducible.sh ${PROJECT_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/reproducible-package)
  set_tests_properties(package_reproducible_test PROPERTIES RUN_SERIAL TRUE TIMEOUT 900)
endif()

# The logging and settings members of the real Quillmark.dll, from C++
# clients (logging_test, settings_test) and from VBScript (settings.vbs),
# against real files under Wine.

# The seam's contract and the write fault loop of tests/contract, against
# Win32Host on real files; the native tests build the same two files against
# the fake. The shell's trash goes into the build tree.
quillmark_wine_test(NAME host_contract_test
  SOURCES ${PROJECT_SOURCE_DIR}/tests/contract/HostContractTest.cpp
          ${PROJECT_SOURCE_DIR}/tests/contract/WriteFaultLoopTest.cpp
          support/Win32World.cpp
  LIBS quillmark_win32host quillmark_fakehost)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/contract-trash)
set_tests_properties(host_contract_test PROPERTIES ENVIRONMENT
  "HOME=${CMAKE_CURRENT_BINARY_DIR}/contract-trash;XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/contract-trash")

# logging_test runs three times: everything but the cases that need a
# fixture which may be refused (mounting needs the right to mount), and each
# of those alone, which reports a skip where its fixture is missing: the tiny
# drive (a 64 KiB tmpfs), and a log that not even root may write.
set(quillmark_logging_fixtured "TinyDriveTest.*:LoggingTest.ALogThatMayNotBeWritten*")
quillmark_wine_test(NAME logging_test SOURCES logging_test.cpp REGISTERED
  FILTER "-${quillmark_logging_fixtured}")

quillmark_wine_test_run(NAME logging_tiny_drive_test PROGRAM logging_test FILTER "TinyDriveTest.*" REGISTERED)
quillmark_tiny_drive(v TESTS logging_tiny_drive_test)

quillmark_wine_test_run(NAME logging_denied_log_test PROGRAM logging_test
  FILTER "LoggingTest.ALogThatMayNotBeWritten*" REGISTERED)
quillmark_denied_log(TESTS logging_denied_log_test)

# The shell's trash goes to a folder of the build tree, not the user's.
set(quillmark_trash_home ${CMAKE_CURRENT_BINARY_DIR}/trash-home)
file(MAKE_DIRECTORY ${quillmark_trash_home}/xdg)
quillmark_wine_test(NAME settings_test SOURCES settings_test.cpp REGISTERED FILTER "-*WithoutAUsableTrash*")
set_tests_properties(settings_test PROPERTIES
  ENVIRONMENT "HOME=${quillmark_trash_home};XDG_DATA_HOME=${quillmark_trash_home}/xdg")

# The cases where no trash can be used: XDG_DATA_HOME names a file.
file(TOUCH ${CMAKE_CURRENT_BINARY_DIR}/no-trash-here)
quillmark_wine_test_run(NAME settings_no_trash_test PROGRAM settings_test FILTER "*WithoutAUsableTrash*" REGISTERED)
set_tests_properties(settings_no_trash_test PROPERTIES
  ENVIRONMENT "XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/no-trash-here")

quillmark_wine_script_test(NAME settings_vbs SCRIPT scripts/settings.vbs CHECKS 25 REGISTERED)

# Many writers at the moments where the writer decides how the file begins.
quillmark_wine_test(NAME concurrency_test SOURCES concurrency_test.cpp REGISTERED)

# Names that name no file, through every member; names of shares, prefixed
# names and names with control characters.
quillmark_wine_test(NAME names_test SOURCES names_test.cpp REGISTERED)

# Arguments as the script engines pass them: every type from JScript, wrong
# counts from both.
quillmark_wine_script_test(NAME script_arguments_vbs SCRIPT scripts/arguments.vbs CHECKS 10 REGISTERED)
quillmark_wine_script_test(NAME script_arguments_js SCRIPT scripts/arguments.js CHECKS 21 REGISTERED)

# A careless host: wrong argument counts, integers that do not fit, the last
# reference released inside a call, a writers' turn held for ever.
quillmark_wine_test(NAME misuse_test SOURCES misuse_test.cpp REGISTERED)

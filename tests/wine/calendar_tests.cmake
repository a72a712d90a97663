# History by the calendar on real files, with the clock moved by the test:
# the core and Win32Host in the test program (no DLL, no registry), local
# time of a zone with daylight saving time.
quillmark_wine_test(NAME calendar_test SOURCES calendar_test.cpp LIBS quillmark_win32host
  FILTER "-*LeavesLinksAndWhatTheyNameAlone")
set_tests_properties(calendar_test PROPERTIES ENVIRONMENT "TZ=Europe/Berlin")

# Links made from Linux in the log's folder; what is told goes to the
# debugger's output, which one listener at a time may read.
quillmark_wine_test_run(NAME calendar_links_test PROGRAM calendar_test FILTER "*LeavesLinksAndWhatTheyNameAlone")
set_tests_properties(calendar_links_test PROPERTIES ENVIRONMENT "TZ=Europe/Berlin" RUN_SERIAL TRUE)

# The zone changed between writes: one process per write, each under the TZ
# of its step.
add_test(NAME calendar_zones_test
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/calendar-zones.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:calendar_test>)
_quillmark_wine_fixtures(calendar_zones_test FALSE)

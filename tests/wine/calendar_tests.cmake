# History by the calendar on real files, with the clock moved by the test:
# the core and Win32Host in the test program (no DLL, no registry), local
# time of a zone with daylight saving time.
quillmark_wine_test(NAME calendar_test SOURCES calendar_test.cpp LIBS quillmark_win32host)
set_tests_properties(calendar_test PROPERTIES ENVIRONMENT "TZ=Europe/Berlin")

# The zone changed between writes: one process per write, each under the TZ
# of its step.
add_test(NAME calendar_zones_test
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/calendar-zones.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:calendar_test>)
_quillmark_wine_fixtures(calendar_zones_test FALSE)

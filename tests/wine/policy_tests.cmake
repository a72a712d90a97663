# The administrator's policy, set in the real registry of the prefix. Every
# process of the session reads it, so these tests run alone (RUN_SERIAL).

# Each value on and off, the combinations, the order of the keys, the bad
# values. The ISO stamps are read in a zone of a negative, half-hour offset.
# The collector's values are also read by the component's reader, linked in.
quillmark_wine_test(NAME policy_test SOURCES policy_test.cpp REGISTERED FILTER "-*SilentAlertsToTheEventLog"
  LIBS quillmark_win32host)
set_tests_properties(policy_test PROPERTIES RUN_SERIAL TRUE ENVIRONMENT "TZ=America/St_Johns")

# The silent alerts' event log entries, as Wine's traced event log call
# writes them to the standard error.
add_test(NAME policy_eventlog_test
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/expect-in-stderr.sh ${CMAKE_BINARY_DIR} +eventlog
          -- $<TARGET_FILE:policy_test> --gtest_filter=*SilentAlertsToTheEventLog)
_quillmark_wine_fixtures(policy_eventlog_test TRUE)
set_tests_properties(policy_eventlog_test PROPERTIES RUN_SERIAL TRUE TIMEOUT 300
  SKIP_RETURN_CODE ${QUILLMARK_SKIPPED})

# The Win32 host's record of a silent alert, its event log calls replaced:
# the cut of a long text, a refused entry told once (the debugger's output has
# one listener per session).
quillmark_wine_test(NAME alert_record_test SOURCES alert_record_test.cpp LIBS quillmark_win32host)
set_tests_properties(alert_record_test PROPERTIES RUN_SERIAL TRUE)

# Four processes rotating one log, with 0, 3 and 99 files kept.
quillmark_wine_test(NAME rotation_test SOURCES rotation_test.cpp REGISTERED)
set_tests_properties(rotation_test PROPERTIES RUN_SERIAL TRUE)

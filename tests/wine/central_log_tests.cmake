# Central logging against a real collector (rsyslogd, started and stopped by
# the tests). The policy is set in the real registry: it runs alone.
quillmark_wine_test(NAME central_log_test SOURCES central_log_test.cpp REGISTERED)
set_tests_properties(central_log_test PROPERTIES RUN_SERIAL TRUE
  ENVIRONMENT "GTEST_FILTER=-*ToTheEventLog*")

# A refused TLS collector under Alerts = Silent, as Wine's event log trace
# shows it.
add_test(NAME central_log_eventlog_test
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/expect-in-stderr.sh ${CMAKE_BINARY_DIR} +eventlog
          -- $<TARGET_FILE:central_log_test> --gtest_filter=*ToTheEventLog*)
_quillmark_wine_fixtures(central_log_eventlog_test TRUE)
set_tests_properties(central_log_eventlog_test PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)

# The TLS pieces of the sender against rsyslogd's gtls driver, with
# certificates made by openssl at test time. The prefix's certificate stores
# and the debugger's output are shared: it runs alone.
quillmark_wine_test(NAME tls_test SOURCES tls_test.cpp LIBS quillmark_win32host)
set_tests_properties(tls_test PROPERTIES RUN_SERIAL TRUE)

# QuillmarkCertificate.exe, the client certificate's import: its refusals and
# an import, in the prefix's CurrentUser\My (shared: it runs alone).
quillmark_wine_test(NAME certificate_tool_test SOURCES certificate_tool_test.cpp)
set_tests_properties(certificate_tool_test PROPERTIES RUN_SERIAL TRUE)

# ExitProbe.dll, beside central_log_test.exe: its hosts' endings that skip
# Quillmark.dll's own detach.
add_library(quillmark_exit_probe SHARED exit_probe.cpp)
set_target_properties(quillmark_exit_probe PROPERTIES PREFIX "" OUTPUT_NAME ExitProbe
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_options(quillmark_exit_probe PRIVATE -static -Wl,--no-insert-timestamp)
quillmark_warnings(quillmark_exit_probe)
add_dependencies(central_log_test quillmark_exit_probe)

# Each socket and Schannel call of a connection, a handshake and a send
# failed in turn (the Nth alone, then every one from the Nth on), over TCP
# and TLS to rsyslogd: the core and the Win32 host in the program, the calls
# through a table of the test's. One entry per transport and way to fail,
# each with its own collector, so that they may run side by side.
quillmark_wine_test(NAME collector_fault_test SOURCES collector_fault_test.cpp LIBS quillmark_win32host
  FILTER "Transports/CollectorFaultTest.*/TcpTheNthAlone")
foreach(case TcpFromTheNthOn TlsTheNthAlone TlsFromTheNthOn)
  quillmark_wine_test_run(NAME collector_fault_${case}_test PROGRAM collector_fault_test
    FILTER "Transports/CollectorFaultTest.*/${case}")
endforeach()

# The backlog's folder over real files: its calls, names, locks (between
# processes, the program being its own child, and between objects), DACL and
# bad input, and the backlog's writer and sender over it in processes of
# their own. The full disk needs the tiny drive, which may be refused: it
# runs as an entry of its own that shows the skip.
quillmark_wine_test(NAME backlog_folder_test SOURCES backlog_folder_test.cpp LIBS quillmark_win32host
  FILTER "-*OnTheTinyDrive*")
quillmark_wine_test_run(NAME backlog_folder_tiny_drive_test PROGRAM backlog_folder_test
  FILTER "*OnTheTinyDrive*")
quillmark_tiny_drive(u TESTS backlog_folder_tiny_drive_test)

# Nothing lost at the collector: RELP (rsyslogd's imrelp) and the backlog on
# disk, against collectors the test starts, stops and kills. The policy and
# the debugger's output are the session's: it runs alone.
quillmark_wine_test(NAME delivery_test SOURCES delivery_test.cpp REGISTERED)
set_tests_properties(delivery_test PROPERTIES RUN_SERIAL TRUE TIMEOUT 900
  ENVIRONMENT "GTEST_FILTER=-*ToTheEventLog*:*OnTheTinyDrive*")
# A full disk under the backlog needs the tiny drive, which may be refused: an
# entry of its own that shows the skip.
quillmark_wine_test_run(NAME delivery_tiny_drive_test PROGRAM delivery_test FILTER "*OnTheTinyDrive*" REGISTERED)
set_tests_properties(delivery_tiny_drive_test PROPERTIES RUN_SERIAL TRUE)
quillmark_tiny_drive(x TESTS delivery_tiny_drive_test)
# Its problems under Alerts = Silent, as Wine's event log trace shows them.
add_test(NAME delivery_eventlog_test
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/expect-in-stderr.sh ${CMAKE_BINARY_DIR} +eventlog
          -- $<TARGET_FILE:delivery_test> --gtest_filter=*ToTheEventLog*)
_quillmark_wine_fixtures(delivery_eventlog_test TRUE)
set_tests_properties(delivery_eventlog_test PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)

# The RELP collectors of the support library as the cases use them, with no
# product: rsyslogd's imrelp inputs, a SIGKILL and a restart at the same
# ports, the collector that refuses every open, the listener that never
# answers.
quillmark_wine_test(NAME relp_collector_test SOURCES relp_collector_test.cpp)

# Central logging against a real collector (rsyslogd, started and stopped by
# the tests). The policy is set in the real registry: it runs alone.
quillmark_wine_test(NAME central_log_test SOURCES central_log_test.cpp REGISTERED)
set_tests_properties(central_log_test PROPERTIES RUN_SERIAL TRUE)

# The pages' samples (samples.sh; docs/testing.md, "The pages' samples"):
# natively, every page's markers, outputs and links, and the rsyslog
# configurations started by rsyslogd; under Wine, one test per page that
# runs its scripts, programs and commands with this build's bitness. Which
# pages have which samples is read from the pages at configure time, and a
# changed page configures again.
set(_docs_harness ${PROJECT_SOURCE_DIR}/tests/docs/samples.sh)
file(GLOB _docs_pages CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/hosts/*.md
  ${PROJECT_SOURCE_DIR}/packaging/release/README.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_docs_pages} ${_docs_harness} ${PROJECT_SOURCE_DIR}/tests/docs/blocks.awk)
execute_process(COMMAND bash ${_docs_harness} list ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE _docs_list RESULT_VARIABLE _docs_rc)
if(NOT _docs_rc EQUAL 0)
  message(FATAL_ERROR "samples.sh list: ${_docs_rc}")
endif()
string(REPLACE "\n" ";" _docs_list "${_docs_list}")

if(NOT WIN32)
  add_test(NAME docs_markers COMMAND bash ${_docs_harness} check ${PROJECT_SOURCE_DIR})
endif()

foreach(_entry ${_docs_list})
  string(REPLACE " " ";" _entry "${_entry}")
  list(GET _entry 0 _page)
  list(GET _entry 1 _where)
  string(REGEX REPLACE "\\.md$" "" _id "${_page}")
  string(REGEX REPLACE "^(docs|packaging)/" "" _id "${_id}")
  string(REGEX REPLACE "[/.-]" "_" _id "${_id}")
  string(TOLOWER "docs_${_id}" _name)
  if(_where STREQUAL "native" AND NOT WIN32)
    add_test(NAME ${_name}_rsyslog
      COMMAND bash ${_docs_harness} run ${PROJECT_SOURCE_DIR} ${_page} native ${CMAKE_BINARY_DIR}/docs/${_id})
    set_tests_properties(${_name}_rsyslog PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  elseif(_where STREQUAL "wine" AND WIN32)
    add_test(NAME ${_name}
      COMMAND bash ${_docs_harness} run ${PROJECT_SOURCE_DIR} ${_page} wine ${CMAKE_BINARY_DIR}/docs/${_id}
              ${CMAKE_BINARY_DIR} ${QUILLMARK_BITS})
    _quillmark_wine_fixtures(${_name} TRUE)
    # The pages share C:\Logs, and their scripts and the example programs
    # they run are watched by image name, as the examples' own tests are.
    set_tests_properties(${_name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600
      RESOURCE_LOCK "quillmark_docs;quillmark_boxwatch_cscript;quillmark_boxwatch_vtable-host;quillmark_boxwatch_latebound-host")
    # Command samples change what every process of the session sees (the
    # registration, the policy values, installed packages).
    if("serial" IN_LIST _entry)
      set_tests_properties(${_name} PROPERTIES RUN_SERIAL TRUE)
    endif()
    if("packages" IN_LIST _entry)
      set_property(TEST ${_name} APPEND PROPERTY FIXTURES_REQUIRED installer_packages)
    endif()
  endif()
endforeach()

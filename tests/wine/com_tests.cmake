# The COM component under Wine: its type library, version block,
# registration, a C++ client and a VBScript host.
quillmark_wine_test(NAME com_typelib_test
  SOURCES com_typelib_test.cpp)
quillmark_wine_test(NAME com_version_test
  SOURCES com_version_test.cpp LIBS version)
quillmark_wine_test(NAME com_registration_test
  SOURCES com_registration_test.cpp LIBS advapi32 REGISTERED)
quillmark_wine_test(NAME com_client_test
  SOURCES com_client_test.cpp REGISTERED)
# Registration is undone and redone there: keep the other registered tests away.
set_tests_properties(com_registration_test PROPERTIES RUN_SERIAL TRUE)
# The out-of-memory cases fill the address space; a 64-bit one is bounded to
# 4 GiB, as a 32-bit process's is.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set_property(TEST com_client_test APPEND PROPERTY ENVIRONMENT QUILLMARK_WINE_AS_LIMIT=4294967296)
endif()

quillmark_wine_script_test(NAME com_properties_vbs
  SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/scripts/properties.vbs CHECKS 21 REGISTERED)

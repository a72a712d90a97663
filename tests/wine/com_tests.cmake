# The COM component under Wine: its type library, version block,
# registration, a C++ client and a VBScript host.
set(_com_dll_path "QUILLMARK_DLL_PATH=\"$<TARGET_FILE:Quillmark>\"")

add_library(quillmark_com_testsupport STATIC com_support.cpp)
target_link_libraries(quillmark_com_testsupport PUBLIC quillmark_com_interface ole32 oleaut32 uuid)
target_include_directories(quillmark_com_testsupport PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(quillmark_com_testsupport PRIVATE ${_com_dll_path})
quillmark_warnings(quillmark_com_testsupport)
# The tests read the DLL that the build made; build it first.
add_dependencies(quillmark_com_testsupport Quillmark)

quillmark_wine_test(NAME com_typelib_test
  SOURCES com_typelib_test.cpp LIBS quillmark_com_testsupport)
quillmark_wine_test(NAME com_version_test
  SOURCES com_version_test.cpp LIBS quillmark_com_testsupport version)
quillmark_wine_test(NAME com_registration_test
  SOURCES com_registration_test.cpp LIBS quillmark_com_testsupport advapi32 REGISTERED)
quillmark_wine_test(NAME com_client_test
  SOURCES com_client_test.cpp LIBS quillmark_com_testsupport quillmark_boxwatcher REGISTERED)
# Registration is undone and redone there: keep the other registered tests away.
set_tests_properties(com_registration_test PROPERTIES RUN_SERIAL TRUE)
# The out-of-memory cases fill the address space; a 64-bit one is bounded to
# 4 GiB, as a 32-bit process's is.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set_property(TEST com_client_test APPEND PROPERTY ENVIRONMENT QUILLMARK_WINE_AS_LIMIT=4294967296)
endif()

quillmark_wine_script_test(NAME com_properties_vbs
  SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/scripts/properties.vbs REGISTERED)

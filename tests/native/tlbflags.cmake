# The type-library patcher of the build (packaging/tools), tested on a type
# library that widl makes from the component's own IDL.
find_program(QUILLMARK_WIDL NAMES widl)
if(QUILLMARK_WIDL)
  if(NOT QUILLMARK_WINE_PE_DIR)
    set(QUILLMARK_WINE_PE_DIR /usr/lib/i386-linux-gnu/wine/i386-windows)  # for stdole2.tlb
  endif()
  set(_tlbflags_fixture ${CMAKE_CURRENT_BINARY_DIR}/tlbflags_fixture.tlb)
  add_custom_command(OUTPUT ${_tlbflags_fixture}
    COMMAND ${QUILLMARK_WIDL} --win32 -I/usr/include/wine/wine/windows -L${QUILLMARK_WINE_PE_DIR}
            -t -o ${_tlbflags_fixture} ${PROJECT_SOURCE_DIR}/packaging/Quillmark.idl
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/Quillmark.idl VERBATIM)
  add_custom_target(tlbflags_fixture DEPENDS ${_tlbflags_fixture})

  add_executable(tlbflags_test tlbflags_test.cpp ${PROJECT_SOURCE_DIR}/packaging/tools/tlbflags.cpp)
  target_include_directories(tlbflags_test PRIVATE ${PROJECT_SOURCE_DIR}/packaging/tools)
  target_compile_definitions(tlbflags_test PRIVATE QUILLMARK_TLB_FIXTURE="${_tlbflags_fixture}")
  target_link_libraries(tlbflags_test PRIVATE gtest_main)
  add_dependencies(tlbflags_test tlbflags_fixture)
  quillmark_warnings(tlbflags_test)
  gtest_discover_tests(tlbflags_test)
else()
  message(WARNING "widl not found: tlbflags_test is not built")
endif()

# The type-library patcher of the build (packaging/tools), tested on type
# libraries that widl makes from the component's own IDL and from a test one.
find_program(QUILLMARK_WIDL NAMES widl)
if(QUILLMARK_WIDL)
  if(NOT QUILLMARK_WINE_PE_DIR)
    set(QUILLMARK_WINE_PE_DIR /usr/lib/i386-linux-gnu/wine/i386-windows)  # for stdole2.tlb
  endif()
  # The component's own library, and one that references its types in more
  # ways than that one does.
  set(_tlbflags_fixture ${CMAKE_CURRENT_BINARY_DIR}/tlbflags_fixture.tlb)
  set(_tlbflags_refs_fixture ${CMAKE_CURRENT_BINARY_DIR}/tlbflags_refs_fixture.tlb)
  function(_tlbflags_widl out idl)
    add_custom_command(OUTPUT ${out}
      COMMAND ${QUILLMARK_WIDL} --win32 -I/usr/include/wine/wine/windows -L${QUILLMARK_WINE_PE_DIR}
              -t -o ${out} ${idl}
      DEPENDS ${idl} VERBATIM)
  endfunction()
  _tlbflags_widl(${_tlbflags_fixture} ${PROJECT_SOURCE_DIR}/packaging/Quillmark.idl)
  _tlbflags_widl(${_tlbflags_refs_fixture} ${CMAKE_CURRENT_SOURCE_DIR}/tlbflags_refs.idl)
  add_custom_target(tlbflags_fixture DEPENDS ${_tlbflags_fixture} ${_tlbflags_refs_fixture})

  add_executable(tlbflags_test tlbflags_test.cpp ${PROJECT_SOURCE_DIR}/packaging/tools/tlbflags.cpp)
  target_include_directories(tlbflags_test PRIVATE ${PROJECT_SOURCE_DIR}/packaging/tools)
  target_compile_definitions(tlbflags_test PRIVATE QUILLMARK_TLB_FIXTURE="${_tlbflags_fixture}"
                             QUILLMARK_TLB_REFS_FIXTURE="${_tlbflags_refs_fixture}")
  target_link_libraries(tlbflags_test PRIVATE gtest_main)
  add_dependencies(tlbflags_test tlbflags_fixture)
  quillmark_warnings(tlbflags_test)
  gtest_discover_tests(tlbflags_test)
else()
  message(WARNING "widl not found: tlbflags_test is not built")
endif()

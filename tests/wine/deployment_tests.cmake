# Deployment under Wine: per-user registration (DllInstall "user") and
# registration-free use from a private folder with the shipped manifests.
quillmark_wine_test(NAME deploy_peruser_test
  SOURCES deploy_peruser_test.cpp LIBS advapi32 REGISTERED)
# It undoes and redoes the machine registration: keep the other tests away.
set_tests_properties(deploy_peruser_test PROPERTIES RUN_SERIAL TRUE)

# The private folder: a copy of the DLL, its assembly manifest, the host
# manifest as the actctx test reads it and as the app test's own manifest.
set(regfree_dir ${CMAKE_CURRENT_BINARY_DIR}/regfree)
foreach(mode actctx app)
  set(test deploy_regfree_${mode}_test)
  quillmark_wine_test(NAME ${test}
    SOURCES deploy_regfree_test.cpp LIBS advapi32 REGISTERED)
  target_compile_definitions(${test} PRIVATE
    QUILLMARK_PRIVATE_DIR="${regfree_dir}" QUILLMARK_REGFREE_APP=$<STREQUAL:${mode},app>)
  # The shared DLL is unregistered while it runs.
  set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)
endforeach()
set_target_properties(deploy_regfree_app_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${regfree_dir})
# The host's folder as docs/deployment.md lays it out: the exit helper beside the DLL.
set(regfree_files ${regfree_dir}/Quillmark.dll ${regfree_dir}/QuillmarkExit.dll ${regfree_dir}/Quillmark.sxs.manifest
    ${regfree_dir}/host.exe.manifest ${regfree_dir}/deploy_regfree_app_test.exe.manifest)
add_custom_command(OUTPUT ${regfree_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${regfree_dir}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Quillmark> $<TARGET_FILE:QuillmarkExit> ${QUILLMARK_ASSEMBLY_MANIFEST}
          ${QUILLMARK_HOST_MANIFEST} ${regfree_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${QUILLMARK_HOST_MANIFEST}
          ${regfree_dir}/deploy_regfree_app_test.exe.manifest
  DEPENDS Quillmark QuillmarkExit ${QUILLMARK_ASSEMBLY_MANIFEST} ${QUILLMARK_HOST_MANIFEST}
  COMMENT "private folder for registration-free use" VERBATIM)
add_custom_target(deploy_regfree_folder ALL DEPENDS ${regfree_files})
add_dependencies(deploy_regfree_app_test deploy_regfree_folder)
add_dependencies(deploy_regfree_actctx_test deploy_regfree_folder)

# Both builds side by side in the 64-bit build's prefix: each unregisters
# without taking the other's registration with it. The 32-bit DLL comes from
# the win32 preset's tree (QUILLMARK_PEER_DLL); without it the test skips.
if(QUILLMARK_BITS EQUAL 64)
  set(QUILLMARK_PEER_DLL "${PROJECT_SOURCE_DIR}/build/win32/bin/Quillmark.dll"
      CACHE FILEPATH "the 32-bit Quillmark.dll for the side-by-side test")
  add_test(NAME deploy_side_by_side_test
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/support/side-by-side.sh
            ${CMAKE_BINARY_DIR} $<TARGET_FILE:Quillmark> ${QUILLMARK_PEER_DLL})
  _quillmark_wine_fixtures(deploy_side_by_side_test TRUE)
  set_tests_properties(deploy_side_by_side_test PROPERTIES RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
endif()

# Conformance from real script clients: every member of _Quill called from
# VBScript and from JScript under cscript, results checked by the scripts,
# alerts recorded by boxwatch and compared with members.boxes. Both scripts
# make the same calls in the same order, so they share that one list.

# DeleteToRecycleBin moves files into this trash, not the user's.
set(quillmark_conformance_trash ${CMAKE_CURRENT_BINARY_DIR}/conformance-trash)
file(MAKE_DIRECTORY ${quillmark_conformance_trash}/Trash/files)
quillmark_dos_path(trash_files_dos ${quillmark_conformance_trash}/Trash/files)

# Each script's count of checks: its last line must say that many passed.
set(quillmark_conformance_checks_vbs 130)
set(quillmark_conformance_checks_js 191)
foreach(language vbs js)
  quillmark_script_dos_path(script_dos ${CMAKE_CURRENT_SOURCE_DIR}/conformance/members.${language})
  quillmark_wine_watched_test(NAME conformance_members_${language}
    EXPECTED conformance/members.boxes REGISTERED CHECKS ${quillmark_conformance_checks_${language}}
    ENVIRONMENT "XDG_DATA_HOME=${quillmark_conformance_trash};HOME=${quillmark_conformance_trash}"
    COMMAND cscript //nologo ${script_dos} @WORK@ @BIN@ ${trash_files_dos})
endforeach()

# The host examples of examples/, each run as a real session against the
# registered Quillmark.dll under boxwatch: the boxes each one shows are
# compared with tests/wine/examples/<name>.boxes (session.vbs shows none,
# which the README's main job relies on; the others provoke one write
# failure and show its box). A script session is judged by its whole
# output too, <name>.out, since cscript exits 0 whatever happened.

set(_examples ${PROJECT_SOURCE_DIR}/examples)
set(_expected ${CMAKE_CURRENT_SOURCE_DIR}/examples)
set(_session_files @WORK@\\session.log @WORK@\\session.ini)

quillmark_dos_path(_vbs ${_examples}/vbscript/session.vbs)
quillmark_wine_watched_test(NAME example_vbscript_session REGISTERED
  EXPECTED ${_expected}/session-vbs.boxes OUTPUT ${_expected}/session-vbs.out
  COMMAND cscript //nologo ${_vbs} ${_session_files})

quillmark_dos_path(_js ${_examples}/jscript/session.js)
quillmark_wine_watched_test(NAME example_jscript_session REGISTERED
  EXPECTED ${_expected}/session-js.boxes OUTPUT ${_expected}/session-js.out
  COMMAND cscript //nologo ${_js} ${_session_files})

quillmark_wine_watched_test(NAME example_cpp_vtable REGISTERED
  EXPECTED ${_expected}/vtable-host.boxes
  COMMAND quillmark_example_vtable ${_session_files})
quillmark_wine_watched_test(NAME example_cpp_latebound REGISTERED
  EXPECTED ${_expected}/latebound-host.boxes
  COMMAND quillmark_example_latebound ${_session_files})

// The checks of the JScript tests, loaded by each with eval from this
// folder. Wine's cscript ends a script silently with exit code 0 on an error
// that nothing catches, so a script counts every check and ends with
// finish(): its last line says how many passed
// (tests/wine/support/script-verdict.sh requires it, with the count the
// test's CMake file gives).
var checks = 0;
var failures = 0;

function counted(what, passed) {
  checks++;
  if (passed) {
    WScript.Echo("ok " + checks + " " + what);
  } else {
    failures++;
    WScript.Echo("FAIL " + checks + " " + what);
  }
}

function fail(what) {
  counted(what, false);
}

function finish() {
  if (failures === 0) {
    WScript.Echo("all " + checks + " checks passed");
    WScript.Quit(0);
  }
  WScript.Echo(failures + " of " + checks + " checks failed");
  WScript.Quit(1);
}

function visible(value) {
  return String(value).replace(/\r/g, "<CR>").replace(/\n/g, "<LF>");
}

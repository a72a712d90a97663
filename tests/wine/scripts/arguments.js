// Arguments as JScript passes them: values of every type for the text
// parameter of WriteEventToLogFile. One that converts to text is written
// once and the call succeeds (a call that throws after writing would make a
// script that retries log its line twice); null has no text and fails
// before anything is written. Too many arguments fail with
// DISP_E_BADPARAMCOUNT and do nothing. No call here shows an alert.
//
//   cscript //nologo arguments.js
// The checks and why: harness.js.
eval(new ActiveXObject("Scripting.FileSystemObject").OpenTextFile(
  WScript.ScriptFullName.replace(/[^\\]*$/, "") + "harness.js", 1).ReadAll());

// The HRESULT that fn throws (0 when it throws nothing). JScript reports a
// failed call's HRESULT itself, not a VBScript error number.
function errorOf(fn) {
  try {
    fn();
    return 0;
  } catch (e) {
    return e.number >>> 0;
  }
}

var TYPE_MISMATCH = 0x80020005;  // DISP_E_TYPEMISMATCH
var BAD_PARAM_COUNT = 0x8002000E;  // DISP_E_BADPARAMCOUNT, VBScript's 450

function checkError(what, fn, expected) {
  var number = errorOf(fn);
  counted(what + ": 0x" + number.toString(16) + ", expected 0x" + expected.toString(16), number === expected);
}

var q;
try {
  q = new ActiveXObject("Quillmark.Quill");
  counted("new ActiveXObject(\"Quillmark.Quill\")", true);
} catch (e) {
  counted("new ActiveXObject(\"Quillmark.Quill\"): " + e.message, false);
  finish();
}

var fso = new ActiveXObject("Scripting.FileSystemObject");
var folder = fso.GetSpecialFolder(2) + "\\quillmark-arguments-js-" + fso.GetTempName();
fso.CreateFolder(folder);
var log = folder + "\\arguments.log";
q.LogFileName = log;

function eventLines() {
  if (!fso.FileExists(log)) return [];
  var stream = fso.OpenTextFile(log, 1);
  var text = stream.AtEndOfStream ? "" : stream.ReadAll();
  stream.Close();
  var lines = text.split("\r\n");
  var events = [];
  for (var i = 2; i < lines.length; i++) {
    var at = lines[i].indexOf(" - ");
    if (at >= 0) events.push(lines[i].substring(at + 3));
  }
  return events;
}

var values = [
  ["a date", new Date(2026, 11, 22, 9, 48, 22)],
  ["an object", { toString: function () { return "an object"; } }],
  ["NaN", NaN],
  ["a number", 12.5],
  ["a Boolean", true],
  ["a string", "plain"],
  ["undefined", undefined]
];
for (var i = 0; i < values.length; i++) {
  var before = eventLines().length;
  var v = values[i][1];
  checkError("WriteEventToLogFile of " + values[i][0], function () { q.WriteEventToLogFile(v); }, 0);
  var after = eventLines();
  counted(values[i][0] + ": " + (after.length - before) + " lines written, expected 1 [" +
    after[after.length - 1] + "]", after.length === before + 1);
}

var count = eventLines().length;
checkError("WriteEventToLogFile of null", function () { q.WriteEventToLogFile(null); }, TYPE_MISMATCH);
checkError("WriteEventToLogFile with two arguments", function () { q.WriteEventToLogFile("a", "b"); },
  BAD_PARAM_COUNT);
checkError("DeleteLogFile with an argument", function () { q.DeleteLogFile("C:\\other.log"); }, BAD_PARAM_COUNT);
counted("the failed calls wrote no line", eventLines().length === count);
counted("DeleteLogFile with an argument left the log", fso.FileExists(log));

q.DeleteLogFile();
counted("DeleteLogFile deleted the log", !fso.FileExists(log));
fso.DeleteFolder(folder, true);
finish();

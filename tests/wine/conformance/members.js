// Every member of _Quill from JScript, late bound by name, with variables as
// arguments: exact results, their types, the variables after the call, and
// the log and settings files read back. The alerts that the calls raise are
// recorded by boxwatch and compared with members.boxes, which members.vbs
// shares: both scripts make the same calls in the same order.
//
//   cscript //nologo members.js WORK BIN TRASH
//     WORK   an empty scratch folder
//     BIN    the folder of Quillmark.dll (where relative names go)
//     TRASH  the shell's trash "files" folder for this run
//
// Every call goes through attempt(), which turns a thrown error into a
// failed check (the checks and why: ../scripts/harness.js).
eval(new ActiveXObject("Scripting.FileSystemObject").OpenTextFile(
  WScript.ScriptFullName.replace(/[^\\]*$/, "") + "..\\scripts\\harness.js", 1).ReadAll());
var work = WScript.Arguments(0);
var bin = WScript.Arguments(1);
var trash = WScript.Arguments(2);

// Runs fn; a thrown error is a failed check. Gives fn's result, or undefined.
function attempt(what, fn) {
  try {
    return { ok: true, value: fn() };
  } catch (e) {
    fail(what + ": error " + (e.number & 0xFFFF) + " (0x" + (e.number >>> 0).toString(16) + ") " + e.message);
    return { ok: false };
  }
}

// The result of fn must have the type and value of expected.
function check(what, fn, expected) {
  var r = attempt(what, fn);
  if (!r.ok) return;
  if (typeof r.value !== typeof expected) {
    fail(what + ": type " + typeof r.value + ", expected " + typeof expected + " [" + visible(r.value) + "]");
  } else {
    counted(what + ": [" + visible(r.value) + "], expected [" + visible(expected) + "]", r.value === expected);
  }
}

// fn must not throw. Gives its result.
function run(what, fn) {
  var r = attempt(what, fn);
  if (r.ok) counted(what, true);
  return r.value;
}

function repeat(c, n) {
  var s = "";
  while (s.length < n) s += c;
  return s;
}

var fso = new ActiveXObject("Scripting.FileSystemObject");
var shell = new ActiveXObject("WScript.Shell");

function readFile(path) {
  if (fso.GetFile(path).Size === 0) return "";
  var stream = fso.OpenTextFile(path, 1);
  var text = stream.ReadAll();
  stream.Close();
  return text;
}

function makeFile(path, text) {
  var stream = fso.CreateTextFile(path, true);
  stream.Write(text);
  stream.Close();
}

// The session's regional settings are U.S. English: M/d/yyyy, h:mm:ss tt.
function today() {
  var d = new Date();
  return (d.getMonth() + 1) + "/" + d.getDate() + "/" + d.getFullYear();
}

// A log with its time and date texts replaced by <time> and <date>; the
// header's date must be today's.
function shape(text) {
  var dates = text.match(/\d{1,2}\/\d{1,2}\/\d{4}/g) || [];
  for (var i = 0; i < dates.length; i++) {
    if (dates[i] !== today()) fail("date text [" + dates[i] + "], expected [" + today() + "]");
  }
  return text.replace(/\d{1,2}\/\d{1,2}\/\d{4}/g, "<date>").replace(/\d{1,2}:\d{2}:\d{2}( [AP]M)?/g, "<time>");
}

var CRLF = "\r\n";
var HEADER = "Quillmark Logfile started <time> <date>";
var MARKER = "Quillmark Logfile ended <time> <date>";

var q = run("new ActiveXObject(\"Quillmark.Quill\")", function () { return new ActiveXObject("Quillmark.Quill"); });
if (failures > 0) finish();

var section, keyname, value, path, i;

// --- A new object ----------------------------------------------------------
check("new LogFileName", function () { return q.LogFileName; }, "");
check("new MaximumLogFileSize", function () { return q.MaximumLogFileSize; }, 0);
check("new OverwriteLogFile", function () { return q.OverwriteLogFile; }, false);
check("new DoesLogFileExist", function () { return q.DoesLogFileExist; }, false);
check("new SizeOfCurrentLogFile", function () { return q.SizeOfCurrentLogFile; }, 0);
check("new INI_PathToINI", function () { return q.INI_PathToINI; }, "");
// A never-assigned name asks for C:\, which has more than 2 GiB free here.
check("new DiskFreeSpace (clamped)", function () { return q.DiskFreeSpace(); }, 2147483647);

// Each of these alerts once (members.boxes, first six lines).
run("new DeleteLogFile", function () { q.DeleteLogFile(); });
run("new EndLogFileEvents", function () { q.EndLogFileEvents(); });
section = "Section"; keyname = "Key"; value = "Value";
check("INI_WriteString without a path", function () { return q.INI_WriteString(section, keyname, value); }, 0);
check("SectionName kept", function () { return section; }, "Section");
check("keyname kept", function () { return keyname; }, "Key");
check("WhatToWrite kept", function () { return value; }, "Value");
check("INI_ReadString without a path", function () { return q.INI_ReadString(section, keyname); }, "");
path = "";
check("StripPath of an empty text", function () { return q.StripPath(path); }, "");
check("DeleteToRecycleBin of an empty text", function () { return q.DeleteToRecycleBin(path); }, false);

// --- LogFileName: where an assigned name is stored -------------------------
var names = [
  ["", bin + "\\"],
  ["app.log", bin + "\\app.log"],
  ["logs\\app.log", bin + "\\logs\\app.log"],
  ["C:\\logs\\app.log", "C:\\logs\\app.log"],
  ["C:file.log", bin + "\\C:file.log"],
  ["D:x\\y.log", "D:x\\y.log"],
  ["C:/logs/app.log", bin + "\\C:/logs/app.log"],
  ["\\\\server\\share\\app.log", "\\\\server\\share\\app.log"],
  [" C:\\app.log", " C:\\app.log"]
];
for (i = 0; i < names.length; i++) {
  var assigned = names[i][0];
  run("LogFileName = [" + names[i][0] + "]", function () { q.LogFileName = assigned; });
  check("LogFileName after [" + names[i][0] + "]", function () { return q.LogFileName; }, names[i][1]);
  check("assigned variable kept", function () { return assigned; }, names[i][0]);
}

// --- MaximumLogFileSize and OverwriteLogFile: stored as passed --------------
var sizes = [5000, -5, 0, 2147483647, -2147483648];
for (i = 0; i < sizes.length; i++) {
  var size = sizes[i];
  run("MaximumLogFileSize = " + size, function () { q.MaximumLogFileSize = size; });
  check("MaximumLogFileSize after " + sizes[i], function () { return q.MaximumLogFileSize; }, sizes[i]);
}
var flag = true;
run("OverwriteLogFile = true", function () { q.OverwriteLogFile = flag; });
check("OverwriteLogFile after true", function () { return q.OverwriteLogFile; }, true);
flag = false;
run("OverwriteLogFile = false", function () { q.OverwriteLogFile = flag; });
check("OverwriteLogFile after false", function () { return q.OverwriteLogFile; }, false);
// Automation turns a script's 1 into True before the component sees it.
flag = 1;
run("OverwriteLogFile = 1", function () { q.OverwriteLogFile = flag; });
check("OverwriteLogFile after 1", function () { return q.OverwriteLogFile; }, true);
run("OverwriteLogFile reset", function () { q.OverwriteLogFile = false; });

// --- A logging session -----------------------------------------------------
var logPath = work + "\\members.log";
run("LogFileName = members.log", function () { q.LogFileName = logPath; });
run("MaximumLogFileSize = 0", function () { q.MaximumLogFileSize = 0; });
check("DoesLogFileExist before the first write", function () { return q.DoesLogFileExist; }, false);

var message = "first event";
run("WriteEventToLogFile first event", function () { q.WriteEventToLogFile(message); });
check("Data variable kept", function () { return message; }, "first event");
check("maximum defaulted by the first write", function () { return q.MaximumLogFileSize; }, 2000000);
var number = 42;
run("WriteEventToLogFile number variable", function () { q.WriteEventToLogFile(number); });
check("number variable kept", function () { return number; }, 42);
message = "";
run("WriteEventToLogFile empty text", function () { q.WriteEventToLogFile(message); });
message = "two" + CRLF + "lines";
run("WriteEventToLogFile two lines", function () { q.WriteEventToLogFile(message); });
run("WriteEventToLogFile literal", function () { q.WriteEventToLogFile("a literal"); });
var expected = HEADER + CRLF + CRLF +
  "<time> - first event" + CRLF +
  "<time> - 42" + CRLF +
  "<time> - " + CRLF +
  "<time> - two" + CRLF + "lines" + CRLF +
  "<time> - a literal" + CRLF;
check("log after five writes", function () { return shape(readFile(logPath)); }, expected);
check("DoesLogFileExist after writing", function () { return q.DoesLogFileExist; }, true);
check("SizeOfCurrentLogFile", function () { return q.SizeOfCurrentLogFile; }, fso.GetFile(logPath).Size);

run("EndLogFileEvents", function () { q.EndLogFileEvents(); });
expected += CRLF + MARKER + CRLF + CRLF;
check("log after the end marker", function () { return shape(readFile(logPath)); }, expected);
run("WriteEventToLogFile after the marker", function () { q.WriteEventToLogFile("after the marker"); });
expected += "<time> - after the marker" + CRLF;
check("log continued after the marker", function () { return shape(readFile(logPath)); }, expected);

// A file exactly as long as the maximum is continued, a longer one restarted.
run("MaximumLogFileSize = length", function () { q.MaximumLogFileSize = q.SizeOfCurrentLogFile; });
run("WriteEventToLogFile at the maximum", function () { q.WriteEventToLogFile("at the maximum"); });
expected += "<time> - at the maximum" + CRLF;
check("log at the maximum is continued", function () { return shape(readFile(logPath)); }, expected);
run("WriteEventToLogFile over the maximum", function () { q.WriteEventToLogFile("over the maximum"); });
check("log over the maximum starts afresh", function () { return shape(readFile(logPath)); },
  HEADER + CRLF + CRLF + "<time> - over the maximum" + CRLF);

run("MaximumLogFileSize = 0 again", function () { q.MaximumLogFileSize = 0; });
run("WriteEventToLogFile appended", function () { q.WriteEventToLogFile("appended"); });
run("OverwriteLogFile = true", function () { q.OverwriteLogFile = true; });
run("WriteEventToLogFile overwritten", function () { q.WriteEventToLogFile("overwritten"); });
check("log after an overwrite request", function () { return shape(readFile(logPath)); },
  HEADER + CRLF + CRLF + "<time> - overwritten" + CRLF);
check("overwrite request consumed", function () { return q.OverwriteLogFile; }, false);

run("MaximumLogFileSize = -1", function () { q.MaximumLogFileSize = -1; });
run("WriteEventToLogFile negative one", function () { q.WriteEventToLogFile("negative one"); });
run("WriteEventToLogFile negative two", function () { q.WriteEventToLogFile("negative two"); });
check("every write restarts below a negative maximum", function () { return shape(readFile(logPath)); },
  HEADER + CRLF + CRLF + "<time> - negative two" + CRLF);

// Silent the first time; the second time the information box.
run("DeleteLogFile", function () { q.DeleteLogFile(); });
check("DoesLogFileExist after DeleteLogFile", function () { return q.DoesLogFileExist; }, false);
check("SizeOfCurrentLogFile after DeleteLogFile", function () { return q.SizeOfCurrentLogFile; }, 0);
run("DeleteLogFile again", function () { q.DeleteLogFile(); });
run("EndLogFileEvents on a missing log", function () { q.EndLogFileEvents(); });
check("EndLogFileEvents creates no file", function () { return fso.FileExists(logPath); }, false);

// --- Write failures: the call returns normally, the user sees the box -------
var failing = [work + "\\missing\\members.log", work + "\\folder.log", work + "\\bad|name.log"];
fso.CreateFolder(work + "\\folder.log");
for (i = 0; i < failing.length; i++) {
  var failingName = failing[i];
  run("LogFileName = " + failingName, function () { q.LogFileName = failingName; });
  run("WriteEventToLogFile into " + failingName, function () { q.WriteEventToLogFile("lost"); });
  check("no log at " + failingName, function () { return q.DoesLogFileExist; }, false);
}
run("LogFileName = empty", function () { q.LogFileName = ""; });
run("DeleteLogFile of the component folder", function () { q.DeleteLogFile(); });

// --- Free space: a "\\?\" name is on the drive inside it ----------------------
var lowLog = "\\\\?\\" + work + "\\longform.log";
run("LogFileName = \\\\?\\...", function () { q.LogFileName = lowLog; });
check("\\\\?\\ name stored unchanged", function () { return q.LogFileName; }, lowLog);
check("DiskFreeSpace of the drive inside \\\\?\\", function () { return q.DiskFreeSpace(); }, 2147483647);
run("MaximumLogFileSize = 0", function () { q.MaximumLogFileSize = 0; });
run("WriteEventToLogFile to a \\\\?\\ name", function () { q.WriteEventToLogFile("no warning before it"); });
run("EndLogFileEvents of a \\\\?\\ name", function () { q.EndLogFileEvents(); });
check("log of a \\\\?\\ name", function () { return shape(readFile(work + "\\longform.log")); },
  HEADER + CRLF + CRLF + "<time> - no warning before it" + CRLF + CRLF + MARKER + CRLF + CRLF);
run("LogFileName = Q:\\x.log", function () { q.LogFileName = "Q:\\x.log"; });
check("DiskFreeSpace of a drive that does not exist", function () { return q.DiskFreeSpace(); }, 0);

// --- Settings ---------------------------------------------------------------
var ini = work + "\\members.ini";
run("INI_PathToINI = members.ini", function () { q.INI_PathToINI = "members.ini"; });
check("INI_PathToINI relative", function () { return q.INI_PathToINI; }, bin + "\\members.ini");
run("INI_PathToINI = empty", function () { q.INI_PathToINI = ""; });
check("INI_PathToINI empty", function () { return q.INI_PathToINI; }, bin + "\\");
section = "Section"; keyname = "Key";
check("INI_ReadString of the folder", function () { return q.INI_ReadString(section, keyname); }, "");
path = ini;
run("INI_PathToINI = members.ini (full)", function () { q.INI_PathToINI = path; });
check("INI_PathToINI full", function () { return q.INI_PathToINI; }, ini);
check("INI_ReadString of a missing file", function () { return q.INI_ReadString(section, keyname); }, "");

var values = ["x", repeat("a", 126), repeat("b", 127), repeat("c", 2000), ""];
for (i = 0; i < values.length; i++) {
  section = "Lengths"; keyname = "Key" + i; value = values[i];
  check("INI_WriteString of " + values[i].length + " characters",
    function () { return q.INI_WriteString(section, keyname, value); }, 1);
  check("WhatToWrite kept", function () { return value; }, values[i]);
  check("INI_ReadString of " + values[i].length + " characters",
    function () { return q.INI_ReadString(section, keyname); }, values[i]);
  check("SectionName kept", function () { return section; }, "Lengths");
  check("keyname kept", function () { return keyname; }, "Key" + i);
}
section = "Lengths"; keyname = "NoSuchKey";
check("INI_ReadString of a missing key", function () { return q.INI_ReadString(section, keyname); }, "");
section = "NoSuchSection"; keyname = "Key0";
check("INI_ReadString of a missing section", function () { return q.INI_ReadString(section, keyname); }, "");
// The ANSI code page has no Omega: the file cannot keep it, so nothing is
// written, and the caller's variables keep what they held.
var omega = String.fromCharCode(0x3A9);
section = "Greek"; keyname = "Letter" + omega; value = "Omega " + omega;
check("INI_WriteString of an Omega", function () { return q.INI_WriteString(section, keyname, value); }, 0);
check("keyname with Omega kept", function () { return keyname; }, "Letter" + omega);
check("WhatToWrite with Omega kept", function () { return value; }, "Omega " + omega);

// One path per thread: a second object sees the first one's.
var q2 = run("second object", function () { return new ActiveXObject("Quillmark.Quill"); });
check("second object's INI_PathToINI", function () { return q2.INI_PathToINI; }, ini);
section = "Lengths"; keyname = "Key0";
check("second object's INI_ReadString", function () { return q2.INI_ReadString(section, keyname); }, "x");
q2 = null;

// --- StripPath ---------------------------------------------------------------
fso.CreateFolder(work + "\\data");
fso.CreateFolder(work + "\\data\\sub");
makeFile(work + "\\data\\report.txt", "r");
makeFile(work + "\\data\\sub\\report.txt", "s");
makeFile(work + "\\plain.txt", "p");
run("CurrentDirectory = work", function () { shell.CurrentDirectory = work; });
var strips = [
  [work + "\\data\\report.txt", "report.txt"],
  [work + "\\data/sub/report.txt", "data/sub/report.txt"],
  ["data\\report.txt", "report.txt"],
  ["plain.txt", "plain.txt"],
  [work + "\\missing.txt", ""],
  [work + "\\data\\", ""]
];
for (i = 0; i < strips.length; i++) {
  path = strips[i][0];
  check("StripPath [" + strips[i][0] + "]", function () { return q.StripPath(path); }, strips[i][1]);
  check("FullPath kept", function () { return path; }, strips[i][0]);
}

// --- DeleteToRecycleBin ------------------------------------------------------
// Wine's JScript cannot enumerate a folder's files (Enumerator fails), so the
// trash is checked by its count of files: one more after each real delete.
function trashCount() {
  return fso.GetFolder(trash).Files.Count;
}

var deletes = [
  [work + "\\data\\report.txt", true],
  [work + "\\data\\report.txt", false],
  ["plain.txt", true],
  [work + "\\data\\sub", false]
];
for (i = 0; i < deletes.length; i++) {
  path = deletes[i][0];
  var before = trashCount();
  check("DeleteToRecycleBin [" + deletes[i][0] + "]", function () { return q.DeleteToRecycleBin(path); }, deletes[i][1]);
  check("FileName kept", function () { return path; }, deletes[i][0]);
  check("gone from its folder: " + deletes[i][0], function () { return fso.FileExists(path); }, false);
  check("files the trash gained: " + deletes[i][0], function () { return trashCount() - before; },
    deletes[i][1] ? 1 : 0);
}
check("the folder stays", function () { return fso.FolderExists(work + "\\data\\sub"); }, true);

q = null;
finish();

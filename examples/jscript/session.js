// A JScript host session against Quillmark under cscript (or Windows Script
// Host): names a log, writes events, provokes one failure and handles it,
// ends the log, keeps a setting, and prints what the object reports.
//
//   cscript //nologo session.js LOGFILE INIFILE
//
// The failure: a log in a folder that does not exist. The write returns
// normally; the user sees a message box ("Run Time Error Number 76
// occurred."), and the script sees that no log was written. cscript cannot
// receive Quillmark's events; hosts that can (C++, VBA) get the number too.
var args = WScript.Arguments;
if (args.length !== 2) {
  WScript.Echo("usage: cscript //nologo session.js LOGFILE INIFILE");
  WScript.Echo("  LOGFILE  the log to write; its folder must exist (C:\\Logs\\session.log)");
  WScript.Echo("  INIFILE  the settings file to write (C:\\Logs\\session.ini)");
  WScript.Echo("One write fails on purpose: a message box reports it and waits until you click OK.");
  WScript.Quit(2);
}
var logPath = args(0), iniPath = args(1);

try {
  var quill = new ActiveXObject("Quillmark.Quill");

  quill.LogFileName = logPath;
  quill.MaximumLogFileSize = 65536;
  quill.OverwriteLogFile = true;   // start this session's log afresh
  var events = ["Session started", "Connection opened", "3 records imported"];
  for (var i = 0; i < events.length; i++) quill.WriteEventToLogFile(events[i]);

  // Provoke the failure, and handle it: log to the usual place instead.
  var nowhere = logPath.substring(0, logPath.lastIndexOf("\\")) + "\\no-such-folder\\session.log";
  quill.LogFileName = nowhere;
  WScript.Echo("writing into " + nowhere + ", a folder that does not exist:");
  WScript.Echo("  a message box reports the failure and waits until you click OK");
  quill.WriteEventToLogFile("this line has nowhere to go");
  var lost = !quill.DoesLogFileExist;
  WScript.Echo("write into " + nowhere + ": " + (lost ? "failed, handled" : "unexpectedly worked"));
  quill.LogFileName = logPath;
  quill.WriteEventToLogFile(lost ? "recovered: one line was lost" : "no line was lost");
  quill.EndLogFileEvents();

  WScript.Echo("LogFileName          = " + quill.LogFileName);
  WScript.Echo("MaximumLogFileSize   = " + quill.MaximumLogFileSize);
  WScript.Echo("OverwriteLogFile     = " + quill.OverwriteLogFile);
  WScript.Echo("DoesLogFileExist     = " + quill.DoesLogFileExist);
  WScript.Echo("SizeOfCurrentLogFile = " + quill.SizeOfCurrentLogFile);
  WScript.Echo("DiskFreeSpace        = " + quill.DiskFreeSpace());

  // Settings: section, key and value; JScript passes them by value.
  quill.INI_PathToINI = iniPath;
  WScript.Echo("INI_WriteString      = " + quill.INI_WriteString("LastSession", "LinesLost", lost ? "1" : "0"));
  WScript.Echo("INI_ReadString       = " + quill.INI_ReadString("LastSession", "LinesLost"));
  WScript.Echo("StripPath            = " + quill.StripPath(logPath));
  WScript.Quit(lost ? 0 : 1);
} catch (e) {
  // A call the automation layer refused: under Wine's JScript e.number is the
  // HRESULT itself (0x80020005 for a text that cannot be converted,
  // 0x8002000E for a wrong number of arguments), with an empty description.
  WScript.Echo("error 0x" + (e.number >>> 0).toString(16).toUpperCase() + ": " + e.description);
  WScript.Quit(1);
}

' A VBScript host session against Quillmark under cscript (or Windows Script
' Host, or ASP): names a log, writes a few events, handles a failing call,
' ends the log, keeps a setting, and prints what the object reports.
'
'   cscript //nologo session.vbs LOGFILE INIFILE
'
' The failure here shows no message box, so the session runs unattended: an
' event whose text is Null (as a database field can be) cannot become a
' string, and the call fails with run-time error 13 "Type mismatch". The
' script catches it and logs a placeholder instead. (Failures while writing
' the log, such as a missing folder, do show a box: see session.js.)
Option Explicit
On Error Resume Next   ' so that every error is seen and reported below

Dim failures : failures = 0
Sub Check(what)
  If Err.Number <> 0 Then
    WScript.Echo "FAILED: " & what & ": error " & Err.Number & " " & Err.Description
    failures = failures + 1
    Err.Clear
  End If
End Sub

If WScript.Arguments.Count <> 2 Then
  WScript.Echo "usage: cscript //nologo session.vbs LOGFILE INIFILE"
  WScript.Echo "  LOGFILE  the log to write; its folder must exist (C:\Logs\session.log)"
  WScript.Echo "  INIFILE  the settings file to write (C:\Logs\session.ini)"
  WScript.Echo "It shows no message box: its one failure is an argument error, which it handles."
  WScript.Quit 2
End If
Dim logPath, iniPath
logPath = WScript.Arguments(0)
iniPath = WScript.Arguments(1)

Dim quill
Set quill = CreateObject("Quillmark.Quill")
Check "CreateObject(""Quillmark.Quill"")"
If failures > 0 Then WScript.Quit failures

quill.LogFileName = logPath : Check "LogFileName ="
quill.MaximumLogFileSize = 65536 : Check "MaximumLogFileSize ="
quill.OverwriteLogFile = True : Check "OverwriteLogFile ="   ' start afresh

Dim events, i, message
events = Array("Session started", "Connection opened", Null, "Connection closed")
For i = 0 To UBound(events)
  message = events(i)
  quill.WriteEventToLogFile message
  If Err.Number = 13 Then
    ' The failure, handled: log what we know instead.
    WScript.Echo "event " & i & ": error 13 (" & Err.Description & "), logged as (no text)"
    Err.Clear
    quill.WriteEventToLogFile "(no text)"
  End If
  Check "WriteEventToLogFile " & i
Next
quill.EndLogFileEvents : Check "EndLogFileEvents"

WScript.Echo "LogFileName          = " & quill.LogFileName
WScript.Echo "MaximumLogFileSize   = " & quill.MaximumLogFileSize
WScript.Echo "OverwriteLogFile     = " & quill.OverwriteLogFile
WScript.Echo "DoesLogFileExist     = " & quill.DoesLogFileExist
WScript.Echo "SizeOfCurrentLogFile = " & quill.SizeOfCurrentLogFile
WScript.Echo "DiskFreeSpace        = " & quill.DiskFreeSpace()
Check "reading the properties"

' Settings: the arguments are variables, passed by reference and left as they are.
Dim section, keyname, value
quill.INI_PathToINI = iniPath : Check "INI_PathToINI ="
section = "Session" : keyname = "Events" : value = CStr(UBound(events) + 1)
WScript.Echo "INI_WriteString      = " & quill.INI_WriteString(section, keyname, value)
Check "INI_WriteString"
WScript.Echo "INI_ReadString       = " & quill.INI_ReadString(section, keyname)
Check "INI_ReadString"
WScript.Echo "StripPath            = " & quill.StripPath(logPath)
Check "StripPath"

WScript.Quit failures

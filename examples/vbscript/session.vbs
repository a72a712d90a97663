' A short host session against Quillmark: names a log, writes a few events,
' ends the run, keeps a setting, and prints what the object reports.
'   cscript //nologo session.vbs LOGFILE INIFILE
Option Explicit
On Error Resume Next

Dim failures : failures = 0
Sub Check(what)
  If Err.Number <> 0 Then
    WScript.Echo "FAILED: " & what & ": error " & Err.Number & " " & Err.Description
    failures = failures + 1
    Err.Clear
  End If
End Sub

Dim logPath, iniPath
logPath = WScript.Arguments(0)
iniPath = WScript.Arguments(1)

Dim quill
Set quill = CreateObject("Quillmark.Quill")
Check "CreateObject(""Quillmark.Quill"")"
If failures > 0 Then WScript.Quit failures

quill.LogFileName = logPath : Check "LogFileName ="
quill.MaximumLogFileSize = 65536 : Check "MaximumLogFileSize ="
quill.OverwriteLogFile = True : Check "OverwriteLogFile ="

Dim events, i, message
events = Array("Session started", "Connection opened", "3 records imported", "Connection closed")
For i = 0 To UBound(events)
  message = events(i)
  quill.WriteEventToLogFile message : Check "WriteEventToLogFile " & message
Next
quill.EndLogFileEvents : Check "EndLogFileEvents"

WScript.Echo "LogFileName          = " & quill.LogFileName
WScript.Echo "MaximumLogFileSize   = " & quill.MaximumLogFileSize
WScript.Echo "OverwriteLogFile     = " & quill.OverwriteLogFile
WScript.Echo "DoesLogFileExist     = " & quill.DoesLogFileExist
WScript.Echo "SizeOfCurrentLogFile = " & quill.SizeOfCurrentLogFile
WScript.Echo "DiskFreeSpace        = " & quill.DiskFreeSpace()
Check "reading the properties"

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

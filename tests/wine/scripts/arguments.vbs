' Calls with a wrong number of arguments from VBScript: each fails with
' error 450 ("Wrong number of arguments or invalid property assignment") and
' does nothing; the calls with the right number work. No call here shows an
' alert.
'
' Wine's cscript ends a script silently with exit code 0 on any error that
' is not handled, so errors are let through only around the calls that are
' meant to fail, every check is counted, and the last line says how many
' passed (tests/wine/run-with-watcher.sh requires it).
Option Explicit

Dim checks : checks = 0
Dim failures : failures = 0

Sub Check(what, passed)
  checks = checks + 1
  If passed Then
    WScript.Echo "ok " & checks & " " & what
  Else
    failures = failures + 1
    WScript.Echo "FAIL " & checks & " " & what
  End If
End Sub

' The error that the statement before it raised must be `expected`.
Sub CheckError(what, expected)
  Check what & ": error " & Err.Number & ", expected " & expected, Err.Number = expected
  Err.Clear
End Sub

Sub Finish()
  If failures = 0 Then
    WScript.Echo "all " & checks & " checks passed"
    WScript.Quit 0
  End If
  WScript.Echo failures & " of " & checks & " checks failed"
  WScript.Quit 1
End Sub

Dim fso, folder, logFile, other
Set fso = CreateObject("Scripting.FileSystemObject")
folder = fso.GetSpecialFolder(2) & "\quillmark-arguments-vbs-" & fso.GetTempName()
fso.CreateFolder folder
logFile = folder & "\arguments.log"
other = folder & "\other.log"
fso.CreateTextFile(other).Close

Dim q
On Error Resume Next
Set q = CreateObject("Quillmark.Quill")
CheckError "CreateObject(""Quillmark.Quill"")", 0
On Error GoTo 0
If failures > 0 Then Finish

q.LogFileName = logFile
q.WriteEventToLogFile "first"

On Error Resume Next
q.DeleteLogFile other : CheckError "DeleteLogFile with an argument", 450
q.WriteEventToLogFile "a", "b" : CheckError "WriteEventToLogFile with two arguments", 450
q.EndLogFileEvents 1 : CheckError "EndLogFileEvents with an argument", 450
Dim size : size = q.DiskFreeSpace(1) : CheckError "DiskFreeSpace with an argument", 450
q.StripPath : CheckError "StripPath without its argument", 450
On Error GoTo 0
Check "DeleteLogFile with an argument left the log", fso.FileExists(logFile)
Check "DeleteLogFile with an argument left its argument", fso.FileExists(other)

Dim stream, text
Set stream = fso.OpenTextFile(logFile, 1) : text = stream.ReadAll : stream.Close
Check "only the first write is in the log: [" & text & "]", UBound(Split(text, vbCrLf)) = 3 _
  And InStr(text, " - first" & vbCrLf) > 0

q.DeleteLogFile
Check "DeleteLogFile deleted the log", Not fso.FileExists(logFile)
fso.DeleteFolder folder, True
Finish

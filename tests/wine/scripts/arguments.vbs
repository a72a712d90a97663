' Calls with a wrong number of arguments from VBScript: each fails with
' error 450 ("Wrong number of arguments or invalid property assignment") and
' does nothing; the calls with the right number work. No call here shows an
' alert.
'
' cscript ends an unhandled error with exit code 0, so the script ends with
' WScript.Quit <failures>.
Option Explicit
On Error Resume Next

Dim failures : failures = 0

Sub Fail(what)
  failures = failures + 1
  WScript.Echo "FAIL: " & what
End Sub

Sub ExpectError(what, expected)
  If Err.Number <> expected Then Fail what & ": error " & Err.Number & ", expected " & expected
  Err.Clear
End Sub

Dim fso, folder, logFile, other
Set fso = CreateObject("Scripting.FileSystemObject")
folder = fso.GetSpecialFolder(2) & "\quillmark-arguments-vbs-" & fso.GetTempName()
fso.CreateFolder folder
logFile = folder & "\arguments.log"
other = folder & "\other.log"
fso.CreateTextFile(other).Close

Dim q : Set q = CreateObject("Quillmark.Quill")
q.LogFileName = logFile
q.WriteEventToLogFile "first" : ExpectError "a write", 0

q.DeleteLogFile other : ExpectError "DeleteLogFile with an argument", 450
If Not fso.FileExists(logFile) Then Fail "DeleteLogFile with an argument deleted the log"
If Not fso.FileExists(other) Then Fail "DeleteLogFile with an argument deleted its argument"
q.WriteEventToLogFile "a", "b" : ExpectError "WriteEventToLogFile with two arguments", 450
q.EndLogFileEvents 1 : ExpectError "EndLogFileEvents with an argument", 450
Dim size : size = q.DiskFreeSpace(1) : ExpectError "DiskFreeSpace with an argument", 450
q.StripPath : ExpectError "StripPath without its argument", 450

Dim stream, text
Set stream = fso.OpenTextFile(logFile, 1) : text = stream.ReadAll : stream.Close
If UBound(Split(text, vbCrLf)) <> 3 Then Fail "the refused calls wrote: [" & text & "]"

q.DeleteLogFile : ExpectError "DeleteLogFile", 0
If fso.FileExists(logFile) Then Fail "DeleteLogFile left the log"
fso.DeleteFolder folder, True
WScript.Quit failures

' Calls with a wrong number of arguments from VBScript: each fails with
' error 450 ("Wrong number of arguments or invalid property assignment") and
' does nothing; the calls with the right number work. No call here shows an
' alert.
'
' Errors are let through only around the calls that are meant to fail.
' Runs joined after harness.vbs, which has its checks, Option Explicit and why.

' The error that the statement before it raised must be `expected`.
Sub CheckError(what, expected)
  Counted what & ": error " & Err.Number & ", expected " & expected, Err.Number = expected
  Err.Clear
End Sub

Dim fso, folder, logFile, other
Set fso = CreateObject("Scripting.FileSystemObject")
folder = ScratchFolder("quillmark-arguments-vbs")
logFile = folder & "\arguments.log"
other = folder & "\other.log"
fso.CreateTextFile(other).Close

Dim q
Set q = CreateQuill()

q.LogFileName = logFile
q.WriteEventToLogFile "first"

On Error Resume Next
q.DeleteLogFile other : CheckError "DeleteLogFile with an argument", 450
q.WriteEventToLogFile "a", "b" : CheckError "WriteEventToLogFile with two arguments", 450
q.EndLogFileEvents 1 : CheckError "EndLogFileEvents with an argument", 450
Dim size : size = q.DiskFreeSpace(1) : CheckError "DiskFreeSpace with an argument", 450
q.StripPath : CheckError "StripPath without its argument", 450
On Error GoTo 0
Counted "DeleteLogFile with an argument left the log", fso.FileExists(logFile)
Counted "DeleteLogFile with an argument left its argument", fso.FileExists(other)

Dim stream, text
Set stream = fso.OpenTextFile(logFile, 1) : text = stream.ReadAll : stream.Close
Counted "only the first write is in the log: [" & text & "]", UBound(Split(text, vbCrLf)) = 3 _
  And InStr(text, " - first" & vbCrLf) > 0

q.DeleteLogFile
Counted "DeleteLogFile deleted the log", Not fso.FileExists(logFile)
fso.DeleteFolder folder, True
Finish

' A VBScript host of the registered class: the properties set and read with
' variables as arguments, and a write with a variable.
'
' Wine's cscript ends a script silently with exit code 0 on any error that
' is not handled, so no error is let through here, every check is counted,
' and the last line says how many passed (tests/wine/run-with-watcher.sh requires
' it).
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

Sub Finish()
  If failures = 0 Then
    WScript.Echo "all " & checks & " checks passed"
    WScript.Quit 0
  End If
  WScript.Echo failures & " of " & checks & " checks failed"
  WScript.Quit 1
End Sub

Dim fso, folder, logPath, q
Set fso = CreateObject("Scripting.FileSystemObject")
folder = fso.GetSpecialFolder(2) & "\quillmark-vbs-" & fso.GetTempName()
fso.CreateFolder folder
Check "scratch folder", fso.FolderExists(folder)
logPath = folder & "\properties.log"

On Error Resume Next
Set q = CreateObject("Quillmark.Quill")
Check "CreateObject(""Quillmark.Quill""): error " & Err.Number & " " & Err.Description, Err.Number = 0
On Error GoTo 0
If failures > 0 Then Finish

Dim name : name = logPath
q.LogFileName = name
Check "LogFileName round trip", q.LogFileName = logPath
Check "variable kept", name = logPath

Dim size : size = 5000
q.MaximumLogFileSize = size
Check "MaximumLogFileSize", q.MaximumLogFileSize = 5000
size = -5
q.MaximumLogFileSize = size
Check "MaximumLogFileSize negative", q.MaximumLogFileSize = -5
q.MaximumLogFileSize = 0
Check "MaximumLogFileSize reset", q.MaximumLogFileSize = 0

Dim flag : flag = True
q.OverwriteLogFile = flag
Check "OverwriteLogFile True", q.OverwriteLogFile = True
flag = False
q.OverwriteLogFile = flag
Check "OverwriteLogFile False", q.OverwriteLogFile = False

Check "DoesLogFileExist before", q.DoesLogFileExist = False
Check "SizeOfCurrentLogFile before", q.SizeOfCurrentLogFile = 0
Check "DiskFreeSpace", q.DiskFreeSpace > 0

Dim msg : msg = "hello from a variable"
q.WriteEventToLogFile msg
Check "message variable kept", msg = "hello from a variable" And TypeName(msg) = "String"
Dim number : number = 42
q.WriteEventToLogFile number
Check "number variable kept", TypeName(number) = "Integer" And number = 42
q.WriteEventToLogFile "a literal"

Check "DoesLogFileExist after", q.DoesLogFileExist = True
Dim text, f
Set f = fso.OpenTextFile(logPath, 1)
text = f.ReadAll
f.Close
Check "log has the variable's text", InStr(text, " - hello from a variable" & vbCrLf) > 0
Check "log has the number", InStr(text, " - 42" & vbCrLf) > 0
Check "log has the literal", InStr(text, " - a literal" & vbCrLf) > 0
Check "SizeOfCurrentLogFile after", q.SizeOfCurrentLogFile = Len(text)

' A relative name lands in the component's folder.
Dim bare : bare = "quillmark-vbs-none.log"
q.LogFileName = bare
Check "relative LogFileName", Right(q.LogFileName, Len(bare) + 1) = "\" & bare And InStr(q.LogFileName, ":\") = 2

Set q = Nothing
fso.DeleteFolder folder, True
Check "clean up", Not fso.FolderExists(folder)
Finish

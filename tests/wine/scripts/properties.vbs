' A VBScript host of the registered class: the properties set and read with
' variables as arguments, and a write with a variable.
'
' No error is let through here.
' Runs joined after harness.vbs, which has its checks, Option Explicit and why.

Dim fso, folder, logPath, q
Set fso = CreateObject("Scripting.FileSystemObject")
folder = ScratchFolder("quillmark-vbs")
Counted "scratch folder", fso.FolderExists(folder)
logPath = folder & "\properties.log"

Set q = CreateQuill()

Dim name : name = logPath
q.LogFileName = name
Counted "LogFileName round trip", q.LogFileName = logPath
Counted "variable kept", name = logPath

Dim size : size = 5000
q.MaximumLogFileSize = size
Counted "MaximumLogFileSize", q.MaximumLogFileSize = 5000
size = -5
q.MaximumLogFileSize = size
Counted "MaximumLogFileSize negative", q.MaximumLogFileSize = -5
q.MaximumLogFileSize = 0
Counted "MaximumLogFileSize reset", q.MaximumLogFileSize = 0

Dim flag : flag = True
q.OverwriteLogFile = flag
Counted "OverwriteLogFile True", q.OverwriteLogFile = True
flag = False
q.OverwriteLogFile = flag
Counted "OverwriteLogFile False", q.OverwriteLogFile = False

Counted "DoesLogFileExist before", q.DoesLogFileExist = False
Counted "SizeOfCurrentLogFile before", q.SizeOfCurrentLogFile = 0
Counted "DiskFreeSpace", q.DiskFreeSpace > 0

Dim msg : msg = "hello from a variable"
q.WriteEventToLogFile msg
Counted "message variable kept", msg = "hello from a variable" And TypeName(msg) = "String"
Dim number : number = 42
q.WriteEventToLogFile number
Counted "number variable kept", TypeName(number) = "Integer" And number = 42
q.WriteEventToLogFile "a literal"

Counted "DoesLogFileExist after", q.DoesLogFileExist = True
Dim text, f
Set f = fso.OpenTextFile(logPath, 1)
text = f.ReadAll
f.Close
Counted "log has the variable's text", InStr(text, " - hello from a variable" & vbCrLf) > 0
Counted "log has the number", InStr(text, " - 42" & vbCrLf) > 0
Counted "log has the literal", InStr(text, " - a literal" & vbCrLf) > 0
Counted "SizeOfCurrentLogFile after", q.SizeOfCurrentLogFile = Len(text)

' A relative name lands in the component's folder.
Dim bare : bare = "quillmark-vbs-none.log"
q.LogFileName = bare
Counted "relative LogFileName", Right(q.LogFileName, Len(bare) + 1) = "\" & bare And InStr(q.LogFileName, ":\") = 2

Set q = Nothing
fso.DeleteFolder folder, True
Counted "clean up", Not fso.FolderExists(folder)
Finish

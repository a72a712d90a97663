' Every member of _Quill from VBScript, late bound by name, with script
' variables as arguments: exact results, their types, the variables after the
' call, and the log and settings files read back. The alerts that the calls
' raise are recorded by boxwatch and compared with members.boxes, which
' members.js shares: both scripts make the same calls in the same order.
'
'   cscript //nologo members.vbs WORK BIN TRASH
'     WORK   an empty scratch folder
'     BIN    the folder of Quillmark.dll (where relative names go)
'     TRASH  the shell's trash "files" folder for this run
'
' None of these calls raises an error, so none is let through.
' Runs joined after ../scripts/harness.vbs, which has its checks, Option Explicit and why.

Dim work, bin, trash
work = WScript.Arguments(0)
bin = WScript.Arguments(1)
trash = WScript.Arguments(2)

Const vbLongType = 3, vbBooleanType = 11
Const Advice = "Please consult the author of the application for any assistance."

Dim fso, shell
Set fso = CreateObject("Scripting.FileSystemObject")
Set shell = CreateObject("WScript.Shell")

Function ReadFile(path)
  ReadFile = ""
  If fso.GetFile(path).Size > 0 Then
    Dim stream : Set stream = fso.OpenTextFile(path, 1)
    ReadFile = stream.ReadAll
    stream.Close
  End If
End Function

Sub MakeFile(path, text)
  Dim stream : Set stream = fso.CreateTextFile(path, True)
  stream.Write text
  stream.Close
End Sub

' U+03A9 read back from a little UTF-16 file: Wine's VBScript has no ChrW.
Function GreekOmega()
  Dim file : file = work & "\omega.txt"
  Dim stream : Set stream = fso.CreateTextFile(file, True, False)
  stream.Write Chr(255) & Chr(254) & Chr(169) & Chr(3)
  stream.Close
  Set stream = fso.OpenTextFile(file, 1, False, -1)
  GreekOmega = stream.ReadAll
  stream.Close
  fso.DeleteFile file
End Function

' A log with its time and date texts replaced by <time> and <date>; the
' header's date must be today's.
Function Shape(text)
  Dim re : Set re = New RegExp
  re.Global = True
  re.Pattern = "\d{1,2}/\d{1,2}/\d{4}"
  Dim dates : Set dates = re.Execute(text)
  Dim d
  For Each d In dates
    If d.Value <> CStr(Date) Then Fail "date text [" & d.Value & "], expected [" & CStr(Date) & "]"
  Next
  Shape = re.Replace(text, "<date>")
  re.Pattern = "\d{1,2}:\d{2}:\d{2}( [AP]M)?"
  Shape = re.Replace(Shape, "<time>")
End Function

Const Header = "Quillmark Logfile started <time> <date>"
Const Marker = "Quillmark Logfile ended <time> <date>"

Dim q : Set q = CreateQuill()

Dim r, section, keyname, value, text, path

' --- A new object ----------------------------------------------------------
r = q.LogFileName : Check "new LogFileName", r, ""
r = q.MaximumLogFileSize : Check "new MaximumLogFileSize", r, CLng(0)
r = q.OverwriteLogFile : Check "new OverwriteLogFile", r, False
r = q.DoesLogFileExist : Check "new DoesLogFileExist", r, False
r = q.SizeOfCurrentLogFile : Check "new SizeOfCurrentLogFile", r, CLng(0)
r = q.INI_PathToINI : Check "new INI_PathToINI", r, ""
' A never-assigned name asks for C:\, which has more than 2 GiB free here.
r = q.DiskFreeSpace() : Check "new DiskFreeSpace (clamped)", r, CLng(2147483647)

' Each of these alerts once (members.boxes, first six lines).
q.DeleteLogFile
q.EndLogFileEvents
section = "Section" : keyname = "Key" : value = "Value"
r = q.INI_WriteString(section, keyname, value) : Check "INI_WriteString without a path", r, CLng(0)
Check "SectionName kept", section, "Section"
Check "keyname kept", keyname, "Key"
Check "WhatToWrite kept", value, "Value"
r = q.INI_ReadString(section, keyname) : Check "INI_ReadString without a path", r, ""
path = ""
r = q.StripPath(path) : Check "StripPath of an empty text", r, ""
r = q.DeleteToRecycleBin(path) : Check "DeleteToRecycleBin of an empty text", r, False

' --- LogFileName: where an assigned name is stored -------------------------
Dim names, i, assigned
names = Array( _
  Array("", bin & "\"), _
  Array("app.log", bin & "\app.log"), _
  Array("logs\app.log", bin & "\logs\app.log"), _
  Array("C:\logs\app.log", "C:\logs\app.log"), _
  Array("C:file.log", bin & "\C:file.log"), _
  Array("D:x\y.log", "D:x\y.log"), _
  Array("C:/logs/app.log", bin & "\C:/logs/app.log"), _
  Array("\\server\share\app.log", "\\server\share\app.log"), _
  Array(" C:\app.log", " C:\app.log"))
For i = 0 To UBound(names)
  assigned = names(i)(0)
  q.LogFileName = assigned
  r = q.LogFileName : Check "LogFileName after [" & names(i)(0) & "]", r, names(i)(1)
  Check "assigned variable kept", assigned, names(i)(0)
Next

' --- MaximumLogFileSize and OverwriteLogFile: stored as passed --------------
Dim sizes, size
sizes = Array(CLng(5000), CLng(-5), CLng(0), CLng(2147483647), CLng(-2147483647) - 1)
For i = 0 To UBound(sizes)
  size = sizes(i)
  q.MaximumLogFileSize = size
  r = q.MaximumLogFileSize : Check "MaximumLogFileSize after " & sizes(i), r, sizes(i)
Next
Dim flag
flag = True : q.OverwriteLogFile = flag
r = q.OverwriteLogFile : Check "OverwriteLogFile after True", r, True
flag = False : q.OverwriteLogFile = flag
r = q.OverwriteLogFile : Check "OverwriteLogFile after False", r, False
' Automation turns a script's 1 into True before the component sees it.
flag = 1 : q.OverwriteLogFile = flag
r = q.OverwriteLogFile : Check "OverwriteLogFile after 1", r, True
q.OverwriteLogFile = False

' --- A logging session -----------------------------------------------------
Dim logPath : logPath = work & "\members.log"
q.LogFileName = logPath
q.MaximumLogFileSize = 0
r = q.DoesLogFileExist : Check "DoesLogFileExist before the first write", r, False

Dim message : message = "first event"
q.WriteEventToLogFile message
Check "Data variable kept", message, "first event"
r = q.MaximumLogFileSize : Check "maximum defaulted by the first write", r, CLng(2000000)
Dim number : number = 42
q.WriteEventToLogFile number
Check "number variable kept (type)", VarType(number), vbInteger
Check "number variable kept (value)", number, 42
message = ""
q.WriteEventToLogFile message
message = "two" & vbCrLf & "lines"
q.WriteEventToLogFile message
q.WriteEventToLogFile "a literal"
Dim expected
expected = Header & vbCrLf & vbCrLf & _
  "<time> - first event" & vbCrLf & _
  "<time> - 42" & vbCrLf & _
  "<time> - " & vbCrLf & _
  "<time> - two" & vbCrLf & "lines" & vbCrLf & _
  "<time> - a literal" & vbCrLf
Check "log after five writes", Shape(ReadFile(logPath)), expected
r = q.DoesLogFileExist : Check "DoesLogFileExist after writing", r, True
r = q.SizeOfCurrentLogFile : Check "SizeOfCurrentLogFile", r, CLng(fso.GetFile(logPath).Size)

q.EndLogFileEvents
expected = expected & vbCrLf & Marker & vbCrLf & vbCrLf
Check "log after the end marker", Shape(ReadFile(logPath)), expected
q.WriteEventToLogFile "after the marker"
expected = expected & "<time> - after the marker" & vbCrLf
Check "log continued after the marker", Shape(ReadFile(logPath)), expected

' A file exactly as long as the maximum is continued, a longer one restarted.
q.MaximumLogFileSize = q.SizeOfCurrentLogFile
q.WriteEventToLogFile "at the maximum"
expected = expected & "<time> - at the maximum" & vbCrLf
Check "log at the maximum is continued", Shape(ReadFile(logPath)), expected
q.WriteEventToLogFile "over the maximum"
Check "log over the maximum starts afresh", Shape(ReadFile(logPath)), _
  Header & vbCrLf & vbCrLf & "<time> - over the maximum" & vbCrLf

q.MaximumLogFileSize = 0
q.WriteEventToLogFile "appended"
q.OverwriteLogFile = True
q.WriteEventToLogFile "overwritten"
Check "log after an overwrite request", Shape(ReadFile(logPath)), _
  Header & vbCrLf & vbCrLf & "<time> - overwritten" & vbCrLf
r = q.OverwriteLogFile : Check "overwrite request consumed", r, False

q.MaximumLogFileSize = -1
q.WriteEventToLogFile "negative one"
q.WriteEventToLogFile "negative two"
Check "every write restarts below a negative maximum", Shape(ReadFile(logPath)), _
  Header & vbCrLf & vbCrLf & "<time> - negative two" & vbCrLf

' Silent the first time; the second time the information box.
q.DeleteLogFile
r = q.DoesLogFileExist : Check "DoesLogFileExist after DeleteLogFile", r, False
r = q.SizeOfCurrentLogFile : Check "SizeOfCurrentLogFile after DeleteLogFile", r, CLng(0)
q.DeleteLogFile
q.EndLogFileEvents
Check "EndLogFileEvents creates no file", fso.FileExists(logPath), False

' --- Write failures: the call returns normally, the user sees the box -------
Dim failing
failing = Array( _
  Array(work & "\missing\members.log", "Run Time Error Number 76 occurred."), _
  Array(work & "\folder.log", "Path/File Error!"), _
  Array(work & "\bad|name.log", "Run Time Error Number 52 occurred."))
fso.CreateFolder work & "\folder.log"
For i = 0 To UBound(failing)
  q.LogFileName = failing(i)(0)
  q.WriteEventToLogFile "lost"
  r = q.DoesLogFileExist : Check "no log at " & failing(i)(0), r, False
Next
q.LogFileName = ""
q.DeleteLogFile

' --- Free space: a "\\?\" name is on the drive inside it ----------------------
Dim lowLog : lowLog = "\\?\" & work & "\longform.log"
q.LogFileName = lowLog
r = q.LogFileName : Check "\\?\ name stored unchanged", r, lowLog
r = q.DiskFreeSpace() : Check "DiskFreeSpace of the drive inside \\?\", r, CLng(2147483647)
q.MaximumLogFileSize = 0
q.WriteEventToLogFile "no warning before it"
q.EndLogFileEvents
Check "log of a \\?\ name", Shape(ReadFile(work & "\longform.log")), _
  Header & vbCrLf & vbCrLf & "<time> - no warning before it" & vbCrLf & vbCrLf & Marker & vbCrLf & vbCrLf
q.LogFileName = "Q:\x.log"
r = q.DiskFreeSpace() : Check "DiskFreeSpace of a drive that does not exist", r, CLng(0)

' --- Settings ---------------------------------------------------------------
Dim ini : ini = work & "\members.ini"
q.INI_PathToINI = "members.ini"
r = q.INI_PathToINI : Check "INI_PathToINI relative", r, bin & "\members.ini"
q.INI_PathToINI = ""
r = q.INI_PathToINI : Check "INI_PathToINI empty", r, bin & "\"
section = "Section" : keyname = "Key"
r = q.INI_ReadString(section, keyname) : Check "INI_ReadString of the folder", r, ""
path = ini
q.INI_PathToINI = path
r = q.INI_PathToINI : Check "INI_PathToINI full", r, ini
r = q.INI_ReadString(section, keyname) : Check "INI_ReadString of a missing file", r, ""

Dim values
values = Array("x", String(126, "a"), String(127, "b"), String(2000, "c"), "")
For i = 0 To UBound(values)
  section = "Lengths" : keyname = "Key" & i : value = values(i)
  r = q.INI_WriteString(section, keyname, value) : Check "INI_WriteString of " & Len(values(i)) & " characters", r, CLng(1)
  Check "WhatToWrite kept", value, values(i)
  r = q.INI_ReadString(section, keyname) : Check "INI_ReadString of " & Len(values(i)) & " characters", r, values(i)
  Check "SectionName kept", section, "Lengths"
  Check "keyname kept", keyname, "Key" & i
Next
section = "Lengths" : keyname = "NoSuchKey"
r = q.INI_ReadString(section, keyname) : Check "INI_ReadString of a missing key", r, ""
section = "NoSuchSection" : keyname = "Key0"
r = q.INI_ReadString(section, keyname) : Check "INI_ReadString of a missing section", r, ""
' The ANSI code page has no Omega: the file cannot keep it, so nothing is
' written, and the caller's variables keep what they held.
Dim omega : omega = GreekOmega()
Check "an Omega is one character", Len(omega), CLng(1)
Check "an Omega is not a question mark", omega = "?", False
section = "Greek" : keyname = "Letter" & omega : value = "Omega " & omega
r = q.INI_WriteString(section, keyname, value) : Check "INI_WriteString of an Omega", r, CLng(0)
Check "keyname with Omega kept", keyname, "Letter" & omega
Check "WhatToWrite with Omega kept", value, "Omega " & omega

' One path per thread: a second object sees the first one's.
Dim q2 : Set q2 = CreateObject("Quillmark.Quill")
r = q2.INI_PathToINI : Check "second object's INI_PathToINI", r, ini
section = "Lengths" : keyname = "Key0"
r = q2.INI_ReadString(section, keyname) : Check "second object's INI_ReadString", r, "x"
Set q2 = Nothing

' --- StripPath ---------------------------------------------------------------
fso.CreateFolder work & "\data"
fso.CreateFolder work & "\data\sub"
MakeFile work & "\data\report.txt", "r"
MakeFile work & "\data\sub\report.txt", "s"
MakeFile work & "\plain.txt", "p"
shell.CurrentDirectory = work
Dim strips
strips = Array( _
  Array(work & "\data\report.txt", "report.txt"), _
  Array(work & "\data/sub/report.txt", "data/sub/report.txt"), _
  Array("data\report.txt", "report.txt"), _
  Array("plain.txt", "plain.txt"), _
  Array(work & "\missing.txt", ""), _
  Array(work & "\data\", ""))
For i = 0 To UBound(strips)
  path = strips(i)(0)
  r = q.StripPath(path) : Check "StripPath [" & strips(i)(0) & "]", r, strips(i)(1)
  Check "FullPath kept", path, strips(i)(0)
Next

' --- DeleteToRecycleBin ------------------------------------------------------
' The trash folder (this test's own) outlives the run: empty it first.
Dim trashed
For Each trashed In fso.GetFolder(trash).Files
  fso.DeleteFile trashed.Path
Next

' How many files the trash holds under this name (Wine adds "-<hex>").
Function InTrash(name)
  InTrash = 0
  Dim f
  For Each f In fso.GetFolder(trash).Files
    If f.Name = name Or Left(f.Name, Len(name) + 1) = name & "-" Then InTrash = InTrash + 1
  Next
End Function

Dim deletes
deletes = Array( _
  Array(work & "\data\report.txt", True, "report.txt"), _
  Array(work & "\data\report.txt", False, ""), _
  Array("plain.txt", True, "plain.txt"), _
  Array(work & "\data\sub", False, ""))
For i = 0 To UBound(deletes)
  path = deletes(i)(0)
  r = q.DeleteToRecycleBin(path) : Check "DeleteToRecycleBin [" & deletes(i)(0) & "]", r, deletes(i)(1)
  Check "FileName kept", path, deletes(i)(0)
  If deletes(i)(1) Then
    Check "gone from its folder: " & deletes(i)(0), fso.FileExists(deletes(i)(0)), False
    Check "in the trash: " & deletes(i)(2), InTrash(deletes(i)(2)), 1
  End If
Next
Check "the folder stays", fso.FolderExists(work & "\data\sub"), True

Set q = Nothing
Finish

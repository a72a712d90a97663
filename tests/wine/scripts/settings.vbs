' The settings members and StripPath from VBScript under cscript, with script
' variables as the by-reference arguments: the calls work and every variable
' reads as before afterwards. No call here may show an alert (nothing would
' dismiss it).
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

Sub CheckEqual(what, actual, expected)
  If VarType(actual) <> VarType(expected) Then
    Check what & ": type " & TypeName(actual) & ", expected " & TypeName(expected), False
  Else
    Check what & ": [" & actual & "], expected [" & expected & "]", actual = expected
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

Dim fso, folder, ini
Set fso = CreateObject("Scripting.FileSystemObject")
folder = fso.GetSpecialFolder(2) & "\quillmark-settings-vbs-" & fso.GetTempName()
fso.CreateFolder folder
Check "creating " & folder, fso.FolderExists(folder)
ini = folder & "\script settings.ini"

Dim quill
On Error Resume Next
Set quill = CreateObject("Quillmark.Quill")
Check "CreateObject(""Quillmark.Quill""): error " & Err.Number & " " & Err.Description, Err.Number = 0
On Error GoTo 0
If failures > 0 Then Finish

' INI_PathToINI: a full path is stored as given; the variable is by value.
Dim path : path = ini
quill.INI_PathToINI = path
CheckEqual "INI_PathToINI", quill.INI_PathToINI, ini
CheckEqual "the path variable", path, ini

' INI_WriteString and INI_ReadString with variables.
Dim section, key, value, written, readBack
section = "Script Section"
key = "Script Key"
value = "a value written from VBScript"
written = quill.INI_WriteString(section, key, value)
CheckEqual "INI_WriteString result is non-zero", written <> 0, True
CheckEqual "SectionName after INI_WriteString", section, "Script Section"
CheckEqual "keyname after INI_WriteString", key, "Script Key"
CheckEqual "WhatToWrite after INI_WriteString", value, "a value written from VBScript"

readBack = quill.INI_ReadString(section, key)
CheckEqual "INI_ReadString", readBack, "a value written from VBScript"
CheckEqual "SectionName after INI_ReadString", section, "Script Section"
CheckEqual "keyname after INI_ReadString", key, "Script Key"

' A long value through variables comes back whole.
Dim longValue : longValue = "L" & String(300, "x") & "Z"
Dim longKey : longKey = "long"
written = quill.INI_WriteString(section, longKey, longValue)
CheckEqual "INI_WriteString of 302 characters is non-zero", written <> 0, True
CheckEqual "the long value variable", longValue, "L" & String(300, "x") & "Z"
CheckEqual "INI_ReadString of 302 characters", quill.INI_ReadString(section, longKey), longValue

' Literals are passed by value; they work the same way.
CheckEqual "INI_ReadString with literals", quill.INI_ReadString("Script Section", "Script Key"), _
           "a value written from VBScript"
CheckEqual "a missing key", quill.INI_ReadString(section, "no such key"), ""

' An empty value through a variable.
Dim emptyValue : emptyValue = ""
Dim emptyKey : emptyKey = "empty"
written = quill.INI_WriteString(section, emptyKey, emptyValue)
CheckEqual "INI_WriteString of an empty value is non-zero", written <> 0, True
CheckEqual "the empty value variable", emptyValue, ""
CheckEqual "an empty value", quill.INI_ReadString(section, emptyKey), ""

' StripPath with a variable holding the path of an existing file.
Dim fullPath
fullPath = ini
CheckEqual "StripPath", quill.StripPath(fullPath), "script settings.ini"
CheckEqual "FullPath after StripPath", fullPath, ini
fullPath = WScript.ScriptFullName
CheckEqual "StripPath of the script", quill.StripPath(fullPath), WScript.ScriptName
CheckEqual "FullPath after StripPath of the script", fullPath, WScript.ScriptFullName

' The other objects of this thread share the path.
Dim other
Set other = CreateObject("Quillmark.Quill")
CheckEqual "INI_PathToINI of a second object", other.INI_PathToINI, ini
CheckEqual "INI_ReadString through the second object", other.INI_ReadString(section, key), _
           "a value written from VBScript"

Set other = Nothing
Set quill = Nothing
fso.DeleteFolder folder, True
Finish

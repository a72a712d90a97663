' The settings members and StripPath from VBScript under cscript, with script
' variables as the by-reference arguments: the calls work and every variable
' reads as before afterwards. No call here may show an alert (nothing would
' dismiss it).
'
' cscript ends an unhandled error with exit code 0, so every call is checked
' for Err by hand and the script ends with WScript.Quit <failures>.
Option Explicit
On Error Resume Next

Dim failures : failures = 0

Sub Fail(what)
  failures = failures + 1
  WScript.Echo "FAIL: " & what
End Sub

Sub CheckNoError(what)
  If Err.Number <> 0 Then
    Fail what & ": error " & Err.Number & " (" & Hex(Err.Number) & ") " & Err.Description
    Err.Clear
  End If
End Sub

Sub CheckEqual(what, actual, expected)
  If VarType(actual) <> VarType(expected) Then
    Fail what & ": type " & TypeName(actual) & ", expected " & TypeName(expected)
  ElseIf actual <> expected Then
    Fail what & ": [" & actual & "], expected [" & expected & "]"
  End If
End Sub

Dim fso, folder, ini
Set fso = CreateObject("Scripting.FileSystemObject")
folder = fso.GetSpecialFolder(2) & "\quillmark-settings-vbs-" & fso.GetTempName()
fso.CreateFolder folder
CheckNoError "creating " & folder
ini = folder & "\script settings.ini"

Dim quill
Set quill = CreateObject("Quillmark.Quill")
CheckNoError "CreateObject(""Quillmark.Quill"")"
If failures > 0 Then WScript.Quit failures

' INI_PathToINI: a full path is stored as given; the variable is by value.
Dim path : path = ini
quill.INI_PathToINI = path
CheckNoError "INI_PathToINI assignment"
CheckEqual "INI_PathToINI", quill.INI_PathToINI, ini
CheckEqual "the path variable", path, ini

' INI_WriteString and INI_ReadString with variables.
Dim section, key, value, written, readBack
section = "Script Section"
key = "Script Key"
value = "a value written from VBScript"
written = quill.INI_WriteString(section, key, value)
CheckNoError "INI_WriteString"
CheckEqual "INI_WriteString result is non-zero", written <> 0, True
CheckEqual "SectionName after INI_WriteString", section, "Script Section"
CheckEqual "keyname after INI_WriteString", key, "Script Key"
CheckEqual "WhatToWrite after INI_WriteString", value, "a value written from VBScript"

readBack = quill.INI_ReadString(section, key)
CheckNoError "INI_ReadString"
CheckEqual "INI_ReadString", readBack, "a value written from VBScript"
CheckEqual "SectionName after INI_ReadString", section, "Script Section"
CheckEqual "keyname after INI_ReadString", key, "Script Key"

' A long value through variables comes back whole.
Dim longValue : longValue = "L" & String(300, "x") & "Z"
Dim longKey : longKey = "long"
written = quill.INI_WriteString(section, longKey, longValue)
CheckNoError "INI_WriteString of 302 characters"
CheckEqual "the long value variable", longValue, "L" & String(300, "x") & "Z"
CheckEqual "INI_ReadString of 302 characters", quill.INI_ReadString(section, longKey), longValue
CheckNoError "INI_ReadString of 302 characters"

' Literals are passed by value; they work the same way.
CheckEqual "INI_ReadString with literals", quill.INI_ReadString("Script Section", "Script Key"), _
           "a value written from VBScript"
CheckNoError "INI_ReadString with literals"
CheckEqual "a missing key", quill.INI_ReadString(section, "no such key"), ""
CheckNoError "INI_ReadString of a missing key"

' An empty value through a variable.
Dim emptyValue : emptyValue = ""
Dim emptyKey : emptyKey = "empty"
written = quill.INI_WriteString(section, emptyKey, emptyValue)
CheckNoError "INI_WriteString of an empty value"
CheckEqual "the empty value variable", emptyValue, ""
CheckEqual "an empty value", quill.INI_ReadString(section, emptyKey), ""
CheckNoError "INI_ReadString of an empty value"

' StripPath with a variable holding the path of an existing file.
Dim fullPath
fullPath = ini
CheckEqual "StripPath", quill.StripPath(fullPath), "script settings.ini"
CheckNoError "StripPath"
CheckEqual "FullPath after StripPath", fullPath, ini
fullPath = WScript.ScriptFullName
CheckEqual "StripPath of the script", quill.StripPath(fullPath), WScript.ScriptName
CheckNoError "StripPath of the script"
CheckEqual "FullPath after StripPath of the script", fullPath, WScript.ScriptFullName

' The other objects of this thread share the path.
Dim other
Set other = CreateObject("Quillmark.Quill")
CheckNoError "a second object"
CheckEqual "INI_PathToINI of a second object", other.INI_PathToINI, ini
CheckEqual "INI_ReadString through the second object", other.INI_ReadString(section, key), _
           "a value written from VBScript"
CheckNoError "INI_ReadString through the second object"

Set other = Nothing
Set quill = Nothing
fso.DeleteFolder folder, True

If failures = 0 Then WScript.Echo "settings.vbs: all checks passed"
WScript.Quit failures

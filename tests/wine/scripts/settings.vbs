' The settings members and StripPath from VBScript under cscript, with script
' variables as the by-reference arguments: the calls work and every variable
' reads as before afterwards. No call here may show an alert (nothing would
' dismiss it).
'
' No error is let through here.
' Runs joined after harness.vbs, which has its checks, Option Explicit and why.

Dim fso, folder, ini
Set fso = CreateObject("Scripting.FileSystemObject")
folder = ScratchFolder("quillmark-settings-vbs")
Counted "creating " & folder, fso.FolderExists(folder)
ini = folder & "\script settings.ini"

Dim quill
Set quill = CreateQuill()

' INI_PathToINI: a full path is stored as given; the variable is by value.
Dim path : path = ini
quill.INI_PathToINI = path
Check "INI_PathToINI", quill.INI_PathToINI, ini
Check "the path variable", path, ini

' INI_WriteString and INI_ReadString with variables.
Dim section, key, value, written, readBack
section = "Script Section"
key = "Script Key"
value = "a value written from VBScript"
written = quill.INI_WriteString(section, key, value)
Check "INI_WriteString result is non-zero", written <> 0, True
Check "SectionName after INI_WriteString", section, "Script Section"
Check "keyname after INI_WriteString", key, "Script Key"
Check "WhatToWrite after INI_WriteString", value, "a value written from VBScript"

readBack = quill.INI_ReadString(section, key)
Check "INI_ReadString", readBack, "a value written from VBScript"
Check "SectionName after INI_ReadString", section, "Script Section"
Check "keyname after INI_ReadString", key, "Script Key"

' A long value through variables comes back whole.
Dim longValue : longValue = "L" & String(300, "x") & "Z"
Dim longKey : longKey = "long"
written = quill.INI_WriteString(section, longKey, longValue)
Check "INI_WriteString of 302 characters is non-zero", written <> 0, True
Check "the long value variable", longValue, "L" & String(300, "x") & "Z"
Check "INI_ReadString of 302 characters", quill.INI_ReadString(section, longKey), longValue

' Literals are passed by value; they work the same way.
Check "INI_ReadString with literals", quill.INI_ReadString("Script Section", "Script Key"), _
           "a value written from VBScript"
Check "a missing key", quill.INI_ReadString(section, "no such key"), ""

' An empty value through a variable.
Dim emptyValue : emptyValue = ""
Dim emptyKey : emptyKey = "empty"
written = quill.INI_WriteString(section, emptyKey, emptyValue)
Check "INI_WriteString of an empty value is non-zero", written <> 0, True
Check "the empty value variable", emptyValue, ""
Check "an empty value", quill.INI_ReadString(section, emptyKey), ""

' StripPath with a variable holding the path of an existing file.
Dim fullPath
fullPath = ini
Check "StripPath", quill.StripPath(fullPath), "script settings.ini"
Check "FullPath after StripPath", fullPath, ini
fullPath = WScript.ScriptFullName
Check "StripPath of the script", quill.StripPath(fullPath), WScript.ScriptName
Check "FullPath after StripPath of the script", fullPath, WScript.ScriptFullName

' The other objects of this thread share the path.
Dim other
Set other = CreateObject("Quillmark.Quill")
Check "INI_PathToINI of a second object", other.INI_PathToINI, ini
Check "INI_ReadString through the second object", other.INI_ReadString(section, key), _
           "a value written from VBScript"

Set other = Nothing
Set quill = Nothing
fso.DeleteFolder folder, True
Finish

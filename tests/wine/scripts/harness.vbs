' The checks of the VBScript tests. Wine's VBScript has no ExecuteGlobal, so
' a script cannot load this file: the build writes each one joined after it
' (quillmark_script_dos_path in tests/wine/CMakeLists.txt), and cscript runs
' the joined file. Wine's cscript ends a script silently with exit code 0 on
' any error that is not handled, so a script lets no error through but around
' the calls meant to fail, counts every check, and ends with Finish: its last
' line says how many passed (tests/wine/support/script-verdict.sh requires
' it, with the count the test's CMake file gives).
Option Explicit

Const vbStringType = 8
Dim checks : checks = 0
Dim failures : failures = 0

Sub Counted(what, passed)
  checks = checks + 1
  If passed Then
    WScript.Echo "ok " & checks & " " & what
  Else
    failures = failures + 1
    WScript.Echo "FAIL " & checks & " " & what
  End If
End Sub

Sub Fail(what)
  Counted what, False
End Sub

' The value and its variant type must both match; texts to the character.
Sub Check(what, actual, expected)
  If VarType(actual) <> VarType(expected) Then
    Fail what & ": type " & TypeName(actual) & ", expected " & TypeName(expected) & " [" & actual & "]"
  ElseIf VarType(expected) = vbStringType Then
    Counted what & ": [" & Visible(actual) & "], expected [" & Visible(expected) & "]", _
      StrComp(actual, expected, vbBinaryCompare) = 0
  Else
    Counted what & ": [" & actual & "], expected [" & expected & "]", actual = expected
  End If
End Sub

Function Visible(text)
  Visible = Replace(Replace(text, vbCr, "<CR>"), vbLf, "<LF>")
End Function

Sub Finish()
  If failures = 0 Then
    WScript.Echo "all " & checks & " checks passed"
    WScript.Quit 0
  End If
  WScript.Echo failures & " of " & checks & " checks failed"
  WScript.Quit 1
End Sub

' The registered class, or the script ends here on a failed check.
Function CreateQuill()
  On Error Resume Next
  Set CreateQuill = CreateObject("Quillmark.Quill")
  Counted "CreateObject(""Quillmark.Quill""): error " & Err.Number & " " & Err.Description, Err.Number = 0
  On Error GoTo 0
  If failures > 0 Then Finish
End Function

' A new empty folder in the temporary folder, its name starting with prefix.
Function ScratchFolder(prefix)
  Dim fso : Set fso = CreateObject("Scripting.FileSystemObject")
  ScratchFolder = fso.GetSpecialFolder(2) & "\" & prefix & "-" & fso.GetTempName()
  fso.CreateFolder ScratchFolder
End Function

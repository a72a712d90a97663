' Holds a Quill object (and so the DLL) until a flag file appears, then uses
' it once more. Wine's cscript has no WScript.Sleep: the wait polls.
'   cscript hold.vbs LOG_FILE FLAG_FILE
Dim quill, fso, polls
On Error Resume Next
Set quill = CreateObject("Quillmark.Quill")
If Err.Number <> 0 Then WScript.Quit 1
quill.LogFileName = WScript.Arguments(0)
quill.WriteEventToLogFile "held"
Set fso = CreateObject("Scripting.FileSystemObject")
Do While Not fso.FileExists(WScript.Arguments(1))
  polls = polls + 1
  If polls > 5000000 Then WScript.Quit 9
Loop
quill.WriteEventToLogFile "still alive"
If Err.Number <> 0 Then WScript.Quit 2
Set quill = Nothing
WScript.Quit 0

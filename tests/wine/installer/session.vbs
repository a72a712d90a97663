' One logging session through whatever registration the machine has:
' create by ProgID, two lines, the file's existence read back.
'   cscript session.vbs LOG_FILE
Dim quill
On Error Resume Next
Set quill = CreateObject("Quillmark.Quill")
If Err.Number <> 0 Then WScript.Echo "CreateObject: " & Err.Number & " " & Err.Description : WScript.Quit 1
quill.LogFileName = WScript.Arguments(0)
quill.WriteEventToLogFile "first line"
quill.WriteEventToLogFile "second line"
If Err.Number <> 0 Then WScript.Echo "write: " & Err.Number : WScript.Quit 2
If Not quill.DoesLogFileExist Then WScript.Echo "no log file" : WScript.Quit 3
WScript.Quit 0

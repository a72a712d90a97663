' One batch of row 3 of quillmark_bench: WriteEventToLogFile with a variable,
' as a script writer calls it.
'   cscript //nologo quill_loop.vbs LOGFILE LINES MAXIMUM
' Prints START and STOP around the timed loop (the program times the loop by
' these marks, so process start-up and the object's creation stay outside),
' then the loop's own figure from Timer, whose resolution is coarse.
Option Explicit

Dim logPath, lines, maximum, quill, msg, i, t0, t1
logPath = WScript.Arguments(0)
lines = CLng(WScript.Arguments(1))
maximum = CLng(WScript.Arguments(2))
msg = "bench line: the quick brown fox jumps"

Set quill = CreateObject("Quillmark.Quill")
quill.LogFileName = logPath
quill.MaximumLogFileSize = maximum
' Loads and warms everything the loop touches.
For i = 1 To 20
  quill.WriteEventToLogFile msg
Next

WScript.Echo "START"
t0 = Timer
For i = 1 To lines
  quill.WriteEventToLogFile msg
Next
t1 = Timer
WScript.Echo "STOP"
WScript.Echo "TIMER " & CStr(CLng((t1 - t0) * 1000000))
WScript.Quit 0

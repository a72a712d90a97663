' One batch of row 4 of quillmark_bench: what a script writer writes instead
' of Quillmark, one open, line and close per event.
'   cscript //nologo fso_loop.vbs LOGFILE LINES
' Prints START and STOP around the timed loop (the program times the loop by
' these marks), then the loop's own figure from Timer, whose resolution is
' coarse.
Option Explicit

Const ForAppending = 8
Dim logPath, lines, fso, stream, msg, i, t0, t1
logPath = WScript.Arguments(0)
lines = CLng(WScript.Arguments(1))
msg = "bench line: the quick brown fox jumps"

Set fso = CreateObject("Scripting.FileSystemObject")
Sub WriteOne()
  Set stream = fso.OpenTextFile(logPath, ForAppending, True)
  stream.WriteLine FormatDateTime(Now, vbLongTime) & " - " & msg
  stream.Close
End Sub
' Loads and warms everything the loop touches.
For i = 1 To 20
  WriteOne
Next

WScript.Echo "START"
t0 = Timer
For i = 1 To lines
  Set stream = fso.OpenTextFile(logPath, ForAppending, True)
  stream.WriteLine FormatDateTime(Now, vbLongTime) & " - " & msg
  stream.Close
Next
t1 = Timer
WScript.Echo "STOP"
WScript.Echo "TIMER " & CStr(CLng((t1 - t0) * 1000000))
WScript.Quit 0

' The control as an automation client drives it: created by its program
' identifier, started on the simulated reader, a finger enrolled from three
' impressions handed in as images, a fourth verified against the enrollment
' and identified in a cache of templates, the results printed.
'
'   cscript //nologo demo.vbs <folder of the inputs>
'
' The folder holds what tests/tools/demo_inputs writes: impression_1.img to
' impression_4.img (sized grey images of one finger), cache.txt (lines of
' "<FPID> <template text>") and expected.txt (the FPID of that finger).
'
' Written for Wine's script host, which neither reports script errors nor
' sets an exit code for them, delivers no events and cannot look inside byte
' arrays: every step is checked here, the text forms of the members carry
' the templates, and the last line is END when the script ran to its end.
' The exit code is 0 on success, else the number of the step that failed.
Option Explicit
On Error Resume Next

Dim fso, engine, folder, code, result, image, i, regText, verText, otherText
Dim accepted, changed, cache, handle, added, line, fields, expectedId, foundId

' Ends the script at a failed step: what was being done, the error when the
' step raised one, and the step's number as the exit code.
Sub Fail(stepNumber, what)
    If Err.Number <> 0 Then
        WScript.Echo "FAILED: " & what & ": error " & Hex(Err.Number) & " " & Err.Description
    Else
        WScript.Echo "FAILED: " & what
    End If
    WScript.Quit stepNumber
End Sub

Sub Check(stepNumber, what)
    If Err.Number <> 0 Then Fail stepNumber, what
End Sub

' An image file as the string ExtractImageFromURU takes: the frame packed two
' bytes to a character. A text stream opened as Unicode (format -1) reads a
' file exactly so: each two bytes become one UTF-16 character as they stand
' (NUL, CR, LF and unpaired surrogate codes included, nothing translated),
' so the string's storage is the file's bytes. The images start with their
' width, never with the FF FE byte-order mark a Unicode reader would drop.
' (Wine's VBScript offers no other road: its byte arrays are opaque and its
' AscW is missing, so a frame cannot be built character by character.)
Function ReadImage(path)
    Dim stream
    Set stream = fso.OpenTextFile(path, 1, False, -1)
    ReadImage = stream.ReadAll
    stream.Close
End Function

' A typed in/out parameter (BSTR*, VARIANT_BOOL*, long*) refuses a script's
' variable (Type mismatch), so such arguments are passed as values, in
' parentheses; the members' results come back through their return values
' and GetVerScore.

If WScript.Arguments.Count <> 1 Then
    WScript.Echo "usage: cscript //nologo demo.vbs <folder of the inputs>"
    WScript.Quit 2
End If
folder = WScript.Arguments(0)
WScript.Echo "== XQFPEngX under Wine's script host"
Set fso = CreateObject("Scripting.FileSystemObject")
Check 3, "the file system object"

' 1. The control, by program identifier, and the engine on the simulated reader.
Set engine = CreateObject("XQFPEngXControl.XQFPEngX")
Check 4, "CreateObject(""XQFPEngXControl.XQFPEngX"")"
WScript.Echo "control: XQFPEngXControl.XQFPEngX, engine " & engine.FPEngineVersion
Check 5, "FPEngineVersion"
code = engine.InitEngine
Check 6, "InitEngine"
If code <> 0 Then Fail 6, "InitEngine answered " & code & ", not 0 (reader opened)"
WScript.Echo "InitEngine: 0, reader """ & engine.ProduceName & """ of """ & engine.Vendor & """, serial " & _
    engine.SensorSN & ", " & engine.ImageWidth & " x " & engine.ImageHeight & " pixels"
Check 7, "the reader's properties"

' 2. Enrollment from three impressions handed in as images: 2 (taken, more
' needed), 2, then 0 (enrolled).
engine.EnrollCount = 3
engine.BeginEnroll
Check 8, "BeginEnroll"
For i = 1 To 3
    image = ReadImage(fso.BuildPath(folder, "impression_" & i & ".img"))
    Check 9, "reading impression_" & i & ".img"
    code = engine.ExtractImageFromURU(image, Len(image) * 2, False, result)
    Check 10, "ExtractImageFromURU of impression " & i
    If i < 3 And code <> 2 Then Fail 10, "impression " & i & " gave " & code & ", not 2 (taken, more needed)"
    If i = 3 And code <> 0 Then Fail 10, "impression 3 gave " & code & ", not 0 (enrolled)"
    WScript.Echo "enrollment: impression " & i & " -> " & code
Next
regText = engine.GetTemplateAsString
Check 11, "GetTemplateAsString after the enrollment"
If engine.IsOneToOneTemplateStr(regText) Then Fail 11, "the registration template is marked one-to-one"
Check 11, "IsOneToOneTemplateStr"
WScript.Echo "registration template: " & Len(regText) & " characters of template text, score " & engine.GetVerScore

' 3. Verification: a fourth impression captured (outside an enrollment the
' image gives a verification template), verified against the registration,
' and against another finger's template for contrast.
image = ReadImage(fso.BuildPath(folder, "impression_4.img"))
Check 12, "reading impression_4.img"
code = engine.ExtractImageFromURU(image, Len(image) * 2, False, result)
Check 13, "ExtractImageFromURU of impression 4"
verText = engine.GetTemplateAsString
Check 13, "GetTemplateAsString after the capture"
If Len(verText) = 0 Then Fail 13, "impression 4 gave no verification template"
changed = False
accepted = engine.VerFingerFromStr((regText), verText, False, (changed))
Check 14, "VerFingerFromStr"
WScript.Echo "verification: impression 4 against the enrollment: " & accepted & ", score " & engine.GetVerScore
If Not accepted Then Fail 14, "the enrolled finger was not verified"

' 4. Identification in a cache of generated registration templates.
expectedId = CLng(Trim(fso.OpenTextFile(fso.BuildPath(folder, "expected.txt"), 1).ReadLine))
Check 15, "reading expected.txt"
handle = engine.CreateFPCacheDB
Check 16, "CreateFPCacheDB"
added = 0
Set cache = fso.OpenTextFile(fso.BuildPath(folder, "cache.txt"), 1)
Check 17, "opening cache.txt"
Do While Not cache.AtEndOfStream
    line = Trim(cache.ReadLine)
    Check 17, "reading cache.txt"
    If Len(line) > 0 Then
        fields = Split(line, " ")
        If engine.AddRegTemplateStrToFPCacheDB(handle, CLng(fields(0)), fields(1)) <> 1 Then
            Fail 18, "FPID " & fields(0) & " was not added to the cache"
        End If
        Check 18, "AddRegTemplateStrToFPCacheDB of FPID " & fields(0)
        added = added + 1
        If CLng(fields(0)) <> expectedId And Len(otherText) = 0 Then otherText = fields(1)
    End If
Loop
cache.Close
WScript.Echo "cache: " & added & " registration templates of generated fingers"

accepted = engine.VerFingerFromStr((otherText), verText, False, (changed))
Check 19, "VerFingerFromStr against another finger"
WScript.Echo "verification: impression 4 against another finger of the cache: " & accepted & _
    ", score " & engine.GetVerScore
If accepted Then Fail 19, "another finger was verified"

' Score in: the caller's accept bar (the engine's Threshold); the best
' score comes back through GetVerScore.
foundId = engine.IdentificationFromStrInFPCacheDB(handle, verText, (engine.Threshold), (CLng(0)))
Check 20, "IdentificationFromStrInFPCacheDB"
WScript.Echo "identification: impression 4 is FPID " & foundId & " (expected " & expectedId & "), score " & _
    engine.GetVerScore
If foundId <> expectedId Then Fail 20, "identified as " & foundId & ", not " & expectedId

engine.FreeFPCacheDB handle
Check 21, "FreeFPCacheDB"
engine.EndEngine
Check 22, "EndEngine"
Set engine = Nothing
WScript.Echo "END"
WScript.Quit 0

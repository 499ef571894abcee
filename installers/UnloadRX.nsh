; UnloadRX.nsh: an uninstaller that could not delete everything (a program
; still running, a locked DLL) leaves the rest to UnloadRX.exe.
;
;   !include "UnloadRX.nsh"
;
;   Section "Uninstall"
;     ${UnloadRX_Delete} "$INSTDIR\app.exe"   ; as Delete; what stays is listed
;     ${UnloadRX_RMDir} "$INSTDIR\plugins"    ; as RMDir; what stays goes once empty
;     ${UnloadRX_Finish}                      ; $INSTDIR removed, or UnloadRX started
;   SectionEnd
;
; Defined before the !include, if at all:
;   UNLOADRX_EXE   the UnloadRX.exe to put into the uninstaller
;                  (default: the one beside this file)
;   UNLOADRX_NAME  names the helper's directory (default: the last name of
;                  $INSTDIR, so it says which product it was; its first 32
;                  characters, fewer where %TEMP% is long: the helper's path
;                  stays within 220, so that a logon command made of it fits)
;   UNLOADRX_LOG   the log's path ("" for none; default: UnloadRX.log in the
;                  helper's directory)
;
; The list is $INSTDIR\uninstall.lst: UTF-16 LE with its mark in a Unicode
; build, the ANSI code page in an ANSI one (then every path must be in that
; code page and at most 259 bytes long). Paths are exact: no wildcards.
; Each uninstall gets a directory of its own for UnloadRX.exe, outside the
; install directory: the user's Temp, or, elevated, Common Files, which only
; administrators can write, with the helper's deletion at the next restart.
; UnloadRX is started from there; the uninstaller waits (10 s at most) only
; until UnloadRX has recorded what it left, so that an upgrade that runs
; this uninstaller and installs at once writes nothing UnloadRX could take
; for the old install's. $OUTDIR stays in the helper's directory.

!ifndef UNLOADRX_NSH
!define UNLOADRX_NSH

!include LogicLib.nsh

!ifndef UNLOADRX_EXE
  !define UNLOADRX_EXE "${__FILEDIR__}\UnloadRX.exe"
!endif

; Declared where first used, so that a script that includes this file and
; never uses it gets no warning for them.
!macro _UnloadRX_Vars
  !ifndef _UNLOADRX_VARS
    !define _UNLOADRX_VARS
    Var /GLOBAL UnloadRX_List       ; the list's handle, empty until a line is written
    Var /GLOBAL UnloadRX_ListPath
    Var /GLOBAL UnloadRX_Files      ; how many files it names
    Var /GLOBAL UnloadRX_Base
    Var /GLOBAL UnloadRX_Dir        ; the helper's directory
    Var /GLOBAL UnloadRX_Admin      ; elevated: not 0
    Var /GLOBAL UnloadRX_Try
  !endif
!macroend

!define UnloadRX_Delete "!insertmacro UnloadRX_Delete"
!define UnloadRX_RMDir "!insertmacro UnloadRX_RMDir"
!define UnloadRX_Finish "!insertmacro UnloadRX_Finish"

; Opens the list at its first line, under a name no earlier run still uses.
!macro _UnloadRX_WriteLine PATH
  ${If} $UnloadRX_List == ""
    StrCpy $UnloadRX_Try 1
    StrCpy $UnloadRX_ListPath "$INSTDIR\uninstall.lst"
    ${While} ${FileExists} "$UnloadRX_ListPath"
      IntOp $UnloadRX_Try $UnloadRX_Try + 1
      StrCpy $UnloadRX_ListPath "$INSTDIR\uninstall-$UnloadRX_Try.lst"
    ${EndWhile}
    FileOpen $UnloadRX_List "$UnloadRX_ListPath" w
  ${EndIf}
  !ifdef NSIS_UNICODE
    FileWriteUTF16LE /BOM $UnloadRX_List "${PATH}$\r$\n"
  !else
    FileWrite $UnloadRX_List "${PATH}$\r$\n"
  !endif
!macroend

!macro UnloadRX_Delete FILE
  !insertmacro _UnloadRX_Vars
  Delete "${FILE}"
  ${If} ${FileExists} "${FILE}"
    !insertmacro _UnloadRX_NativeName "${FILE}"
    !insertmacro _UnloadRX_WriteLine "$UnloadRX_Base"
    IntOp $UnloadRX_Files $UnloadRX_Files + 1
  ${EndIf}
!macroend

; PATH as UnloadRX, a 32-bit program, names the same file, in $UnloadRX_Base:
; under ${DisableX64FSRedirection} $SYSDIR is the native System32, which it
; reaches as $WINDIR\Sysnative. Which view is on shows in a probe written to
; $SYSDIR: redirected, it is in SysWOW64 (only an administrator can write
; there, and only one can have installed there).
!macro _UnloadRX_NativeName PATH
  StrCpy $UnloadRX_Base "${PATH}"
  StrLen $UnloadRX_Try "$SYSDIR\"
  StrCpy $UnloadRX_Dir "${PATH}" $UnloadRX_Try
  ${If} $UnloadRX_Dir == "$SYSDIR\"
  ${AndIf} ${FileExists} "$WINDIR\SysWOW64\*.*"
    ClearErrors
    FileOpen $UnloadRX_Dir "$SYSDIR\UnloadRX-view.tmp" w
    ${IfNot} ${Errors}
      FileClose $UnloadRX_Dir
      ${IfNot} ${FileExists} "$WINDIR\SysWOW64\UnloadRX-view.tmp"
        StrCpy $UnloadRX_Dir "${PATH}" "" $UnloadRX_Try
        StrCpy $UnloadRX_Base "$WINDIR\Sysnative\$UnloadRX_Dir"
      ${EndIf}
      Delete "$SYSDIR\UnloadRX-view.tmp"
    ${EndIf}
  ${EndIf}
!macroend

; A directory that stays is listed as one: UnloadRX removes it once it is
; empty, and never a directory that holds anything.
!macro UnloadRX_RMDir DIR
  !insertmacro _UnloadRX_Vars
  RMDir "${DIR}"
  ${If} ${FileExists} "${DIR}\*.*"
    !insertmacro _UnloadRX_WriteLine "${DIR}\"
  ${EndIf}
!macroend

!macro UnloadRX_Finish
  !insertmacro _UnloadRX_Vars
  ${If} $UnloadRX_List != ""
    FileClose $UnloadRX_List
    StrCpy $UnloadRX_List ""
  ${EndIf}
  ${If} $UnloadRX_Files > 0
    !insertmacro _UnloadRX_StartHelper
  ${Else}
    ; At most directories: nothing to wait for. $INSTDIR goes, then each
    ; listed directory that is empty now (a vendor directory above it): the
    ; list, which lies in $INSTDIR, is read from a copy in $TEMP.
    SetOutPath "$TEMP"
    ${If} $UnloadRX_ListPath != ""
      GetTempFileName $UnloadRX_Base
      CopyFiles /SILENT "$UnloadRX_ListPath" "$UnloadRX_Base"
      Delete "$UnloadRX_ListPath"
      StrCpy $UnloadRX_ListPath "$UnloadRX_Base"
    ${EndIf}
    RMDir "$INSTDIR"
    ${If} $UnloadRX_ListPath != ""
      !insertmacro _UnloadRX_RemoveListedDirs
      Delete "$UnloadRX_ListPath"
    ${EndIf}
  ${EndIf}
!macroend

; Every directory line of the list, read again until no more of them goes,
; so that the deepest goes first whatever their order.
!macro _UnloadRX_RemoveListedDirs
  !insertmacro _UnloadRX_ListedLines dirs
!macroend

; Where UnloadRX cannot start: what the list names goes at the next restart,
; as Delete /REBOOTOK and RMDir /REBOOTOK would have had it (where the user
; may ask the restart), the list and $INSTDIR with it; and the user is told.
!macro _UnloadRX_LeaveToTheRestart
  !insertmacro _UnloadRX_ListedLines restart
  Delete /REBOOTOK "$UnloadRX_ListPath"
  RMDir /REBOOTOK "$INSTDIR"
  ${If} ${RebootFlag}
    StrCpy $UnloadRX_Base "Some files of $INSTDIR are still in use. They will be removed at the next restart."
  ${Else}
    StrCpy $UnloadRX_Base "Some files of $INSTDIR are still in use and stay. Remove them once the program has ended."
  ${EndIf}
  DetailPrint "UnloadRX could not be started. $UnloadRX_Base"
  ${IfNot} ${Silent}
    MessageBox MB_OK|MB_ICONINFORMATION "$UnloadRX_Base" /SD IDOK
  ${EndIf}
!macroend

; Each line of the list: with dirs, each directory line whose directory is
; empty now, read again until no more of them goes; with restart, each line
; handed to the next restart, a file or a directory.
!macro _UnloadRX_ListedLines MODE
  IntFmt $UnloadRX_Admin "%c" 0xFEFF ; the list's mark, before its first line
  ${Do}
    StrCpy $UnloadRX_Files 0
    ClearErrors
    FileOpen $UnloadRX_List "$UnloadRX_ListPath" r
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${Do}
      ClearErrors
      !ifdef NSIS_UNICODE
        FileReadUTF16LE $UnloadRX_List $UnloadRX_Dir
      !else
        FileRead $UnloadRX_List $UnloadRX_Dir
      !endif
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      StrCpy $UnloadRX_Try $UnloadRX_Dir 1
      ${If} $UnloadRX_Try == $UnloadRX_Admin
        StrCpy $UnloadRX_Dir $UnloadRX_Dir "" 1
      ${EndIf}
      ${Do}
        StrCpy $UnloadRX_Try $UnloadRX_Dir 1 -1
        ${If} $UnloadRX_Try != "$\r"
        ${AndIf} $UnloadRX_Try != "$\n"
          ${Break}
        ${EndIf}
        StrCpy $UnloadRX_Dir $UnloadRX_Dir -1
      ${Loop}
      !if "${MODE}" == "restart"
        ${If} $UnloadRX_Try == "\"
          StrCpy $UnloadRX_Dir $UnloadRX_Dir -1
          RMDir /REBOOTOK "$UnloadRX_Dir"
        ${ElseIf} $UnloadRX_Dir != ""
          Delete /REBOOTOK "$UnloadRX_Dir"
        ${EndIf}
      !else
        ${If} $UnloadRX_Try == "\"
          StrCpy $UnloadRX_Dir $UnloadRX_Dir -1
          ${If} ${FileExists} "$UnloadRX_Dir\*.*"
            RMDir "$UnloadRX_Dir"
            ${IfNot} ${FileExists} "$UnloadRX_Dir\*.*"
              IntOp $UnloadRX_Files $UnloadRX_Files + 1
            ${EndIf}
          ${EndIf}
        ${EndIf}
      !endif
    ${Loop}
    FileClose $UnloadRX_List
  ${LoopUntil} $UnloadRX_Files = 0
  StrCpy $UnloadRX_List ""
!macroend

; UnloadRX.exe outlives this uninstaller in a directory no other run uses:
; one whose UnloadRX.exe still runs cannot take another.
!macro _UnloadRX_StartHelper
  !ifdef UNLOADRX_NAME
    StrCpy $UnloadRX_Base "${UNLOADRX_NAME}"
  !else
    StrLen $UnloadRX_Try "$INSTDIR"
    ${DoWhile} $UnloadRX_Try > 0
      IntOp $UnloadRX_Try $UnloadRX_Try - 1
      StrCpy $UnloadRX_Base "$INSTDIR" 1 $UnloadRX_Try
      ${If} $UnloadRX_Base == "\"
        IntOp $UnloadRX_Try $UnloadRX_Try + 1
        ${Break}
      ${EndIf}
    ${Loop}
    StrCpy $UnloadRX_Base "$INSTDIR" 32 $UnloadRX_Try
  !endif
  ; Elevated (the token's Administrators group enabled, not deny-only), it
  ; must not run from where a standard user can replace it.
  System::Alloc 68
  Pop $UnloadRX_Dir
  System::Call "advapi32::CreateWellKnownSid(i 26, p 0, p $UnloadRX_Dir, *i 68) i"
  System::Call "advapi32::CheckTokenMembership(p 0, p $UnloadRX_Dir, *i .s) i"
  Pop $UnloadRX_Admin
  System::Free $UnloadRX_Dir
  ${If} $UnloadRX_Admin <> 0
    StrCpy $UnloadRX_Dir "$COMMONFILES\UnloadRX-"
  ${Else}
    StrCpy $UnloadRX_Dir "$TEMP\UnloadRX-"
  ${EndIf}
  ; Cut short, so that a standard user's logon command, which holds the
  ; helper's path, fits whatever the name and %TEMP% (220 characters at
  ; most, one of the name at least); a cut never ends in a blank or a dot.
  StrLen $UnloadRX_Try $UnloadRX_Dir
  IntOp $UnloadRX_Try 220 - $UnloadRX_Try
  ${If} $UnloadRX_Try < 1
    StrCpy $UnloadRX_Try 1
  ${EndIf}
  StrCpy $UnloadRX_Base $UnloadRX_Base $UnloadRX_Try
  ${Do}
    StrCpy $UnloadRX_Try $UnloadRX_Base "" -1
    ${If} $UnloadRX_Try != " "
    ${AndIf} $UnloadRX_Try != "."
      ${Break}
    ${EndIf}
    StrCpy $UnloadRX_Base $UnloadRX_Base -1
  ${LoopUntil} $UnloadRX_Base == ""
  StrCpy $UnloadRX_Base "$UnloadRX_Dir$UnloadRX_Base"
  StrCpy $UnloadRX_Try 1
  ${Do}
    StrCpy $UnloadRX_Dir "$UnloadRX_Base"
    ${If} $UnloadRX_Try > 1
      StrCpy $UnloadRX_Dir "$UnloadRX_Base-$UnloadRX_Try"
    ${EndIf}
    ; An earlier run's helper goes once that run is over.
    Delete "$UnloadRX_Dir\UnloadRX.exe"
    ${IfNot} ${FileExists} "$UnloadRX_Dir\UnloadRX.exe"
      ClearErrors
      CreateDirectory "$UnloadRX_Dir"
      SetOutPath "$UnloadRX_Dir"
      File "/oname=UnloadRX.exe" "${UNLOADRX_EXE}"
      ${IfNot} ${Errors}
        ${Break}
      ${EndIf}
    ${EndIf}
    IntOp $UnloadRX_Try $UnloadRX_Try + 1
  ${LoopUntil} $UnloadRX_Try > 20
  ${If} $UnloadRX_Try > 20
    DetailPrint "UnloadRX: no directory of its own could be made"
    !insertmacro _UnloadRX_LeaveToTheRestart
  ${Else}
    ; Started from its own directory, which UnloadRX inherits as its
    ; current one: never the install directory, which could not go then.
    ClearErrors
    !ifdef UNLOADRX_LOG
      Exec '"$UnloadRX_Dir\UnloadRX.exe" /LOG="${UNLOADRX_LOG}" "$UnloadRX_ListPath"'
    !else
      Exec '"$UnloadRX_Dir\UnloadRX.exe" /LOG="$UnloadRX_Dir\UnloadRX.log" "$UnloadRX_ListPath"'
    !endif
  ${EndIf}
  ${If} $UnloadRX_Try > 20
  ${ElseIf} ${Errors}
    ; Blocked (a security product, a damaged copy): nothing to wait for. The
    ; copy, which does not run, goes at once.
    Delete "$UnloadRX_Dir\UnloadRX.exe"
    RMDir "$UnloadRX_Dir"
    !insertmacro _UnloadRX_LeaveToTheRestart
  ${Else}
    ${If} $UnloadRX_Admin <> 0
      ; Names of its own, so the restart takes nothing an install put there;
      ; the default log with them, so that the directory can go too.
      System::Call "kernel32::MoveFileEx(t '$UnloadRX_Dir\UnloadRX.exe', p 0, i 4) i"
      !ifndef UNLOADRX_LOG
        System::Call "kernel32::MoveFileEx(t '$UnloadRX_Dir\UnloadRX.log', p 0, i 4) i"
      !endif
      System::Call "kernel32::MoveFileEx(t '$UnloadRX_Dir', p 0, i 4) i"
    ${EndIf}
    ; Once it has recorded the install, its window bears the list's path. A
    ; helper that ends before that did nothing: its copy, which no running
    ; program holds any more, can be deleted then.
    StrCpy $UnloadRX_Try 0
    ${Do}
      FindWindow $UnloadRX_Base "UnloadRXClass" "$UnloadRX_ListPath"
      ${If} $UnloadRX_Base <> 0
        ${Break}
      ${EndIf}
      Delete "$UnloadRX_Dir\UnloadRX.exe"
      ${IfNot} ${FileExists} "$UnloadRX_Dir\UnloadRX.exe"
        RMDir "$UnloadRX_Dir"
        !insertmacro _UnloadRX_LeaveToTheRestart
        ${Break}
      ${EndIf}
      Sleep 50
      IntOp $UnloadRX_Try $UnloadRX_Try + 1
    ${LoopUntil} $UnloadRX_Try >= 200
  ${EndIf}
!macroend

!endif

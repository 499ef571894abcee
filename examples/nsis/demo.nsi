; A small installer whose uninstaller finishes with UnloadRX: what it cannot
; delete (the demo application, still running) goes into a list that
; UnloadRX.exe deletes once it can.
;
;   makensis -DUNLOADRX_EXE=UnloadRX.exe -DDEMO_EXE=demo.exe [-DLIST_UTF8] [-DVERSION=2] demo.nsi
;
; LIST_UTF8 writes the list in UTF-8 with a byte order mark instead of UTF-16 LE.
; VERSION (1 unless given) goes into readme.txt: version 2 is the upgrade that
; installs into the same directory while UnloadRX still finishes version 1's
; uninstall.

Unicode true
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef UNLOADRX_EXE | DEMO_EXE
  !error "define UNLOADRX_EXE and DEMO_EXE: the two programs that go into the installer"
!endif
!ifndef OUTFILE
  !define OUTFILE "demo-setup.exe"
!endif
!ifndef VERSION
  !define VERSION 1
!endif

!include LogicLib.nsh

Name "Démo Ω"
OutFile "${OUTFILE}"
; Names outside every ANSI code page: only a Unicode list can name them.
InstallDir "$LOCALAPPDATA\Programs\Démo Ω 表示"

Section "Install"
  SetOutPath "$INSTDIR"
  ; An upgrade may start while the old version still runs: retry for up to
  ; 30 s, as the user would at File's retry dialog, which a silent install
  ; does not show.
  StrCpy $2 0
  ${DoWhile} ${FileExists} "$INSTDIR\demo.exe"
    ClearErrors
    FileOpen $0 "$INSTDIR\demo.exe" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 > 120
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
  File "/oname=demo.exe" "${DEMO_EXE}"
  FileOpen $0 "$INSTDIR\readme.txt" w
  FileWrite $0 "Démo Ω$\r$\n"
  FileWrite $0 "version ${VERSION}$\r$\n"
  FileClose $0
  CreateDirectory "$INSTDIR\données"
  FileOpen $0 "$INSTDIR\données\réglages.ini" w
  FileClose $0
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

; Deletes FILE, or when that is refused adds it to the list open in $0 and
; counts it in $1.
!macro DeleteOrList FILE
  ClearErrors
  Delete "${FILE}"
  ${If} ${Errors}
    !insertmacro WriteListLine "${FILE}"
    IntOp $1 $1 + 1
  ${EndIf}
!macroend

!macro WriteListLine PATH
  !ifdef LIST_UTF8
    ; UTF-8 has no NSIS instruction of its own: convert, then write the bytes.
    System::Alloc ${NSIS_MAX_STRLEN}
    Pop $3
    System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w "${PATH}$\r$\n", i -1, p r3, i ${NSIS_MAX_STRLEN}, p 0, p 0) i .r4'
    IntOp $4 $4 - 1
    System::Call 'kernel32::WriteFile(p r0, p r3, i r4, *i 0, p 0)'
    System::Free $3
  !else
    FileWriteUTF16LE /BOM $0 "${PATH}$\r$\n"
  !endif
!macroend

Section "Uninstall"
  ; A process's current directory cannot be removed: neither ours nor, since
  ; it inherits it, UnloadRX's may be the install directory.
  SetOutPath "$TEMP"

  StrCpy $1 0
  FileOpen $0 "$INSTDIR\uninstall.lst" w
  !ifdef LIST_UTF8
    FileWriteByte $0 0xEF
    FileWriteByte $0 0xBB
    FileWriteByte $0 0xBF
  !endif
  !insertmacro DeleteOrList "$INSTDIR\demo.exe"
  !insertmacro DeleteOrList "$INSTDIR\readme.txt"
  !insertmacro DeleteOrList "$INSTDIR\données\réglages.ini"
  !insertmacro DeleteOrList "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR\données"
  FileClose $0

  ${If} $1 == 0
    Delete "$INSTDIR\uninstall.lst"
    RMDir "$INSTDIR"
  ${Else}
    ; UnloadRX.exe goes where it outlives this uninstaller: not $PLUGINSDIR,
    ; which is deleted when the uninstaller ends. It cannot delete itself.
    CreateDirectory "$TEMP\UnloadRX-Demo"
    SetOutPath "$TEMP\UnloadRX-Demo"
    File "/oname=UnloadRX.exe" "${UNLOADRX_EXE}"
    SetOutPath "$TEMP"
    ; Started, not waited for: it ends by itself within about 153 s. Its
    ; log says what it did and why anything stayed.
    Exec '"$TEMP\UnloadRX-Demo\UnloadRX.exe" /LOG="$TEMP\UnloadRX-Demo.log" "$INSTDIR\uninstall.lst"'
  ${EndIf}
SectionEnd

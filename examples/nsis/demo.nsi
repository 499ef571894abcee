; A small installer whose uninstaller finishes with UnloadRX: what it cannot
; delete (the demo application, still running) goes into a list that
; UnloadRX.exe deletes once it can.
;
;   makensis -DUNLOADRX_EXE=UnloadRX.exe -DDEMO_EXE=demo.exe [-DANSI] [-DVERSION=2] demo.nsi
;
; ANSI makes an ANSI installer (Unicode false), with ASCII names only.
; PER_MACHINE installs into Program Files, as administrator. PLUGIN_DLL, a
; DLL, goes into plugins\, for the application to load.
; VERSION (1 unless given) goes into readme.txt: version 2 is the upgrade that
; installs into the same directory while UnloadRX still finishes version 1's
; uninstall. NO_WAIT leaves out the wait for the old demo.exe: a silent
; install then skips a file it cannot overwrite, as NSIS does. VENDOR
; installs into a vendor directory of its own, which the uninstall removes
; once it is empty. UNINSTALL_FIRST makes the usual upgrade: the installed
; version's uninstaller runs first, in place (_?=), waited for.
; INSTALL_NAME names the install directory instead.

!ifdef ANSI
  Unicode false
!else
  Unicode true
!endif
ManifestDPIAware true
!ifdef PER_MACHINE
  RequestExecutionLevel admin
  !define PROGRAMS "$PROGRAMFILES"
!else
  RequestExecutionLevel user
  !define PROGRAMS "$LOCALAPPDATA\Programs"
!endif
SetCompressor /SOLID lzma

!ifndef DEMO_EXE
  !error "define DEMO_EXE: the application that goes into the installer"
!endif
!ifndef OUTFILE
  !define OUTFILE "demo-setup.exe"
!endif
!ifndef VERSION
  !define VERSION 1
!endif

!include LogicLib.nsh
; UnloadRX.nsh: beside UnloadRX.exe in a release, in installers/ in its sources.
!addincludedir "..\..\installers"
!addincludedir "..\.."
!include "UnloadRX.nsh"

OutFile "${OUTFILE}"
!ifdef ANSI
  Name "Demo"
  InstallDir "${PROGRAMS}\Demo"
  !define DATA_DIR "data"
  !define SETTINGS "settings.ini"
!else
  Name "Démo Ω"
  ; Names outside every ANSI code page: only a Unicode list can name them.
  !ifdef INSTALL_NAME
    InstallDir "${PROGRAMS}\${INSTALL_NAME}"
  !else ifdef VENDOR
    InstallDir "${PROGRAMS}\Démo Vendor\Démo Ω 表示"
  !else
    InstallDir "${PROGRAMS}\Démo Ω 表示"
  !endif
  !define DATA_DIR "données"
  !define SETTINGS "réglages.ini"
!endif

Section "Install"
!ifdef UNINSTALL_FIRST
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  ${EndIf}
!endif
  SetOutPath "$INSTDIR"
!ifndef NO_WAIT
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
!endif
  File "/oname=demo.exe" "${DEMO_EXE}"
  FileOpen $0 "$INSTDIR\readme.txt" w
  FileWrite $0 "$(^Name)$\r$\n"
  FileWrite $0 "version ${VERSION}$\r$\n"
  FileClose $0
  CreateDirectory "$INSTDIR\${DATA_DIR}"
  FileOpen $0 "$INSTDIR\${DATA_DIR}\${SETTINGS}" w
  FileClose $0
  !ifdef PLUGIN_DLL
    SetOutPath "$INSTDIR\plugins"
    File "/oname=plugin.dll" "${PLUGIN_DLL}"
  !endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "Uninstall"
  ${UnloadRX_Delete} "$INSTDIR\demo.exe"
  ${UnloadRX_Delete} "$INSTDIR\readme.txt"
  ${UnloadRX_Delete} "$INSTDIR\${DATA_DIR}\${SETTINGS}"
  ${UnloadRX_Delete} "$INSTDIR\plugins\plugin.dll"
  ${UnloadRX_Delete} "$INSTDIR\uninstall.exe"
  ${UnloadRX_RMDir} "$INSTDIR\${DATA_DIR}"
  ${UnloadRX_RMDir} "$INSTDIR\plugins"
  !ifdef VENDOR
    ${UnloadRX_RMDir} "$INSTDIR\.."
  !endif
  ${UnloadRX_Finish}
SectionEnd

; A small per-user installer whose uninstaller finishes with UnloadRX: what it
; cannot delete (the demo application, still running) goes into a list that
; UnloadRX.exe deletes once it can.
;
;   ISCC /DUNLOADRX_EXE=UnloadRX.exe /DDEMO_EXE=demo.exe [/DOUTDIR=dir] [/DVERSION=2] demo.iss
;
; NO_UNLOADRX builds it without UnloadRX, to see what the uninstaller alone does.
; PLUGIN_DLL, a DLL, goes into plugins\, for the application to load.
; VENDOR installs into a vendor directory of its own, which the uninstall
; removes once it is empty. INSTALL_NAME names the install directory instead.
; VERSION (1 unless given) is the application's version: version 2 is the
; upgrade that installs into the same directory while UnloadRX still
; finishes version 1's uninstall. UNINSTALL_FIRST makes the usual upgrade:
; the installed version's UninstallString runs first, waited for.

#ifndef DEMO_EXE
  #error define DEMO_EXE: the application that goes into the installer
#endif
#ifndef OUTDIR
  #define OUTDIR "."
#endif
#ifndef VERSION
  #define VERSION "1"
#endif
#ifdef UNLOADRX_EXE
  #define UnloadRX_Exe UNLOADRX_EXE
#endif

[Setup]
AppId=UnloadRX-Demo
AppName=Démo Ω
AppVersion={#VERSION}.0
; Names outside every ANSI code page: only a Unicode list can name them.
#if defined(INSTALL_NAME)
DefaultDirName={localappdata}\Programs\{#INSTALL_NAME}
#elif defined(VENDOR)
DefaultDirName={localappdata}\Programs\Démo Vendor\Démo Ω 表示
#else
DefaultDirName={localappdata}\Programs\Démo Ω 表示
#endif
PrivilegesRequired=lowest
DisableDirPage=yes
DisableProgramGroupPage=yes
OutputDir={#OUTDIR}
OutputBaseFilename=demo-setup

[Files]
Source: "{#DEMO_EXE}"; DestDir: "{app}"; DestName: "demo.exe"; BeforeInstall: WaitForOldVersion
Source: "readme.txt"; DestDir: "{app}"
Source: "readme.txt"; DestDir: "{app}\données"; DestName: "réglages.txt"
#ifdef PLUGIN_DLL
Source: "{#PLUGIN_DLL}"; DestDir: "{app}\plugins"; DestName: "plugin.dll"
#endif

#ifndef NO_UNLOADRX
; UnloadRX.iss: beside UnloadRX.exe in a release, in installers/ in its sources.
#pragma include __INCLUDE__ + ";" + SourcePath + "..\..\installers;" + SourcePath + "..\.."
#define UnloadRX_Left "{app}\demo.exe|{app}\readme.txt|{app}\données\réglages.txt|{app}\données\|" + \
  "{app}\plugins\plugin.dll|{app}\plugins\"
#ifdef VENDOR
  #define UnloadRX_Left UnloadRX_Left + "|{app}\..\"
#endif
#include "UnloadRX.iss"
#endif

[Code]
{ An upgrade may start while the old version still runs: wait up to 30 s
  for its exe to go, as the user would at the retry dialog, which a silent
  install does not show. }
procedure WaitForOldVersion;
var
  Waited: Integer;
begin
  Waited := 0;
  while FileExists(ExpandConstant('{app}\demo.exe')) and
        not DeleteFile(ExpandConstant('{app}\demo.exe')) and (Waited < 120) do begin
    Sleep(250);
    Waited := Waited + 1;
  end;
end;

#ifdef UNINSTALL_FIRST
procedure CurStepChanged(CurStep: TSetupStep);
var
  Uninstaller: String;
  ResultCode: Integer;
begin
  if (CurStep = ssInstall) and
     RegQueryStringValue(HKA, 'Software\Microsoft\Windows\CurrentVersion\Uninstall\UnloadRX-Demo_is1',
                         'UninstallString', Uninstaller) then
    Exec(RemoveQuotes(Uninstaller), '/VERYSILENT /SUPPRESSMSGBOXES /NORESTART', '', SW_HIDE,
         ewWaitUntilTerminated, ResultCode);
end;
#endif

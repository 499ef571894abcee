; A small per-user installer whose uninstaller finishes with UnloadRX: what it
; cannot delete (the demo application, still running) goes into a list that
; UnloadRX.exe deletes once it can.
;
;   ISCC /DUNLOADRX_EXE=UnloadRX.exe /DDEMO_EXE=demo.exe [/DOUTDIR=dir] demo.iss
;
; NO_UNLOADRX builds it without UnloadRX, to see what the uninstaller alone does.

#ifndef UNLOADRX_EXE
  #error define UNLOADRX_EXE and DEMO_EXE: the two programs that go into the installer
#endif
#ifndef DEMO_EXE
  #error define UNLOADRX_EXE and DEMO_EXE: the two programs that go into the installer
#endif
#ifndef OUTDIR
  #define OUTDIR "."
#endif

[Setup]
AppId=UnloadRX-Demo
AppName=Démo Ω
AppVersion=1.0
; Names outside every ANSI code page: only a Unicode list can name them.
DefaultDirName={localappdata}\Programs\Démo Ω 表示
PrivilegesRequired=lowest
DisableDirPage=yes
DisableProgramGroupPage=yes
OutputDir={#OUTDIR}
OutputBaseFilename=demo-setup

[Files]
Source: "{#DEMO_EXE}"; DestDir: "{app}"; DestName: "demo.exe"
Source: "readme.txt"; DestDir: "{app}"
Source: "readme.txt"; DestDir: "{app}\données"; DestName: "réglages.txt"
#ifndef NO_UNLOADRX
; Beside the application, so that the uninstaller can take it along: at
; uninstall time it has no files of its own.
Source: "{#UNLOADRX_EXE}"; DestDir: "{app}"; DestName: "UnloadRX.exe"
#endif

#ifndef NO_UNLOADRX
[Code]
var
  Helper: String;

{ Adds Path to Left when the uninstaller could not delete it. }
procedure AddIfLeft(var Left: TArrayOfString; const Path: String);
begin
  if FileExists(Path) then begin
    SetArrayLength(Left, GetArrayLength(Left) + 1);
    Left[GetArrayLength(Left) - 1] := Path;
  end;
end;

procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Left: TArrayOfString;
  List: String;
  ResultCode: Integer;
begin
  case CurUninstallStep of
    usUninstall:
      begin
        { Before the files go: UnloadRX.exe must outlive the uninstaller and
          must not be in the install directory, which it could never remove
          while it runs from there. }
        Helper := GetTempDir + 'UnloadRX-Demo';
        ForceDirectories(Helper);
        FileCopy(ExpandConstant('{app}\UnloadRX.exe'), Helper + '\UnloadRX.exe', False);
      end;
    usPostUninstall:
      begin
        AddIfLeft(Left, ExpandConstant('{app}\demo.exe'));
        AddIfLeft(Left, ExpandConstant('{app}\readme.txt'));
        AddIfLeft(Left, ExpandConstant('{app}\données\réglages.txt'));
        if GetArrayLength(Left) > 0 then begin
          { UTF-8 with a byte order mark, in the directory it cleans. }
          List := ExpandConstant('{app}\uninstall.lst');
          SaveStringsToUTF8File(List, Left, False);
          { Not waited for, and from a working directory outside the install
            directory, which a current directory would keep from going. }
          Exec(Helper + '\UnloadRX.exe', '/LOG="' + GetTempDir + 'UnloadRX-Demo.log" "' + List + '"',
               GetTempDir, SW_HIDE, ewNoWait, ResultCode);
        end;
      end;
  end;
end;
#endif

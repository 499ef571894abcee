; UnloadRX.iss: an uninstaller that could not delete everything (a program
; still running, a locked DLL) leaves the rest to UnloadRX.exe. For Inno
; Setup 6:
;
;   #define UnloadRX_Left "{app}\app.exe|{app}\plugins\x.dll|{app}\plugins\"
;   #include "UnloadRX.iss"
;
; UnloadRX_Left names, separated by "|" and with constants as in [Files],
; what the uninstaller may fail to delete: every file a running program may
; hold (its exe, the DLLs it loads). A name that ends in "\" is a directory
; that goes once it is empty. Names are exact: no wildcards.
;
; Also defined before the #include, if at all:
;   UnloadRX_Exe   the UnloadRX.exe to install (default: the one beside this file)
;   UnloadRX_Name  names the helper's directory (default: the last name of {app},
;                  its first 32 characters, fewer where %TEMP% is long: the helper's
;                  path stays within 220, so that a logon command made of it fits)
;   UnloadRX_Log   the log's path, constants allowed ("" for none; default:
;                  UnloadRX.log in the helper's directory)
;
; The include installs UnloadRX.exe into {app}, since an uninstaller has no
; files of its own, and copies it out before the files go, into a directory
; no other run uses: the user's Temp, or, elevated, Common Files, which only
; administrators can write, with the helper's deletion at the next restart.
; Before the files go it writes {app}\uninstall.lst (UTF-8 with its mark)
; from what of UnloadRX_Left is there, starts UnloadRX from its own
; directory and waits (10 s at most) until UnloadRX has recorded the install:
; an upgrade's new Setup, which Inno's uninstaller lets go on before its
; last step, writes nothing that UnloadRX could take for the old install's.
; After the files, when nothing of the list is left, UnloadRX is told to
; finish at once, and its copy goes. Its event handler runs beside any
; CurUninstallStepChanged of the script's.

#ifndef UnloadRX_Left
  #error define UnloadRX_Left before the #include: what the uninstaller may fail to delete
#endif
#ifndef UnloadRX_Exe
  #define UnloadRX_Exe AddBackslash(ExtractFilePath(__PATHFILENAME__)) + "UnloadRX.exe"
#endif

[Files]
Source: "{#UnloadRX_Exe}"; DestDir: "{app}"; DestName: "UnloadRX.exe"; Flags: ignoreversion

[Dirs]
; An upgrade can find {app} there, while UnloadRX still finishes the old
; version: it must still go at the new version's uninstall.
Name: "{app}"; Flags: uninsalwaysuninstall

[Code]
var
  UnloadRXDir, UnloadRXList: String;

function UnloadRXMoveFileEx(Existing: String; New: Integer; Flags: Cardinal): Boolean;
  external 'MoveFileExW@kernel32.dll stdcall';

// UnloadRX.exe, out of the install directory before the files go: into a
// directory no other run uses, as one whose UnloadRX.exe still runs cannot
// take another.
procedure UnloadRXCopyOut;
var
  Base, Dir: String;
  Attempt: Integer;
begin
#ifdef UnloadRX_Name
  Base := '{#StringChange(UnloadRX_Name, "'", "''")}';
#else
  Base := Copy(ExtractFileName(RemoveBackslashUnlessRoot(ExpandConstant('{app}'))), 1, 32);
#endif
  if not FileExists(ExpandConstant('{app}\UnloadRX.exe')) then begin
    Log('UnloadRX: no UnloadRX.exe in the install directory');
    Exit;
  end;
  { Elevated, it must not run from where a standard user can replace it. }
  if IsAdmin then
    Dir := ExpandConstant('{commoncf}\UnloadRX-')
  else
    Dir := AddBackslash(GetTempDir) + 'UnloadRX-';
  { Cut short, so that a standard user's logon command, which holds the
    helper's path, fits whatever the name and %TEMP% (220 characters at most,
    one of the name at least); a cut never ends in a blank or a dot. }
  if Length(Dir) + Length(Base) > 220 then
    Base := Copy(Base, 1, 220 - Length(Dir));
  if Base = '' then
    Base := Copy(ExtractFileName(RemoveBackslashUnlessRoot(ExpandConstant('{app}'))) + 'x', 1, 1);
  while (Length(Base) > 1) and ((Base[Length(Base)] = ' ') or (Base[Length(Base)] = '.')) do
    Delete(Base, Length(Base), 1);
  Base := Dir + Base;
  for Attempt := 1 to 20 do begin
    Dir := Base;
    if Attempt > 1 then
      Dir := Base + '-' + IntToStr(Attempt);
    { An earlier run's helper goes once that run is over. }
    DeleteFile(Dir + '\UnloadRX.exe');
    if not FileExists(Dir + '\UnloadRX.exe') and ForceDirectories(Dir) and
       CopyFile(ExpandConstant('{app}\UnloadRX.exe'), Dir + '\UnloadRX.exe', False) then begin
      UnloadRXDir := Dir;
      Exit;
    end;
  end;
  Log('UnloadRX: no directory of its own could be made');
end;

// Name as UnloadRX, a 32-bit program, names the same file: in 64-bit install
// mode {sys} is the native System32, which it reaches as {win}\Sysnative.
function UnloadRXNativeName(Name: String): String;
var
  Sys: String;
begin
  Result := Name;
  Sys := AddBackslash(ExpandConstant('{sys}'));
  if Is64BitInstallMode and (Pos(Uppercase(Sys), Uppercase(Name)) = 1) then
    Result := ExpandConstant('{win}') + '\Sysnative\' + Copy(Name, Length(Sys) + 1, Length(Name));
end;

{ Lines: what of UnloadRX_Left is still there; the result counts its files. }
function UnloadRXLeft(var Lines: TArrayOfString): Integer;
var
  Left, Name: String;
  At: Integer;
  IsDir: Boolean;
begin
  Result := 0;
  Left := '{#StringChange(UnloadRX_Left, "'", "''")}' + '|';
  while Left <> '' do begin
    At := Pos('|', Left);
    Name := ExpandConstant(Copy(Left, 1, At - 1));
    Delete(Left, 1, At);
    IsDir := Copy(Name, Length(Name), 1) = '\';
    if (Name = '') or IsDir and not DirExists(Name) or not IsDir and not FileExists(Name) then
      continue;
    SetArrayLength(Lines, GetArrayLength(Lines) + 1);
    Lines[GetArrayLength(Lines) - 1] := UnloadRXNativeName(Name);
    if not IsDir then
      Result := Result + 1;
  end;
end;

{ The list in the directory it cleans, under a name no earlier run still uses. }
function UnloadRXListPath: String;
var
  Attempt: Integer;
begin
  Result := ExpandConstant('{app}\uninstall.lst');
  Attempt := 1;
  while FileExists(Result) do begin
    Attempt := Attempt + 1;
    Result := ExpandConstant('{app}\uninstall-') + IntToStr(Attempt) + '.lst';
  end;
end;

// Each directory named that is empty now, the install directory being gone
// (a vendor directory above it), tried again until no more of them goes, so
// that the deepest goes first whatever their order.
procedure UnloadRXRemoveDirs(Lines: TArrayOfString);
var
  I: Integer;
  Removed: Boolean;
begin
  repeat
    Removed := False;
    for I := 0 to GetArrayLength(Lines) - 1 do
      if (Copy(Lines[I], Length(Lines[I]), 1) = '\') and DirExists(Lines[I]) and
         RemoveDir(RemoveBackslash(Lines[I])) then
        Removed := True;
  until not Removed;
end;

{ UnloadRX's window, once it has recorded the install: titled with the list's path. }
function UnloadRXWindow: HWND;
begin
  Result := 0;
  if UnloadRXList <> '' then
    Result := FindWindowByWindowName(UnloadRXList);
end;

// The copy goes, once the run on it has ended, and its directory unless a
// log of the author's stays there.
procedure UnloadRXRemoveCopy;
var
  Waited: Integer;
begin
  if UnloadRXDir = '' then
    Exit;
  Waited := 0;
  while not DeleteFile(UnloadRXDir + '\UnloadRX.exe') and FileExists(UnloadRXDir + '\UnloadRX.exe') and
        (Waited < 5000) do begin
    Sleep(50);
    Waited := Waited + 50;
  end;
#ifndef UnloadRX_Log
  DeleteFile(UnloadRXDir + '\UnloadRX.log');
#endif
  RemoveDir(UnloadRXDir);
end;

// Where UnloadRX cannot start (a security product blocks it): what is left
// goes at the next restart, as uninsrestartdelete would have had it, where
// the user may ask the restart; the list and {app} with it; the copy, which
// does not run, at once; and the user is told.
procedure UnloadRXLeaveToTheRestart(Lines: TArrayOfString);
var
  I: Integer;
  Said: String;
begin
  DeleteFile(UnloadRXList);
  UnloadRXList := '';
  UnloadRXRemoveCopy;
  Said := 'Some files of ' + ExpandConstant('{app}') + ' are still in use and stay. Remove them once the program has ended.';
  if IsAdmin then begin
    for I := 0 to GetArrayLength(Lines) - 1 do
      UnloadRXMoveFileEx(RemoveBackslashUnlessRoot(Lines[I]), 0, 4);
    UnloadRXMoveFileEx(RemoveBackslashUnlessRoot(ExpandConstant('{app}')), 0, 4);
    Said := 'Some files of ' + ExpandConstant('{app}') + ' are still in use. They will be removed at the next restart.';
  end;
  Log('UnloadRX: it could not be started. ' + Said);
  if not UninstallSilent then
    MsgBox(Said, mbInformation, MB_OK);
end;

// Before the files go: the list of what of UnloadRX_Left is there, and
// UnloadRX started on it, which records it before anything else can write.
procedure UnloadRXStart;
var
  Lines: TArrayOfString;
  LogPath: String;
  ResultCode, Waited: Integer;
begin
  if UnloadRXDir = '' then
    Exit;
  if UnloadRXLeft(Lines) = 0 then begin
    UnloadRXRemoveCopy;
    Exit;
  end;
  UnloadRXList := UnloadRXListPath;
  if not SaveStringsToUTF8File(UnloadRXList, Lines, False) then begin
    UnloadRXList := '';
    UnloadRXRemoveCopy;
    Exit;
  end;
#ifdef UnloadRX_Log
  LogPath := ExpandConstant('{#StringChange(UnloadRX_Log, "'", "''")}');
#else
  LogPath := UnloadRXDir + '\UnloadRX.log';
#endif
  // Started from its own directory, which UnloadRX inherits as its current
  // one: never the install directory, which could not go then.
  if not Exec(UnloadRXDir + '\UnloadRX.exe', '/LOG="' + LogPath + '" "' + UnloadRXList + '"', UnloadRXDir,
              SW_HIDE, ewNoWait, ResultCode) then begin
    UnloadRXLeaveToTheRestart(Lines);
    Exit;
  end;
  Waited := 0;
  while (UnloadRXWindow = 0) and (Waited < 10000) do begin
    { A helper that ends before its record did nothing: its copy, which no
      running program holds any more, can be deleted then. }
    if DeleteFile(UnloadRXDir + '\UnloadRX.exe') then begin
      UnloadRXLeaveToTheRestart(Lines);
      Exit;
    end;
    Sleep(50);
    Waited := Waited + 50;
  end;
  if UnloadRXWindow = 0 then
    Log('UnloadRX: no record of the install after 10 s');
end;

// After the files: with nothing of the list left, the run has nothing to
// wait for; else it goes on, and elevated its helper goes at the restart.
procedure UnloadRXFinish;
var
  Lines: TArrayOfString;
  Wnd: HWND;
  Waited: Integer;
begin
  if UnloadRXList = '' then
    Exit;
  Wnd := UnloadRXWindow;
  if (UnloadRXLeft(Lines) = 0) and (Wnd <> 0) then begin
    { Its pass at once: it deletes the list, removes what emptied and ends. }
    PostMessage(Wnd, $0111, 100, 0);
    Waited := 0;
    while (UnloadRXWindow <> 0) and (Waited < 5000) do begin
      Sleep(50);
      Waited := Waited + 50;
    end;
    if UnloadRXWindow = 0 then begin
      UnloadRXRemoveDirs(Lines);
      UnloadRXRemoveCopy;
      Exit;
    end;
  end;
  if IsAdmin then begin
    { Names of its own, so the restart takes nothing an install put there;
      the default log with them, so that the directory can go too. }
    UnloadRXMoveFileEx(UnloadRXDir + '\UnloadRX.exe', 0, 4);
#ifndef UnloadRX_Log
    UnloadRXMoveFileEx(UnloadRXDir + '\UnloadRX.log', 0, 4);
#endif
    UnloadRXMoveFileEx(UnloadRXDir, 0, 4);
  end;
end;

<event('CurUninstallStepChanged')>
procedure UnloadRXCurUninstallStepChanged(CurUninstallStep: TUninstallStep);
begin
  case CurUninstallStep of
    usUninstall: begin
      UnloadRXCopyOut;
      UnloadRXStart;
    end;
    usPostUninstall: UnloadRXFinish;
  end;
end;

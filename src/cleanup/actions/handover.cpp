/* What is left at the run's end, handed to the next restart or logon:
   each listed file still the one the run saw, and its directory after it. */
#include "cleanup/actions/handover.h"
#include "cleanup/base/widetext.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/log/runlog.h"
#include "cleanup/fsio/filehandle.h"
#include "cleanup/fsio/keptfolders.h"
#include "cleanup/actions/logon.h"
#include "cleanup/fsio/dirpath.h"
#include "cleanup/fence/snapshot.h"
#include "cleanup/actions/moveout.h"
#include "cleanup/actions/runfiles.h"
#include "cleanup/base/owners.h"

namespace unloadrx::actions {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::fsio;
using namespace unloadrx::log;
using namespace unloadrx::fence;

/* This unit's part of the run's state, which the run gives it. */
static HandOverPart *s_run;
static const WCHAR s_szBackslash[] = {'\\', 0};

void HandListedFileOver(LPCWSTR pszPath, int bToTheRestart)
{
    FileState now;
    FileIdentity identity;
    int bTheRunsOwn = 0;
    int bHanded;
    UniqueHandle file;

    if (!MakeFullPath(pszPath, s_run->szPath) || IsMovedOut(s_run->szPath) || IsEntryDone(s_run->szPath))
        return;
    GetExactDirectory(s_run->szPath, s_run->szDir);
    if (!IsEntryRecorded(s_run->szPath, s_run->szDir) || IsDirectoryFenced(s_run->szDir))
        return;
    file.Reset(CreateFileW(s_run->szPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL));
    if (!file.IsValid())
        return;
    /* Only the very file of the start, known by its ID. */
    if (ReadOpenFile(file.Get(), &now) && !(now.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        GetFileType(file.Get()) == FILE_TYPE_DISK && !IsRunFileOpen(s_run->szPath, file.Get(), now.qwFileId))
        bTheRunsOwn = IsFileKnownById(s_run->szPath, &now) && IsFileTheRunSaw(s_run->szPath, &now);
    ReadOpenFileIdentity(file.Get(), &identity);
    file.Reset();
    if (!bTheRunsOwn)
        return;
    /* The logon comes later than a restart: what may be written by then
       is handed over with what it is now, and deleted only if still that. */
    if (bToTheRestart)
        bHanded = MoveFileExW(s_run->szPath, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
    else
        bHanded = BeginHandOverToTheLogon() && AddHandedToLogonList(s_run->szPath, &identity, &now);
    if (!bHanded)
        return;
    LogPathLine(bToTheRestart ? "deleted at the next restart: " : "for the next logon: ", s_run->szPath, 0);
    /* A directory after the last of its files that come in a row. */
    if (!IsSameText(s_run->szDir, s_run->szScheduledDir)) {
        FinishHandedDirectory(bToTheRestart);
        CopyText(s_run->szDir, s_run->szScheduledDir);
    }
}

int HandDirectoryOver(LPCWSTR pszDir, int bToTheRestart)
{
    FileIdentity identity;

    if (bToTheRestart) {
        if (!MoveFileExW(pszDir, NULL, MOVEFILE_DELAY_UNTIL_REBOOT))
            return 0;
        LogPathLine("removed at the next restart, if empty then: ", pszDir, 0);
        return 1;
    }
    CopyText(pszDir, s_run->szHandedDir);
    ReadDirectoryIdentity(s_run->szHandedDir, &identity);
    if ((identity.dwIndexHigh == 0 && identity.dwIndexLow == 0) || !AppendText(s_run->szHandedDir, s_szBackslash) ||
        !BeginHandOverToTheLogon() || !AddHandedToLogonList(s_run->szHandedDir, &identity, NULL))
        return 0;
    LogPathLine("for the next logon, removed then if empty: ", pszDir, 0);
    return 1;
}

void FinishHandedDirectory(int bToTheRestart)
{
    if (s_run->szScheduledDir[0] != 0 && WhyFolderIsKept(s_run->szScheduledDir) == 0 && !IsDriveRootPart(s_run->szScheduledDir))
        HandDirectoryOver(s_run->szScheduledDir, bToTheRestart);
    s_run->szScheduledDir[0] = 0;
}

void UseHandOverPart(HandOverPart *pPart)
{
    s_run = pPart;
}
}  // namespace unloadrx::actions

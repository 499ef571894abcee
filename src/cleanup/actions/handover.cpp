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

/* The listed file being handed over, and its directory. */
static WCHAR s_szPath[LONG_PATH_BUFFER];
static WCHAR s_szDir[LONG_PATH_BUFFER];
/* The directory last handed to the restart. */
static WCHAR s_szScheduledDir[LONG_PATH_BUFFER];
static WCHAR s_szHandedDir[LONG_PATH_BUFFER];
static const WCHAR s_szBackslash[] = {'\\', 0};

void HandListedFileOver(LPCWSTR pszPath, int bToTheRestart)
{
    FileState now;
    FileIdentity identity;
    int bTheRunsOwn = 0;
    int bHanded;
    UniqueHandle file;

    if (!MakeFullPath(pszPath, s_szPath) || IsMovedOut(s_szPath) || IsEntryDone(s_szPath))
        return;
    GetExactDirectory(s_szPath, s_szDir);
    if (!IsEntryRecorded(s_szPath, s_szDir) || IsDirectoryFenced(s_szDir))
        return;
    file.Reset(CreateFileW(s_szPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL));
    if (!file.IsValid())
        return;
    /* Only the very file of the start, known by its ID. */
    if (ReadOpenFile(file.Get(), &now) && !(now.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        GetFileType(file.Get()) == FILE_TYPE_DISK && !IsRunFileOpen(s_szPath, file.Get(), now.qwFileId))
        bTheRunsOwn = IsFileKnownById(s_szPath, &now) && IsFileTheRunSaw(s_szPath, &now);
    ReadOpenFileIdentity(file.Get(), &identity);
    file.Reset();
    if (!bTheRunsOwn)
        return;
    /* The logon comes later than a restart: what may be written by then
       is handed over with what it is now, and deleted only if still that. */
    if (bToTheRestart)
        bHanded = MoveFileExW(s_szPath, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
    else
        bHanded = BeginHandOverToTheLogon() && AddHandedToLogonList(s_szPath, &identity, &now.qwLastWrite);
    if (!bHanded)
        return;
    LogPathLine(bToTheRestart ? "deleted at the next restart: " : "for the next logon: ", s_szPath, 0);
    /* A directory after the last of its files that come in a row. */
    if (!IsSameText(s_szDir, s_szScheduledDir)) {
        FinishHandedDirectory(bToTheRestart);
        CopyText(s_szDir, s_szScheduledDir);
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
    CopyText(pszDir, s_szHandedDir);
    ReadDirectoryIdentity(s_szHandedDir, &identity);
    if ((identity.dwIndexHigh == 0 && identity.dwIndexLow == 0) || !AppendText(s_szHandedDir, s_szBackslash) ||
        !BeginHandOverToTheLogon() || !AddHandedToLogonList(s_szHandedDir, &identity, NULL))
        return 0;
    LogPathLine("for the next logon, removed then if empty: ", pszDir, 0);
    return 1;
}

void FinishHandedDirectory(int bToTheRestart)
{
    if (s_szScheduledDir[0] != 0 && WhyFolderIsKept(s_szScheduledDir) == 0 && !IsDriveRootPart(s_szScheduledDir))
        HandDirectoryOver(s_szScheduledDir, bToTheRestart);
    s_szScheduledDir[0] = 0;
}
}  // namespace unloadrx::actions

/* A directory's removal: only when empty, a link only when it shows
   nothing through it, never a kept folder, a root or one the fence keeps. */
#include "cleanup/actions/dirremove.h"
#include "cleanup/base/widetext.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/log/runlog.h"
#include "cleanup/fsio/filehandle.h"
#include "cleanup/fsio/keptfolders.h"
#include "cleanup/fsio/dirpath.h"
#include "cleanup/fence/snapshot.h"

namespace unloadrx::actions {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::fsio;
using namespace unloadrx::log;
using namespace unloadrx::fence;

/* This unit's part of the run's state, which the run gives it. */
static DirRemovePart *s_run;

/* Changes the current directory and records it as its drive's current
   directory ("=C:"), as the command shell does. 1 when the change was made. */
static int ChangeDirectory(LPCWSTR pszDir)
{
    WCHAR szCurrent[MAX_PATH + 1];
    WCHAR szName[4];
    DWORD dwLength;
    int nLength = 0;

    /* The current directory holds MAX_PATH units with its trailing backslash
       and NUL. Windows refuses a longer one; Wine takes it and overruns. */
    while (pszDir[nLength] != 0)
        if (++nLength > MAX_PATH - 2)
            return 0;
    if (!SetCurrentDirectoryW(pszDir))
        return 0;

    szCurrent[0] = 0;
    dwLength = GetCurrentDirectoryW(MAX_PATH + 1, szCurrent);
    if (dwLength == 0 || dwLength > MAX_PATH)
        return 1;
    if ((szCurrent[0] == '\\' && szCurrent[1] == '\\') ||
        (szCurrent[0] == '/' && szCurrent[1] == '/'))
        return 1;

    szName[0] = '=';
    szName[1] = (szCurrent[0] >= 'a' && szCurrent[0] <= 'z') ? (WCHAR)(szCurrent[0] - 'a' + 'A')
                                                             : szCurrent[0];
    szName[2] = ':';
    szName[3] = 0;
    SetEnvironmentVariableW(szName, szCurrent);
    return 1;
}

/* A process's current directory cannot be removed: when it is pszDir or lies
   inside it (a run started there), it moves to pszDir's parent. */
static void LeaveDirectory(LPCWSTR pszDir)
{
    WCHAR szCurrent[MAX_PATH + 1];
    DWORD dwLength;

    szCurrent[0] = 0;
    dwLength = GetCurrentDirectoryW(MAX_PATH + 1, szCurrent);
    if (dwLength == 0 || dwLength > MAX_PATH || !IsInsideDirectory(szCurrent, pszDir))
        return;
    GetParentDirectory(pszDir, s_run->szLeaveTo);
    MakeExactDirectory(s_run->szLeaveTo);
    ChangeDirectory(s_run->szLeaveTo);
}

/* RemoveDirectoryW takes a junction or a mount point away whatever its
   target holds: one that shows a name through it is no empty directory.
   A link whose target is gone shows nothing and may go. */
static int ShowsNamesThroughLink(LPCWSTR pszDir)
{
    DWORD dwAttributes = GetFileAttributesW(pszDir);
    DirectoryName name;
    int bShows = 0;

    if (dwAttributes == INVALID_FILE_ATTRIBUTES || !(dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return 0;
    if (!OpenDirectoryNames(pszDir, &s_run->linkReader))
        return GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND;
    while (!bShows && ReadDirectoryName(&s_run->linkReader, &name))
        bShows = !IsDotName(&name);
    /* A read that fails before the end tells nothing: kept. */
    if (!bShows && GetLastError() != ERROR_NO_MORE_FILES)
        bShows = 1;
    CloseDirectoryNames(&s_run->linkReader);
    return bShows;
}

/* What one open of the directory did: it is removed, the system refused
   (*pdwError says why), or the directory is for RemoveDirectoryW to try. */
enum class OneOpen { Removed, Refused, OtherWay };

/* The look at what it is and the removal through one open: its path
   resolved once, where RemoveDirectoryW and a look by path resolve it each
   (under Wine, half the time of a removal). */
static OneOpen RemoveThroughOneOpen(LPCWSTR pszDir, DWORD *pdwError)
{
    DWORD dwAttributes;

    if (!HaveFileCalls())
        return OneOpen::OtherWay;
    UniqueHandle dir(OpenDirectoryToRemove(pszDir));
    if (!dir.IsValid()) {
        /* What RemoveDirectoryW would say: gone, in use, denied. */
        *pdwError = GetLastError();
        return OneOpen::Refused;
    }
    *pdwError = WhyOpenFolderIsKept(pszDir, dir.Get());
    if (*pdwError != 0)
        return OneOpen::Refused;
    dwAttributes = ReadOpenAttributes(dir.Get());
    /* A junction's names, a file's error and a read-only directory's
       refusal are told as they always were. */
    if (!(dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (dwAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)))
        return OneOpen::OtherWay;
    if (!RemoveOpenDirectory(dir.Get())) {
        *pdwError = GetLastError();
        return OneOpen::Refused;
    }
    return OneOpen::Removed; /* as the handle closes */
}

int RemoveExactDirectory(LPCWSTR pszDir, DWORD *pdwError)
{
    /* A drive's root cannot go, and "C:" would name C:'s current directory. */
    *pdwError = 0;
    if (IsDriveRootPart(pszDir))
        return 0;
    /* A kept folder by its name needs no open, and is never left. */
    *pdwError = WhyFolderIsKeptByName(pszDir);
    if (*pdwError != 0)
        return 0;
    LeaveDirectory(pszDir);
    switch (RemoveThroughOneOpen(pszDir, pdwError)) {
    case OneOpen::Removed:
        return 1;
    case OneOpen::Refused:
        return 0;
    case OneOpen::OtherWay:
        break;
    }
    *pdwError = WhyFolderIsKept(pszDir);
    if (*pdwError != 0)
        return 0;
    if (ShowsNamesThroughLink(pszDir)) {
        *pdwError = ERROR_DIR_NOT_EMPTY;
        return 0;
    }
    if (RemoveDirectoryW(pszDir))
        return 1;
    *pdwError = GetLastError();
    return 0;
}

Removal RemoveRunDirectory(LPCWSTR pszDir, DWORD *pdwError)
{
    /* A kept folder is never removed, so never removed before: the
       removal tells it (KEPT_ codes), through its own open. */
    /* Removed by the run once already: still gone, or a new install's. */
    if (HasRunRemoved(pszDir)) {
        if (GetFileAttributesW(pszDir) == INVALID_FILE_ATTRIBUTES)
            return Removal::Before;
        *pdwError = KEPT_CAME_BACK;
        return Removal::Kept;
    }
    if (IsDirectoryFenced(pszDir) && !IsFencedTreeEmptied(pszDir)) {
        *pdwError = IsDirectoryFenceUnsure(pszDir) ? KEPT_UNREAD_WRITE : KEPT_NEW_INSTALL;
        return Removal::Kept;
    }
    if (!RemoveExactDirectory(pszDir, pdwError))
        return Removal::Kept;
    MarkDirectoryRemoved(pszDir);
    return Removal::Now;
}

void UseDirRemovePart(DirRemovePart *pPart)
{
    s_run = pPart;
}
}  // namespace unloadrx::actions

/* The run's own files, the list, this exe and the log: known by name and
   by identity, so that no line can make the run delete one before its end. */
#include "cleanup/actions/runfiles.h"
#include "cleanup/base/widetext.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/log/runlog.h"
#include "cleanup/actions/moveout.h"

HANDLE g_hListFile = INVALID_HANDLE_VALUE;

namespace unloadrx::actions {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::log;

/* This unit's part of the run's state, which the run gives it. */
static RunFilesPart *s_run;

/* A logon's list comes by its short name when the long one would not fit
   the command: it is known by its long one, as its run wrote its lines. */
static void ExpandShortNames(WCHAR *szLong)
{
    DWORD dwUnits;
    int i;

    for (i = 0; s_run->szListPath[i] != 0 && s_run->szListPath[i] != '~'; i++)
        ;
    if (s_run->szListPath[i] == 0)
        return;
    dwUnits = GetLongPathNameW(s_run->szListPath, szLong, LONG_PATH_BUFFER);
    if (dwUnits > 0 && dwUnits < LONG_PATH_BUFFER)
        CopyText(szLong, s_run->szListPath);
}

static void RememberOtherListName(LPCWSTR pszFull)
{
    int i;

    for (i = 0; i < s_run->nOtherListNames; i++)
        if (CompareStringOrdinal(s_run->aszOtherListNames[i], -1, pszFull, -1, TRUE) == CSTR_EQUAL)
            return;
    if (s_run->nOtherListNames < OTHER_LIST_NAMES)
        CopyText(pszFull, s_run->aszOtherListNames[s_run->nOtherListNames++]);
}

/* Ignoring case as the file system does. */
static int IsSamePath(LPCWSTR pszA, LPCWSTR pszB)
{
    if (pszA[0] == 0 || pszB[0] == 0)
        return 0;
    return CompareStringOrdinal(SkipLongPrefix(pszA), -1, SkipLongPrefix(pszB), -1, TRUE) ==
           CSTR_EQUAL;
}

/* The list is held open and the exe is running until the run ends: neither
   can go before, so retrying them would only spend the passes. Nor is the
   log, which is the caller's. */
int IsRunOwnFile(LPCWSTR pszPath, WCHAR *pszFull)
{
    if (!MakeFullPath(pszPath, pszFull))
        return 0;
    return IsSamePath(pszFull, s_run->szListPath) || IsSamePath(pszFull, s_run->szExePath) ||
           IsSamePath(pszFull, GetRunLogPath());
}

/* A refused entry may be the list, the exe or the log under another name:
   an 8.3 short name, a hard link, a path through a directory link. */
int IsRunFileUnderAnotherName(LPCWSTR pszPath, WCHAR *pszFull)
{
    FileIdentity identity;

    if (!MakeFullPath(pszPath, pszFull))
        return 0;
    ReadFileIdentity(pszFull, &identity);
    if (IsSameFile(&identity, &s_run->listIdentity)) {
        RememberOtherListName(pszFull);
        return 1;
    }
    return IsSameFile(&identity, &s_run->exeIdentity) || IsRunLog(&identity);
}

int IsRunFileOpen(LPCWSTR pszFull, HANDLE hFile, unsigned long long qwFileId)
{
    FileIdentity identity;

    /* The index first: the volume costs a call of its own. */
    if (!HasFileIndex(&s_run->listIdentity, qwFileId) && !HasFileIndex(&s_run->exeIdentity, qwFileId) &&
        !HasFileIndex(&s_run->logIdentity, qwFileId))
        return 0;
    ReadOpenFileIdentity(hFile, &identity);
    if (IsSameFile(&identity, &s_run->listIdentity)) {
        RememberOtherListName(pszFull);
        return 1;
    }
    return IsSameFile(&identity, &s_run->exeIdentity) || IsSameFile(&identity, &s_run->logIdentity);
}

int MoveRunListOut(LPCWSTR pszDir)
{

    if (g_hListFile == INVALID_HANDLE_VALUE || !MoveListOut(s_run->szListPath, pszDir, &s_run->listIdentity, s_run->szListMovedTo))
        return 0;
    /* The same open file: read, told and deleted by its new name. */
    CopyText(s_run->szListMovedTo, s_run->szListPath);
    s_run->bListMoved = 1;
    return 1;
}

LPCWSTR GetMovedListPath(void)
{
    return s_run->bListMoved ? s_run->szListPath : NULL;
}

void RememberRunFileNames(LPCWSTR pszListPath, WCHAR *szScratch)
{
    DWORD dwLength;

    CopyText(pszListPath, s_run->szListPath);
    ExpandShortNames(szScratch);
    dwLength = GetModuleFileNameW(NULL, szScratch, LONG_PATH_BUFFER);
    if (dwLength == 0 || dwLength >= LONG_PATH_BUFFER || !MakeFullPath(szScratch, s_run->szExePath))
        s_run->szExePath[0] = 0;
    ReadFileIdentity(s_run->szListPath, &s_run->listIdentity);
    ReadFileIdentity(s_run->szExePath, &s_run->exeIdentity);
    ReadFileIdentity(GetRunLogPath(), &s_run->logIdentity);
    s_run->nOtherListNames = 0;
    s_run->bListMoved = 0;
}

LPCWSTR GetRunListPath(void)
{
    return s_run->szListPath;
}

LPCWSTR GetRunExePath(void)
{
    return s_run->szExePath;
}

DWORD GetRunExeVolume(void)
{
    return s_run->exeIdentity.dwVolume;
}

int IsRunListStillAtItsName(void)
{
    /* Only the file that was opened: a namesake put there since is another's.
       A volume that gives no file index leaves the path to decide. Gone
       already (another run on the same list deleted it), its directory may
       go all the same. */
    return IsRunListAt(s_run->szListPath) || GetFileAttributesW(s_run->szListPath) == INVALID_FILE_ATTRIBUTES ||
           (s_run->listIdentity.dwIndexHigh == 0 && s_run->listIdentity.dwIndexLow == 0);
}

int IsRunListAt(LPCWSTR pszPath)
{
    FileIdentity identity;

    ReadFileIdentity(pszPath, &identity);
    return IsSameFile(&identity, &s_run->listIdentity);
}

LPCWSTR GetOtherListName(int i)
{
    return i >= 0 && i < s_run->nOtherListNames ? s_run->aszOtherListNames[i] : NULL;
}

void UseRunFilesPart(RunFilesPart *pPart)
{
    s_run = pPart;
}
}  // namespace unloadrx::actions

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

static WCHAR s_szListPath[LONG_PATH_BUFFER];
static WCHAR s_szExePath[LONG_PATH_BUFFER];
static FileIdentity s_listIdentity;
static FileIdentity s_exeIdentity;
static FileIdentity s_logIdentity;
/* Entries that name the list in another way (a hard link): deleted with it. */
constexpr int OTHER_LIST_NAMES = 4;
static WCHAR s_aszOtherListNames[OTHER_LIST_NAMES][LONG_PATH_BUFFER];
static int s_nOtherListNames;

/* A logon's list comes by its short name when the long one would not fit
   the command: it is known by its long one, as its run wrote its lines. */
static void ExpandShortNames(WCHAR *szLong)
{
    DWORD dwUnits;
    int i;

    for (i = 0; s_szListPath[i] != 0 && s_szListPath[i] != '~'; i++)
        ;
    if (s_szListPath[i] == 0)
        return;
    dwUnits = GetLongPathNameW(s_szListPath, szLong, LONG_PATH_BUFFER);
    if (dwUnits > 0 && dwUnits < LONG_PATH_BUFFER)
        CopyText(szLong, s_szListPath);
}

static void RememberOtherListName(LPCWSTR pszFull)
{
    int i;

    for (i = 0; i < s_nOtherListNames; i++)
        if (CompareStringOrdinal(s_aszOtherListNames[i], -1, pszFull, -1, TRUE) == CSTR_EQUAL)
            return;
    if (s_nOtherListNames < OTHER_LIST_NAMES)
        CopyText(pszFull, s_aszOtherListNames[s_nOtherListNames++]);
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
    return IsSamePath(pszFull, s_szListPath) || IsSamePath(pszFull, s_szExePath) ||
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
    if (IsSameFile(&identity, &s_listIdentity)) {
        RememberOtherListName(pszFull);
        return 1;
    }
    return IsSameFile(&identity, &s_exeIdentity) || IsRunLog(&identity);
}

int IsRunFileOpen(LPCWSTR pszFull, HANDLE hFile, unsigned long long qwFileId)
{
    FileIdentity identity;

    /* The index first: the volume costs a call of its own. */
    if (!HasFileIndex(&s_listIdentity, qwFileId) && !HasFileIndex(&s_exeIdentity, qwFileId) &&
        !HasFileIndex(&s_logIdentity, qwFileId))
        return 0;
    ReadOpenFileIdentity(hFile, &identity);
    if (IsSameFile(&identity, &s_listIdentity)) {
        RememberOtherListName(pszFull);
        return 1;
    }
    return IsSameFile(&identity, &s_exeIdentity) || IsSameFile(&identity, &s_logIdentity);
}

int MoveRunListOut(LPCWSTR pszDir)
{
    static WCHAR s_szListMovedTo[LONG_PATH_BUFFER];

    if (g_hListFile == INVALID_HANDLE_VALUE || !MoveListOut(s_szListPath, pszDir, &s_listIdentity, s_szListMovedTo))
        return 0;
    /* The same open file: read, told and deleted by its new name. */
    CopyText(s_szListMovedTo, s_szListPath);
    return 1;
}

void RememberRunFileNames(LPCWSTR pszListPath, WCHAR *szScratch)
{
    DWORD dwLength;

    CopyText(pszListPath, s_szListPath);
    ExpandShortNames(szScratch);
    dwLength = GetModuleFileNameW(NULL, szScratch, LONG_PATH_BUFFER);
    if (dwLength == 0 || dwLength >= LONG_PATH_BUFFER || !MakeFullPath(szScratch, s_szExePath))
        s_szExePath[0] = 0;
    ReadFileIdentity(s_szListPath, &s_listIdentity);
    ReadFileIdentity(s_szExePath, &s_exeIdentity);
    ReadFileIdentity(GetRunLogPath(), &s_logIdentity);
    s_nOtherListNames = 0;
}

LPCWSTR GetRunListPath(void)
{
    return s_szListPath;
}

LPCWSTR GetRunExePath(void)
{
    return s_szExePath;
}

DWORD GetRunExeVolume(void)
{
    return s_exeIdentity.dwVolume;
}

int IsRunListStillAtItsName(void)
{
    /* Only the file that was opened: a namesake put there since is another's.
       A volume that gives no file index leaves the path to decide. Gone
       already (another run on the same list deleted it), its directory may
       go all the same. */
    return IsRunListAt(s_szListPath) || GetFileAttributesW(s_szListPath) == INVALID_FILE_ATTRIBUTES ||
           (s_listIdentity.dwIndexHigh == 0 && s_listIdentity.dwIndexLow == 0);
}

int IsRunListAt(LPCWSTR pszPath)
{
    FileIdentity identity;

    ReadFileIdentity(pszPath, &identity);
    return IsSameFile(&identity, &s_listIdentity);
}

LPCWSTR GetOtherListName(int i)
{
    return i >= 0 && i < s_nOtherListNames ? s_aszOtherListNames[i] : NULL;
}
}  // namespace unloadrx::actions

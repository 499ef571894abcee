#include "cleanup/cleanup.h"
#include "cleanup/listline.h"

#include <string.h>

HANDLE g_hListFile = INVALID_HANDLE_VALUE;
DWORD g_dwPassDeadline = 0;
int g_bListRead = 0;

/* Too big for the window thread's stack; one pass runs at a time. */
static WCHAR s_szLine[MAX_UNICODE_LINE + 1];
static WCHAR s_szEntry[LONG_PATH_BUFFER];
static WCHAR s_szListPath[LONG_PATH_BUFFER];
static WCHAR s_szExePath[LONG_PATH_BUFFER];

/* Which file a path names, whatever the name: its volume and its index
   there (an index of zero, from a volume that gives none, is no identity). */
struct FileIdentity {
    DWORD dwVolume;
    DWORD dwIndexHigh;
    DWORD dwIndexLow;
};
static struct FileIdentity s_listIdentity;
static struct FileIdentity s_exeIdentity;

/* Entries that name the list in another way (a hard link): deleted with it. */
#define OTHER_LIST_NAMES 4
static WCHAR s_aszOtherListNames[OTHER_LIST_NAMES][LONG_PATH_BUFFER];
static int s_nOtherListNames;

/* Through a handle for attributes only, sharing all: it opens even while
   another program holds the file with no sharing at all. All zero when the
   path names no file that opens. */
static void ReadFileIdentity(LPCWSTR pszPath, struct FileIdentity *pIdentity)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE hFile = CreateFileW(pszPath, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, 0, NULL);

    memset(pIdentity, 0, sizeof *pIdentity);
    if (hFile == INVALID_HANDLE_VALUE)
        return;
    if (GetFileInformationByHandle(hFile, &info)) {
        pIdentity->dwVolume = info.dwVolumeSerialNumber;
        pIdentity->dwIndexHigh = info.nFileIndexHigh;
        pIdentity->dwIndexLow = info.nFileIndexLow;
    }
    CloseHandle(hFile);
}

static int IsSameFile(const struct FileIdentity *pA, const struct FileIdentity *pB)
{
    return (pA->dwIndexHigh != 0 || pA->dwIndexLow != 0) && pA->dwVolume == pB->dwVolume &&
           pA->dwIndexHigh == pB->dwIndexHigh && pA->dwIndexLow == pB->dwIndexLow;
}

static void CopyPath(LPCWSTR pszFrom, WCHAR *szTo)
{
    int i;

    for (i = 0; i < LONG_PATH_BUFFER - 1 && pszFrom[i] != 0; i++)
        szTo[i] = pszFrom[i];
    szTo[i] = 0;
}

void RememberRunFiles(LPCWSTR pszListPath)
{
    WCHAR *pszExe = s_szEntry;
    DWORD dwLength;

    CopyPath(pszListPath, s_szListPath);

    dwLength = GetModuleFileNameW(NULL, pszExe, LONG_PATH_BUFFER);
    if (dwLength == 0 || dwLength >= LONG_PATH_BUFFER || !MakeFullPath(pszExe, s_szExePath))
        s_szExePath[0] = 0;

    ReadFileIdentity(s_szListPath, &s_listIdentity);
    ReadFileIdentity(s_szExePath, &s_exeIdentity);
    s_nOtherListNames = 0;
}

static void RememberOtherListName(LPCWSTR pszFull)
{
    int i;

    for (i = 0; i < s_nOtherListNames; i++)
        if (CompareStringOrdinal(s_aszOtherListNames[i], -1, pszFull, -1, TRUE) == CSTR_EQUAL)
            return;
    if (s_nOtherListNames < OTHER_LIST_NAMES)
        CopyPath(pszFull, s_aszOtherListNames[s_nOtherListNames++]);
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
   can go before, so retrying them would only spend the passes. */
static int IsRunOwnFile(LPCWSTR pszPath)
{
    WCHAR *pszFull = s_szEntry;

    if (!MakeFullPath(pszPath, pszFull))
        return 0;
    return IsSamePath(pszFull, s_szListPath) || IsSamePath(pszFull, s_szExePath);
}

/* A refused entry may be the list or the exe under another name: an 8.3
   short name, a hard link, a path through a directory link. */
static int IsRunFileUnderAnotherName(LPCWSTR pszPath)
{
    WCHAR *pszFull = s_szEntry;
    struct FileIdentity identity;

    if (!MakeFullPath(pszPath, pszFull))
        return 0;
    ReadFileIdentity(pszFull, &identity);
    if (IsSameFile(&identity, &s_listIdentity)) {
        RememberOtherListName(pszFull);
        return 1;
    }
    return IsSameFile(&identity, &s_exeIdentity);
}

int PassTimeIsUp(void)
{
    return g_dwPassDeadline != 0 && (LONG)(GetTickCount() - g_dwPassDeadline) >= 0;
}

/* Reads the whole list from its first byte and hands every usable entry on:
   to entry removal in a pass, to RecordEntry for the snapshot. */
static int PassOverList(int bSnapshot)
{
    struct ListReader reader;
    int bUsable;
    int nVerdict = 1;
    enum LineEnd end;

    /* A pass that cannot start at the first byte would miss entries. */
    if (SetFilePointer(g_hListFile, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return 0;
    if (!BeginListRead(&reader))
        return 0;

    do {
        /* Passes are repeatable: one cut short here loses nothing. */
        if (PassTimeIsUp())
            return 0;
        end = ReadListLine(&reader, s_szLine, &bUsable);
        if (end == LINE_READ_FAILED)
            return 0; /* not every entry was seen: another pass must follow */

        /* A cut or guessed line could name some other file, so an unusable
           one is skipped whole and counts as done. */
        if (!bUsable || s_szLine[0] == 0 || IsRunOwnFile(s_szLine))
            continue;
        if (bSnapshot)
            RecordEntry(s_szLine);
        else if (!DeleteListedFile(s_szLine) && !IsRunFileUnderAnotherName(s_szLine))
            nVerdict = 0;
    } while (end == LINE_EOL);

    if (!bSnapshot)
        g_bListRead = 1;
    return nVerdict;
}

int ProcessFileList(void)
{
    int nVerdict;

    BeginPassChecks();
    nVerdict = PassOverList(0);

    RemoveEmptiedDirectory();
    return nVerdict;
}

void TakeSnapshot(void)
{
    BeginSnapshot();
    PassOverList(1);
}

void DeleteRunList(void)
{
    struct FileIdentity identity;
    int i;

    /* Only the file that was opened: a namesake put there since is another's.
       A volume that gives no file index leaves the path to decide. */
    ReadFileIdentity(s_szListPath, &identity);
    if (IsSameFile(&identity, &s_listIdentity) ||
        (s_listIdentity.dwIndexHigh == 0 && s_listIdentity.dwIndexLow == 0))
        DeleteRunFile(s_szListPath);
    for (i = 0; i < s_nOtherListNames; i++) {
        ReadFileIdentity(s_aszOtherListNames[i], &identity);
        if (IsSameFile(&identity, &s_listIdentity))
            DeleteRunFile(s_aszOtherListNames[i]);
    }
    RemoveEmptiedDirectory();
}

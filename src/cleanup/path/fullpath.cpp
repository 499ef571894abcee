#include "cleanup/path/fullpath.h"
#include "cleanup/base/widetext.h"
#include "cleanup/base/procs.h"
#include "cleanup/base/owners.h"

#include <string.h>

namespace unloadrx::path {
using namespace unloadrx::base;

/* This unit's part of the run's state, which the run gives it. */
static FullPathPart *s_run;

typedef BOOL(WINAPI *ISWOW64PROCESS)(HANDLE, BOOL *);
typedef UINT(WINAPI *GETSYSTEMWOW64DIRECTORYW)(LPWSTR, UINT);

/* System32's subdirectories the redirection leaves alone. */
static const char *const s_apszNotRedirected[] = {"catroot", "catroot2", "driverstore", "drivers\\etc",
                                                  "logfiles", "spool"};

static int IsSeparator(WCHAR ch)
{
    return ch == '\\' || ch == '/';
}

/* 0 to 25 for a drive letter of either case, -1 for anything else. */
static int DriveIndex(WCHAR ch)
{
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A';
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a';
    return -1;
}

/* "X:\": a drive letter, a colon and a backslash. */
static int IsDriveRoot(LPCWSTR pszPath)
{
    return DriveIndex(pszPath[0]) >= 0 && pszPath[1] == ':' && pszPath[2] == '\\';
}

int PathPrefixLength(LPCWSTR pszPath, const char *pszPrefix)
{
    int i;

    for (i = 0; pszPrefix[i] != 0; i++)
        if (pszPath[i] != (WCHAR)pszPrefix[i])
            return 0;
    return i;
}

LPCWSTR SkipLongPrefix(LPCWSTR pszPath)
{
    int nLength = PathPrefixLength(pszPath, "\\\\?\\UNC\\");

    if (nLength > 0)
        return pszPath + nLength - 1;
    nLength = PathPrefixLength(pszPath, "\\\\?\\");
    if (nLength > 0)
        return pszPath + nLength;
    return PathPrefixLength(pszPath, "\\\\") ? pszPath + 1 : pszPath;
}


static void RememberRedirection(void)
{
    static const WCHAR szKernel32[] = {'k', 'e', 'r', 'n', 'e', 'l', '3', '2', '.', 'd', 'l', 'l', 0};
    HMODULE hKernel32 = GetModuleHandleW(szKernel32);
    ISWOW64PROCESS pfnIsWow64 = NULL;
    GETSYSTEMWOW64DIRECTORYW pfnGetWow64Dir = NULL;
    BOOL bWow64 = FALSE;
    UINT uSystem;

    s_run->szWow64Dir[0] = 0;
    if (hKernel32 != NULL) {
        pfnIsWow64 = FindProc<ISWOW64PROCESS>(hKernel32, "IsWow64Process");
        pfnGetWow64Dir = FindProc<GETSYSTEMWOW64DIRECTORYW>(hKernel32, "GetSystemWow64DirectoryW");
    }
    if (pfnIsWow64 == NULL || pfnGetWow64Dir == NULL || !pfnIsWow64(GetCurrentProcess(), &bWow64) || !bWow64)
        return;
    uSystem = GetSystemDirectoryW(s_run->szSystemDir, MAX_PATH);
    /* The same length in every language: the name is rewritten in place. */
    if (uSystem == 0 || uSystem >= MAX_PATH || pfnGetWow64Dir(s_run->szWow64Dir, MAX_PATH) != uSystem)
        s_run->szWow64Dir[0] = 0;
}

/* 1 when the text at pszRest begins with pszName (ASCII), letters in any
   case, followed by its end or a backslash. */
static int IsNamedPart(LPCWSTR pszRest, const char *pszName)
{
    int i;

    for (i = 0; pszName[i] != 0; i++) {
        WCHAR ch = pszRest[i];

        if (ch >= 'A' && ch <= 'Z')
            ch = (WCHAR)(ch - 'A' + 'a');
        if (ch != (WCHAR)pszName[i])
            return 0;
    }
    return pszRest[i] == 0 || pszRest[i] == '\\';
}

/* A System32 path names, for this 32-bit program, a file in SysWOW64: the
   path says so, so that every step and the log name the file that is
   there. Sysnative, the native System32, is left as written. */
static void RedirectSystemPath(WCHAR *pszFull)
{
    WCHAR *pszRest = pszFull + (SkipLongPrefix(pszFull) - pszFull);
    int nSystem = TextLength(s_run->szSystemDir);
    int n;

    if (s_run->szWow64Dir[0] == 0 || TextLength(pszRest) < nSystem ||
        CompareStringOrdinal(pszRest, nSystem, s_run->szSystemDir, nSystem, TRUE) != CSTR_EQUAL ||
        (pszRest[nSystem] != 0 && pszRest[nSystem] != '\\'))
        return;
    if (pszRest[nSystem] == '\\')
        for (size_t i = 0; i < sizeof s_apszNotRedirected / sizeof s_apszNotRedirected[0]; i++)
            if (IsNamedPart(pszRest + nSystem + 1, s_apszNotRedirected[i]))
                return;
    for (n = 0; n < nSystem; n++)
        pszRest[n] = s_run->szWow64Dir[n];
}

void RememberStartDirectory(void)
{
    WCHAR szDrive[3] = {0, ':', 0};
    DWORD dwLength;
    int i;

    RememberRedirection();
    dwLength = GetCurrentDirectoryW(MAX_PATH + 1, s_run->szStartDir);
    if (dwLength == 0 || dwLength > MAX_PATH)
        s_run->szStartDir[0] = 0;

    for (i = 0; i < DRIVE_COUNT; i++) {
        szDrive[0] = (WCHAR)('A' + i);
        dwLength = GetFullPathNameW(szDrive, MAX_PATH, s_run->aszDriveDirs[i], NULL);
        if (dwLength == 0 || dwLength >= MAX_PATH)
            s_run->aszDriveDirs[i][0] = 0;
    }
}

/* szJoined = pszBase, a backslash where neither side has one, pszRest.
   0 when there is no base or the whole does not fit. */
static int JoinPath(LPCWSTR pszBase, int nBase, LPCWSTR pszRest, WCHAR *szJoined)
{
    int nRest = TextLength(pszRest);
    int bSeparator;
    int i;

    if (nBase == 0)
        return 0;
    bSeparator = !IsSeparator(pszBase[nBase - 1]) && !IsSeparator(pszRest[0]);
    if (nBase + bSeparator + nRest > MAX_LONG_PATH)
        return 0;
    for (i = 0; i < nBase; i++)
        szJoined[i] = pszBase[i];
    if (bSeparator)
        szJoined[nBase++] = '\\';
    for (i = 0; i <= nRest; i++)
        szJoined[nBase + i] = pszRest[i];
    return 1;
}

/* The length of the start-up directory's root: "C:" or "\\srv\share". */
static int StartRootLength(void)
{
    int nSeparators = 0;
    int i;

    if (DriveIndex(s_run->szStartDir[0]) >= 0 && s_run->szStartDir[1] == ':')
        return 2;
    for (i = 0; s_run->szStartDir[i] != 0; i++)
        if (IsSeparator(s_run->szStartDir[i]) && ++nSeparators == 4)
            return i;
    return i;
}

/* The path as it would have resolved at start-up, for the system to
   normalise: szJoined, or the path itself when it depends on no directory. */
static LPCWSTR ResolveAtStart(LPCWSTR pszPath, WCHAR *szJoined)
{
    int iDrive = DriveIndex(pszPath[0]);

    if (IsSeparator(pszPath[0]) && IsSeparator(pszPath[1]))
        return pszPath; /* UNC, or a device */
    if (iDrive >= 0 && pszPath[1] == ':') {
        if (IsSeparator(pszPath[2]))
            return pszPath;
        /* Drive-relative: against what "D:" meant at start-up. */
        return JoinPath(s_run->aszDriveDirs[iDrive], TextLength(s_run->aszDriveDirs[iDrive]), pszPath + 2, szJoined)
                   ? szJoined
                   : NULL;
    }
    if (IsSeparator(pszPath[0]))
        return JoinPath(s_run->szStartDir, StartRootLength(), pszPath, szJoined) ? szJoined : NULL;
    return JoinPath(s_run->szStartDir, TextLength(s_run->szStartDir), pszPath, szJoined) ? szJoined : NULL;
}

int MakeFullPath(LPCWSTR pszPath, WCHAR *pszFull)
{
    /* Too big for the stack, and only this function's. */
    LPCWSTR pszResolved;
    DWORD dwLength;
    int nPrefix = 0;
    int nSkip = 0;
    int nDevice;
    int i;

    /* The one form the system takes as written, trailing dots and all. */
    if (PathPrefixLength(pszPath, "\\\\?\\")) {
        dwLength = (DWORD)TextLength(pszPath);
        if (dwLength > MAX_LONG_PATH)
            return 0;
        for (i = 0; i <= (int)dwLength; i++)
            pszFull[i] = pszPath[i];
        RedirectSystemPath(pszFull);
        return 1;
    }

    pszResolved = ResolveAtStart(pszPath, s_run->szJoined);
    if (pszResolved == NULL)
        return 0;
    /* The length counts the NUL only when the buffer was too small. */
    dwLength = GetFullPathNameW(pszResolved, MAX_LONG_PATH + 1, s_run->szNormal, NULL);
    if (dwLength == 0 || dwLength > MAX_LONG_PATH)
        return 0;
    /* "C:\dir\NUL" and the like name a device, not a file. A drive path in
       the device namespace (\\.\C:\dir\a.txt) is a file all the same: the
       one its \\?\ form names. */
    nDevice = PathPrefixLength(s_run->szNormal, "\\\\.\\");
    if (nDevice > 0) {
        if (!IsDriveRoot(s_run->szNormal + nDevice))
            return 0;
        s_run->szNormal[2] = '?';
    }

    if (dwLength >= MAX_PATH && !PathPrefixLength(s_run->szNormal, "\\\\?\\")) {
        /* \\server\share becomes \\?\UNC\server\share. */
        const char *pszPrefix;

        nSkip = PathPrefixLength(s_run->szNormal, "\\\\");
        pszPrefix = nSkip ? "\\\\?\\UNC\\" : "\\\\?\\";
        while (pszPrefix[nPrefix] != 0)
            nPrefix++;
        if ((int)dwLength - nSkip + nPrefix > MAX_LONG_PATH)
            return 0;
        for (i = 0; i < nPrefix; i++)
            pszFull[i] = (WCHAR)pszPrefix[i];
    }
    for (i = nSkip; i <= (int)dwLength; i++)
        pszFull[nPrefix + i - nSkip] = s_run->szNormal[i];
    RedirectSystemPath(pszFull);
    return 1;
}

WCHAR FoldCase(WCHAR ch)
{
    static const WCHAR FIRST_NON_ASCII = 0x80;
    WCHAR chUpper;

    if (ch < FIRST_NON_ASCII)
        return ch >= 'a' && ch <= 'z' ? (WCHAR)(ch - 'a' + 'A') : ch;
    /* The system's own table, as its file systems fold names with. A key
       needs each unit folded to one form, which CompareStringOrdinal, used
       wherever two names are compared, cannot give; both fold by this one
       upper-case table, so that a key and a comparison never disagree. */
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, &ch, 1, &chUpper, 1) != 1)
        return ch;
    return chUpper;
}

int IsInsideDirectory(LPCWSTR pszPath, LPCWSTR pszDir)
{
    LPCWSTR pszA = SkipLongPrefix(pszPath);
    LPCWSTR pszB = SkipLongPrefix(pszDir);
    int nA = 0;
    int n = 0;

    while (pszA[nA] != 0)
        nA++;
    while (pszB[n] != 0)
        n++;
    if (n == 0 || nA < n || CompareStringOrdinal(pszA, n, pszB, n, TRUE) != CSTR_EQUAL)
        return 0;
    return pszA[n] == 0 || pszA[n] == '\\';
}

void ReadOpenFileIdentity(HANDLE hFile, FileIdentity *pIdentity)
{
    BY_HANDLE_FILE_INFORMATION info;

    memset(pIdentity, 0, sizeof *pIdentity);
    if (GetFileInformationByHandle(hFile, &info)) {
        pIdentity->dwVolume = info.dwVolumeSerialNumber;
        pIdentity->dwIndexHigh = info.nFileIndexHigh;
        pIdentity->dwIndexLow = info.nFileIndexLow;
    }
}

void ReadFileIdentity(LPCWSTR pszPath, FileIdentity *pIdentity)
{
    UniqueHandle file(CreateFileW(pszPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_EXISTING, 0, NULL));

    memset(pIdentity, 0, sizeof *pIdentity);
    if (file.IsValid())
        ReadOpenFileIdentity(file.Get(), pIdentity);
}

HANDLE OpenToLookAt(LPCWSTR pszPath)
{
    return CreateFileW(pszPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

void ReadDirectoryIdentity(LPCWSTR pszDir, FileIdentity *pIdentity)
{
    UniqueHandle dir(OpenToLookAt(pszDir));

    memset(pIdentity, 0, sizeof *pIdentity);
    if (dir.IsValid())
        ReadOpenFileIdentity(dir.Get(), pIdentity);
}

int HasFileIndex(const FileIdentity *pIdentity, unsigned long long qwIndex)
{
    static const int DWORD_BITS = 32;

    return qwIndex != 0 &&
           ((unsigned long long)pIdentity->dwIndexHigh << DWORD_BITS | pIdentity->dwIndexLow) == qwIndex;
}

int IsSameFile(const FileIdentity *pA, const FileIdentity *pB)
{
    return (pA->dwIndexHigh != 0 || pA->dwIndexLow != 0) && pA->dwVolume == pB->dwVolume &&
           pA->dwIndexHigh == pB->dwIndexHigh && pA->dwIndexLow == pB->dwIndexLow;
}

void UseFullPathPart(FullPathPart *pPart)
{
    s_run = pPart;
}
}  // namespace unloadrx::path

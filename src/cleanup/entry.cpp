#include "cleanup/cleanup.h"

/* Too big for the window thread's stack; one entry is removed at a time. */
static WCHAR s_szPath[LONG_PATH_BUFFER];
static WCHAR s_szDir[LONG_PATH_BUFFER];
static WCHAR s_szParent[LONG_PATH_BUFFER];
/* The directory a deletion emptied last, its removal not tried yet; "" for none. */
static WCHAR s_szPending[LONG_PATH_BUFFER];

/* Cuts the path at its last backslash at index 1 or more; without one, the
   copy stays the whole path. */
static void GetDirectoryPart(LPCWSTR pszPath, WCHAR *szDir)
{
    int nLength = 0;
    int i;

    while (nLength < LONG_PATH_BUFFER - 1 && pszPath[nLength] != 0) {
        szDir[nLength] = pszPath[nLength];
        nLength++;
    }
    szDir[nLength] = 0;
    for (i = nLength - 1; i >= 1; i--) {
        if (szDir[i] == '\\') {
            szDir[i] = 0;
            break;
        }
    }
}

/* Every plain-form call drops the trailing blanks and dots of a last name,
   and so would name another directory ("dir " would be "dir"). Then only the
   \\?\ form names the directory the file's full path holds: szDir is put
   in it. */
static void MakeExactDirectory(WCHAR *szDir)
{
    const char *pszPrefix = "\\\\?\\";
    int nLength = 0;
    int nSkip = 0;
    int nPrefix;
    int i;

    if (PathPrefixLength(szDir, "\\\\?\\"))
        return;
    while (szDir[nLength] != 0)
        nLength++;
    if (nLength == 0 || (szDir[nLength - 1] != ' ' && szDir[nLength - 1] != '.'))
        return;
    if (PathPrefixLength(szDir, "\\\\")) {
        pszPrefix = "\\\\?\\UNC\\"; /* \\srv\share becomes \\?\UNC\srv\share */
        nSkip = 2;
    }
    for (nPrefix = 0; pszPrefix[nPrefix] != 0; nPrefix++)
        ;
    if (nLength - nSkip + nPrefix >= LONG_PATH_BUFFER)
        return;
    for (i = nLength; i >= nSkip; i--)
        szDir[i - nSkip + nPrefix] = szDir[i];
    for (i = 0; i < nPrefix; i++)
        szDir[i] = (WCHAR)pszPrefix[i];
}

/* 1 for "C:" or "\\?\C:": the directory part of a file in a drive's root. */
static int IsDriveRootPart(LPCWSTR pszDir)
{
    int nPrefix = PathPrefixLength(pszDir, "\\\\?\\");

    return pszDir[nPrefix] != 0 && pszDir[nPrefix + 1] == ':' && pszDir[nPrefix + 2] == 0;
}

/* The directory that holds pszDir, in the same form. */
static void GetParentDirectory(LPCWSTR pszDir, WCHAR *szParent)
{
    GetDirectoryPart(pszDir, szParent);
    /* A drive's root keeps its backslash: "C:" alone means C:'s current directory. */
    if (IsDriveRootPart(szParent)) {
        int nLength = 0;

        while (szParent[nLength] != 0)
            nLength++;
        szParent[nLength] = '\\';
        szParent[nLength + 1] = 0;
    }
}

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

/* 1 when pszCurrent is pszDir or lies inside it, whichever form each is in. */
static int IsInsideDirectory(LPCWSTR pszCurrent, LPCWSTR pszDir)
{
    LPCWSTR pszA = SkipLongPrefix(pszCurrent);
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
    GetParentDirectory(pszDir, s_szParent);
    MakeExactDirectory(s_szParent);
    ChangeDirectory(s_szParent);
}

static int IsSameText(LPCWSTR pszA, LPCWSTR pszB)
{
    while (*pszA != 0 && *pszA == *pszB) {
        pszA++;
        pszB++;
    }
    return *pszA == *pszB;
}

void RemoveEmptiedDirectory(void)
{
    if (s_szPending[0] == 0)
        return;
    /* A drive's root cannot go, and "C:" would name C:'s current directory. */
    if (!IsDriveRootPart(s_szPending)) {
        LeaveDirectory(s_szPending);
        RemoveDirectoryW(s_szPending);
    }
    s_szPending[0] = 0;
}

void GetExactDirectory(LPCWSTR pszPath, WCHAR *szDir)
{
    GetDirectoryPart(pszPath, szDir);
    MakeExactDirectory(szDir);
}

enum Removal { FILE_DELETED, FILE_LEFT, FILE_REFUSED };

/* The directory s_szDir is tried once, after the last deletion in it, not
   while it still holds the next entries of the list. */
static void RememberEmptiedDirectory(void)
{
    int i;

    if (IsSameText(s_szDir, s_szPending))
        return;
    RemoveEmptiedDirectory();
    for (i = 0; s_szDir[i] != 0; i++)
        s_szPending[i] = s_szDir[i];
    s_szPending[i] = 0;
}

static int ClearAndDelete(HANDLE hFile, DWORD dwAttributes)
{
    if ((dwAttributes & FILE_ATTRIBUTE_READONLY) && !ClearReadOnly(hFile, dwAttributes))
        return 0;
    return DeleteOpenFile(hFile);
}

/* One handle from the check to the deletion: what is deleted is the file
   that was looked at, not one put in its place meanwhile. */
static enum Removal RemoveThroughHandle(int bListed)
{
    struct FileState now;
    enum Removal removal;
    HANDLE hFile = CreateFileW(s_szPath, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);

    if (hFile == INVALID_HANDLE_VALUE) {
        DWORD dwError = GetLastError();

        /* A sharing violation is a program that still holds the file. */
        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? FILE_LEFT
                                                                                 : FILE_REFUSED;
    }
    if (!ReadOpenFile(hFile, &now))
        removal = FILE_REFUSED;
    else if ((now.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
             (bListed && !IsFileTheRunSaw(s_szPath, &now)))
        removal = FILE_LEFT;
    else
        removal = ClearAndDelete(hFile, now.dwAttributes) ? FILE_DELETED : FILE_REFUSED;
    CloseHandle(hFile);

    /* Without POSIX deletion the name stays while another program holds the
       file with delete sharing: waited for, so that its directory can go. */
    if (removal == FILE_DELETED && GetFileAttributesW(s_szPath) != INVALID_FILE_ATTRIBUTES) {
        MarkDeletionPending(s_szPath);
        removal = FILE_REFUSED;
    }
    return removal;
}

/* Systems without the handle calls: each step by path. */
static enum Removal RemoveByPath(const struct FileState *pNow, int bListed)
{
    if (bListed && !IsFileTheRunSaw(s_szPath, pNow))
        return FILE_LEFT;
    if (pNow->dwAttributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(s_szPath, pNow->dwAttributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
    return DeleteFileW(s_szPath) ? FILE_DELETED : FILE_REFUSED;
}

/* bListed: an entry of the list, deleted only if it is the uninstaller's. */
static int RemoveFile(LPCWSTR pszPath, int bListed)
{
    struct FileState now;
    enum Removal removal;
    int nState;

    /* Every step names the one file the full path names. */
    if (!MakeFullPath(pszPath, s_szPath))
        return 1;

    /* Absent, or a directory: nothing of ours to delete. */
    nState = ReadFileAtPath(s_szPath, &now);
    if (nState == 1 && (now.dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 1;
    GetExactDirectory(s_szPath, s_szDir);
    if (nState != 1) {
        /* A deletion of an earlier pass, done once the holder let go. */
        if (nState == 0 && IsDeletionPending(s_szPath))
            RememberEmptiedDirectory();
        return 1;
    }
    /* A new install is writing there: nothing in it is the uninstaller's now. */
    if (bListed && IsDirectoryFenced(s_szDir))
        return 1;

    removal = HaveFileCalls() ? RemoveThroughHandle(bListed) : RemoveByPath(&now, bListed);
    if (removal == FILE_DELETED)
        RememberEmptiedDirectory();
    return removal != FILE_REFUSED;
}

int DeleteListedFile(LPCWSTR pszPath)
{
    return RemoveFile(pszPath, 1);
}

int DeleteRunFile(LPCWSTR pszPath)
{
    return RemoveFile(pszPath, 0);
}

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

int DeleteListedFile(LPCWSTR pszPath)
{
    DWORD dwAttributes;

    /* Every step names the one file the full path names. */
    if (!MakeFullPath(pszPath, s_szPath))
        return 1;

    /* Absent, or a directory: nothing of ours to delete. */
    dwAttributes = GetFileAttributesW(s_szPath);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES || (dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 1;
    /* A file that a later install put there is not the uninstaller's. */
    if (!IsFileTheRunSaw(s_szPath))
        return 1;

    if (dwAttributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(s_szPath, dwAttributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileW(s_szPath))
        return 0;

    /* Its directory is tried once, after the last deletion in it, not while
       it still holds the next entries of the list. */
    GetDirectoryPart(s_szPath, s_szDir);
    MakeExactDirectory(s_szDir);
    if (!IsSameText(s_szDir, s_szPending)) {
        int i;

        RemoveEmptiedDirectory();
        for (i = 0; s_szDir[i] != 0; i++)
            s_szPending[i] = s_szDir[i];
        s_szPending[i] = 0;
    }
    return 1;
}

#include "cleanup/cleanup.h"

/* Too big for the window thread's stack; one entry is removed at a time. */
static WCHAR s_szPath[LONG_PATH_BUFFER];
static WCHAR s_szDir[LONG_PATH_BUFFER];
static WCHAR s_szParent[LONG_PATH_BUFFER];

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
   \\?\ form names the directory the file's full path holds. 1 when szDir
   is in that form (it may have been already). */
static int MakeExactDirectory(WCHAR *szDir)
{
    const char *pszPrefix = "\\\\?\\";
    int nLength = 0;
    int nSkip = 0;
    int nPrefix;
    int i;

    if (PathPrefixLength(szDir, "\\\\?\\"))
        return 1;
    while (szDir[nLength] != 0)
        nLength++;
    if (nLength == 0 || (szDir[nLength - 1] != ' ' && szDir[nLength - 1] != '.'))
        return 0;
    if (PathPrefixLength(szDir, "\\\\")) {
        pszPrefix = "\\\\?\\UNC\\"; /* \\srv\share becomes \\?\UNC\srv\share */
        nSkip = 2;
    }
    for (nPrefix = 0; pszPrefix[nPrefix] != 0; nPrefix++)
        ;
    if (nLength - nSkip + nPrefix >= LONG_PATH_BUFFER)
        return 0;
    for (i = nLength; i >= nSkip; i--)
        szDir[i - nSkip + nPrefix] = szDir[i];
    for (i = 0; i < nPrefix; i++)
        szDir[i] = (WCHAR)pszPrefix[i];
    return 1;
}

/* The directory that holds an exact-form directory, exact too: where ".."
   leads, without resolving ".." against a \\?\ current directory. */
static void GetExactParent(LPCWSTR pszDir, WCHAR *szParent)
{
    int nLength;

    GetDirectoryPart(pszDir, szParent);
    nLength = PathPrefixLength(szParent, "\\\\?\\");
    /* A drive's root keeps its backslash: "\\?\C:" is the volume, not C:\. */
    if (szParent[nLength] != 0 && szParent[nLength + 1] == ':' && szParent[nLength + 2] == 0) {
        szParent[nLength + 2] = '\\';
        szParent[nLength + 3] = 0;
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

int DeleteListedFile(LPCWSTR pszPath)
{
    static const WCHAR szParent[] = {'.', '.', 0};
    DWORD dwAttributes;
    int bExact;
    int bChanged;

    /* Every step names the one file the full path names, wherever earlier
       entries left the current directory. */
    if (!MakeFullPath(pszPath, s_szPath))
        return 1;

    /* Absent, or a directory: nothing of ours to delete. */
    dwAttributes = GetFileAttributesW(s_szPath);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES || (dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 1;

    GetDirectoryPart(s_szPath, s_szDir);
    bExact = MakeExactDirectory(s_szDir);
    bChanged = ChangeDirectory(s_szDir);
    if (dwAttributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(s_szPath, dwAttributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);

    if (!DeleteFileW(s_szPath))
        return 0;

    /* Step out so the directory is no longer current and can go if empty;
       after a failed change ".." would lead somewhere else entirely. */
    if (bChanged && bExact) {
        GetExactParent(s_szDir, s_szParent);
        ChangeDirectory(s_szParent);
    } else if (bChanged) {
        ChangeDirectory(szParent);
    }
    RemoveDirectoryW(s_szDir);
    return 1;
}

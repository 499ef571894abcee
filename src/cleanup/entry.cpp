#include "cleanup/cleanup.h"

#include <string.h>

/* The path names a file that can be opened for reading. A file that another
   program holds without sharing is there all the same, only locked. */
static int IsFilePresent(LPCSTR pszPath)
{
    HANDLE hFile = CreateFileA(pszPath, GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);

    if (hFile == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(hFile);
    return 1;
}

/* Cuts the path at its last backslash at index 1 or more; without one, the
   copy stays the whole path. szDir is a zero-filled MAX_PATH buffer. */
static void GetDirectoryPart(LPCSTR pszPath, char *szDir)
{
    size_t nLength = strlen(pszPath);
    int i;

    if (nLength > MAX_PATH - 1)
        nLength = MAX_PATH - 1;
    memset(szDir, 0, MAX_PATH);
    memcpy(szDir, pszPath, nLength);
    for (i = (int)nLength - 1; i >= 1; i--) {
        if (szDir[i] == '\\') {
            szDir[i] = '\0';
            break;
        }
    }
}

/* Changes the current directory and records it as its drive's current
   directory ("=C:"), as the command shell does. */
static void ChangeDirectory(LPCSTR pszDir)
{
    char szCurrent[MAX_PATH + 1];
    char szName[4];
    DWORD dwLength;

    if (!SetCurrentDirectoryA(pszDir))
        return;

    memset(szCurrent, 0, sizeof szCurrent);
    dwLength = GetCurrentDirectoryA(sizeof szCurrent, szCurrent);
    if (dwLength == 0 || dwLength >= sizeof szCurrent)
        return;
    if ((szCurrent[0] == '\\' && szCurrent[1] == '\\') ||
        (szCurrent[0] == '/' && szCurrent[1] == '/'))
        return;

    szName[0] = '=';
    szName[1] = (szCurrent[0] >= 'a' && szCurrent[0] <= 'z') ? (char)(szCurrent[0] - 'a' + 'A')
                                                             : szCurrent[0];
    szName[2] = ':';
    szName[3] = '\0';
    SetEnvironmentVariableA(szName, szCurrent);
}

static void ClearReadOnly(LPCSTR pszPath)
{
    DWORD dwAttributes = GetFileAttributesA(pszPath);

    if (dwAttributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesA(pszPath, dwAttributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
}

int DeleteListedFile(LPCSTR pszPath)
{
    char szPath[MAX_PATH];
    char szDir[MAX_PATH];

    /* Every step must name the file the existence test found, whatever the
       directory changes below do to a relative path. */
    if (!MakeFullPath(pszPath, szPath))
        return 1;

    if (!IsFilePresent(szPath))
        return 1;

    GetDirectoryPart(szPath, szDir);
    ChangeDirectory(szDir);
    ClearReadOnly(szPath);

    if (!DeleteFileA(szPath))
        return 0;

    /* Step out so the directory is no longer current and can go if empty. */
    ChangeDirectory("..");
    RemoveDirectoryA(szDir);
    return 1;
}

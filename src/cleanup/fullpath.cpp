#include "cleanup/cleanup.h"

#include <string.h>

/* Drive letter, colon and separator, or two leading separators (UNC, \\?\). */
static int IsFullyQualified(LPCSTR pszPath)
{
    char ch0 = pszPath[0];
    int bSlash0 = ch0 == '\\' || ch0 == '/';
    int bDrive = (ch0 >= 'A' && ch0 <= 'Z') || (ch0 >= 'a' && ch0 <= 'z');

    if (bSlash0)
        return pszPath[1] == '\\' || pszPath[1] == '/';
    return bDrive && pszPath[1] == ':' && (pszPath[2] == '\\' || pszPath[2] == '/');
}

int MakeFullPath(LPCSTR pszPath, char *pszFull)
{
    DWORD dwLength;

    if (IsFullyQualified(pszPath)) {
        size_t nLength = strlen(pszPath);
        if (nLength >= MAX_PATH)
            return 0;
        memcpy(pszFull, pszPath, nLength + 1);
        return 1;
    }

    /* The result counts the terminator only when the buffer was too small. */
    dwLength = GetFullPathNameA(pszPath, MAX_PATH, pszFull, NULL);
    if (dwLength == 0 || dwLength >= MAX_PATH) {
        pszFull[0] = '\0';
        return 0;
    }
    return 1;
}

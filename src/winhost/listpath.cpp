#include "winhost/winhost.h"

#include <string.h>

void GetListPath(LPCSTR pszArgs, char *pszPath)
{
    size_t nLength = strlen(pszArgs);
    size_t nCopy;

    if (nLength > MAX_PATH)
        nLength = MAX_PATH - 1;

    if (pszArgs[0] == '"') {
        /* Drops the opening quote and the last byte, the closing quote when
           the text was not cut. A lone quote leaves nothing. */
        nCopy = nLength < 2 ? 0 : nLength - 2;
        memcpy(pszPath, pszArgs + 1, nCopy);
    } else {
        nCopy = nLength < MAX_PATH - 1 ? nLength : MAX_PATH - 1;
        memcpy(pszPath, pszArgs, nCopy);
    }
    pszPath[nCopy] = '\0';
}

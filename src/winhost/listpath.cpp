#include "winhost/winhost.h"

/* A blank, as the runtime's start-up counts them: any unit from 0x01 to 0x20. */
static int IsBlank(WCHAR ch)
{
    return ch != 0 && ch <= ' ';
}

LPCWSTR SkipProgramName(LPCWSTR pszCommandLine)
{
    LPCWSTR p = pszCommandLine;
    int bQuoted = 0;

    /* Quotes open and close anywhere in the name; only a blank outside them ends it. */
    while (*p != 0 && (bQuoted || !IsBlank(*p))) {
        if (*p == '"')
            bQuoted = !bQuoted;
        p++;
    }
    while (IsBlank(*p))
        p++;
    return p;
}

int GetListPath(LPCWSTR pszArgs, WCHAR *pszPath)
{
    int nStart = 0;
    int nEnd;
    int i;

    if (pszArgs[0] == '"') {
        nStart = 1;
        for (nEnd = 1; pszArgs[nEnd] != '"'; nEnd++)
            if (pszArgs[nEnd] == 0)
                return 0; /* no closing quote: the path may be cut */
        for (i = nEnd + 1; pszArgs[i] != 0; i++)
            if (!IsBlank(pszArgs[i]))
                return 0; /* text after the path: not what the caller meant */
    } else {
        for (nEnd = 0; pszArgs[nEnd] != 0; nEnd++)
            if (nEnd > MAX_LONG_PATH)
                return 0;
    }

    if (nEnd == nStart || nEnd - nStart > MAX_LONG_PATH)
        return 0;
    for (i = nStart; i < nEnd; i++)
        pszPath[i - nStart] = pszArgs[i];
    pszPath[nEnd - nStart] = 0;
    return 1;
}

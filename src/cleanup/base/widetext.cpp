#include "cleanup/base/widetext.h"

namespace unloadrx::base {

int TextLength(LPCWSTR pszText)
{
    int n = 0;

    while (pszText[n] != 0)
        n++;
    return n;
}

void CopyText(LPCWSTR pszFrom, WCHAR *szTo)
{
    int i;

    for (i = 0; i < LONG_PATH_BUFFER - 1 && pszFrom[i] != 0; i++)
        szTo[i] = pszFrom[i];
    szTo[i] = 0;
}

int AppendText(WCHAR *szText, LPCWSTR pszMore)
{
    int nLength = TextLength(szText);
    int i;

    for (i = 0; pszMore[i] != 0; i++)
        if (nLength + i >= LONG_PATH_BUFFER - 1)
            return 0;
    for (i = 0; pszMore[i] != 0; i++)
        szText[nLength + i] = pszMore[i];
    szText[nLength + i] = 0;
    return 1;
}

int AppendNumber(WCHAR *szText, DWORD dwNumber)
{
    static const DWORD BASE = 10;
    WCHAR achDigits[sizeof "4294967295"];
    int nDigits = (int)(sizeof achDigits / sizeof achDigits[0]) - 1;

    achDigits[nDigits] = 0;
    do {
        achDigits[--nDigits] = (WCHAR)('0' + dwNumber % BASE);
        dwNumber /= BASE;
    } while (dwNumber != 0);
    return AppendText(szText, achDigits + nDigits);
}

int LastBackslash(LPCWSTR pszPath)
{
    int nLast = -1;
    int i;

    for (i = 0; pszPath[i] != 0; i++)
        if (pszPath[i] == '\\')
            nLast = i;
    return nLast;
}

LPCWSTR LastName(LPCWSTR pszPath)
{
    return pszPath + LastBackslash(pszPath) + 1;
}

int MakeTryName(WCHAR *szName, LPCWSTR pszStem, LPCWSTR pszMark, DWORD dwId, int nTry)
{
    static const WCHAR szDash[] = {'-', 0};

    CopyText(pszStem, szName);
    return AppendText(szName, pszMark) && AppendNumber(szName, dwId) &&
           (nTry == 0 || (AppendText(szName, szDash) && AppendNumber(szName, (DWORD)nTry)));
}

int IsSameText(LPCWSTR pszA, LPCWSTR pszB)
{
    while (*pszA != 0 && *pszA == *pszB) {
        pszA++;
        pszB++;
    }
    return *pszA == *pszB;
}
}  // namespace unloadrx::base

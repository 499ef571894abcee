#include "winhost/winhost.h"

using namespace unloadrx;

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

/* 1 when pszText begins with pszSwitch, in any case. */
static int StartsWithSwitch(LPCWSTR pszText, const char *pszSwitch)
{
    int i;

    for (i = 0; pszSwitch[i] != 0; i++) {
        WCHAR ch = pszText[i];

        if (ch >= 'a' && ch <= 'z')
            ch = (WCHAR)(ch - 'a' + 'A');
        if (ch != (WCHAR)pszSwitch[i])
            return 0;
    }
    return 1;
}

static int MalformedSwitch(WCHAR *pszLogPath)
{
    pszLogPath[0] = 0;
    return 0;
}

static int IsLogSwitch(LPCWSTR pszText)
{
    return StartsWithSwitch(pszText, "/LOG=");
}

int GetLogonSwitch(LPCWSTR pszArgs, WCHAR *pszId)
{
    static const int SWITCH_LENGTH = 7; /* "/LOGON=" */
    int nLength = 0;
    LPCWSTR p;

    /* cppcheck-suppress ctuArrayIndex ; it takes the static buffer for a size of 0 */
    pszId[0] = 0;
    if (!StartsWithSwitch(pszArgs, "/LOGON="))
        return 0;
    for (p = pszArgs + SWITCH_LENGTH; *p != 0 && !IsBlank(*p); p++) {
        if (nLength >= LOGON_ID_UNITS)
            return MalformedSwitch(pszId);
        pszId[nLength++] = *p;
    }
    pszId[nLength] = 0;
    while (IsBlank(*p))
        p++;
    /* Nothing may follow it: the whole command is the exe and the switch. */
    return *p == 0 && nLength > 0 ? 1 : MalformedSwitch(pszId);
}


int GetLogSwitch(LPCWSTR pszArgs, WCHAR *pszLogPath, LPCWSTR *ppszRest)
{
    static const int SWITCH_LENGTH = 5; /* "/LOG=" */
    LPCWSTR p;
    int nLength = 0;

    *ppszRest = pszArgs;
    /* cppcheck-suppress ctuArrayIndex ; it takes the static buffer for a size of 0 */
    pszLogPath[0] = 0;
    if (!IsLogSwitch(pszArgs))
        return 1;
    p = pszArgs + SWITCH_LENGTH;
    if (*p == '"') {
        for (p++; *p != '"'; p++) {
            if (*p == 0 || nLength >= MAX_LONG_PATH)
                return MalformedSwitch(pszLogPath); /* no closing quote, or too long */
            pszLogPath[nLength++] = *p;
        }
        p++;
        /* The path must end where its quote does. */
        if (*p != 0 && !IsBlank(*p))
            return MalformedSwitch(pszLogPath);
    } else {
        for (; *p != 0 && !IsBlank(*p); p++) {
            if (nLength >= MAX_LONG_PATH)
                return MalformedSwitch(pszLogPath);
            pszLogPath[nLength++] = *p;
        }
    }
    pszLogPath[nLength] = 0;
    while (IsBlank(*p))
        p++;
    *ppszRest = p;
    return 1;
}

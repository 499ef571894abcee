/* The few things done with UTF-16 text: paths and names in buffers of
   LONG_PATH_BUFFER units, never written past their end. */
#ifndef UNLOADRX_WIDETEXT_H
#define UNLOADRX_WIDETEXT_H

#include "platform/platform.h"

namespace unloadrx::base {

/* Units before the NUL. */
int TextLength(LPCWSTR pszText);
/* pszFrom into szTo, cut to LONG_PATH_BUFFER - 1 units. */
void CopyText(LPCWSTR pszFrom, WCHAR *szTo);
/* pszMore, or dwNumber in decimal, after szText: 0, and szText as it was
   but for what fitted, when it does not fit. */
int AppendText(WCHAR *szText, LPCWSTR pszMore);
int AppendNumber(WCHAR *szText, DWORD dwNumber);
/* 1 when both are the same units. */
int IsSameText(LPCWSTR pszA, LPCWSTR pszB);
/* Where a path's last name begins: the index of its last backslash, -1
   without one; and the name itself, after it. */
int LastBackslash(LPCWSTR pszPath);
LPCWSTR LastName(LPCWSTR pszPath);
/* A name of the run's own, another at each try: pszStem, pszMark and dwId,
   then "-nTry" from the second try on. 0 when it does not fit. */
int MakeTryName(WCHAR *szName, LPCWSTR pszStem, LPCWSTR pszMark, DWORD dwId, int nTry);

/* The most UTF-16 units a path can have on Windows, and a buffer for one with
   room for a \\?\UNC\ prefix and the NUL. */
constexpr int MAX_LONG_PATH = 32767;
constexpr int LONG_PATH_BUFFER = MAX_LONG_PATH + 8;
}  // namespace unloadrx::base
#endif

/* The few things done with UTF-16 text: paths and names in buffers of
   LONG_PATH_BUFFER units, never written past their end. */
#ifndef UNLOADRX_WIDETEXT_H
#define UNLOADRX_WIDETEXT_H

#include "platform/platform.h"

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

#endif

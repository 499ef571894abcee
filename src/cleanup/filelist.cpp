#include "cleanup/cleanup.h"

#include <string.h>

HANDLE g_hListFile = INVALID_HANDLE_VALUE;

/* How reading one line ended. */
enum LineEnd { LINE_EOL, LINE_EOF, LINE_READ_FAILED };

/* Reads one line, a byte per call, into szLine. A line that does not fit is read
   to its end all the same and reported by *pbTooLong. */
static enum LineEnd ReadListLine(char *szLine, int *pbTooLong)
{
    int nLength = 0;
    char chByte;
    DWORD dwRead;

    memset(szLine, 0, MAX_PATH);
    *pbTooLong = 0;
    for (;;) {
        if (!ReadFile(g_hListFile, &chByte, 1, &dwRead, NULL))
            return LINE_READ_FAILED;
        if (dwRead == 0)
            return LINE_EOF;
        if (chByte == '\r' || chByte == '\n')
            return LINE_EOL;
        if (nLength < MAX_PATH - 1)
            szLine[nLength++] = chByte;
        else
            *pbTooLong = 1;
    }
}

int ProcessFileList(void)
{
    char szLine[MAX_PATH];
    int bTooLong;
    int nVerdict = 1;
    enum LineEnd end;

    /* A pass that cannot start at the first byte would miss entries. */
    if (SetFilePointer(g_hListFile, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return 0;

    do {
        end = ReadListLine(szLine, &bTooLong);
        if (end == LINE_READ_FAILED)
            return 0; /* not every entry was seen: another pass must follow */

        /* A cut line could name some other file, so an over-long one is
           skipped whole and counts as done. */
        if (!bTooLong && szLine[0] != '\0' && !DeleteListedFile(szLine))
            nVerdict = 0;
    } while (end == LINE_EOL);

    return nVerdict;
}

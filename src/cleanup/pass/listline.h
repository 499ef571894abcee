/* The list's bytes turned into lines of UTF-16, in whichever encoding the
   list's first bytes name. */
#ifndef UNLOADRX_LISTLINE_H
#define UNLOADRX_LISTLINE_H

#include "platform/platform.h"

namespace unloadrx::pass {

/* An ANSI line keeps the 259 bytes of a path buffer; a Unicode one may hold
   as many UTF-16 units as a path can have. */
constexpr int MAX_ANSI_LINE = MAX_PATH - 1;
constexpr int MAX_UNICODE_LINE = 32767;
enum class ListEncoding { Ansi = 0, Utf8 = 1, Utf16Le = 2, Utf16Be = 3 }; /* the order of the log's names */

/* How reading one line ended. */
enum class LineEnd { Eol, Eof, ReadFailed };

/* Why the last line read was skipped. */
enum class LineFault { Fine = 0, TooLong = 1, Invalid = 2, Cut = 3, NotAPath = 4 }; /* the order of the log's texts */

/* A pass's place in the list: the encoding, the bytes read while looking
   for a byte order mark that turned out not to be one, and why the last
   line was skipped. */
struct ListReader {
    ListEncoding encoding;
    LineFault fault;
    /* The last line's number as an editor counts lines: a CR LF ends one. */
    DWORD dwLine;
    int bEndedByCr;
    DWORD dwLineUnits;
    BYTE abAhead[3];
    int nAhead;
    int iAhead;
};

/* Reads the first bytes of g_hListFile, which must be at its start, and
   decides the encoding. 0 when a read failed. */
int BeginListRead(ListReader *pReader);

/* Reads the next line into szLine (MAX_UNICODE_LINE + 1 units), up to its
   first NUL. *pbUsable is 0 for a line to be skipped whole: over the limit,
   not valid in its encoding, cut short by the end of the file, or with more
   than NULs after its first NUL (no path: a list in another encoding, such
   as UTF-16 without its mark). */
LineEnd ReadListLine(ListReader *pReader, WCHAR *szLine, int *pbUsable);

/* The list is read a block at a time. */
constexpr int LIST_BLOCK_BYTES = 65536;

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct ListLinePart {
    BYTE abBlock[LIST_BLOCK_BYTES];
    DWORD dwBlockLength; /* bytes read into it */
    DWORD dwBlockPos;    /* the next byte to decode */
};
void UseListLinePart(ListLinePart *pPart);
}  // namespace unloadrx::pass
#endif

#include "cleanup/pass/listline.h"
#include "cleanup/base/runtime.h"
#include "cleanup/actions/runfiles.h"


#include <limits.h>
#include <string.h>

namespace unloadrx::pass {
using namespace unloadrx::base;
using namespace unloadrx::actions;

/* The byte order marks a list may begin with. */
static const struct {
    BYTE abMark[3];
    int nLength;
    ListEncoding encoding;
} s_aMarks[] = {
    {{0xEF, 0xBB, 0xBF}, 3, ListEncoding::Utf8},
    {{0xFF, 0xFE, 0x00}, 2, ListEncoding::Utf16Le},
    {{0xFE, 0xFF, 0x00}, 2, ListEncoding::Utf16Be},
};

/* The list is read a block at a time; a pass reads it from its start, so the
   block is emptied by BeginListRead. */
/* This unit's part of the run's state, which the run gives it. */
static ListLinePart *s_run;

/* The next byte of the list: 1 with it, 0 at the end of the file, -1 when a
   read failed or the pass's time is up. */
static int ReadFileByte(BYTE *pbByte)
{
    if (s_run->dwBlockPos == s_run->dwBlockLength) {
        DWORD dwRead = 0;

        /* One line can be the whole of a huge list: the deadline is looked
           at with every block. */
        if (PassTimeIsUp())
            return -1;
        if (!ReadFile(g_hListFile, s_run->abBlock, LIST_BLOCK_BYTES, &dwRead, NULL))
            return -1;
        if (dwRead > LIST_BLOCK_BYTES)
            return -1;
        if (dwRead == 0)
            return 0;
        s_run->dwBlockLength = dwRead;
        s_run->dwBlockPos = 0;
    }
    *pbByte = s_run->abBlock[s_run->dwBlockPos++];
    return 1;
}

/* The bytes read ahead come first, then the file. */
static int ReadListByte(ListReader *pReader, BYTE *pbByte)
{
    if (pReader->iAhead < pReader->nAhead) {
        *pbByte = pReader->abAhead[pReader->iAhead++];
        return 1;
    }
    return ReadFileByte(pbByte);
}

int BeginListRead(ListReader *pReader)
{
    size_t iMark;
    int nResult;
    int i;

    memset(pReader, 0, sizeof *pReader);
    pReader->encoding = ListEncoding::Ansi;
    s_run->dwBlockLength = 0;
    s_run->dwBlockPos = 0;

    nResult = ReadFileByte(&pReader->abAhead[0]);
    if (nResult <= 0)
        return nResult == 0;
    pReader->nAhead = 1;

    for (iMark = 0; iMark < sizeof s_aMarks / sizeof s_aMarks[0]; iMark++) {
        if (s_aMarks[iMark].abMark[0] != pReader->abAhead[0])
            continue;
        for (i = 1; i < s_aMarks[iMark].nLength; i++) {
            nResult = ReadFileByte(&pReader->abAhead[i]);
            if (nResult < 0)
                return 0;
            if (nResult == 0)
                return 1; /* too short for the mark: ANSI bytes */
            pReader->nAhead = i + 1;
            if (pReader->abAhead[i] != s_aMarks[iMark].abMark[i])
                return 1;
        }
        /* The mark is no part of the first path. */
        pReader->encoding = s_aMarks[iMark].encoding;
        pReader->nAhead = 0;
        return 1;
    }
    return 1;
}

/* UTF-8 and UTF-16 as the Unicode standard bounds them. */
constexpr DWORD LAST_CODE_POINT = 0x10FFFF;
constexpr DWORD FIRST_SUPPLEMENTARY = 0x10000;
constexpr DWORD HIGH_SURROGATE = 0xD800;
constexpr DWORD LOW_SURROGATE = 0xDC00;
constexpr DWORD LAST_SURROGATE = 0xDFFF;
constexpr int SURROGATE_BITS = 10;
constexpr DWORD SURROGATE_MASK = 0x3FF;
constexpr BYTE CONTINUATION_MASK = 0xC0;
constexpr BYTE CONTINUATION_TAG = 0x80;
constexpr BYTE CONTINUATION_VALUE = 0x3F;
constexpr int CONTINUATION_BITS = 6;

/* Lead bytes: what follows each, and the least code point it may give, so
   that an overlong form is told from the shortest one. */
static const struct {
    BYTE bFirst;
    BYTE bLast;
    BYTE bValueMask;
    int nFollow;
    DWORD dwLeast;
} s_aLeads[] = {
    {0x01, 0x7F, 0x7F, 0, 0x00},
    {0xC2, 0xDF, 0x1F, 1, 0x80},
    {0xE0, 0xEF, 0x0F, 2, 0x800},
    {0xF0, 0xF4, 0x07, 3, 0x10000},
};

/* A UTF-8 character being read. */
struct Utf8Char {
    int nFollow;
    DWORD dwCode;
    DWORD dwLeast;
};

/* Takes one byte: 1 when it completes a well-formed character (in
   pChar->dwCode), 0 when more must follow, -1 when the line is ill-formed. */
static int DecodeUtf8Byte(Utf8Char *pChar, BYTE bByte)
{
    if (pChar->nFollow > 0) {
        if ((bByte & CONTINUATION_MASK) != CONTINUATION_TAG)
            return -1;
        pChar->dwCode = (pChar->dwCode << CONTINUATION_BITS) | (bByte & CONTINUATION_VALUE);
        if (--pChar->nFollow > 0)
            return 0;
    } else {
        size_t i;

        for (i = 0; i < sizeof s_aLeads / sizeof s_aLeads[0]; i++)
            if (bByte >= s_aLeads[i].bFirst && bByte <= s_aLeads[i].bLast)
                break;
        if (i == sizeof s_aLeads / sizeof s_aLeads[0])
            return -1; /* a stray continuation byte, C0, C1 or F5 to FF */
        pChar->nFollow = s_aLeads[i].nFollow;
        pChar->dwCode = bByte & s_aLeads[i].bValueMask;
        pChar->dwLeast = s_aLeads[i].dwLeast;
        if (pChar->nFollow > 0)
            return 0;
    }
    /* Overlong forms, encoded surrogates and code points past U+10FFFF. */
    if (pChar->dwCode < pChar->dwLeast || pChar->dwCode > LAST_CODE_POINT ||
        (pChar->dwCode >= HIGH_SURROGATE && pChar->dwCode <= LAST_SURROGATE))
        return -1;
    return 1;
}

/* Collects one more unit of the path; a line that does not fit is only marked. */
static void AppendUnit(WCHAR *szLine, int *pnLength, DWORD dwUnit, int *pbTooLong)
{
    if (*pnLength < MAX_UNICODE_LINE)
        szLine[(*pnLength)++] = (WCHAR)dwUnit;
    else
        *pbTooLong = 1;
}

static void AppendCodePoint(WCHAR *szLine, int *pnLength, DWORD dwCode, int *pbTooLong)
{
    if (dwCode < FIRST_SUPPLEMENTARY) {
        AppendUnit(szLine, pnLength, dwCode, pbTooLong);
        return;
    }
    dwCode -= FIRST_SUPPLEMENTARY;
    AppendUnit(szLine, pnLength, HIGH_SURROGATE + (dwCode >> SURROGATE_BITS), pbTooLong);
    AppendUnit(szLine, pnLength, LOW_SURROGATE + (dwCode & SURROGATE_MASK), pbTooLong);
}

/* The next byte of an ANSI or UTF-8 line: 1 with it, or 0 when the line
   ended and *pEnd says how. */
static int ReadLineByte(ListReader *pReader, BYTE *pbByte, LineEnd *pEnd)
{
    int nResult = ReadListByte(pReader, pbByte);

    if (nResult < 0)
        *pEnd = LineEnd::ReadFailed;
    else if (nResult == 0)
        *pEnd = LineEnd::Eof;
    else if (*pbByte == '\r' || *pbByte == '\n') {
        *pEnd = LineEnd::Eol;
        pReader->bEndedByCr = *pbByte == '\r';
    } else {
        pReader->dwLineUnits++;
        return 1;
    }
    return 0;
}

/* Why a line is skipped, the first reason that applies. */
static LineFault FaultOf(int bTooLong, int bNotPath, int bCut)
{
    if (bTooLong)
        return LineFault::TooLong;
    if (bNotPath)
        return LineFault::NotAPath;
    return bCut ? LineFault::Cut : LineFault::Fine;
}

/* Bytes in the ANSI code page, converted as the A calls convert them, whole
   lines at a time so that no double-byte character is split. */
static LineEnd ReadAnsiLine(ListReader *pReader, WCHAR *szLine, int *pbUsable)
{
    char achPath[MAX_ANSI_LINE];
    int nLength = 0;
    int bPathEnded = 0;
    int bNotPath = 0;
    int bTooLong = 0;
    int nUnits = 0;
    LineEnd end;
    BYTE bByte;

    while (ReadLineByte(pReader, &bByte, &end)) {
        if (bByte == 0)
            bPathEnded = 1;
        else if (bPathEnded)
            bNotPath = 1;
        else if (nLength < MAX_ANSI_LINE)
            achPath[nLength++] = (char)bByte;
        else
            bTooLong = 1;
    }
    if (end == LineEnd::ReadFailed)
        return end;

    if (!bTooLong && !bNotPath && nLength > 0)
        nUnits = MultiByteToWideChar(CP_ACP, 0, achPath, nLength, szLine, MAX_UNICODE_LINE);
    *pbUsable = !bTooLong && !bNotPath && (nLength == 0 || nUnits > 0);
    szLine[*pbUsable ? nUnits : 0] = 0;
    pReader->fault = *pbUsable || bTooLong || bNotPath ? FaultOf(bTooLong, bNotPath, 0)
                                                       : LineFault::Invalid;
    return end;
}

/* Strict UTF-8: an ill-formed line is never guessed at, it is skipped. */
static LineEnd ReadUtf8Line(ListReader *pReader, WCHAR *szLine, int *pbUsable)
{
    Utf8Char ch = {0, 0, 0};
    int nLength = 0;
    int bPathEnded = 0;
    int bInvalid = 0;
    int bTooLong = 0;
    LineFault fault = LineFault::Fine;
    LineEnd end;
    BYTE bByte;

    while (ReadLineByte(pReader, &bByte, &end)) {
        int nResult;

        if (bPathEnded) {
            if (!bInvalid && bByte != 0) {
                bInvalid = 1;
                fault = LineFault::NotAPath;
            }
            continue;
        }
        if (bInvalid)
            continue;
        if (bByte == 0 && ch.nFollow == 0) {
            bPathEnded = 1;
            continue;
        }
        nResult = DecodeUtf8Byte(&ch, bByte);
        if (nResult < 0) {
            bInvalid = 1;
            fault = LineFault::Invalid;
        }
        else if (nResult > 0)
            AppendCodePoint(szLine, &nLength, ch.dwCode, &bTooLong);
    }
    if (end == LineEnd::ReadFailed)
        return end;

    if (ch.nFollow > 0 && !bPathEnded && !bInvalid) {
        bInvalid = 1; /* the line ends inside a character */
        fault = end == LineEnd::Eof ? LineFault::Cut : LineFault::Invalid;
    }
    szLine[nLength] = 0;
    *pbUsable = !bInvalid && !bTooLong;
    pReader->fault = bTooLong && fault == LineFault::Fine ? LineFault::TooLong : fault;
    return end;
}

/* One UTF-16 unit, two bytes in the list's order: 1 with the unit, 0 at the
   end of the file, 2 when the file ends after half a unit (that byte in
   *pdwUnit), -1 when a read failed. */
static int ReadListUnit(ListReader *pReader, DWORD *pdwUnit)
{
    BYTE abUnit[2];
    int nResult = ReadListByte(pReader, &abUnit[0]);

    if (nResult <= 0)
        return nResult;
    nResult = ReadListByte(pReader, &abUnit[1]);
    *pdwUnit = abUnit[0];
    if (nResult <= 0)
        return nResult < 0 ? -1 : 2;
    if (pReader->encoding == ListEncoding::Utf16Be)
        *pdwUnit = (DWORD)(abUnit[0] << CHAR_BIT | abUnit[1]);
    else
        *pdwUnit = (DWORD)(abUnit[1] << CHAR_BIT | abUnit[0]);
    return 1;
}

/* UTF-16 units are taken as they are, surrogates or not. */
static LineEnd ReadUtf16Line(ListReader *pReader, WCHAR *szLine, int *pbUsable)
{
    int nLength = 0;
    int bPathEnded = 0;
    int bNotPath = 0;
    int bTooLong = 0;
    int bCut = 0;
    DWORD dwUnit = 0;

    for (;;) {
        int nResult = ReadListUnit(pReader, &dwUnit);
        if (nResult < 0)
            return LineEnd::ReadFailed;
        if (nResult != 1 || dwUnit == '\r' || dwUnit == '\n') {
            pReader->bEndedByCr = nResult == 1 && dwUnit == '\r';
            szLine[nLength] = 0;
            /* Half a unit at the end: the path was cut short, or it is more
               than padding after the path. */
            if (nResult == 2 && (!bPathEnded || dwUnit != 0))
                bCut = 1;
            *pbUsable = !bTooLong && !bNotPath && !bCut;
            pReader->fault = FaultOf(bTooLong, bNotPath, bCut);
            return nResult == 1 ? LineEnd::Eol : LineEnd::Eof;
        }
        pReader->dwLineUnits++;
        if (dwUnit == 0)
            bPathEnded = 1;
        else if (bPathEnded)
            bNotPath = 1;
        else
            AppendUnit(szLine, &nLength, dwUnit, &bTooLong);
    }
}

static LineEnd ReadLineInItsEncoding(ListReader *pReader, WCHAR *szLine, int *pbUsable)
{
    switch (pReader->encoding) {
    case ListEncoding::Utf8:
        return ReadUtf8Line(pReader, szLine, pbUsable);
    case ListEncoding::Utf16Le:
    case ListEncoding::Utf16Be:
        return ReadUtf16Line(pReader, szLine, pbUsable);
    case ListEncoding::Ansi:
        break;
    }
    return ReadAnsiLine(pReader, szLine, pbUsable);
}

LineEnd ReadListLine(ListReader *pReader, WCHAR *szLine, int *pbUsable)
{
    int bAfterCr = pReader->bEndedByCr;
    LineEnd end;

    pReader->bEndedByCr = 0;
    pReader->dwLineUnits = 0;
    end = ReadLineInItsEncoding(pReader, szLine, pbUsable);
    /* The LF of a CR LF ends no line of its own. */
    if (!bAfterCr || pReader->dwLineUnits != 0 || end != LineEnd::Eol || pReader->bEndedByCr)
        pReader->dwLine++;
    return end;
}

void UseListLinePart(ListLinePart *pPart)
{
    s_run = pPart;
}
}  // namespace unloadrx::pass

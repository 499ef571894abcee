#include "cleanup/actions/logon.h"
#include "cleanup/base/widetext.h"
#include "cleanup/base/procs.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/fsio/holders.h"
#include "cleanup/fsio/filehandle.h"
#include "cleanup/fence/seenfile.h"
#include "cleanup/log/runlog.h"
#include "cleanup/base/owners.h"

#include <string.h>

namespace unloadrx::actions {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::fsio;
using namespace unloadrx::log;
using namespace unloadrx::fence;

/* Moved files that outlive the run. Only an administrator may have the next
   restart delete them; anyone else hands them to the next logon: a list of
   them beside them, and one RunOnce value of the user's that starts
   UnloadRX on it, an ordinary run, which deletes them and the holding
   directory with its list. The calls are ADVAPI32's, found at run time. */

typedef BOOL(WINAPI *ALLOCATEANDINITIALIZESID)(PVOID, BYTE, DWORD, DWORD, DWORD, DWORD,
                                               DWORD, DWORD, DWORD, DWORD, PVOID *);
typedef BOOL(WINAPI *CHECKTOKENMEMBERSHIP)(HANDLE, PVOID, BOOL *);
typedef PVOID(WINAPI *FREESID)(PVOID);
typedef LONG(WINAPI *REGCREATEKEYEXW)(HANDLE, LPCWSTR, DWORD, LPWSTR, DWORD, DWORD, PVOID, HANDLE *,
                                      DWORD *);
typedef LONG(WINAPI *REGSETVALUEEXW)(HANDLE, LPCWSTR, DWORD, DWORD, const BYTE *, DWORD);
typedef LONG(WINAPI *REGCLOSEKEY)(HANDLE);
typedef LONG(WINAPI *REGDELETEVALUEW)(HANDLE, LPCWSTR);
typedef LONG(WINAPI *REGQUERYVALUEEXW)(HANDLE, LPCWSTR, DWORD *, DWORD *, BYTE *, DWORD *);

/* BUILTIN\Administrators: S-1-5-32-544. The authority is six bytes, its
   value in the last. */
constexpr int SID_AUTHORITY_BYTES = 6;
constexpr BYTE NT_AUTHORITY_VALUE = 5;
constexpr DWORD BUILTIN_DOMAIN_RID = 32;
constexpr DWORD ADMINISTRATORS_RID = 544;

/* The most a RunOnce value's command line may hold. */
constexpr int RUN_ONCE_LIMIT = 260;
constexpr DWORD KEY_QUERY_AND_SET_ACCESS = 0x0003;
constexpr DWORD REG_SZ_TYPE = 1;
constexpr DWORD CREATE_NEW_FILE = 1;
constexpr LONG HKEY_CURRENT_USER_VALUE = (LONG)0x80000001UL;

static const WCHAR s_szRunOnce[] = {'S', 'o', 'f', 't', 'w', 'a', 'r', 'e', '\\', 'M', 'i', 'c', 'r', 'o',
                                    's', 'o', 'f', 't', '\\', 'W', 'i', 'n', 'd', 'o', 'w', 's', '\\',
                                    'C', 'u', 'r', 'r', 'e', 'n', 't', 'V', 'e', 'r', 's', 'i', 'o', 'n',
                                    '\\', 'R', 'u', 'n', 'O', 'n', 'c', 'e', 0};

/* This unit's part of the run's state, which the run gives it. */
static LogonPart *s_run;
static const WCHAR s_szNoLog[] = {0};

/* A handed-over line's mark: '|', which no path holds, then the volume, the
   file index and, for a file, what was seen of it (its change time, its last
   write, its size) and the moment of the hand-over, in hex digits. */
constexpr WCHAR HANDED_MARK = '|';
constexpr int VOLUME_DIGITS = 8;
constexpr int INDEX_DIGITS = 16;
constexpr int TIME_DIGITS = 16;
constexpr int FILE_MARK_FIELDS = 4;
constexpr int HEX_BASE = 16;
constexpr int HEX_DIGIT_BITS = 4;
constexpr int DECIMAL_DIGITS = 10;

template <class Fn>
static Fn FindAdvapiCall(const char *pszName)
{
    HMODULE hModule = LoadSystemLibrary("advapi32.dll");

    return hModule != NULL ? FindProc<Fn>(hModule, pszName) : NULL;
}

Membership IsAdministrator(void)
{
    ALLOCATEANDINITIALIZESID pfnAllocate =
        FindAdvapiCall<ALLOCATEANDINITIALIZESID>("AllocateAndInitializeSid");
    CHECKTOKENMEMBERSHIP pfnCheck = FindAdvapiCall<CHECKTOKENMEMBERSHIP>("CheckTokenMembership");
    FREESID pfnFree = FindAdvapiCall<FREESID>("FreeSid");
    BYTE abAuthority[SID_AUTHORITY_BYTES] = {0, 0, 0, 0, 0, NT_AUTHORITY_VALUE};
    PVOID pSid = NULL;
    BOOL bMember = FALSE;
    Membership administrator = Membership::Unknown;

    if (pfnAllocate == NULL || pfnCheck == NULL || pfnFree == NULL)
        return Membership::Unknown;
    if (!pfnAllocate(abAuthority, 2, BUILTIN_DOMAIN_RID, ADMINISTRATORS_RID, 0, 0, 0, 0, 0, 0,
                     &pSid))
        return Membership::Unknown;
    /* The token's own view: a group held for deny only, as a standard
       user's Administrators is, does not count. */
    if (pfnCheck(NULL, pSid, &bMember))
        administrator = bMember != FALSE ? Membership::Yes : Membership::No;
    pfnFree(pSid);
    return administrator;
}


void NoteSessionEnd(SessionEnd end)
{
    s_run->sessionEnd = end;
}

HandOverTo WhereLeftOversGo(void)
{
    /* A user who logs on again may reinstall before any restart. */
    if (s_run->sessionEnd == SessionEnd::LogOff)
        return HandOverTo::Logon;
    return IsAdministrator() == Membership::Yes ? HandOverTo::Restart : HandOverTo::Logon;
}

static int WriteUnits(LPCWSTR pszUnits, int nLength)
{
    DWORD cbWritten = 0;
    DWORD cb = (DWORD)(nLength * sizeof(WCHAR));

    return WriteFile(s_run->logonList.Get(), pszUnits, cb, &cbWritten, NULL) && cbWritten == cb;
}

static const WCHAR s_szLogonListName[] = {'\\', 'U', 'n', 'l', 'o', 'a', 'd', 'R', 'X', '-', 'l', 'o', 'g', 'o',
                                          'n', '.', 'l', 's', 't', 0};
/* The logon list's first line when the run keeps a log: its path, after a
   mark no path begins with, so that a command without /LOG= still finds it. */
static const WCHAR s_szLogLine[] = {HANDED_MARK, 'L', 'O', 'G', '=', 0};
constexpr int LOG_LINE_MARK = 5;
constexpr WCHAR UTF16_ORDER_MARK = 0xFEFF; /* a logon list is UTF-16 LE */
static const WCHAR s_szLineEnd[] = {'\r', '\n', 0};

static int BeginLogonList(LPCWSTR pszHold, LPCWSTR pszLog)
{
    static const WCHAR szMark[] = {UTF16_ORDER_MARK};

    s_run->szLogonList[0] = 0;
    s_run->dwHanded = 0;
    if (!AppendText(s_run->szLogonList, pszHold) ||
        !AppendText(s_run->szLogonList, s_szLogonListName))
        return 0;
    /* A name of the run's own, in its own directory: never another file. */
    s_run->logonList.Reset(CreateFileW(s_run->szLogonList, FILE_APPEND_DATA, 0, NULL, CREATE_NEW_FILE,
                                  FILE_ATTRIBUTE_NORMAL, NULL));
    if (!s_run->logonList.IsValid())
        return 0;
    if (!WriteUnits(szMark, 1) ||
        (pszLog[0] != 0 && (!WriteUnits(s_szLogLine, LOG_LINE_MARK) || !WriteUnits(pszLog, TextLength(pszLog)) ||
                            !WriteUnits(s_szLineEnd, 2)))) {
        s_run->logonList.Reset();
        DeleteFileW(s_run->szLogonList);
        return 0;
    }
    return 1;
}

int AddToLogonList(LPCWSTR pszPath)
{
    return s_run->logonList.IsValid() && WriteUnits(pszPath, TextLength(pszPath)) &&
           WriteUnits(s_szLineEnd, 2);
}

/* "EXE" [/LOG="LOG"] "LIST" in szCommand: 0 when it does not fit. */
static int MakeLogonCommand(LPCWSTR pszExe, LPCWSTR pszLog, LPCWSTR pszList, WCHAR *szCommand)
{
    static const WCHAR szQuote[] = {'"', 0};
    static const WCHAR szLog[] = {' ', '/', 'L', 'O', 'G', '=', '"', 0};
    static const WCHAR szBetween[] = {'"', ' ', '"', 0};

    szCommand[0] = 0;
    return AppendText(szCommand, szQuote) && AppendText(szCommand, pszExe) &&
           (pszLog[0] == 0 || (AppendText(szCommand, szQuote) &&
                               AppendText(szCommand, szLog) &&
                               AppendText(szCommand, pszLog))) &&
           AppendText(szCommand, szBetween) &&
           AppendText(szCommand, pszList) &&
           AppendText(szCommand, szQuote) && TextLength(szCommand) <= RUN_ONCE_LIMIT;
}

static const WCHAR s_szHoldStem[] = {'U', 'n', 'l', 'o', 'a', 'd', 'R', 'X', '-', 'h', 'e', 'l', 'd', '-', 0};
constexpr int HOLD_STEM_LENGTH = 14;

/* The holding directory's own part of its name (after UnloadRX-held-), or
   NULL when it has another name. */
static LPCWSTR HoldIdOf(LPCWSTR pszHold)
{
    LPCWSTR pszName = pszHold + LastBackslash(pszHold) + 1;

    return CompareStringOrdinal(pszName, HOLD_STEM_LENGTH, s_szHoldStem, HOLD_STEM_LENGTH, TRUE) == CSTR_EQUAL &&
                   IsLogonId(pszName + HOLD_STEM_LENGTH)
               ? pszName + HOLD_STEM_LENGTH
               : NULL;
}

/* "EXE" /LOGON=ID: the list beside the exe by construction, its log named
   in the list; whatever the paths of the log and the list. */
static int MakeShortLogonCommand(LPCWSTR pszExe, LPCWSTR pszHold, WCHAR *szCommand)
{
    static const WCHAR szQuote[] = {'"', 0};
    static const WCHAR szSwitch[] = {'"', ' ', '/', 'L', 'O', 'G', 'O', 'N', '=', 0};
    LPCWSTR pszId = HoldIdOf(pszHold);
    int nExeDir = LastBackslash(pszExe);

    /* The logon's run finds the holding directory beside its own exe. */
    szCommand[0] = 0;
    return pszId != NULL && nExeDir == LastBackslash(pszHold) &&
           CompareStringOrdinal(pszExe, nExeDir, pszHold, nExeDir, TRUE) == CSTR_EQUAL &&
           AppendText(szCommand, szQuote) && AppendText(szCommand, pszExe) && AppendText(szCommand, szSwitch) &&
           AppendText(szCommand, pszId) && TextLength(szCommand) <= RUN_ONCE_LIMIT;
}

/* The first that fits: the names as they are, then the exe with the
   switch that finds its own holding directory, then the names without the
   log. No 8.3 name: a volume may keep none. */
static int MakeFittingCommand(LPCWSTR pszHold, LPCWSTR pszExe, LPCWSTR pszLog, WCHAR *szCommand)
{
    return MakeLogonCommand(pszExe, pszLog, s_run->szLogonList, szCommand) ||
           MakeShortLogonCommand(pszExe, pszHold, szCommand) ||
           MakeLogonCommand(pszExe, s_szNoLog, s_run->szLogonList, szCommand);
}

static int AppendHex(WCHAR *szText, unsigned long long qwNumber, int nDigits)
{
    WCHAR szDigits[2] = {0, 0};
    int i;

    for (i = nDigits - 1; i >= 0; i--) {
        DWORD dwDigit = (DWORD)(qwNumber >> (i * HEX_DIGIT_BITS)) & (HEX_BASE - 1);

        szDigits[0] = (WCHAR)(dwDigit < DECIMAL_DIGITS ? '0' + dwDigit : 'A' + dwDigit - DECIMAL_DIGITS);
        if (!AppendText(szText, szDigits))
            return 0;
    }
    return 1;
}

/* The user's RunOnce key, open to set values; NULL when it cannot be. */
static HANDLE OpenRunOnceKey(void)
{
    REGCREATEKEYEXW pfnCreate = FindAdvapiCall<REGCREATEKEYEXW>("RegCreateKeyExW");
    HANDLE hCurrentUser = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(HKEY_CURRENT_USER_VALUE));
    HANDLE hKey = NULL;

    if (pfnCreate == NULL ||
        pfnCreate(hCurrentUser, s_szRunOnce, 0, NULL, 0, KEY_QUERY_AND_SET_ACCESS, NULL, &hKey, NULL) != 0)
        return NULL;
    return hKey;
}

static void CloseRunOnceKey(HANDLE hKey)
{
    REGCLOSEKEY pfnClose = FindAdvapiCall<REGCLOSEKEY>("RegCloseKey");

    if (pfnClose != NULL)
        pfnClose(hKey);
}

/* A value of the run's own under the user's RunOnce key: named after the
   run's process and the moment, never one that is there (a later run that
   gets the same process ID would replace an earlier run's). */
static int SetRunOnceValue(LPCWSTR pszCommand)
{
    static const WCHAR szName[] = {'U', 'n', 'l', 'o', 'a', 'd', 'R', 'X', '-', 0};
    static const WCHAR szDash[] = {'-', 0};
    static const int MOST_NAMES = 16;
    REGSETVALUEEXW pfnSet = FindAdvapiCall<REGSETVALUEEXW>("RegSetValueExW");
    REGQUERYVALUEEXW pfnQuery = FindAdvapiCall<REGQUERYVALUEEXW>("RegQueryValueExW");
    FILETIME ftNow;
    HANDLE hKey;
    LONG lResult = -1;
    int nTry;

    if (pfnSet == NULL || pfnQuery == NULL || (hKey = OpenRunOnceKey()) == NULL)
        return 0;
    GetSystemTimeAsFileTime(&ftNow);
    for (nTry = 0; nTry < MOST_NAMES; nTry++) {
        s_run->szValueName[0] = 0;
        if (!AppendText(s_run->szValueName, szName) || !AppendNumber(s_run->szValueName, GetCurrentProcessId()) ||
            !AppendText(s_run->szValueName, szDash) || !AppendHex(s_run->szValueName, FileTimeValue(&ftNow), TIME_DIGITS) ||
            (nTry > 0 && (!AppendText(s_run->szValueName, szDash) || !AppendNumber(s_run->szValueName, (DWORD)nTry))))
            break;
        if (pfnQuery(hKey, s_run->szValueName, NULL, NULL, NULL, NULL) == 0)
            continue;
        lResult = pfnSet(hKey, s_run->szValueName, 0, REG_SZ_TYPE, reinterpret_cast<const BYTE *>(pszCommand),
                         (DWORD)((TextLength(pszCommand) + 1) * sizeof(WCHAR)));
        break;
    }
    CloseRunOnceKey(hKey);
    if (lResult != 0)
        s_run->szValueName[0] = 0;
    return lResult == 0;
}

/* The run's own value under the user's RunOnce key, deleted. */
static void DeleteRunOnceValue(void)
{
    REGDELETEVALUEW pfnDelete = FindAdvapiCall<REGDELETEVALUEW>("RegDeleteValueW");
    HANDLE hKey;

    if (s_run->szValueName[0] == 0 || pfnDelete == NULL || (hKey = OpenRunOnceKey()) == NULL)
        return;
    pfnDelete(hKey, s_run->szValueName);
    CloseRunOnceKey(hKey);
}

int BeginLogonRun(LPCWSTR pszHold, LPCWSTR pszExe, LPCWSTR pszLog)
{

    if (!BeginLogonList(pszHold, pszLog))
        return 0;
    if (!MakeFittingCommand(pszHold, pszExe, pszLog, s_run->szCommand)) {
        MakeLogonCommand(pszExe, s_szNoLog, s_run->szLogonList, s_run->szCommand);
        LogBegin();
        LogText("no run at the next logon: its command line would be ");
        LogNumber((DWORD)TextLength(s_run->szCommand));
        LogText(" characters, over the 260 a RunOnce value may hold; the files stay in the holding directory");
        LogFinish();
    } else if (!SetRunOnceValue(s_run->szCommand)) {
        LogLine("no run at the next logon: the RunOnce value cannot be written; the files stay in the holding directory");
    } else {
        LogPathLine("the next logon runs: ", s_run->szCommand, 0);
        LogLine("  (if UnloadRX.exe is gone by then, the files stay in the holding directory)");
        return 1;
    }
    s_run->logonList.Reset();
    DeleteFileW(s_run->szLogonList);
    return 0;
}

int AddHandedToLogonList(LPCWSTR pszPath, const FileIdentity *pIdentity, const FileState *pFile)
{
    static const WCHAR szMark[] = {HANDED_MARK, 0};
    static const int DWORD_BITS = 32;
    FILETIME ftNow;

    GetSystemTimeAsFileTime(&ftNow);
    CopyText(pszPath, s_run->szHandedPath);
    if (!AppendText(s_run->szHandedPath, szMark) || !AppendHex(s_run->szHandedPath, pIdentity->dwVolume, VOLUME_DIGITS) ||
        !AppendHex(s_run->szHandedPath, (unsigned long long)pIdentity->dwIndexHigh << DWORD_BITS | pIdentity->dwIndexLow,
                   INDEX_DIGITS) ||
        (pFile != NULL && (!AppendHex(s_run->szHandedPath, pFile->qwChange, TIME_DIGITS) ||
                           !AppendHex(s_run->szHandedPath, pFile->qwLastWrite, TIME_DIGITS) ||
                           !AppendHex(s_run->szHandedPath, pFile->qwSize, TIME_DIGITS) ||
                           !AppendHex(s_run->szHandedPath, FileTimeValue(&ftNow), TIME_DIGITS))) ||
        !AddToLogonList(s_run->szHandedPath))
        return 0;
    s_run->dwHanded++;
    return 1;
}

void EndLogonRun(int bNeeded)
{
    if (!s_run->logonList.IsValid())
        return;
    s_run->logonList.Reset();
    if (bNeeded || s_run->dwHanded > 0)
        return;
    /* Every moved file went: nothing is left for the logon to do. */
    DeleteRunOnceValue();
    DeleteFileW(s_run->szLogonList);
    LogLine("the next logon's run is taken back: nothing is left for it");
}

/* The logon's run. */

static int ReadHex(LPCWSTR pszDigits, int nDigits, unsigned long long *pqwNumber)
{
    int i;

    *pqwNumber = 0;
    for (i = 0; i < nDigits; i++) {
        WCHAR ch = pszDigits[i];
        DWORD dwDigit;

        if (ch >= '0' && ch <= '9')
            dwDigit = (DWORD)(ch - '0');
        else if (ch >= 'A' && ch <= 'F')
            dwDigit = (DWORD)(ch - 'A' + DECIMAL_DIGITS);
        else
            return 0;
        *pqwNumber = *pqwNumber << HEX_DIGIT_BITS | dwDigit;
    }
    return 1;
}

/* What a file's mark says was seen of it at the hand-over, and when. */
static int ReadFileMark(LPCWSTR pszTimes, SeenFile *pSeen, unsigned long long *pqwMoment)
{
    memset(pSeen, 0, sizeof *pSeen);
    return ReadHex(pszTimes, TIME_DIGITS, &pSeen->qwChange) &&
           ReadHex(pszTimes + TIME_DIGITS, TIME_DIGITS, &pSeen->qwLastWrite) &&
           ReadHex(pszTimes + (ptrdiff_t)2 * TIME_DIGITS, TIME_DIGITS, &pSeen->qwSize) &&
           ReadHex(pszTimes + (ptrdiff_t)3 * TIME_DIGITS, TIME_DIGITS, pqwMoment);
}

/* 1 when the path at the mark still names what was handed over: the same
   volume and index and, for a file, still the run's as the pass asks it;
   or nothing at all, which a pass then counts as gone. */
static int IsStillWhatWasHanded(LPCWSTR pszPath, LPCWSTR pszMark)
{
    static const int DWORD_BITS = 32;
    int nDigits = TextLength(pszMark + 1);
    int bDirectory = pszMark > pszPath && pszMark[-1] == '\\';
    unsigned long long qwVolume;
    unsigned long long qwIndex;
    unsigned long long qwMoment = 0;
    SeenFile seen;
    FileState now;
    BY_HANDLE_FILE_INFORMATION info;
    UniqueHandle file;

    if (nDigits != VOLUME_DIGITS + INDEX_DIGITS + (bDirectory ? 0 : FILE_MARK_FIELDS * TIME_DIGITS) ||
        !ReadHex(pszMark + 1, VOLUME_DIGITS, &qwVolume) ||
        !ReadHex(pszMark + 1 + VOLUME_DIGITS, INDEX_DIGITS, &qwIndex) ||
        (!bDirectory && !ReadFileMark(pszMark + 1 + VOLUME_DIGITS + INDEX_DIGITS, &seen, &qwMoment)))
        return 0;
    file.Reset(OpenToLookAt(pszPath));
    if (!file.IsValid())
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    if (!GetFileInformationByHandle(file.Get(), &info) || info.dwVolumeSerialNumber != qwVolume ||
        ((unsigned long long)info.nFileIndexHigh << DWORD_BITS | info.nFileIndexLow) != qwIndex ||
        ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != bDirectory)
        return 0;
    /* The index told the file; what became of it since, the one rule does. */
    return bDirectory || (HaveFileCalls() && ReadOpenFile(file.Get(), &now) &&
                          IsStillTheRuns(WhatBecameOf(&seen, &now, qwMoment > TIME_GRAIN ? qwMoment - TIME_GRAIN : 0)));
}

/* 1 when pszPath is a file's directly in the directory pszDir. */
static int IsFileDirectlyIn(LPCWSTR pszPath, LPCWSTR pszDir)
{
    int nDir = TextLength(pszDir);
    LPCWSTR pszName;

    if (!MakeFullPath(pszPath, s_run->szFull) || TextLength(s_run->szFull) <= nDir + 1 ||
        s_run->szFull[nDir] != '\\' ||
        CompareStringOrdinal(s_run->szFull, nDir, pszDir, nDir, TRUE) != CSTR_EQUAL)
        return 0;
    for (pszName = s_run->szFull + nDir + 1; *pszName != 0; pszName++)
        if (*pszName == '\\')
            return 0;
    return 1;
}

int TakeHandedLine(WCHAR *szLine, LPCWSTR pszListDir, int bTell)
{
    WCHAR *pszMark = szLine + TextLength(szLine);

    /* The log's line names no file to take. */
    if (szLine[0] == HANDED_MARK)
        return 0;
    while (pszMark > szLine && pszMark[-1] != HANDED_MARK)
        pszMark--;
    if (pszMark > szLine) {
        pszMark--;
        *pszMark = 0;
        if (IsStillWhatWasHanded(szLine, pszMark))
            return 1;
        if (bTell)
            LogPathLine("kept: changed since its run handed it over: ", szLine, 0);
        return 0;
    }
    /* The run's own moved names, in its own holding directory, alone. */
    if (IsFileDirectlyIn(szLine, pszListDir))
        return 1;
    if (bTell)
        LogPathLine("kept: not a name its run handed over: ", szLine, 0);
    return 0;
}

int IsLogonId(LPCWSTR pszId)
{
    static const int MOST_ID_UNITS = 24;
    int i;

    /* Digits and dashes alone: nothing that could name another directory. */
    for (i = 0; pszId[i] != 0; i++)
        if (i >= MOST_ID_UNITS || !((pszId[i] >= '0' && pszId[i] <= '9') || pszId[i] == '-'))
            return 0;
    return i > 0;
}

/* The log a logon list names in its first line, into szLog ("" for none). */
static void ReadLogonListLog(LPCWSTR pszList, WCHAR *szLog)
{
    static const DWORD MOST_LINE_BYTES = (DWORD)(LONG_PATH_BUFFER - 1) * sizeof(WCHAR);
    UniqueHandle list(CreateFileW(pszList, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL));
    DWORD cbRead = 0;
    int nUnits;
    int i;

    szLog[0] = 0;
    if (!list.IsValid() || !ReadFile(list.Get(), szLog, MOST_LINE_BYTES, &cbRead, NULL))
        return;
    nUnits = (int)(cbRead / sizeof(WCHAR));
    if (nUnits <= 1 + LOG_LINE_MARK || szLog[0] != UTF16_ORDER_MARK ||
        CompareStringOrdinal(szLog + 1, LOG_LINE_MARK, s_szLogLine, LOG_LINE_MARK, TRUE) != CSTR_EQUAL) {
        szLog[0] = 0;
        return;
    }
    for (i = 0; i + 1 + LOG_LINE_MARK < nUnits && szLog[i + 1 + LOG_LINE_MARK] != '\r'; i++)
        szLog[i] = szLog[i + 1 + LOG_LINE_MARK];
    /* A line cut short names no log. */
    szLog[i + 1 + LOG_LINE_MARK < nUnits ? i : 0] = 0;
}

int FindLogonRunFiles(LPCWSTR pszId, WCHAR *szList, WCHAR *szLog)
{
    DWORD dwLength = GetModuleFileNameW(NULL, szList, LONG_PATH_BUFFER);

    szLog[0] = 0;
    if (!IsLogonId(pszId) || dwLength == 0 || dwLength >= LONG_PATH_BUFFER) {
        szList[0] = 0;
        return 0;
    }
    szList[LastBackslash(szList) + 1] = 0;
    if (!AppendText(szList, s_szHoldStem) || !AppendText(szList, pszId) || !AppendText(szList, s_szLogonListName)) {
        szList[0] = 0;
        return 0;
    }
    ReadLogonListLog(szList, szLog);
    return 1;
}

void UseLogonPart(LogonPart *pPart)
{
    s_run = pPart;
}
}  // namespace unloadrx::actions

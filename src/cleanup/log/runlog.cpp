#include "cleanup/log/runlog.h"
#include "cleanup/base/widetext.h"
#include "cleanup/base/runtime.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/path/pathkey.h"
#include "cleanup/path/hashtable.h"
#include "cleanup/fsio/holders.h"
#include "cleanup/base/owners.h"

namespace unloadrx::log {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::fsio;


/* This unit's part of the run's state, which the run gives it. */
static RunLogPart *s_run;


/* Per entry, what the log last said about it, so that a pass writes only
   what changed; keyed by a hash of the full path. An entry that finds no
   memory for its record is written at every pass instead. */
struct LoggedEntry {
    unsigned long long qwHash;
    DWORD dwOutcome;
    DWORD dwError;
    DWORD dwFirstPass; /* of this outcome */
    DWORD dwRepeats;   /* passes since that said the same, not written */
};


static const BYTE UTF8_BOM[] = {0xEF, 0xBB, 0xBF};
/* About 200 ms of another run's marking: far more than it takes. */
constexpr int MARK_TRIES = 100;

/* Opens the log at pszFull as a file of its own on a disk, never through a
   link: a run may be elevated, and the log's path may lie where others can
   write (the temporary directory). */
static HANDLE OpenLogFile(LPCWSTR pszFull, DWORD dwShare, BY_HANDLE_FILE_INFORMATION *pInfo)
{
    UniqueHandle log(CreateFileW(pszFull, FILE_APPEND_DATA, dwShare, NULL, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL));

    if (!log.IsValid() || GetFileType(log.Get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(log.Get(), pInfo) || (pInfo->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        pInfo->nNumberOfLinks > 1)
        return INVALID_HANDLE_VALUE;
    return log.Release();
}

/* The byte order mark, written by one run alone however many start on one
   new log: only through an open that lets no one else write, and only while
   the file is empty, before this run writes a line. Any run's lines come
   after its own such open, so none can be written meanwhile. While another
   run holds that open (a moment), the file is looked at again. */
static void MarkNewLog(LPCWSTR pszFull, LPCWSTR pszList)
{
    FileIdentity list = {0, 0, 0};
    BY_HANDLE_FILE_INFORMATION info = {};
    WIN32_FILE_ATTRIBUTE_DATA data;
    DWORD dwWritten;
    int nTry;

    for (nTry = 0; nTry < MARK_TRIES; nTry++) {
        UniqueHandle log(OpenLogFile(pszFull, FILE_SHARE_READ, &info));

        if (log.IsValid()) {
            FileIdentity logIdentity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};

            /* Never into the list, an empty one given as the log under another name. */
            if (info.nFileSizeHigh == 0 && info.nFileSizeLow == 0 && pszList[0] != 0)
                ReadFileIdentity(pszList, &list);
            if (info.nFileSizeHigh == 0 && info.nFileSizeLow == 0 && !IsSameFile(&logIdentity, &list))
                WriteFile(log.Get(), UTF8_BOM, sizeof UTF8_BOM, &dwWritten, NULL);
            return;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION ||
            !GetFileAttributesExW(pszFull, GetFileExInfoStandard, &data) || data.nFileSizeHigh != 0 ||
            data.nFileSizeLow != 0)
            return;
        Sleep(2);
    }
}

int OpenRunLog(LPCWSTR pszFull, LPCWSTR pszList)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    FileIdentity list;

    /* The list's own name would have its lines read back as entries. */
    if (pszList[0] != 0 && CompareStringOrdinal(SkipLongPrefix(pszFull), -1, SkipLongPrefix(pszList),
                                                -1, TRUE) == CSTR_EQUAL)
        return 0;
    MarkNewLog(pszFull, pszList);
    s_run->log.Reset(OpenLogFile(pszFull, FILE_SHARE_READ | FILE_SHARE_WRITE, &info));
    if (!s_run->log.IsValid())
        return 0;
    s_run->logIdentity.dwVolume = info.dwVolumeSerialNumber;
    s_run->logIdentity.dwIndexHigh = info.nFileIndexHigh;
    s_run->logIdentity.dwIndexLow = info.nFileIndexLow;
    /* ...nor the list under another name (an 8.3 name, another drive's). */
    if (pszList[0] != 0)
        ReadFileIdentity(pszList, &list);
    if (pszList[0] != 0 && IsSameFile(&list, &s_run->logIdentity)) {
        s_run->log.Reset();
        return 0;
    }
    int i = 0;
    for (; i < LONG_PATH_BUFFER - 1 && pszFull[i] != 0; i++)
        s_run->szLogPath[i] = pszFull[i];
    s_run->szLogPath[i] = 0;
    return 1;
}

void CloseRunLog(void)
{
    s_run->log.Reset();
    s_run->szLogPath[0] = 0;
    FreeHashTable(&s_run->logged);
    s_run->bLoggedIncomplete = 0;
    s_run->dwPass = 0;
    s_run->dwRepeats = 0;
    ForgetRestartManager();
}

int IsRunLog(const FileIdentity *pIdentity)
{
    return s_run->log.IsValid() && IsSameFile(pIdentity, &s_run->logIdentity);
}

int IsLogging(void)
{
    return s_run->log.IsValid();
}

LPCWSTR GetRunLogPath(void)
{
    return s_run->szLogPath;
}

static void AppendUnit(WCHAR ch)
{
    if (s_run->nLine < LOG_LINE_UNITS - 1)
        s_run->szLine[s_run->nLine++] = ch;
}

void LogText(const char *pszText)
{
    while (*pszText != 0)
        AppendUnit((WCHAR)(BYTE)*pszText++);
}

void LogPath(LPCWSTR pszText)
{
    while (*pszText != 0)
        AppendUnit(*pszText++);
}

void LogNumber(DWORD dwNumber)
{
    static const DWORD BASE = 10;
    char achDigits[sizeof "4294967295"];
    int n = 0;

    do {
        achDigits[n++] = (char)('0' + dwNumber % BASE);
        dwNumber /= BASE;
    } while (dwNumber != 0);
    while (n > 0)
        AppendUnit((WCHAR)achDigits[--n]);
}

/* nDigits digits, with leading zeros. */
static void LogDigits(DWORD dwNumber, int nDigits)
{
    static const DWORD BASE = 10;
    DWORD dwScale = 1;

    while (--nDigits > 0)
        dwScale *= BASE;
    for (; dwScale > 0; dwScale /= BASE)
        AppendUnit((WCHAR)('0' + dwNumber / dwScale % BASE));
}

void LogBegin(void)
{
    SYSTEMTIME st;

    s_run->nLine = 0;
    GetLocalTime(&st);
    LogNumber(st.wYear);
    AppendUnit('-');
    LogDigits(st.wMonth, 2);
    AppendUnit('-');
    LogDigits(st.wDay, 2);
    AppendUnit(' ');
    LogDigits(st.wHour, 2);
    AppendUnit(':');
    LogDigits(st.wMinute, 2);
    AppendUnit(':');
    LogDigits(st.wSecond, 2);
    AppendUnit('.');
    LogDigits(st.wMilliseconds, 3);
    AppendUnit(' ');
}

struct ErrorName {
    DWORD dwError;
    const char *pszName;
};

/* The errors a clean-up meets; others are told by number alone. */
static const ErrorName s_aErrorNames[] = {
    {2, "ERROR_FILE_NOT_FOUND"},      {3, "ERROR_PATH_NOT_FOUND"},
    {5, "ERROR_ACCESS_DENIED"},       {15, "ERROR_INVALID_DRIVE"},
    {19, "ERROR_WRITE_PROTECT"},      {21, "ERROR_NOT_READY"},
    {32, "ERROR_SHARING_VIOLATION"},  {33, "ERROR_LOCK_VIOLATION"},
    {50, "ERROR_NOT_SUPPORTED"},      {53, "ERROR_BAD_NETPATH"},
    {67, "ERROR_BAD_NET_NAME"},       {87, "ERROR_INVALID_PARAMETER"},
    {123, "ERROR_INVALID_NAME"},      {145, "ERROR_DIR_NOT_EMPTY"},
    {206, "ERROR_FILENAME_EXCED_RANGE"}, {303, "ERROR_DELETE_PENDING"},
    {1920, "ERROR_CANT_ACCESS_FILE"}, {4390, "ERROR_NOT_A_REPARSE_POINT"},
};

/* The run's own reasons, in place of a Windows error. */
static const ErrorName s_aKeptReasons[] = {
    {KEPT_VOLUME_ROOT, "a volume's root"},
    {KEPT_KNOWN_FOLDER, "a folder the system or the user relies on"},
    {KEPT_NEW_INSTALL, "a new install writes in its tree"},
    {KEPT_CAME_BACK, "back after the run removed it: a new install's"},
    {KEPT_UNREAD_WRITE, "a file written in its tree cannot be read yet, and may be a new install's image"},
};

void LogError(DWORD dwError)
{
    size_t i;

    for (i = 0; i < sizeof s_aKeptReasons / sizeof s_aKeptReasons[0]; i++) {
        if (s_aKeptReasons[i].dwError == dwError) {
            LogText(s_aKeptReasons[i].pszName);
            return;
        }
    }
    LogNumber(dwError);
    for (i = 0; i < sizeof s_aErrorNames / sizeof s_aErrorNames[0]; i++) {
        if (s_aErrorNames[i].dwError == dwError) {
            AppendUnit(' ');
            LogText(s_aErrorNames[i].pszName);
            break;
        }
    }
}

/* UTF-16 to UTF-8; a unit of a broken surrogate pair becomes U+FFFD. A code
   point below UTF8_LIMITS[n] takes n + 1 bytes: a lead byte, then groups of
   6 bits. */
static const DWORD UTF8_LIMITS[] = {0x80, 0x800, 0x10000};
static const BYTE UTF8_LEADS[] = {0x00, 0xC0, 0xE0, 0xF0};
constexpr BYTE UTF8_FOLLOW = 0x80;
constexpr int UTF8_FOLLOW_BITS = 6;
constexpr DWORD UTF8_FOLLOW_MASK = 0x3F;
constexpr DWORD SURROGATE_FIRST = 0xD800;
constexpr DWORD SURROGATE_SECOND = 0xDC00;
constexpr DWORD SURROGATE_END = 0xE000;
constexpr int SURROGATE_BITS = 10;
constexpr DWORD SUPPLEMENTARY_BASE = 0x10000;
constexpr DWORD REPLACEMENT_CHARACTER = 0xFFFD;

static int IsSecondSurrogate(DWORD dwUnit)
{
    return dwUnit >= SURROGATE_SECOND && dwUnit < SURROGATE_END;
}

static int EncodeUtf8(const WCHAR *pszUnits, int nUnits, char *pchOut)
{
    int nOut = 0;
    int i;

    for (i = 0; i < nUnits; i++) {
        DWORD dwCode = pszUnits[i];
        int nFollow = 0;

        if (dwCode >= SURROGATE_FIRST && dwCode < SURROGATE_END) {
            if (dwCode < SURROGATE_SECOND && i + 1 < nUnits && IsSecondSurrogate(pszUnits[i + 1])) {
                dwCode = SUPPLEMENTARY_BASE + ((dwCode - SURROGATE_FIRST) << SURROGATE_BITS) +
                         (pszUnits[i + 1] - SURROGATE_SECOND);
                i++;
            } else {
                dwCode = REPLACEMENT_CHARACTER;
            }
        }
        while (nFollow < (int)(sizeof UTF8_LIMITS / sizeof UTF8_LIMITS[0]) &&
               dwCode >= UTF8_LIMITS[nFollow])
            nFollow++;
        pchOut[nOut++] = (char)(UTF8_LEADS[nFollow] | dwCode >> (UTF8_FOLLOW_BITS * nFollow));
        while (nFollow-- > 0)
            pchOut[nOut++] =
                (char)(UTF8_FOLLOW | (dwCode >> (UTF8_FOLLOW_BITS * nFollow) & UTF8_FOLLOW_MASK));
    }
    return nOut;
}

void LogFinish(void)
{
    DWORD dwWritten;
    int nBytes;

    if (!s_run->log.IsValid())
        return;
    /* Room for the line end is kept whatever the line's length. */
    if (s_run->nLine > LOG_LINE_UNITS - 3)
        s_run->nLine = LOG_LINE_UNITS - 3;
    s_run->szLine[s_run->nLine++] = '\r';
    s_run->szLine[s_run->nLine++] = '\n';
    nBytes = EncodeUtf8(s_run->szLine, s_run->nLine, s_run->achUtf8);
    WriteFile(s_run->log.Get(), s_run->achUtf8, (DWORD)nBytes, &dwWritten, NULL);
    s_run->nLine = 0;
}

void LogLine(const char *pszText)
{
    if (!s_run->log.IsValid())
        return;
    LogBegin();
    LogText(pszText);
    LogFinish();
}

void LogPassStart(int bCommand)
{
    if (!s_run->log.IsValid())
        return;
    s_run->dwPass++;
    s_run->bInPass = 1;
    s_run->dwPassDeleted = 0;
    s_run->dwPassRefused = 0;
    s_run->dwPassUnchanged = 0;
    s_run->dwHoldersPassMs = 0;
    LogBegin();
    LogText("pass ");
    LogNumber(s_run->dwPass);
    LogText(bCommand ? " (a command from outside)" : " (timer)");
    LogFinish();
}

/* "; held by NAME (PID), ...", or what can be told instead. */
static void WriteHolders(const Holders *pHolders)
{
    UINT i;

    switch (pHolders->answer) {
    case HolderAnswer::NotTold:
        LogText("; which program holds it cannot be told here (no Restart Manager)");
        return;
    case HolderAnswer::TooMany:
        LogText("; held by ");
        LogNumber(pHolders->uCount);
        LogText(" programs");
        return;
    case HolderAnswer::Failed:
        LogText("; the Restart Manager could not tell who holds it: ");
        LogError(pHolders->dwError);
        return;
    case HolderAnswer::Listed:
        break;
    }
    if (pHolders->uCount == 0) {
        LogText("; no program holding it was found");
        return;
    }
    LogText("; held by ");
    for (i = 0; i < pHolders->uCount; i++) {
        if (i > 0)
            LogText(", ");
        LogPath(pHolders->pList[i].strAppName);
        LogText(" (");
        LogNumber(pHolders->pList[i].Process.dwProcessId);
        LogText(")");
    }
}

static const char *OutcomeText(EntryOutcome outcome)
{
    switch (outcome) {
    case EntryOutcome::Deleted:
        return "deleted: ";
    case EntryOutcome::Gone:
        return "already gone: ";
    case EntryOutcome::AbsentAtStart:
        return "already gone when the run started: ";
    case EntryOutcome::NotAFile:
        return "not a file, left: ";
    case EntryOutcome::Directory:
        return "a directory, removed once it is empty: ";
    case EntryOutcome::NoFilePath:
        return "no file path (a device, or too long), left: ";
    case EntryOutcome::RunFile:
        return "the run's own file (the list, the log or UnloadRX.exe), left: ";
    case EntryOutcome::AnotherFile:
        return "left alone, no longer the file the run started with: ";
    case EntryOutcome::NewInstall:
        return "left alone, a new install writes in its tree: ";
    case EntryOutcome::NotInRecord:
        return "left alone, not in the record taken at the start: ";
    case EntryOutcome::NotRecorded:
        return "left alone, no memory to record what the run saw of it: ";
    case EntryOutcome::Refused:
        return "refused: ";
    case EntryOutcome::NameStays:
        return "deleted, but its name stays while another program holds it: ";
    case EntryOutcome::MovedOut:
    case EntryOutcome::CopyLeft:
        return "moved out: ";
    case EntryOutcome::NameWatched:
    case EntryOutcome::NameGone:
    case EntryOutcome::CopyGoesOn:
        break;
    }
    return "";
}

/* The Restart Manager's look-ups cost tens to hundreds of ms each on
   Windows: within a slice one is begun only while the slice lasts (so one
   at most runs past it), within a pass only while their time is under this,
   and none once the run's time is up. */
constexpr DWORD HOLDERS_PASS_MS = 2000;

static int IsTimeForHolders(void)
{
    return !SliceIsOver() && !PassTimeIsUp() && s_run->dwHoldersPassMs < HOLDERS_PASS_MS;
}

static void WriteEntry(LPCWSTR pszFull, EntryOutcome outcome, DWORD dwError)
{
    LogBegin();
    LogText("  ");
    LogText(OutcomeText(outcome));
    LogPath(pszFull);
    if (outcome == EntryOutcome::Refused) {
        Holders holders;

        LogText(": ");
        LogError(dwError);
        if (IsTimeForHolders()) {
            DWORD dwStart = GetTickCount();

            FindHolders(pszFull, &holders);
            s_run->dwHoldersPassMs += GetTickCount() - dwStart;
            WriteHolders(&holders);
        } else {
            LogText("; holders not looked up: no time");
        }
    }
    LogFinish();
}

void LogEntry(LPCWSTR pszFull, EntryOutcome outcome, DWORD dwError)
{
    unsigned long long qwHash;
    LoggedEntry *pEntry;

    if (!s_run->log.IsValid())
        return;
    if (outcome == EntryOutcome::Deleted)
        s_run->dwPassDeleted++;
    if (outcome == EntryOutcome::Refused || outcome == EntryOutcome::NameStays)
        s_run->dwPassRefused++;
    if (outcome != EntryOutcome::Refused)
        dwError = 0;

    qwHash = HashFullPath(pszFull);
    pEntry = static_cast<LoggedEntry *>(FindRecord(&s_run->logged, qwHash));
    if (pEntry != NULL && pEntry->dwOutcome == (DWORD)outcome && pEntry->dwError == dwError) {
        pEntry->dwRepeats++;
        s_run->dwPassUnchanged++;
        s_run->dwRepeats++;
        return;
    }
    if (pEntry == NULL)
        pEntry = static_cast<LoggedEntry *>(InsertRecord(&s_run->logged, qwHash));
    if (pEntry == NULL) {
        s_run->bLoggedIncomplete = 1;
    } else {
        pEntry->dwOutcome = (DWORD)outcome;
        pEntry->dwError = dwError;
        pEntry->dwFirstPass = s_run->dwPass;
        pEntry->dwRepeats = 0;
    }
    /* Told when it was deleted and when its name stayed; that it went, the
       pass's end tells. */
    if (outcome != EntryOutcome::NameGone)
        WriteEntry(pszFull, outcome, dwError);
}

void LogPassEnd(int nVerdict)
{
    if (!s_run->log.IsValid())
        return;
    LogBegin();
    LogText("pass ");
    LogNumber(s_run->dwPass);
    LogText(" done: ");
    LogNumber(s_run->dwPassDeleted);
    LogText(" deleted, ");
    LogNumber(s_run->dwPassRefused);
    LogText(" refused, ");
    LogNumber(s_run->dwPassUnchanged);
    LogText(nVerdict ? " unchanged; nothing to retry" : " unchanged; retried at the next pass");
    LogFinish();
    s_run->bInPass = 0;
}

void LogEntryLeft(LPCWSTR pszFull)
{
    const LoggedEntry *pEntry;

    if (!s_run->log.IsValid())
        return;
    pEntry = static_cast<const LoggedEntry *>(FindRecord(&s_run->logged, HashFullPath(pszFull)));
    /* Without its record, what is there now tells. */
    if (pEntry == NULL) {
        if (s_run->bLoggedIncomplete && GetFileAttributesW(pszFull) != INVALID_FILE_ATTRIBUTES) {
            LogBegin();
            LogText("left, as far as can be told: ");
            LogPath(pszFull);
            LogText(": there was no memory to record its outcomes");
            LogFinish();
        }
        return;
    }
    if (pEntry->dwOutcome != (DWORD)EntryOutcome::Refused && pEntry->dwOutcome != (DWORD)EntryOutcome::NameStays)
        return;
    LogBegin();
    LogText("left: ");
    LogPath(pszFull);
    if (pEntry->dwOutcome == (DWORD)EntryOutcome::Refused) {
        LogText(": ");
        LogError(pEntry->dwError);
    } else {
        LogText(": its name kept by a program holding it");
    }
    LogText(", at pass ");
    LogNumber(pEntry->dwFirstPass);
    LogText(" and ");
    LogNumber(pEntry->dwRepeats);
    LogText(" passes more");
    LogFinish();
}

void LogRepeats(void)
{
    if (!s_run->log.IsValid())
        return;
    LogBegin();
    LogNumber(s_run->dwRepeats);
    LogText(" outcomes were the same as at the pass before and not written again");
    LogFinish();
}

/* A directory's record among the entries', keyed apart from a line of
   the same path; its outcome a value no entry has. */
constexpr unsigned long long DIRECTORY_KEY_SALT = 0x5bd1e9955bd1e995ULL;
constexpr DWORD DIRECTORY_KEPT = 0xFFFFFFFFU;

/* 1 when pszDir was told kept for dwError already in this pass: tried as
   the directory a deletion emptied, again with the list moved out of it,
   and again as a listed one, it is told once. */
static int IsKeptAgainThisPass(LPCWSTR pszDir, DWORD dwError)
{
    unsigned long long qwHash = HashFullPath(pszDir) ^ DIRECTORY_KEY_SALT;
    LoggedEntry *pEntry;

    if (!s_run->bInPass)
        return 0;
    if (qwHash == 0) /* 0 marks a free slot */
        qwHash = 1;
    pEntry = static_cast<LoggedEntry *>(FindRecord(&s_run->logged, qwHash));
    if (pEntry != NULL && pEntry->dwOutcome == DIRECTORY_KEPT && pEntry->dwError == dwError &&
        pEntry->dwFirstPass == s_run->dwPass)
        return 1;
    if (pEntry == NULL)
        pEntry = static_cast<LoggedEntry *>(InsertRecord(&s_run->logged, qwHash));
    if (pEntry != NULL) {
        pEntry->dwOutcome = DIRECTORY_KEPT;
        pEntry->dwError = dwError;
        pEntry->dwFirstPass = s_run->dwPass;
        pEntry->dwRepeats = 0;
    }
    return 0;
}

void LogDirectory(LPCWSTR pszDir, int bRemoved, DWORD dwError)
{
    if (!s_run->log.IsValid() || (!bRemoved && IsKeptAgainThisPass(pszDir, dwError)))
        return;
    LogBegin();
    LogText(bRemoved ? "  directory removed: " : "  directory kept: ");
    LogPath(pszDir);
    if (!bRemoved) {
        LogText(": ");
        LogError(dwError);
        if (s_run->szLogPath[0] != 0 && IsInsideDirectory(s_run->szLogPath, pszDir))
            LogText("; this log is in it");
    }
    LogFinish();
}

void LogMove(LPCWSTR pszFrom, LPCWSTR pszTo, DWORD dwRefusal)
{
    if (!s_run->log.IsValid())
        return;
    LogBegin();
    LogText("  moved out, its deletion refused (");
    LogError(dwRefusal);
    LogText("): ");
    LogPath(pszFrom);
    LogText(" to ");
    LogPath(pszTo);
    LogFinish();
}

void LogPathLine(const char *pszText, LPCWSTR pszPath, DWORD dwError)
{
    if (!s_run->log.IsValid())
        return;
    LogBegin();
    LogText(pszText);
    LogPath(pszPath);
    if (dwError != 0) {
        LogText(": ");
        LogError(dwError);
    }
    LogFinish();
}

void UseRunLogPart(RunLogPart *pPart)
{
    s_run = pPart;
    InitHashTable(&pPart->logged, sizeof(LoggedEntry));
}
}  // namespace unloadrx::log

#include "cleanup/cleanup.h"
#include "cleanup/widetext.h"
#include "cleanup/listline.h"
#include "cleanup/runlog.h"

#include <string.h>

HANDLE g_hListFile = INVALID_HANDLE_VALUE;
DWORD g_dwPassDeadline = 0;
int g_bListRead = 0;

/* Too big for the window thread's stack; one pass runs at a time. */
static WCHAR s_szLine[MAX_UNICODE_LINE + 1];
/* The full path of the entry a walk is at, owned by HandEntryOn. */
static WCHAR s_szEntryPath[LONG_PATH_BUFFER];
static WCHAR s_szListPath[LONG_PATH_BUFFER];
static WCHAR s_szExePath[LONG_PATH_BUFFER];

static struct FileIdentity s_listIdentity;
static struct FileIdentity s_exeIdentity;
static struct FileIdentity s_logIdentity;

/* Entries that name the list in another way (a hard link): deleted with it. */
#define OTHER_LIST_NAMES 4
static WCHAR s_aszOtherListNames[OTHER_LIST_NAMES][LONG_PATH_BUFFER];
static int s_nOtherListNames;

/* The list is a logon's, UnloadRX-logon.lst: it takes only what its run
   handed over, in s_szHeldDir, the list's directory, or marked. */
static int s_bLogonList;
static WCHAR s_szHeldDir[LONG_PATH_BUFFER];
static int s_bToTheRestart;

/* A logon's list comes by its short name when the long one would not fit
   the command: it is known by its long one, as its run wrote its lines. */
static void ExpandShortNames(WCHAR *szLong)
{
    DWORD dwUnits;
    int i;

    for (i = 0; s_szListPath[i] != 0 && s_szListPath[i] != '~'; i++)
        ;
    if (s_szListPath[i] == 0)
        return;
    dwUnits = GetLongPathNameW(s_szListPath, szLong, LONG_PATH_BUFFER);
    if (dwUnits > 0 && dwUnits < LONG_PATH_BUFFER)
        CopyText(szLong, s_szListPath);
}

static void RememberLogonList(void)
{
    static const WCHAR szLogonList[] = {'U', 'n', 'l', 'o', 'a', 'd', 'R', 'X', '-', 'l', 'o', 'g', 'o',
                                        'n', '.', 'l', 's', 't', 0};
    int nName = LastBackslash(s_szListPath) + 1;

    s_bLogonList = nName > 1 && CompareStringOrdinal(s_szListPath + nName, -1, szLogonList, -1, TRUE) == CSTR_EQUAL;
    CopyText(s_szListPath, s_szHeldDir);
    s_szHeldDir[nName > 0 ? nName - 1 : 0] = 0;
}


void RememberRunFiles(LPCWSTR pszListPath)
{
    /* Before any walk: the entry's block is free for the names read here. */
    WCHAR *pszExe = s_szEntryPath;
    DWORD dwLength;

    CopyText(pszListPath, s_szListPath);
    ExpandShortNames(s_szEntryPath);
    RememberLogonList();

    dwLength = GetModuleFileNameW(NULL, pszExe, LONG_PATH_BUFFER);
    if (dwLength == 0 || dwLength >= LONG_PATH_BUFFER || !MakeFullPath(pszExe, s_szExePath))
        s_szExePath[0] = 0;

    ReadFileIdentity(s_szListPath, &s_listIdentity);
    ReadFileIdentity(s_szExePath, &s_exeIdentity);
    ReadFileIdentity(GetRunLogPath(), &s_logIdentity);
    s_nOtherListNames = 0;
    RememberListDirectory(s_szListPath);
    ForgetListedDirectories();
    RememberHoldingPlace(s_szExePath, s_exeIdentity.dwVolume);
}

static void RememberOtherListName(LPCWSTR pszFull)
{
    int i;

    for (i = 0; i < s_nOtherListNames; i++)
        if (CompareStringOrdinal(s_aszOtherListNames[i], -1, pszFull, -1, TRUE) == CSTR_EQUAL)
            return;
    if (s_nOtherListNames < OTHER_LIST_NAMES)
        CopyText(pszFull, s_aszOtherListNames[s_nOtherListNames++]);
}

/* Ignoring case as the file system does. */
static int IsSamePath(LPCWSTR pszA, LPCWSTR pszB)
{
    if (pszA[0] == 0 || pszB[0] == 0)
        return 0;
    return CompareStringOrdinal(SkipLongPrefix(pszA), -1, SkipLongPrefix(pszB), -1, TRUE) ==
           CSTR_EQUAL;
}

/* The list is held open and the exe is running until the run ends: neither
   can go before, so retrying them would only spend the passes. Nor is the
   log, which is the caller's. */
static int IsRunOwnFile(LPCWSTR pszPath, WCHAR *pszFull)
{
    if (!MakeFullPath(pszPath, pszFull))
        return 0;
    return IsSamePath(pszFull, s_szListPath) || IsSamePath(pszFull, s_szExePath) ||
           IsSamePath(pszFull, GetRunLogPath());
}

/* A refused entry may be the list, the exe or the log under another name:
   an 8.3 short name, a hard link, a path through a directory link. */
static int IsRunFileUnderAnotherName(LPCWSTR pszPath, WCHAR *pszFull)
{
    struct FileIdentity identity;

    if (!MakeFullPath(pszPath, pszFull))
        return 0;
    ReadFileIdentity(pszFull, &identity);
    if (IsSameFile(&identity, &s_listIdentity)) {
        RememberOtherListName(pszFull);
        return 1;
    }
    return IsSameFile(&identity, &s_exeIdentity) || IsRunLog(&identity);
}

int IsRunFileOpen(LPCWSTR pszFull, HANDLE hFile, unsigned long long qwFileId)
{
    struct FileIdentity identity;

    /* The index first: the volume costs a call of its own. */
    if (!HasFileIndex(&s_listIdentity, qwFileId) && !HasFileIndex(&s_exeIdentity, qwFileId) &&
        !HasFileIndex(&s_logIdentity, qwFileId))
        return 0;
    ReadOpenFileIdentity(hFile, &identity);
    if (IsSameFile(&identity, &s_listIdentity)) {
        RememberOtherListName(pszFull);
        return 1;
    }
    return IsSameFile(&identity, &s_exeIdentity) || IsSameFile(&identity, &s_logIdentity);
}

int PassTimeIsUp(void)
{
    return g_dwPassDeadline != 0 && (LONG)(GetTickCount() - g_dwPassDeadline) >= 0;
}

/* When the slice under way gives the thread back; 0 outside a slice. */
static DWORD s_dwSliceEnd;

int SliceIsOver(void)
{
    return s_dwSliceEnd != 0 && (LONG)(GetTickCount() - s_dwSliceEnd) >= 0;
}

void BeginShutDownTime(DWORD dwMs)
{
    g_dwPassDeadline = (GetTickCount() + dwMs) | 1; /* never 0: no deadline */
}

/* What a walk over the list does with each usable entry. */
enum ListWalk { WALK_PASS, WALK_SNAPSHOT, WALK_LEFT, WALK_HAND_OVER };

/* The walk under way: where it is in the list, and what it found so far. */
static struct {
    enum ListWalk walk;
    struct ListReader reader;
    int bUnderWay;
    int bCannotRead; /* the list could not be read from its start */
    int bLinesDone; /* a pass's lines are read: its directories are tried */
    int bEndTold;   /* and what stays in the directory emptied last is told */
    int bLinePending; /* the line read last is still to be handed on */
    int bLineChecked; /* a logon list's: told whether it is its run's own */
    int bLineHanded;
    enum LineEnd lastEnd;
    int nVerdict;
    DWORD dwUsable;
    DWORD dwSkipped;
} s_walk;

static const char *const s_apszEncodings[] = {"ANSI (the system code page)", "UTF-8",
                                             "UTF-16 LE", "UTF-16 BE"};
static const char *const s_apszFaults[] = {"", "too long", "not valid in its encoding",
                                          "cut short by the end of the list",
                                          "more than a path (text after a NUL)"};

static void LogSkippedLine(DWORD dwLine, enum LineFault fault)
{
    LogBegin();
    LogText("list line ");
    LogNumber(dwLine);
    LogText(" skipped: ");
    LogText(s_apszFaults[fault]);
    LogFinish();
}

static void LogListRead(const struct ListReader *pReader, DWORD dwUsable, DWORD dwSkipped)
{
    LogBegin();
    LogText("list encoding: ");
    LogText(s_apszEncodings[pReader->encoding]);
    LogText("; ");
    LogNumber(dwUsable);
    LogText(" usable lines, ");
    LogNumber(dwSkipped);
    LogText(" skipped");
    LogFinish();
}

static void LogLeftMoved(LPCWSTR pszFull)
{
    LogBegin();
    LogText("left: ");
    LogPath(pszFull);
    LogText(": moved out, still in use");
    LogFinish();
}

/* One usable entry of a walk: 0 when a pass must come back to it,
   WALK_GOES_ON when the slice ended inside it. */
static int HandEntryOn(enum ListWalk walk, LPCWSTR pszEntry)
{
    int nDone;

    if (IsRunOwnFile(pszEntry, s_szEntryPath)) {
        if (walk == WALK_PASS)
            LogEntry(s_szEntryPath, OUTCOME_RUN_FILE, 0);
        return 1;
    }
    switch (walk) {
    case WALK_SNAPSHOT:
        return RecordEntry(pszEntry);
    case WALK_LEFT:
        if (!MakeFullPath(pszEntry, s_szEntryPath))
            break;
        /* A moved file is told by where it is now, whatever was refused before. */
        if (!IsMovedOut(s_szEntryPath))
            LogEntryLeft(s_szEntryPath);
        else if (!IsMovedFileGone(s_szEntryPath))
            LogLeftMoved(s_szEntryPath);
        break;
    case WALK_HAND_OVER:
        HandListedFileOver(pszEntry, s_bToTheRestart);
        break;
    case WALK_PASS:
        nDone = DeleteListedFile(pszEntry);
        if (nDone == WALK_GOES_ON)
            return WALK_GOES_ON;
        if (nDone)
            break;
        if (!IsRunFileUnderAnotherName(pszEntry, s_szEntryPath))
            return 0;
        LogEntry(s_szEntryPath, OUTCOME_RUN_FILE, 0);
        break;
    }
    return 1;
}

/* Starts a walk over the whole list from its first byte; ContinueListWalk
   hands every usable entry on: to entry removal in a pass, to RecordEntry
   for the snapshot, to the log's account of what is left at the end. */
static void BeginWalk(enum ListWalk walk)
{
    s_walk.walk = walk;
    s_walk.bUnderWay = 1;
    s_walk.bLinesDone = 0;
    s_walk.bEndTold = 0;
    /* A walk left at a slice's end (the session's end) leaves its read and
       its copy. */
    AbandonClosingRead();
    AbandonCopyUnderWay();
    s_walk.bLinePending = 0;
    s_walk.nVerdict = 1;
    if (walk == WALK_PASS)
        TakeNamesThatStayed(); /* told at shut-down, or by a pass cut short */
    s_walk.dwUsable = 0;
    s_walk.dwSkipped = 0;
    /* A pass that cannot start at the first byte would miss entries. */
    s_walk.bCannotRead = SetFilePointer(g_hListFile, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
                         !BeginListRead(&s_walk.reader);
}

/* The line read last: 0 when the slice ended inside its entry, which the
   next slice takes up again. */
static int HandLineOn(void)
{
    int nDone;

    /* Once per line, its mark cut off: a slice may take it up again. */
    if (s_bLogonList && !s_walk.bLineChecked) {
        s_walk.bLineChecked = 1;
        s_walk.bLineHanded = TakeHandedLine(s_szLine, s_szHeldDir, s_walk.walk == WALK_SNAPSHOT);
    }
    if (s_bLogonList && !s_walk.bLineHanded) {
        s_walk.bLinePending = 0;
        return 1;
    }
    nDone = HandEntryOn(s_walk.walk, s_szLine);

    if (nDone == WALK_GOES_ON)
        return 0;
    s_walk.bLinePending = 0;
    if (!nDone)
        s_walk.nVerdict = 0;
    return 1;
}

/* The line just read: skipped whole, or to be handed on. A cut or guessed
   line could name some other file, so an unusable one is skipped and
   counts as done. */
static void TakeLine(int bUsable)
{
    if (!bUsable) {
        s_walk.dwSkipped++;
        if (s_walk.walk == WALK_SNAPSHOT)
            LogSkippedLine(s_walk.reader.dwLine, s_walk.reader.fault);
    } else if (s_szLine[0] != 0) {
        s_walk.dwUsable++;
        s_walk.bLinePending = 1;
        s_walk.bLineChecked = 0;
    }
}

/* The lines from where the walk is: 1 once they are all read, 0 when the
   slice is over first. s_walk.nVerdict turns 0 for an entry a pass must
   come back to, and for lines that could not be read. */
static int WalkLines(void)
{
    int bUsable;

    if (s_walk.bCannotRead) {
        s_walk.nVerdict = 0;
        return 1;
    }
    for (;;) {
        if (s_walk.bLinePending) {
            if (!HandLineOn())
                return 0;
            if (s_walk.lastEnd != LINE_EOL)
                break;
        }
        if (SliceIsOver())
            return 0;
        /* Passes are repeatable: one cut short here loses nothing. */
        if (PassTimeIsUp()) {
            s_walk.nVerdict = 0;
            return 1;
        }
        s_walk.lastEnd = ReadListLine(&s_walk.reader, s_szLine, &bUsable);
        if (s_walk.lastEnd == LINE_READ_FAILED) {
            s_walk.nVerdict = 0; /* not every entry was seen: another pass must follow */
            return 1;
        }
        TakeLine(bUsable);
        if (!s_walk.bLinePending && s_walk.lastEnd != LINE_EOL)
            break;
    }

    if (s_walk.walk == WALK_SNAPSHOT)
        LogListRead(&s_walk.reader, s_walk.dwUsable, s_walk.dwSkipped);
    if (s_walk.walk == WALK_PASS)
        g_bListRead = 1;
    return 1;
}

int ContinueListWalk(void)
{
    int nVerdict;

    if (!s_walk.bUnderWay)
        return 1;
    s_dwSliceEnd = (GetTickCount() + LIST_SLICE_MS) | 1;
    if (!s_walk.bLinesDone) {
        if (!WalkLines()) {
            s_dwSliceEnd = 0;
            return WALK_GOES_ON;
        }
        s_walk.bLinesDone = 1;
        if (s_walk.walk == WALK_PASS)
            RemoveEmptiedDirectory();
    }
    if (s_walk.walk == WALK_PASS && !s_walk.bEndTold) {
        if (ContinueClosingRead() == WALK_GOES_ON) {
            s_dwSliceEnd = 0;
            return WALK_GOES_ON;
        }
        s_walk.bEndTold = 1;
        MoveListOutOfItsDirectory();
        if (TakeNamesThatStayed())
            s_walk.nVerdict = 0;
        /* The lines may have named more directories. */
        BeginListedDirectoryTries();
    }
    if (s_walk.walk == WALK_PASS) {
        /* The deadline cuts the tries short as it does the lines. */
        if (!RemoveListedDirectories() && !PassTimeIsUp()) {
            s_dwSliceEnd = 0;
            return WALK_GOES_ON;
        }
    }
    s_dwSliceEnd = 0;
    s_walk.bUnderWay = 0;
    nVerdict = s_walk.nVerdict;
    if (s_walk.walk == WALK_PASS)
        LogPassEnd(nVerdict);
    return nVerdict;
}

/* A walk from start to end, in one go. */
static int WalkWholeList(enum ListWalk walk)
{
    int nVerdict;

    BeginWalk(walk);
    do
        nVerdict = ContinueListWalk();
    while (nVerdict == WALK_GOES_ON);
    return nVerdict;
}

void StartFileListPass(void)
{
    BeginPassChecks();
    BeginWalk(WALK_PASS);
}

int ProcessFileList(void)
{
    BeginPassChecks();
    return WalkWholeList(WALK_PASS);
}

void StartSnapshot(void)
{
    BeginSnapshot();
    BeginWalk(WALK_SNAPSHOT);
}

void TakeSnapshot(void)
{
    BeginSnapshot();
    WalkWholeList(WALK_SNAPSHOT);
}

void LogWhatIsLeft(void)
{
    if (!IsLogging())
        return;
    /* Cut by shut-down's time (a list of hundreds of thousands of entries
       left): said, so that no reader takes the account for whole. */
    if (g_hListFile != INVALID_HANDLE_VALUE && !WalkWholeList(WALK_LEFT))
        LogLine("the account of what is left was cut short by shut-down's time: entries after the last "
                "left: line may be left too");
    LogRepeats();
}

void HandLeftOver(int bToTheRestart)
{
    if (g_hListFile == INVALID_HANDLE_VALUE)
        return;
    s_bToTheRestart = bToTheRestart;
    if (!WalkWholeList(WALK_HAND_OVER))
        LogLine("the hand-over of what is left was cut short by the session's end");
    FinishHandedDirectory(s_bToTheRestart);
}

int MoveRunListOut(LPCWSTR pszDir)
{
    LPCWSTR pszMoved;

    if (g_hListFile == INVALID_HANDLE_VALUE)
        return 0;
    pszMoved = MoveListOut(s_szListPath, pszDir, &s_listIdentity);
    if (pszMoved == NULL)
        return 0;
    /* The same open file: read, told and deleted by its new name. */
    CopyText(pszMoved, s_szListPath);
    return 1;
}

void DeleteRunList(void)
{
    struct FileIdentity identity;
    int i;

    /* Only the file that was opened: a namesake put there since is another's.
       A volume that gives no file index leaves the path to decide. */
    ReadFileIdentity(s_szListPath, &identity);
    /* Gone already (another run on the same list deleted it): its directory
       may go all the same. */
    if (IsSameFile(&identity, &s_listIdentity) || GetFileAttributesW(s_szListPath) == INVALID_FILE_ATTRIBUTES ||
        (s_listIdentity.dwIndexHigh == 0 && s_listIdentity.dwIndexLow == 0))
        DeleteRunFile(s_szListPath);
    else
        LogLine("the list is kept: another file has taken its name since it was opened");
    for (i = 0; i < s_nOtherListNames; i++) {
        ReadFileIdentity(s_aszOtherListNames[i], &identity);
        if (IsSameFile(&identity, &s_listIdentity))
            DeleteRunFile(s_aszOtherListNames[i]);
    }
    RemoveEmptiedDirectory();
    /* After the list's directory: a vendor directory above it may go now. */
    BeginListedDirectoryTries();
    RemoveListedDirectories();
}

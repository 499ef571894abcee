#include "cleanup/pass/filelist.h"
#include "cleanup/base/widetext.h"
#include "cleanup/base/runtime.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/log/runlog.h"
#include "cleanup/actions/logon.h"
#include "cleanup/fsio/dirpath.h"
#include "cleanup/fence/snapshot.h"
#include "cleanup/fence/closing.h"
#include "cleanup/actions/moveout.h"
#include "cleanup/actions/runfiles.h"
#include "cleanup/actions/handover.h"
#include "cleanup/actions/listeddirs.h"
#include "cleanup/pass/listline.h"
#include "cleanup/pass/entry.h"

#include <string.h>

namespace unloadrx::pass {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::fsio;
using namespace unloadrx::log;
using namespace unloadrx::fence;
using namespace unloadrx::actions;

static int s_bListRead;

/* Too big for the window thread's stack; one pass runs at a time. */
static WCHAR s_szLine[MAX_UNICODE_LINE + 1];
/* The full path of the entry a walk is at, owned by GiveEntryToWalk. */
static WCHAR s_szEntryPath[LONG_PATH_BUFFER];

/* The list is a logon's, UnloadRX-logon.lst: it takes only what its run
   handed over, in s_szHeldDir, the list's directory, or marked. */
static int s_bLogonList;
static WCHAR s_szHeldDir[LONG_PATH_BUFFER];
static int s_bToTheRestart;

static void RememberLogonList(void)
{
    static const WCHAR szLogonList[] = {'U', 'n', 'l', 'o', 'a', 'd', 'R', 'X', '-', 'l', 'o', 'g', 'o',
                                        'n', '.', 'l', 's', 't', 0};
    LPCWSTR pszList = GetRunListPath();
    int nName = LastBackslash(pszList) + 1;

    s_bLogonList = nName > 1 && CompareStringOrdinal(pszList + nName, -1, szLogonList, -1, TRUE) == CSTR_EQUAL;
    CopyText(pszList, s_szHeldDir);
    s_szHeldDir[nName > 0 ? nName - 1 : 0] = 0;
}

void RememberRunFiles(LPCWSTR pszListPath)
{
    s_bListRead = 0;
    /* Before any walk: the entry's block is free for the names read here. */
    RememberRunFileNames(pszListPath, s_szEntryPath);
    RememberLogonList();
    RememberListDirectory(GetRunListPath());
    ForgetListedDirectories();
    RememberHoldingPlace(GetRunExePath(), GetRunExeVolume());
}

/* What a walk over the list does with each usable entry. */
enum class ListWalk { Pass, Snapshot, Left, HandOver };

/* The walk under way: where it is in the list, and what it found so far. */
static struct {
    ListWalk walk;
    ListReader reader;
    int bUnderWay;
    int bCannotRead; /* the list could not be read from its start */
    int bLinesDone; /* a pass's lines are read: its directories are tried */
    int bEndTold;   /* and what stays in the directory emptied last is told */
    int bLinePending; /* the line read last is still to be handed on */
    int bLineChecked; /* a logon list's: told whether it is its run's own */
    int bLineHanded;
    LineEnd lastEnd;
    int nVerdict;
    DWORD dwUsable;
    DWORD dwSkipped;
} s_walk;

static const char *const s_apszEncodings[] = {"ANSI (the system code page)", "UTF-8",
                                             "UTF-16 LE", "UTF-16 BE"};
static const char *const s_apszFaults[] = {"", "too long", "not valid in its encoding",
                                          "cut short by the end of the list",
                                          "more than a path (text after a NUL)"};

static void LogSkippedLine(DWORD dwLine, LineFault fault)
{
    LogBegin();
    LogText("list line ");
    LogNumber(dwLine);
    LogText(" skipped: ");
    LogText(s_apszFaults[static_cast<int>(fault)]);
    LogFinish();
}

static void LogListRead(const ListReader *pReader, DWORD dwUsable, DWORD dwSkipped)
{
    LogBegin();
    LogText("list encoding: ");
    LogText(s_apszEncodings[static_cast<int>(pReader->encoding)]);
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

/* One usable entry of a walk, given to what the walk does: 0 when a pass
   must come back to it, VERDICT_SLICE_ENDED when the slice ended inside it. */
static int GiveEntryToWalk(ListWalk walk, LPCWSTR pszEntry)
{
    int nDone;

    if (IsRunOwnFile(pszEntry, s_szEntryPath)) {
        if (walk == ListWalk::Pass)
            LogEntry(s_szEntryPath, EntryOutcome::RunFile, 0);
        return 1;
    }
    switch (walk) {
    case ListWalk::Snapshot:
        return RecordEntry(pszEntry) == Walk::GoesOn ? VERDICT_SLICE_ENDED : 1;
    case ListWalk::Left:
        if (!MakeFullPath(pszEntry, s_szEntryPath))
            break;
        /* A moved file is told by where it is now, whatever was refused before. */
        if (!IsMovedOut(s_szEntryPath))
            LogEntryLeft(s_szEntryPath);
        else if (!IsMovedFileGone(s_szEntryPath))
            LogLeftMoved(s_szEntryPath);
        break;
    case ListWalk::HandOver:
        HandListedFileOver(pszEntry, s_bToTheRestart);
        break;
    case ListWalk::Pass:
        nDone = DeleteListedFile(pszEntry);
        if (nDone == VERDICT_SLICE_ENDED)
            return VERDICT_SLICE_ENDED;
        if (nDone)
            break;
        if (!IsRunFileUnderAnotherName(pszEntry, s_szEntryPath))
            return 0;
        LogEntry(s_szEntryPath, EntryOutcome::RunFile, 0);
        break;
    }
    return 1;
}

/* Starts a walk over the whole list from its first byte; ContinueListWalk
   hands every usable entry on: to entry removal in a pass, to RecordEntry
   for the snapshot, to the log's account of what is left at the end. */
static void BeginWalk(ListWalk walk)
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
    if (walk == ListWalk::Pass)
        NamesStayedSinceLastAsked(); /* told at shut-down, or by a pass cut short */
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
        s_walk.bLineHanded = TakeHandedLine(s_szLine, s_szHeldDir, s_walk.walk == ListWalk::Snapshot);
    }
    if (s_bLogonList && !s_walk.bLineHanded) {
        s_walk.bLinePending = 0;
        return 1;
    }
    nDone = GiveEntryToWalk(s_walk.walk, s_szLine);

    if (nDone == VERDICT_SLICE_ENDED)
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
        if (s_walk.walk == ListWalk::Snapshot)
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
            if (s_walk.lastEnd != LineEnd::Eol)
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
        if (s_walk.lastEnd == LineEnd::ReadFailed) {
            s_walk.nVerdict = 0; /* not every entry was seen: another pass must follow */
            return 1;
        }
        TakeLine(bUsable);
        if (!s_walk.bLinePending && s_walk.lastEnd != LineEnd::Eol)
            break;
    }

    if (s_walk.walk == ListWalk::Snapshot)
        LogListRead(&s_walk.reader, s_walk.dwUsable, s_walk.dwSkipped);
    if (s_walk.walk == ListWalk::Pass)
        s_bListRead = 1;
    return 1;
}

int IsListRead(void)
{
    return s_bListRead;
}

int ContinueListWalk(void)
{
    int nVerdict;

    if (!s_walk.bUnderWay)
        return 1;
    BeginSlice();
    if (!s_walk.bLinesDone) {
        if (!WalkLines()) {
            EndSlice();
            return VERDICT_SLICE_ENDED;
        }
        s_walk.bLinesDone = 1;
        if (s_walk.walk == ListWalk::Pass)
            RemoveEmptiedDirectory();
    }
    if (s_walk.walk == ListWalk::Pass && !s_walk.bEndTold) {
        if (ContinueClosingRead() == Walk::GoesOn) {
            EndSlice();
            return VERDICT_SLICE_ENDED;
        }
        s_walk.bEndTold = 1;
        MoveListOutOfItsDirectory();
        if (NamesStayedSinceLastAsked())
            s_walk.nVerdict = 0;
        /* The lines may have named more directories. */
        BeginListedDirectoryTries();
    }
    /* The deadline cuts the tries short as it does the lines, and the pass
       is not whole: its directories were not all tried, and the list stays
       as the record of them. */
    if (s_walk.walk == ListWalk::Pass && !RemoveListedDirectories()) {
        if (!PassTimeIsUp()) {
            EndSlice();
            return VERDICT_SLICE_ENDED;
        }
        s_walk.nVerdict = 0;
    }
    EndSlice();
    s_walk.bUnderWay = 0;
    nVerdict = s_walk.nVerdict;
    if (s_walk.walk == ListWalk::Pass)
        LogPassEnd(nVerdict);
    return nVerdict;
}

/* A walk from start to end, in one go. */
static int WalkWholeList(ListWalk walk)
{
    int nVerdict;

    BeginWalk(walk);
    do
        nVerdict = ContinueListWalk();
    while (nVerdict == VERDICT_SLICE_ENDED);
    return nVerdict;
}

void StartFileListPass(void)
{
    BeginPassChecks();
    BeginWalk(ListWalk::Pass);
}

int ProcessFileList(void)
{
    BeginPassChecks();
    return WalkWholeList(ListWalk::Pass);
}

void StartSnapshot(void)
{
    BeginSnapshot();
    BeginWalk(ListWalk::Snapshot);
}

void TakeSnapshot(void)
{
    BeginSnapshot();
    WalkWholeList(ListWalk::Snapshot);
}

void LogWhatIsLeft(void)
{
    if (!IsLogging())
        return;
    /* Cut by shut-down's time (a list of hundreds of thousands of entries
       left): said, so that no reader takes the account for whole. */
    if (g_hListFile != INVALID_HANDLE_VALUE && !WalkWholeList(ListWalk::Left))
        LogLine("the account of what is left was cut short by shut-down's time: entries after the last "
                "left: line may be left too");
    LogRepeats();
}

void HandLeftOver(int bToTheRestart)
{
    if (g_hListFile == INVALID_HANDLE_VALUE)
        return;
    s_bToTheRestart = bToTheRestart;
    if (!WalkWholeList(ListWalk::HandOver))
        LogLine("the hand-over of what is left was cut short by the session's end");
    FinishHandedDirectory(s_bToTheRestart);
}

void DeleteRunList(void)
{
    LPCWSTR pszOther;
    int i;

    if (IsRunListStillAtItsName())
        DeleteRunFile(GetRunListPath());
    else
        LogLine("the list is kept: another file has taken its name since it was opened");
    for (i = 0; (pszOther = GetOtherListName(i)) != NULL; i++)
        if (IsRunListAt(pszOther))
            DeleteRunFile(pszOther);
    RemoveEmptiedDirectory();
    /* After the list's directory: a vendor directory above it may go now. */
    BeginListedDirectoryTries();
    RemoveListedDirectories();
}
}  // namespace unloadrx::pass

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

/* This unit's part of the run's state, which the run gives it. */
static FileListPart *s_run;



static void RememberLogonList(void)
{
    static const WCHAR szLogonList[] = {'U', 'n', 'l', 'o', 'a', 'd', 'R', 'X', '-', 'l', 'o', 'g', 'o',
                                        'n', '.', 'l', 's', 't', 0};
    LPCWSTR pszList = GetRunListPath();
    int nName = LastBackslash(pszList) + 1;

    s_run->bLogonList = nName > 1 && CompareStringOrdinal(pszList + nName, -1, szLogonList, -1, TRUE) == CSTR_EQUAL;
    CopyText(pszList, s_run->szHeldDir);
    s_run->szHeldDir[nName > 0 ? nName - 1 : 0] = 0;
}

void RememberRunFiles(LPCWSTR pszListPath)
{
    s_run->bListRead = 0;
    /* Before any walk: the entry's block is free for the names read here. */
    RememberRunFileNames(pszListPath, s_run->szEntryPath);
    RememberLogonList();
    RememberListDirectory(GetRunListPath());
    ForgetListedDirectories();
    RememberHoldingPlace(GetRunExePath(), GetRunExeVolume());
}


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

    if (IsRunOwnFile(pszEntry, s_run->szEntryPath)) {
        if (walk == ListWalk::Pass)
            LogEntry(s_run->szEntryPath, EntryOutcome::RunFile, 0);
        return 1;
    }
    switch (walk) {
    case ListWalk::Snapshot:
        return RecordEntry(pszEntry) == Walk::GoesOn ? VERDICT_SLICE_ENDED : 1;
    case ListWalk::Trees:
        return RecordEntryTree(pszEntry) == Walk::GoesOn ? VERDICT_SLICE_ENDED : 1;
    case ListWalk::Left:
        if (!MakeFullPath(pszEntry, s_run->szEntryPath))
            break;
        /* A moved file is told by where it is now, whatever was refused before. */
        if (!IsMovedOut(s_run->szEntryPath))
            LogEntryLeft(s_run->szEntryPath);
        else if (!IsMovedFileGone(s_run->szEntryPath))
            LogLeftMoved(s_run->szEntryPath);
        break;
    case ListWalk::HandOver:
        HandListedFileOver(pszEntry, s_run->bToTheRestart);
        break;
    case ListWalk::Pass:
        nDone = DeleteListedFile(pszEntry);
        if (nDone == VERDICT_SLICE_ENDED)
            return VERDICT_SLICE_ENDED;
        if (nDone)
            break;
        if (!IsRunFileUnderAnotherName(pszEntry, s_run->szEntryPath))
            return 0;
        LogEntry(s_run->szEntryPath, EntryOutcome::RunFile, 0);
        break;
    }
    return 1;
}

/* Starts a walk over the whole list from its first byte; ContinueListWalk
   hands every usable entry on: to entry removal in a pass, to RecordEntry
   for the snapshot, to the log's account of what is left at the end. */
static void BeginWalk(ListWalk walk)
{
    s_run->walk.walk = walk;
    s_run->walk.bUnderWay = 1;
    s_run->walk.bLinesDone = 0;
    s_run->walk.bEndTold = 0;
    /* A walk left at a slice's end (the session's end) leaves its read and
       its copy. */
    AbandonClosingRead();
    AbandonCopyUnderWay();
    s_run->walk.bLinePending = 0;
    s_run->walk.nVerdict = 1;
    if (walk == ListWalk::Pass)
        NamesStayedSinceLastAsked(); /* told at shut-down, or by a pass cut short */
    s_run->walk.dwUsable = 0;
    s_run->walk.dwSkipped = 0;
    /* A pass that cannot start at the first byte would miss entries. */
    s_run->walk.bCannotRead = SetFilePointer(g_hListFile, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
                         !BeginListRead(&s_run->walk.reader);
}

/* The line read last: 0 when the slice ended inside its entry, which the
   next slice takes up again. */
static int HandLineOn(void)
{
    int nDone;

    /* Once per line, its mark cut off: a slice may take it up again. */
    if (s_run->bLogonList && !s_run->walk.bLineChecked) {
        s_run->walk.bLineChecked = 1;
        s_run->walk.bLineHanded = TakeHandedLine(s_run->szLine, s_run->szHeldDir, s_run->walk.walk == ListWalk::Snapshot);
    }
    if (s_run->bLogonList && !s_run->walk.bLineHanded) {
        s_run->walk.bLinePending = 0;
        return 1;
    }
    nDone = GiveEntryToWalk(s_run->walk.walk, s_run->szLine);

    if (nDone == VERDICT_SLICE_ENDED)
        return 0;
    s_run->walk.bLinePending = 0;
    if (!nDone)
        s_run->walk.nVerdict = 0;
    return 1;
}

/* The line just read: skipped whole, or to be handed on. A cut or guessed
   line could name some other file, so an unusable one is skipped and
   counts as done. */
static void TakeLine(int bUsable)
{
    if (!bUsable) {
        s_run->walk.dwSkipped++;
        if (s_run->walk.walk == ListWalk::Snapshot)
            LogSkippedLine(s_run->walk.reader.dwLine, s_run->walk.reader.fault);
    } else if (s_run->szLine[0] != 0) {
        s_run->walk.dwUsable++;
        s_run->walk.bLinePending = 1;
        s_run->walk.bLineChecked = 0;
    }
}

/* The lines from where the walk is: 1 once they are all read, 0 when the
   slice is over first. s_run->walk.nVerdict turns 0 for an entry a pass must
   come back to, and for lines that could not be read. */
static int WalkLines(void)
{
    int bUsable;

    if (s_run->walk.bCannotRead) {
        s_run->walk.nVerdict = 0;
        return 1;
    }
    for (;;) {
        if (s_run->walk.bLinePending) {
            if (!HandLineOn())
                return 0;
            if (s_run->walk.lastEnd != LineEnd::Eol)
                break;
        }
        if (SliceIsOver())
            return 0;
        /* Passes are repeatable: one cut short here loses nothing. */
        if (PassTimeIsUp()) {
            s_run->walk.nVerdict = 0;
            return 1;
        }
        s_run->walk.lastEnd = ReadListLine(&s_run->walk.reader, s_run->szLine, &bUsable);
        if (s_run->walk.lastEnd == LineEnd::ReadFailed) {
            s_run->walk.nVerdict = 0; /* not every entry was seen: another pass must follow */
            return 1;
        }
        TakeLine(bUsable);
        if (!s_run->walk.bLinePending && s_run->walk.lastEnd != LineEnd::Eol)
            break;
    }

    if (s_run->walk.walk == ListWalk::Snapshot)
        LogListRead(&s_run->walk.reader, s_run->walk.dwUsable, s_run->walk.dwSkipped);
    if (s_run->walk.walk == ListWalk::Pass)
        s_run->bListRead = 1;
    return 1;
}

int IsListRead(void)
{
    return s_run->bListRead;
}

int ContinueListWalk(void)
{
    int nVerdict;

    if (!s_run->walk.bUnderWay)
        return 1;
    BeginSlice();
    if (!s_run->walk.bLinesDone) {
        if (!WalkLines()) {
            EndSlice();
            return VERDICT_SLICE_ENDED;
        }
        s_run->walk.bLinesDone = 1;
        if (s_run->walk.walk == ListWalk::Pass)
            RemoveEmptiedDirectory();
    }
    if (s_run->walk.walk == ListWalk::Pass && !s_run->walk.bEndTold) {
        if (ContinueClosingRead() == Walk::GoesOn) {
            EndSlice();
            return VERDICT_SLICE_ENDED;
        }
        s_run->walk.bEndTold = 1;
        MoveListOutOfItsDirectory();
        if (NamesStayedSinceLastAsked())
            s_run->walk.nVerdict = 0;
        /* The lines may have named more directories. */
        BeginListedDirectoryTries();
    }
    /* The deadline cuts the tries short as it does the lines, and the pass
       is not whole: its directories were not all tried, and the list stays
       as the record of them. */
    if (s_run->walk.walk == ListWalk::Pass && !RemoveListedDirectories()) {
        if (!PassTimeIsUp()) {
            EndSlice();
            return VERDICT_SLICE_ENDED;
        }
        s_run->walk.nVerdict = 0;
    }
    EndSlice();
    s_run->walk.bUnderWay = 0;
    nVerdict = s_run->walk.nVerdict;
    if (s_run->walk.walk == ListWalk::Pass)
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

int StartSnapshot(void)
{
    int bAtItsMoment;

    BeginSnapshot();
    bAtItsMoment = RecordAfterItsMoment(GetRunListPath());
    BeginWalk(ListWalk::Snapshot);
    return bAtItsMoment;
}

void StartTreesAfterTheSignal(void)
{
    BeginTreesAfterTheSignal();
    BeginWalk(ListWalk::Trees);
}

void TakeSnapshot(void)
{
    BeginSnapshot();
    if (!RecordAfterItsMoment(GetRunListPath())) {
        WalkWholeList(ListWalk::Snapshot);
        return;
    }
    WalkWholeList(ListWalk::Snapshot);
    BeginTreesAfterTheSignal();
    WalkWholeList(ListWalk::Trees);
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
    s_run->bToTheRestart = bToTheRestart;
    if (!WalkWholeList(ListWalk::HandOver))
        LogLine("the hand-over of what is left was cut short by the session's end");
    FinishHandedDirectory(s_run->bToTheRestart);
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

void UseFileListPart(FileListPart *pPart)
{
    s_run = pPart;
}
}  // namespace unloadrx::pass

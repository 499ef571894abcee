/* The pass: the walk over the list in slices, the record first, the end last. */
#ifndef UNLOADRX_FILELIST_H
#define UNLOADRX_FILELIST_H

#include "platform/platform.h"
#include "cleanup/base/widetext.h"
#include "cleanup/pass/listline.h"

namespace unloadrx::pass {
using namespace unloadrx::base;

/* One pass over the whole list: 1 when every entry is done, 0 otherwise. */
int ProcessFileList(void);

/* The same pass, and the snapshot, in slices, so that the thread that runs
   them can answer its messages in between: StartFileListPass or
   StartSnapshot begins the walk, and each ContinueListWalk goes on with it
   for about LIST_SLICE_MS, giving VERDICT_SLICE_ENDED while some of it is
   left, and then what ProcessFileList would (1 for a snapshot).
   StartSnapshot gives 1 when the record is its moment (see
   RecordAfterItsMoment): once its walk is done it may be signalled, and
   StartTreesAfterTheSignal begins the walk over the install trees, which
   ContinueListWalk goes on with in the same way. */
void StartFileListPass(void);
int StartSnapshot(void);
void StartTreesAfterTheSignal(void);
int ContinueListWalk(void);

/* 1 once a pass of this run has read the list to its end: only then may
   it go. */
int IsListRead(void);

/* Reads the list once before the first pass and records, for every usable
   entry, whether a file was there and which, and the names its directory
   held. */
void TakeSnapshot(void);

/* Remembers the files that can only go after the run: the list (a full path)
   and this program's own exe. The pass counts them done at once. */
void RememberRunFiles(LPCWSTR pszListPath);

/* At shut-down, before the list is closed: tells the log every entry still
   left and why. */
void LogWhatIsLeft(void);

/* When the session ends, before the list is closed: each listed file still
   there that is the one the run saw at start-up, outside a new install's
   tree, handed over: an administrator's scheduled for deletion at the
   restart that follows (nothing can write there in between) where
   bToTheRestart, else to the next logon, marked with what it is now. */
void HandLeftOver(int bToTheRestart);

/* At shut-down, once the list is closed: deletes it if it is still the file
   that was opened, and the other names of it that entries gave, then the
   directory that emptied. */
void DeleteRunList(void);

/* What a walk over the list does with each usable entry. */
enum class ListWalk { Pass, Snapshot, Trees, Left, HandOver };

/* The walk under way: where it is in the list, and what it found so far. */
struct WalkUnderWay {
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
};

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct FileListPart {
    WalkUnderWay walk;
    int bListRead; /* a pass of this run read the list to its end */
    /* Too big for the window thread's stack; one pass runs at a time. */
    WCHAR szLine[MAX_UNICODE_LINE + 1];
    /* The full path of the entry a walk is at, owned by GiveEntryToWalk. */
    WCHAR szEntryPath[LONG_PATH_BUFFER];
    /* The list is a logon's, UnloadRX-logon.lst: it takes only what its run
       handed over, in szHeldDir, the list's directory, or marked. */
    int bLogonList;
    WCHAR szHeldDir[LONG_PATH_BUFFER];
    int bToTheRestart; /* what is left goes to the restart, not the logon */
};
void UseFileListPart(FileListPart *pPart);
}  // namespace unloadrx::pass
#endif

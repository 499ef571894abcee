/* The record taken before the first pass, and the fence that tells a new
   install's tree. */
#ifndef UNLOADRX_SNAPSHOT_H
#define UNLOADRX_SNAPSHOT_H

#include "platform/platform.h"
#include "cleanup/base/runtime.h"
#include "cleanup/fsio/filehandle.h"
#include "cleanup/base/widetext.h"
#include "cleanup/path/hashtable.h"

namespace unloadrx::fence {
using namespace unloadrx::base;
using namespace unloadrx::fsio;
using namespace unloadrx::path;

/* 1 for "." and "..", which every directory holds. */
int IsDotName(const DirectoryName *pName);

/* Starts a snapshot: no records, and the time the run started. */
void BeginSnapshot(void);

/* The record is the moment where the volume of pszListPath's directory
   keeps change times: a write since then moves a name's change time. So
   the record names the listed entries first, in their own directories
   (what a pass decides by), is signalled, and walks their install trees
   afterwards (what the fence reads against: a name written since the
   moment is read for an image), while installers may write. 1 when it is
   so from now on: RecordEntry then leaves the trees, and once the list has
   been gone through, BeginTreesAfterTheSignal starts their walk, which
   RecordEntryTree does line by line. Elsewhere 0, and all of it comes
   before the signal. */
int RecordAfterItsMoment(LPCWSTR pszListPath);
void BeginTreesAfterTheSignal(void);
Walk RecordEntryTree(LPCWSTR pszPath);

/* Records the entry pszPath (a line of the list) for the snapshot; GoesOn
   when the slice ended inside the walk over its install tree, which the
   next call for the same entry takes up again. */
Walk RecordEntry(LPCWSTR pszPath);

/* 1 when the entry at pszFull (a full path) needs no more work: nothing was
   there at start-up, or the run has deleted it or found it gone; whatever is
   there now came after the uninstall. MarkEntryGone records the latter. */
int IsEntryDone(LPCWSTR pszFull);
int IsEntryGone(LPCWSTR pszFull);
void MarkEntryGone(LPCWSTR pszFull);

/* 0 when the snapshot could not get the memory to record the entry at
   pszFull or every name of its directory pszDir: then what is there cannot
   be told from a new install's file, and it is left. */
int IsEntryRecorded(LPCWSTR pszFull, LPCWSTR pszDir);

/* Marks the file at pszFull as deleted but still named, held by another
   program; IsDeletionPending tells it once, after which it is forgotten. */
void MarkDeletionPending(LPCWSTR pszFull);
/* MarkEntryDeleted: the run deleted the entry's file, which was then as
   pDeleted says (NULL: as it was last seen); it never deletes there again. WhatIsAtDeletedName: for such an entry, whether what is at
   the name now (pNow; NULL when it cannot be opened, as a file whose
   deletion waits cannot) is that file still, its name kept by a program
   that holds it, or another's. IsRecordedAsFile: a file, not a directory,
   was at the entry's name at start-up. */
enum class DeletedName { Not, Stays, Taken };
void MarkEntryDeleted(LPCWSTR pszFull, const FileState *pDeleted);
DeletedName WhatIsAtDeletedName(LPCWSTR pszFull, const FileState *pNow);
int IsRecordedAsFile(LPCWSTR pszFull);
int IsDeletionPending(LPCWSTR pszFull);

/* Starts a pass: each directory is looked at again, once. */
void BeginPassChecks(void);

/* 1 when the install tree of the directory pszDir (as GetExactDirectory
   gives it) holds an executable image anywhere in it that was written since
   the record: a new name, a name back after the run took it, another file
   or a changed one. A new install is writing there, and nothing in it is
   the uninstaller's to delete or remove any more; it stays so for the run.
   Other new files (a running program's logs and settings) change nothing.
   A file written since that cannot be read fences the tree for this pass.
   A kept folder's tree is that folder alone. */
int IsDirectoryFenced(LPCWSTR pszDir);
/* The check IsDirectoryFenced makes once a pass, over a tree that may take
   more than a slice to read: GoesOn when the slice ended first (the next
   call goes on with it). */
Walk CheckDirectoryFence(LPCWSTR pszDir);
/* IsDirectoryFenced, asked again just before a running image is moved out:
   also 1 when an image now lies at a name this pass moved out of the tree,
   which an installer that waited for it wrote since; the tree is fenced
   from then on. */
int IsFencedBeforeAMove(LPCWSTR pszDir);
/* 1 when pszDir is the root of a fenced tree and holds no name now: the
   new install that fenced it has gone again (a second uninstall), and the
   tree is no longer fenced, so that its empty directories go. */
int IsFencedTreeEmptied(LPCWSTR pszDir);
/* 1 when the tree is fenced for this pass alone, as IsDirectoryFenced said:
   a file written there could not be read, and may be an image. What lies
   there is waited for, not left to a new install. */
int IsDirectoryFenceUnsure(LPCWSTR pszDir);

/* A listed file the run moved out of the way (until the pass ends, its name
   is looked at again before the next move in its tree); a directory it
   removed, and whether it did: one found there again is a new install's. */
void MarkEntryMoved(LPCWSTR pszFull);
void MarkDirectoryRemoved(LPCWSTR pszDir);
int HasRunRemoved(LPCWSTR pszDir);

/* 1 when the record holds the entry at pszFull: without one (a line added
   since, a key that cannot be found again) nothing tells the old install's
   file from what is there now, and a pass leaves it. */
int IsEntryInRecord(LPCWSTR pszFull);

/* 1 when the file at pszFull (a full path), now as pNow says, is as far as
   can be told the one the run saw there first, and so its own to delete; 0
   when it is another's: nothing was there at start-up, or an installer's
   copy has taken its place. */
int IsFileTheRunSaw(LPCWSTR pszFull, const FileState *pNow);

/* 1 when the file at pszFull, now as pNow says, has the file ID the run
   saw under that name, both known. */
int IsFileKnownById(LPCWSTR pszFull, const FileState *pNow);

/* 1 when the file at pszFull, now as pNow says, is the very file the run saw
   there first and nothing has written it since: the same file ID and the
   same change time, both known. */
int IsFileUnchangedSinceSnapshot(LPCWSTR pszFull, const FileState *pNow);

/* The run itself changed the file at pszFull (its read-only bit cleared and
   put back), which is now as pNow says: no write of another's. */
void NoteOwnChange(LPCWSTR pszFull, const FileState *pNow);

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct SnapshotPart {
    /* What the fence saw of the image it found last, as the log says it. */
    const char *pszImageSeen;
    HashTable names;
    HashTable directories;
    HashTable trees;
    /* The directories a walk over a tree has still to read: paths, one after
       another, each with its NUL. */
    BYTE *pQueue;
    DWORD cbQueue;
    DWORD cbQueued;
    DWORD cbWalkNext; /* the next directory of the queue to read */
    int bWalkUnderWay; /* a walk stopped with its slice */
    int bWalkRecords; /* it records, else it checks */
    unsigned long long qwWalkTree; /* the tree it is over */
    int bWalkWhole;
    int bWalkUnsure; /* a check found a file it could not read */
    WCHAR szTree[LONG_PATH_BUFFER];
    WCHAR szWalkDir[LONG_PATH_BUFFER];
    int bOutOfMemory; /* some record could not be made */
    DWORD dwPass;
    unsigned long long qwBeforeTheRun; /* the run's start, less the time grain */
    /* When the record began: a name written since, while the walk went on, is
       new, not the old install's. 0: not known. */
    unsigned long long qwRecordStart;
    int bEntriesFirst; /* the trees are walked after the signal (RecordAfterItsMoment) */
    int bRecordLate;   /* and that walk is under way */
    int bEntryDirOpen; /* an entry's directory is read, in slices, before the signal */
    /* An entry made full, its directory and that one's parent. */
    WCHAR szFull[LONG_PATH_BUFFER];
    WCHAR szDir[LONG_PATH_BUFFER];
    WCHAR szParent[LONG_PATH_BUFFER];
    /* The directory whose names a walk reads, in slices: its handle stays open
       from one to the next, as the reader keeps its place. */
    DirectoryReader readDir;
    unsigned long long qwReadDirUnits;
    /* The tree walked keeps directory times (TREE_TIMES); the directory's write
       time just before its read, and the system's; the names the read found. */
    int bDirectoryTimes;
    unsigned long long qwReadDirWrite;
    unsigned long long qwReadDirAt;
    DWORD dwReadDirNames;
    int bReadDirNew; /* its record was made by this read */
    DWORD dwReadDirFlags;
    int bReadDirGood;
    WCHAR szNamePath[LONG_PATH_BUFFER]; /* a name read in a tree, made a path */
    /* The names this pass moved out, each after its tree's key: an
       installer that waited for one writes there at once, before the pass
       comes to the tree's next entry. */
    BYTE *pMoved;
    DWORD cbMoved;
    DWORD cbMovedUsed;
    /* The look into a fenced tree's root, beside a walk that may be paused. */
    DirectoryReader rootReader;
};
void UseSnapshotPart(SnapshotPart *pPart);
}  // namespace unloadrx::fence
#endif

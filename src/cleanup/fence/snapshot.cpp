#include "cleanup/fence/snapshot.h"
#include "cleanup/fence/seenfile.h"
#include "cleanup/base/widetext.h"
#include "cleanup/base/runtime.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/path/pathkey.h"
#include "cleanup/path/hashtable.h"
#include "cleanup/log/runlog.h"
#include "cleanup/fsio/filehandle.h"
#include "cleanup/fsio/keptfolders.h"
#include "cleanup/fsio/dirpath.h"

#include <string.h>

namespace unloadrx::fence {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::fsio;
using namespace unloadrx::log;

/* What the run saw before its first pass: every name of every directory that
   holds a listed file, and every listed entry (a name of its directory, or
   recorded as absent). Keyed by a hash of the name as the file system knows
   it: the long name of every component, case folded for every letter. An
   8.3 name of the directory is kept too, and leads to its long name's record,
   so that whatever name a line gives a file, it is one record. When memory
   for a record cannot be had, nothing unrecorded is the run's to delete. */

/* A name was there when it was recorded; its deletion waits for another
   program to let go; the run deleted it or found it gone; the run moved it
   out of the way. */
constexpr DWORD RECORD_PRESENT = 1U;
constexpr DWORD RECORD_DELETION_PENDING = 2U;
constexpr DWORD RECORD_GONE = 4U;
constexpr DWORD RECORD_MOVED = 8U;
/* The run deleted the file once: whatever is at the name afterwards is
   another's, whatever ID it shows (a volume may give a new file the old
   one's). A directory was there when it was recorded. */
constexpr DWORD RECORD_DELETED = 16U;
constexpr DWORD RECORD_DIRECTORY = 32U;
/* Every name of the directory was recorded; memory ran out while its names
   were recorded; the run removed it. */
constexpr DWORD DIRECTORY_READ = 1U;
constexpr DWORD DIRECTORY_INCOMPLETE = 4U;
constexpr DWORD DIRECTORY_REMOVED = 8U;
/* An install tree: an image was written in it since; not all of it could be
   recorded; a kept folder, of which only the directory itself is watched;
   its recording stopped with a slice, to go on; a file written since could
   not be read this pass, so whether it is an image is not known yet. */
constexpr DWORD TREE_FENCED = 1U;
constexpr DWORD TREE_INCOMPLETE = 2U;
constexpr DWORD TREE_SHALLOW = 4U;
constexpr DWORD TREE_WALKING = 8U;
constexpr DWORD TREE_UNSURE = 16U;
/* Its volume moves a directory's write time with every name made, removed
   or renamed in it: an empty directory whose time stays needs no read. */
constexpr DWORD TREE_TIMES = 32U;

struct NameRecord {
    unsigned long long qwHash;
    SeenFile seen;
    unsigned long long qwLongName; /* an 8.3 name's: its long name's key; else 0 */
    /* The stamp (see StampOf) it had when the fence check last found it no
       image: until it is written again, it is not read again. 0: never. */
    unsigned long long qwNoImageStamp;
    DWORD dwFlags;
    /* The pass whose check first found it written since and unreadable; 0:
       none, or it could be read since. */
    DWORD dwUnreadSince;
};

struct DirectoryRecord {
    unsigned long long qwHash;
    /* Its write time when a read found no name in it, a while after its
       last change; 0: not known to be empty. */
    unsigned long long qwEmptySince;
    DWORD dwFlags;
    DWORD dwUnused;
};

struct TreeRecord {
    unsigned long long qwHash;
    DWORD dwFlags;
    DWORD dwCheckedPass; /* the check that last read its names */
};

/* This unit's part of the run's state, which the run gives it. */
static SnapshotPart *s_run;
/* The record of a key, an 8.3 name's long one; NULL for none. */
static NameRecord *FindKey(unsigned long long qwKey)
{
    NameRecord *pRecord = static_cast<NameRecord *>(FindRecord(&s_run->names, qwKey));

    if (pRecord != NULL && pRecord->qwLongName != 0)
        pRecord = static_cast<NameRecord *>(FindRecord(&s_run->names, pRecord->qwLongName));
    return pRecord;
}

static NameRecord *FindEntry(LPCWSTR pszFull)
{
    return FindKey(EntryKey(pszFull));
}

static DirectoryRecord *FindDirectory(LPCWSTR pszDir)
{
    return static_cast<DirectoryRecord *>(FindRecord(&s_run->directories, HashDirectoryPath(pszDir)));
}

/* A new record, unless one is there already: 1 when it is there now. */
static int RecordName(unsigned long long qwHash, const FileState *pState, DWORD dwFlags,
                      unsigned long long qwLongName)
{
    NameRecord *pRecord;

    if (FindRecord(&s_run->names, qwHash) != NULL)
        return 1;
    pRecord = static_cast<NameRecord *>(InsertRecord(&s_run->names, qwHash));
    if (pRecord == NULL) {
        s_run->bOutOfMemory = 1;
        return 0;
    }
    /* Written while the record is taken, it is still the old install's: a
       running program's write, unless the fence finds it an image. */
    SeeFile(pState, s_run->qwRecordStart, &pRecord->seen);
    /* A tree walked after the signal, where no change time tells a write
       since the moment: none is ruled out, and the fence reads the name. */
    if (s_run->bRecordLate && pState->qwChange == 0 && !s_run->bDirectoryTimes)
        pRecord->seen.bWrittenAtSight = 1;
    pRecord->qwLongName = qwLongName;
    pRecord->qwNoImageStamp = 0;
    pRecord->dwUnreadSince = 0;
    pRecord->dwFlags = dwFlags;
    if ((dwFlags & RECORD_PRESENT) && (pState->dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
        pRecord->dwFlags |= RECORD_DIRECTORY;
    return 1;
}

int IsDotName(const DirectoryName *pName)
{
    return pName->pszName[0] == '.' &&
           (pName->nLength == 1 || (pName->nLength == 2 && pName->pszName[1] == '.'));
}

/* A name and its 8.3 name, which leads to it. */
static int RecordDirectoryName(unsigned long long qwDirUnits, const DirectoryName *pName)
{
    unsigned long long qwLongName = HashOfName(qwDirUnits, pName->pszName, pName->nLength);
    unsigned long long qwHash;

    if (!RecordName(qwLongName, &pName->state, RECORD_PRESENT, 0))
        return 0;
    if (pName->nShortLength == 0)
        return 1;
    qwHash = HashOfName(qwDirUnits, pName->pszShortName, pName->nShortLength);
    return qwHash == qwLongName || RecordName(qwHash, &pName->state, 0, qwLongName);
}

/* A directory to read later in a walk: pszDir, a backslash and the name. 0
   when it does not fit or memory cannot be had. */
static int QueueDirectory(LPCWSTR pszDir, const DirectoryName *pName)
{
    int nDir = TextLength(pszDir);
    int nLength = pName != NULL ? nDir + 1 + pName->nLength : nDir;
    WCHAR *pszQueued;
    int i;

    if (nLength >= LONG_PATH_BUFFER ||
        !GrowBlock(&s_run->pQueue, &s_run->cbQueue, s_run->cbQueued, (DWORD)((nLength + 1) * sizeof(WCHAR))))
        return 0;
    pszQueued = reinterpret_cast<WCHAR *>(s_run->pQueue + s_run->cbQueued);
    for (i = 0; i < nDir; i++)
        pszQueued[i] = pszDir[i];
    if (pName != NULL) {
        pszQueued[nDir] = '\\';
        for (i = 0; i < pName->nLength; i++)
            pszQueued[nDir + 1 + i] = pName->pszName[i];
    }
    pszQueued[nLength] = 0;
    s_run->cbQueued += (DWORD)((nLength + 1) * sizeof(WCHAR));
    return 1;
}

/* A directory a walk goes down into: not a link to somewhere else. */
static int IsSubdirectory(const DirectoryName *pName)
{
    return !IsDotName(pName) && (pName->state.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(pName->state.dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}


static void CloseReadDirectory(void)
{
    CloseDirectoryNames(&s_run->readDir);
}

/* Begins the read of pszDir's names: to record them once (with bQueue read
   again in a walk over a tree, and its subdirectories queued), or to check
   them for new names. 0 when there is nothing to read, with the verdict in
   *pbGood: 0 when a record cannot be made. */
static int OpenReadDirectory(LPCWSTR pszDir, int bRecord, int bQueue, int *pbGood)
{
    unsigned long long qwKey;

    s_run->qwReadDirUnits = DirectoryUnits(pszDir, TextLength(pszDir));
    qwKey = FinishHash(s_run->qwReadDirUnits);
    s_run->dwReadDirFlags = 0;
    s_run->bReadDirGood = 1;
    *pbGood = 1;
    if (bRecord) {
        DirectoryRecord *pDir;

        s_run->bReadDirNew = FindRecord(&s_run->directories, qwKey) == NULL;
        if (!s_run->bReadDirNew && !bQueue)
            return 0;
        pDir = s_run->bReadDirNew ? static_cast<DirectoryRecord *>(InsertRecord(&s_run->directories, qwKey)) : NULL;
        if (s_run->bReadDirNew && pDir == NULL) {
            s_run->bOutOfMemory = 1;
            *pbGood = 0;
            return 0;
        }
        if (pDir != NULL)
            pDir->qwEmptySince = 0;
    }
    /* Before the read: a name made after this look moves the time again. */
    s_run->dwReadDirNames = 0;
    s_run->qwReadDirWrite = 0;
    if (s_run->bDirectoryTimes) {
        FileState state;
        FILETIME ftNow;

        if (ReadFileAtPath(pszDir, &state) == PathLook::Something)
            s_run->qwReadDirWrite = state.qwLastWrite;
        GetSystemTimeAsFileTime(&ftNow);
        s_run->qwReadDirAt = FileTimeValue(&ftNow);
    }
    return OpenDirectoryNames(pszDir, &s_run->readDir);
}

/* What the read just done tells of its directory's names to come: empty
   while its write time stays. Not for a time set within the time grain of
   the read, which a name made in the same tick of the clock would keep. */
static void NoteWhetherEmpty(void)
{
    DirectoryRecord *pDir =
        static_cast<DirectoryRecord *>(FindRecord(&s_run->directories, FinishHash(s_run->qwReadDirUnits)));

    if (pDir == NULL)
        return;
    pDir->qwEmptySince = s_run->dwReadDirNames == 0 && s_run->dwReadDirFlags == DIRECTORY_READ && s_run->qwReadDirWrite != 0 &&
                                 s_run->qwReadDirWrite + TIME_GRAIN < s_run->qwReadDirAt
                             ? s_run->qwReadDirWrite
                             : 0;
}

/* 1 when pszDir held no name at its last read and its write time has not
   moved since: no name was made in it, and it has no file to write in place. */
static int IsStillEmpty(LPCWSTR pszDir)
{
    const DirectoryRecord *pDir = FindDirectory(pszDir);
    FileState state;

    return s_run->bDirectoryTimes && pDir != NULL && pDir->qwEmptySince != 0 && ReadFileAtPath(pszDir, &state) == PathLook::Something &&
           (state.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) && state.qwLastWrite == pDir->qwEmptySince;
}


/* What the fence remembers of a file it found no image: its change time,
   or its last write where the volume gives none. */
static unsigned long long StampOf(const FileState *pState)
{
    return pState->qwChange != 0 ? pState->qwChange : pState->qwLastWrite;
}

/* 1 when the name's file may have been written since it was recorded (or
   since the check last found it no image): new, back after the run took it,
   another file, or changed. */
static int IsWrittenSince(const NameRecord *pRecord, const FileState *pState)
{
    if (pRecord == NULL)
        return 1;
    if (pRecord->qwNoImageStamp != 0 && pRecord->qwNoImageStamp == StampOf(pState))
        return 0;
    /* A deleted name that stays is the same file, as it was, until it goes. */
    if (pRecord->dwFlags & RECORD_DELETED)
        return StampOf(pState) == 0 || WhatBecameOf(&pRecord->seen, pState, s_run->qwBeforeTheRun) != SinceSeen::Same;
    if (!(pRecord->dwFlags & RECORD_PRESENT) || (pRecord->dwFlags & (RECORD_GONE | RECORD_MOVED)))
        return 1;
    return WhatBecameOf(&pRecord->seen, pState, s_run->qwBeforeTheRun) != SinceSeen::Same;
}


/* A file held without read sharing this many passes after it was first
   found written since is the running program's own (a log it keeps open, a
   lock file), not an image a new install is still writing. */
constexpr DWORD UNREAD_PASSES = 2;

/* The fence's own record of a name the record lacks (new since): made if
   memory allows, else NULL, and the name is read again next time. */
static NameRecord *NoteName(NameRecord *pRecord, unsigned long long qwHash, const DirectoryName *pName)
{
    if (pRecord != NULL)
        return pRecord;
    pRecord = static_cast<NameRecord *>(InsertRecord(&s_run->names, qwHash));
    if (pRecord == NULL)
        return NULL;
    SeeFile(&pName->state, 0, &pRecord->seen);
    pRecord->qwLongName = 0;
    pRecord->qwNoImageStamp = 0;
    pRecord->dwFlags = 0; /* not there at start-up */
    pRecord->dwUnreadSince = 0;
    return pRecord;
}

/* What a file that cannot be read tells: not known yet, for its first
   passes; then no sign. */
static ImageAnswer UnreadSign(NameRecord *pRecord)
{
    if (pRecord == NULL)
        return ImageAnswer::Unknown;
    if (pRecord->dwUnreadSince == 0)
        pRecord->dwUnreadSince = s_run->dwPass;
    if (s_run->dwPass < pRecord->dwUnreadSince + UNREAD_PASSES)
        return ImageAnswer::Unknown;
    if (s_run->dwPass == pRecord->dwUnreadSince + UNREAD_PASSES)
        LogPathLine("  unreadable since two passes, taken for the running program's own: ", s_run->szNamePath, 0);
    return ImageAnswer::No;
}

/* The sign a new install gives and a running program does not: an
   executable image written in the tree since the record, as a new name, in
   place of a file or over one. Every installer writes its uninstaller and
   nearly always an exe or a DLL; a running program writes logs, settings,
   dumps and caches, and its own image cannot be written. A file found no
   image is remembered so, until it is written again. */
/* What the fence saw of an image it takes for a new install's, as the log
   says it: a write and a change of its change time alone are not the same
   (an installer that fails to write a file in use may still touch it). */
static const char *WhatImageWasSeen(const NameRecord *pRecord, const FileState *pState)
{
    if (pRecord == NULL || !(pRecord->dwFlags & RECORD_PRESENT))
        return "a new image since the record: ";
    if (pRecord->dwFlags & (RECORD_DELETED | RECORD_GONE | RECORD_MOVED))
        return "an image at a name the run took: ";
    if (WhatBecameOf(&pRecord->seen, pState, s_run->qwBeforeTheRun) == SinceSeen::Another)
        return "another image at a name of the record: ";
    if (pRecord->seen.qwLastWrite != pState->qwLastWrite ||
        (pRecord->seen.qwSize != SIZE_UNKNOWN && pState->qwSize != SIZE_UNKNOWN && pRecord->seen.qwSize != pState->qwSize))
        return "an image of the record, written since: ";
    return "an image of the record whose change time moved, its last write and size as they were: ";
}

static ImageAnswer InstallSign(LPCWSTR pszDir, unsigned long long qwDirUnits,
                                    const DirectoryName *pName)
{
    unsigned long long qwHash = HashOfName(qwDirUnits, pName->pszName, pName->nLength);
    NameRecord *pRecord = static_cast<NameRecord *>(FindRecord(&s_run->names, qwHash));
    int nDir = TextLength(pszDir);
    ImageAnswer answer;
    int i;

    if ((pName->state.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsWrittenSince(pRecord, &pName->state))
        return ImageAnswer::No;
    if (nDir + 1 + pName->nLength >= LONG_PATH_BUFFER)
        return ImageAnswer::Unknown;
    CopyText(pszDir, s_run->szNamePath);
    s_run->szNamePath[nDir] = '\\';
    for (i = 0; i < pName->nLength; i++)
        s_run->szNamePath[nDir + 1 + i] = pName->pszName[i];
    s_run->szNamePath[nDir + 1 + pName->nLength] = 0;
    answer = ReadImageAnswer(s_run->szNamePath);
    if (answer == ImageAnswer::Yes)
        s_run->pszImageSeen = WhatImageWasSeen(pRecord, &pName->state);
    if (answer == ImageAnswer::Unknown)
        return UnreadSign(NoteName(pRecord, qwHash, pName));
    if (answer == ImageAnswer::Yes || StampOf(&pName->state) == 0)
        return answer;
    pRecord = NoteName(pRecord, qwHash, pName);
    if (pRecord != NULL) {
        pRecord->qwNoImageStamp = StampOf(&pName->state);
        pRecord->dwUnreadSince = 0;
    }
    return ImageAnswer::No;
}

/* One name of the read, recorded or checked against the record: 0 when
   the read is to stop there. */
static int RecordOrCheckName(LPCWSTR pszDir, int bRecord, int bQueue, const DirectoryName *pName)
{
    if (IsDotName(pName))
        return 1;
    s_run->dwReadDirNames++;
    if (!bRecord) {
        ImageAnswer sign = InstallSign(pszDir, s_run->qwReadDirUnits, pName);

        if (sign == ImageAnswer::Unknown)
            s_run->bWalkUnsure = 1;
        /* Once: the tree is fenced from now on. */
        if (sign == ImageAnswer::Yes) {
            LogBegin();
            LogText("  a new install writes in this tree: ");
            LogText(s_run->pszImageSeen);
            LogPath(s_run->szNamePath);
            LogFinish();
        }
        /* A new directory is walked too: an installer's DLLs go into one. */
        if (sign == ImageAnswer::Yes || (bQueue && IsSubdirectory(pName) && !QueueDirectory(pszDir, pName))) {
            s_run->bReadDirGood = 0;
            return 0;
        }
        return 1;
    }
    if (!RecordDirectoryName(s_run->qwReadDirUnits, pName)) {
        s_run->dwReadDirFlags = DIRECTORY_INCOMPLETE;
        return 0;
    }
    if (bQueue && IsSubdirectory(pName) && !QueueDirectory(pszDir, pName))
        s_run->bReadDirGood = 0;
    return 1;
}

/* Reads on from where the read of pszDir stopped: 1 once it is done, with
   the verdict in *pbGood (all recorded, or nothing new); 0 when the slice
   ended first (bSliced). The deadline ends it as not whole. */
static int ReadDirectoryOn(LPCWSTR pszDir, int bRecord, int bQueue, int bSliced, int *pbGood)
{
    DirectoryName name;
    DirectoryRecord *pDir;

    for (;;) {
        if (bSliced && SliceIsOver())
            return 0;
        if (PassTimeIsUp()) {
            s_run->bReadDirGood = 0;
            s_run->dwReadDirFlags = DIRECTORY_INCOMPLETE;
            break;
        }
        if (!ReadDirectoryName(&s_run->readDir, &name)) {
            if (s_run->dwReadDirFlags == 0 && GetLastError() == ERROR_NO_MORE_FILES)
                s_run->dwReadDirFlags = DIRECTORY_READ;
            break;
        }
        if (!RecordOrCheckName(pszDir, bRecord, bQueue, &name))
            break;
    }
    CloseReadDirectory();
    NoteWhetherEmpty();
    *pbGood = s_run->bReadDirGood;
    if (!bRecord)
        return 1;
    /* Found again: the names' table does not move the directories'. */
    pDir = static_cast<DirectoryRecord *>(FindRecord(&s_run->directories, FinishHash(s_run->qwReadDirUnits)));
    if (s_run->bReadDirNew)
        pDir->dwFlags = s_run->dwReadDirFlags;
    *pbGood = s_run->bReadDirGood && s_run->dwReadDirFlags == DIRECTORY_READ;
    return 1;
}

/* Records every name pszDir holds, once, in one go: 0 when one cannot be. */
static int RecordDirectory(LPCWSTR pszDir)
{
    int bGood;

    s_run->bDirectoryTimes = 0; /* a read outside a walk notes nothing */
    if (OpenReadDirectory(pszDir, 1, 0, &bGood))
        ReadDirectoryOn(pszDir, 1, 0, 0, &bGood);
    return bGood;
}

/* Takes the next directory of the walk's queue and begins its read: 1 when
   it has names to read, 0 when it has none, -1 when the queue is done. */
static int OpenNextDirectory(int bRecord, int bShallow)
{
    LPCWSTR pszNext = reinterpret_cast<LPCWSTR>(s_run->pQueue + s_run->cbWalkNext);
    int bGood;

    if (s_run->cbWalkNext >= s_run->cbQueued)
        return -1;
    /* Copied out: the queue may move as it grows. */
    CopyText(pszNext, s_run->szWalkDir);
    s_run->cbWalkNext += (DWORD)((TextLength(s_run->szWalkDir) + 1) * sizeof(WCHAR));
    /* A tree of 200,000 empty directories is checked in seconds. */
    if (!bRecord && IsStillEmpty(s_run->szWalkDir))
        return 0;
    if (OpenReadDirectory(s_run->szWalkDir, bRecord, !bShallow, &bGood))
        return 1;
    if (!bGood)
        s_run->bWalkWhole = 0;
    return 0;
}

enum class NextDirectory { Open, Done, SliceOver, TimeUp };

/* The walk's next directory with names to read, opened. Between two
   directories too the slice and the deadline are looked at: a check that
   reads none of 200,000 empty ones still looks at each. */
static NextDirectory OpenWalkDirectory(int bRecord, int bShallow, int bSliced)
{
    for (;;) {
        int nNext;

        if (PassTimeIsUp())
            return NextDirectory::TimeUp;
        if (bSliced && SliceIsOver())
            return NextDirectory::SliceOver;
        nNext = OpenNextDirectory(bRecord, bShallow);
        if (nNext < 0)
            return NextDirectory::Done;
        if (nNext > 0)
            return NextDirectory::Open;
    }
}

/* What a walk over a tree found. */
enum class TreeWalk {
    Whole,    /* every directory read, and nothing new */
    NotWhole, /* a read failed, the deadline came, or a check found an image */
    GoesOn,   /* the slice ended: the next walk over the tree goes on */
};

/* The walk stops with the slice, to go on where it is at the next call
   over the same tree. */
static TreeWalk PauseWalk(unsigned long long qwTree, int bRecord)
{
    s_run->bWalkUnderWay = 1;
    s_run->bWalkRecords = bRecord;
    s_run->qwWalkTree = qwTree;
    return TreeWalk::GoesOn;
}

/* Every directory of the tree at pszRoot, the root first, each read once
   (recorded, or checked for new names). A shallow tree is its root alone.
   The walk gives the thread back when the slice is over, between two
   names, and the next one over the same tree goes on where it stopped
   (bSliced). One the deadline cuts is not whole. */
static TreeWalk WalkTree(LPCWSTR pszRoot, int bShallow, int bRecord, int bSliced)
{
    unsigned long long qwTree = HashDirectoryPath(pszRoot);
    int bGood;

    if (!s_run->bWalkUnderWay || s_run->bWalkRecords != bRecord || s_run->qwWalkTree != qwTree) {
        CloseReadDirectory();
        s_run->cbQueued = 0;
        s_run->cbWalkNext = 0;
        s_run->bWalkWhole = 1;
        s_run->bWalkUnsure = 0;
        if (!QueueDirectory(pszRoot, NULL))
            return TreeWalk::NotWhole;
    }
    s_run->bWalkUnderWay = 0;
    for (;;) {
        if (!s_run->readDir.bOpen) {
            NextDirectory next = OpenWalkDirectory(bRecord, bShallow, bSliced);

            if (next == NextDirectory::TimeUp)
                return TreeWalk::NotWhole;
            if (next == NextDirectory::SliceOver)
                return PauseWalk(qwTree, bRecord);
            if (next == NextDirectory::Done)
                break;
        }
        if (!ReadDirectoryOn(s_run->szWalkDir, bRecord, !bShallow, bSliced, &bGood))
            return PauseWalk(qwTree, bRecord);
        if (!bGood) {
            s_run->bWalkWhole = 0;
            if (!bRecord)
                break;
        }
    }
    return s_run->bWalkWhole ? TreeWalk::Whole : TreeWalk::NotWhole;
}

/* Records the whole tree at pszTree, once. */
static Walk RecordTree(LPCWSTR pszTree)
{
    unsigned long long qwHash = HashDirectoryPath(pszTree);
    TreeRecord *pTree = static_cast<TreeRecord *>(FindRecord(&s_run->trees, qwHash));
    DWORD dwFlags;
    TreeWalk walk;

    if (pTree != NULL && !(pTree->dwFlags & TREE_WALKING))
        return Walk::Done;
    /* Asked once a tree, not once a line: a kept folder is known by its
       identity too, and that read costs an open. */
    if (pTree != NULL)
        dwFlags = pTree->dwFlags & (TREE_SHALLOW | TREE_TIMES);
    else
        dwFlags = (WhyFolderIsKept(pszTree) != 0 ? TREE_SHALLOW : 0) | (MovesDirectoryTimes(pszTree) ? TREE_TIMES : 0);
    if (pTree == NULL && InsertRecord(&s_run->trees, qwHash) == NULL) {
        s_run->bOutOfMemory = 1;
        return Walk::Done;
    }
    s_run->bDirectoryTimes = (dwFlags & TREE_TIMES) != 0;
    walk = WalkTree(pszTree, (dwFlags & TREE_SHALLOW) != 0, 1, 1);
    if (walk == TreeWalk::GoesOn)
        dwFlags |= TREE_WALKING;
    else if (walk == TreeWalk::NotWhole)
        dwFlags |= TREE_INCOMPLETE;
    pTree = static_cast<TreeRecord *>(FindRecord(&s_run->trees, qwHash));
    pTree->dwFlags = dwFlags;
    return walk == TreeWalk::GoesOn ? Walk::GoesOn : Walk::Done;
}

void BeginSnapshot(void)
{
    FILETIME ftNow;
    unsigned long long qwNow;

    /* A run takes one: only a second one in the same process finds records. */
    FreeHashTable(&s_run->names);
    FreeHashTable(&s_run->directories);
    FreeHashTable(&s_run->trees);
    FreeBlock(&s_run->pQueue, &s_run->cbQueue);
    FreeBlock(&s_run->pMoved, &s_run->cbMoved);
    s_run->cbMovedUsed = 0;
    s_run->bOutOfMemory = 0;
    s_run->bWalkUnderWay = 0;
    CloseReadDirectory();
    ForgetShortDirectory();
    s_run->dwPass = 0;
    /* The run's moment, taken at its start, before COM, the known folders
       and the list: what is written after it is written since. */
    qwNow = GetRunMoment();
    if (qwNow == 0) {
        GetSystemTimeAsFileTime(&ftNow);
        qwNow = FileTimeValue(&ftNow);
    }
    s_run->qwBeforeTheRun = qwNow > TIME_GRAIN ? qwNow - TIME_GRAIN : 0;
    s_run->qwRecordStart = qwNow;
    s_run->bEntriesFirst = 0;
    s_run->bRecordLate = 0;
    s_run->bEntryDirOpen = 0;
}

int RecordAfterItsMoment(LPCWSTR pszListPath)
{
    GetExactDirectory(pszListPath, s_run->szDir);
    s_run->bEntriesFirst = s_run->szDir[0] != 0 && HaveFileCalls() && KeepsChangeTimes(s_run->szDir);
    return s_run->bEntriesFirst;
}

void BeginTreesAfterTheSignal(void)
{
    s_run->bRecordLate = s_run->bEntriesFirst;
}

Walk RecordEntryTree(LPCWSTR pszPath)
{
    if (!MakeFullPath(pszPath, s_run->szFull))
        return Walk::Done;
    GetExactDirectory(s_run->szFull, s_run->szDir);
    GetInstallTree(s_run->szDir, s_run->szTree);
    return RecordTree(s_run->szTree);
}

/* Records what is at pszFull now, by its attributes, unless it cannot be
   told or is no file. */
static void RecordByPath(LPCWSTR pszFull, unsigned long long qwHash)
{
    FileState state;
    PathLook look = ReadFileAtPath(pszFull, &state);


    if (look == PathLook::Unknown || (look == PathLook::Something && (state.dwAttributes & FILE_ATTRIBUTE_DIRECTORY)))
        return;
    RecordName(qwHash, &state, look == PathLook::Something ? RECORD_PRESENT : 0, 0);
}

/* A path whose every name a directory's read gives as written: no 8.3
   name (Wine makes up some it never lists), no stream, no empty last name
   (a directory line, told by what is at its path). */
static int IsListedForm(LPCWSTR pszPath)
{
    int nName = LastBackslash(pszPath) + 1;
    int i;

    if (nName < 3 || pszPath[nName] == 0)
        return 0;
    for (i = PathPrefixLength(pszPath, "\\\\?\\") + 2; pszPath[i] != 0; i++)
        if (pszPath[i] == '~' || pszPath[i] == ':')
            return 0;
    return 1;
}

/* 1 when the record read every name of pszDir. */
static int IsDirectoryReadWhole(LPCWSTR pszDir)
{
    const DirectoryRecord *pDir = FindDirectory(pszDir);

    return pDir != NULL && pDir->dwFlags == DIRECTORY_READ;
}

/* 1 when pszDir was not there when the record read its parent whole: a
   walk over the tree read it, so nothing of pszDir needs a look of its own. */
static int WasDirectoryAbsent(LPCWSTR pszDir)
{
    GetParentDirectory(pszDir, s_run->szParent);
    return LastBackslash(pszDir) > 2 && IsDirectoryReadWhole(s_run->szParent) && FindEntry(pszDir) == NULL;
}

static void RecordAbsent(unsigned long long qwKey)
{
    static const FileState nothing = {};

    RecordName(qwKey, &nothing, 0, 0);
}

Walk RecordEntry(LPCWSTR pszPath)
{
    unsigned long long qwKey;
    int bListedForm;

    if (!MakeFullPath(pszPath, s_run->szFull))
        return Walk::Done;
    qwKey = EntryKey(s_run->szFull);
    /* Its tree's walk, stopped with the last slice, may have recorded it;
       so may its directory's read, which is to be read on first. */
    if (!s_run->bWalkUnderWay && !s_run->bEntryDirOpen && FindKey(qwKey) != NULL)
        return Walk::Done;
    GetExactDirectory(s_run->szFull, s_run->szDir);
    /* What the reads already tell costs no call: a list of a million lines
       in as many directories that are gone is recorded in seconds. A pass
       takes an entry absent at the start for done before any fence. */
    bListedForm = IsListedForm(s_run->szFull);
    if (bListedForm && WasDirectoryAbsent(s_run->szDir)) {
        RecordAbsent(qwKey);
        return Walk::Done;
    }
    /* Its tree after the signal, when that is walked then; its own
       directory now, in slices: it may be the tree's root, with a great
       many names. */
    if (s_run->bEntriesFirst) {
        int bGood;
        int nFull = TextLength(s_run->szFull);

        /* A directory line names no file: what it holds, the tree's walk
           reads. */
        if (nFull > 0 && (s_run->szFull[nFull - 1] == '\\' || s_run->szFull[nFull - 1] == '/'))
            return Walk::Done;
        if (!s_run->bEntryDirOpen) {
            s_run->bDirectoryTimes = 0; /* a read outside a walk notes nothing */
            s_run->bEntryDirOpen = OpenReadDirectory(s_run->szDir, 1, 0, &bGood);
        }
        if (s_run->bEntryDirOpen && !ReadDirectoryOn(s_run->szDir, 1, 0, 1, &bGood))
            return Walk::GoesOn;
        s_run->bEntryDirOpen = 0;
    } else {
        GetInstallTree(s_run->szDir, s_run->szTree);
        if (RecordTree(s_run->szTree) == Walk::GoesOn)
            return Walk::GoesOn;
        RecordDirectory(s_run->szDir);
    }
    if (FindKey(qwKey) != NULL)
        return Walk::Done;
    /* Not among its directory's names: absent, or a name the listing does
       not give. */
    if (bListedForm && IsDirectoryReadWhole(s_run->szDir))
        RecordAbsent(qwKey);
    else
        RecordByPath(s_run->szFull, qwKey);
    return Walk::Done;
}

void BeginPassChecks(void)
{
    s_run->dwPass++;
    s_run->cbMovedUsed = 0;
}

int IsEntryRecorded(LPCWSTR pszFull, LPCWSTR pszDir)
{
    const DirectoryRecord *pDir;

    if (!s_run->bOutOfMemory)
        return 1;
    pDir = FindDirectory(pszDir);
    return FindEntry(pszFull) != NULL && pDir != NULL && !(pDir->dwFlags & DIRECTORY_INCOMPLETE);
}

static Walk CheckFence(LPCWSTR pszDir, int bSliced)
{
    TreeRecord *pTree;
    TreeWalk walk;

    GetInstallTree(pszDir, s_run->szTree);
    pTree = static_cast<TreeRecord *>(FindRecord(&s_run->trees, HashDirectoryPath(s_run->szTree)));
    /* What could not be recorded cannot be told from a new install's. */
    if (pTree == NULL || (pTree->dwFlags & (TREE_FENCED | TREE_INCOMPLETE | TREE_WALKING)) ||
        pTree->dwCheckedPass == s_run->dwPass)
        return Walk::Done;
    /* The check inserts only names: the trees' table, and pTree, stay. */
    s_run->bDirectoryTimes = (pTree->dwFlags & TREE_TIMES) != 0;
    walk = WalkTree(s_run->szTree, (pTree->dwFlags & TREE_SHALLOW) != 0, 0, bSliced);
    if (walk == TreeWalk::GoesOn)
        return Walk::GoesOn;
    /* Cut by the deadline: fenced for now, looked at again if asked. */
    if (walk == TreeWalk::NotWhole && PassTimeIsUp())
        return Walk::Done;
    pTree->dwCheckedPass = s_run->dwPass;
    pTree->dwFlags &= ~TREE_UNSURE;
    if (walk == TreeWalk::NotWhole)
        pTree->dwFlags |= TREE_FENCED;
    else if (s_run->bWalkUnsure) /* fenced for this pass alone */
        pTree->dwFlags |= TREE_UNSURE;
    return Walk::Done;
}

Walk CheckDirectoryFence(LPCWSTR pszDir)
{
    return CheckFence(pszDir, 1);
}

int IsDirectoryFenced(LPCWSTR pszDir)
{
    TreeRecord *pTree;

    /* Checked whole, if no slice checked it yet. */
    CheckFence(pszDir, 0);
    GetInstallTree(pszDir, s_run->szTree);
    pTree = static_cast<TreeRecord *>(FindRecord(&s_run->trees, HashDirectoryPath(s_run->szTree)));
    if (pTree == NULL)
        return 0;
    if (pTree->dwFlags & (TREE_FENCED | TREE_INCOMPLETE | TREE_WALKING | TREE_UNSURE))
        return 1;
    /* Cut by the deadline before it was whole. */
    return pTree->dwCheckedPass != s_run->dwPass;
}

static int IsImageAtMovedName(unsigned long long qwTree);

int IsFencedBeforeAMove(LPCWSTR pszDir)
{
    TreeRecord *pTree;

    if (IsDirectoryFenced(pszDir))
        return 1;
    GetInstallTree(pszDir, s_run->szTree);
    pTree = static_cast<TreeRecord *>(FindRecord(&s_run->trees, HashDirectoryPath(s_run->szTree)));
    if (pTree == NULL || s_run->cbMovedUsed == 0 || !IsImageAtMovedName(HashDirectoryPath(s_run->szTree)))
        return 0;
    pTree->dwFlags |= TREE_FENCED;
    return 1;
}

int IsFencedTreeEmptied(LPCWSTR pszDir)
{
    TreeRecord *pTree;
    DirectoryName name;
    int bEmpty = 1;

    GetInstallTree(pszDir, s_run->szTree);
    if (HashDirectoryPath(s_run->szTree) != HashDirectoryPath(pszDir))
        return 0;
    pTree = static_cast<TreeRecord *>(FindRecord(&s_run->trees, HashDirectoryPath(s_run->szTree)));
    if (pTree == NULL || (pTree->dwFlags & (TREE_FENCED | TREE_INCOMPLETE | TREE_WALKING | TREE_UNSURE)) != TREE_FENCED ||
        !OpenDirectoryNames(pszDir, &s_run->rootReader))
        return 0;
    while (bEmpty && ReadDirectoryName(&s_run->rootReader, &name))
        bEmpty = IsDotName(&name);
    /* A read that fails before its end tells nothing. */
    if (bEmpty && GetLastError() != ERROR_NO_MORE_FILES)
        bEmpty = 0;
    CloseDirectoryNames(&s_run->rootReader);
    if (!bEmpty)
        return 0;
    pTree->dwFlags &= ~TREE_FENCED;
    LogPathLine("  the new install is gone from this tree again, which holds nothing: ", pszDir, 0);
    return 1;
}

int IsDirectoryFenceUnsure(LPCWSTR pszDir)
{
    const TreeRecord *pTree;

    GetInstallTree(pszDir, s_run->szTree);
    pTree = static_cast<const TreeRecord *>(FindRecord(&s_run->trees, HashDirectoryPath(s_run->szTree)));
    return pTree != NULL && !(pTree->dwFlags & TREE_FENCED) && (pTree->dwFlags & TREE_UNSURE) != 0;
}

int IsEntryInRecord(LPCWSTR pszFull)
{
    return FindEntry(pszFull) != NULL;
}

int IsFileTheRunSaw(LPCWSTR pszFull, const FileState *pNow)
{
    const NameRecord *pRecord = FindEntry(pszFull);

    /* Not in the record (a line added since), or nothing was there when the
       run started: whatever is there now came after the uninstall. */
    if (pRecord == NULL || !(pRecord->dwFlags & RECORD_PRESENT))
        return 0;
    return IsStillTheRuns(WhatBecameOf(&pRecord->seen, pNow, s_run->qwBeforeTheRun));
}

/* 1 when the run saw a file under the record's name with pNow's file ID. */
static int IsRecordOfFileId(const NameRecord *pRecord, const FileState *pNow)
{
    return pRecord != NULL && (pRecord->dwFlags & RECORD_PRESENT) && pRecord->seen.qwFileId != 0 &&
           pRecord->seen.qwFileId == pNow->qwFileId;
}

int IsFileKnownById(LPCWSTR pszFull, const FileState *pNow)
{
    return IsRecordOfFileId(FindEntry(pszFull), pNow);
}

int IsFileUnchangedSinceSnapshot(LPCWSTR pszFull, const FileState *pNow)
{
    const NameRecord *pRecord = FindEntry(pszFull);

    /* Where the volume gives change times: only they tell that nothing wrote it. */
    return IsRecordOfFileId(pRecord, pNow) && !(pRecord->dwFlags & RECORD_GONE) && pRecord->seen.qwChange != 0 &&
           WhatBecameOf(&pRecord->seen, pNow, s_run->qwBeforeTheRun) == SinceSeen::Same;
}

void NoteOwnChange(LPCWSTR pszFull, const FileState *pNow)
{
    NameRecord *pRecord = FindEntry(pszFull);

    /* Seen anew, as it was seen before: written while the record was taken
       or not. */
    if (IsRecordOfFileId(pRecord, pNow)) {
        pRecord->seen.qwChange = pNow->qwChange;
        pRecord->seen.qwLastWrite = pNow->qwLastWrite;
        pRecord->seen.qwSize = pNow->qwSize;
    }
}

int IsEntryDone(LPCWSTR pszFull)
{
    const NameRecord *pRecord = FindEntry(pszFull);

    return pRecord != NULL &&
           (!(pRecord->dwFlags & RECORD_PRESENT) || (pRecord->dwFlags & RECORD_GONE));
}

int IsEntryGone(LPCWSTR pszFull)
{
    const NameRecord *pRecord = FindEntry(pszFull);

    return pRecord != NULL && (pRecord->dwFlags & RECORD_GONE) != 0;
}

void MarkEntryGone(LPCWSTR pszFull)
{
    NameRecord *pRecord = FindEntry(pszFull);

    if (pRecord != NULL)
        pRecord->dwFlags |= RECORD_GONE;
}

void MarkEntryDeleted(LPCWSTR pszFull, const FileState *pDeleted)
{
    NameRecord *pRecord = FindEntry(pszFull);

    if (pRecord == NULL)
        return;
    pRecord->dwFlags |= RECORD_GONE | RECORD_DELETED;
    /* From now on the question is whether a name that stays is the file the
       run deleted, as it was then. */
    if (pDeleted != NULL)
        SeeFile(pDeleted, 0, &pRecord->seen);
}

DeletedName WhatIsAtDeletedName(LPCWSTR pszFull, const FileState *pNow)
{
    const NameRecord *pRecord = FindEntry(pszFull);

    if (pRecord == NULL || !(pRecord->dwFlags & RECORD_DELETED))
        return DeletedName::Not;
    if (pNow == NULL)
        return DeletedName::Stays;
    /* By the file as it was, not by the fence's note that a file there is
       no image; a name with no stamp cannot be told. */
    return (pNow->dwAttributes & FILE_ATTRIBUTE_DIRECTORY) || StampOf(pNow) == 0 ||
                   WhatBecameOf(&pRecord->seen, pNow, s_run->qwBeforeTheRun) != SinceSeen::Same
               ? DeletedName::Taken
               : DeletedName::Stays;
}

int IsRecordedAsFile(LPCWSTR pszFull)
{
    const NameRecord *pRecord = FindEntry(pszFull);

    return pRecord != NULL && (pRecord->dwFlags & RECORD_PRESENT) && !(pRecord->dwFlags & RECORD_DIRECTORY);
}

void MarkDeletionPending(LPCWSTR pszFull)
{
    NameRecord *pRecord = FindEntry(pszFull);

    /* Not gone after all: tried again until it is. */
    if (pRecord != NULL)
        pRecord->dwFlags = (pRecord->dwFlags | RECORD_DELETION_PENDING) & ~RECORD_GONE;
}

int IsDeletionPending(LPCWSTR pszFull)
{
    NameRecord *pRecord = FindEntry(pszFull);
    int bPending = pRecord != NULL && (pRecord->dwFlags & RECORD_DELETION_PENDING) != 0;

    if (pRecord != NULL)
        pRecord->dwFlags &= ~RECORD_DELETION_PENDING;
    return bPending;
}

/* The tree's key of the entry at pszFull. */
static unsigned long long TreeKeyOf(LPCWSTR pszFull)
{
    GetExactDirectory(pszFull, s_run->szDir);
    GetInstallTree(s_run->szDir, s_run->szTree);
    return HashDirectoryPath(s_run->szTree);
}

void MarkEntryMoved(LPCWSTR pszFull)
{
    NameRecord *pRecord = FindEntry(pszFull);
    unsigned long long qwTree = TreeKeyOf(pszFull);
    DWORD cbPath = (DWORD)((TextLength(pszFull) + 1) * sizeof(WCHAR));

    if (pRecord != NULL)
        pRecord->dwFlags |= RECORD_MOVED;
    /* Without memory the pass's next check of the tree tells it. */
    if (!GrowBlock(&s_run->pMoved, &s_run->cbMoved, s_run->cbMovedUsed, (DWORD)sizeof qwTree + cbPath))
        return;
    memcpy(s_run->pMoved + s_run->cbMovedUsed, &qwTree, sizeof qwTree);
    memcpy(s_run->pMoved + s_run->cbMovedUsed + sizeof qwTree, pszFull, cbPath);
    s_run->cbMovedUsed += (DWORD)sizeof qwTree + cbPath;
}

/* 1 when an image now lies at a name this pass moved out of the tree
   qwTree: a new install wrote it between two acts of the pass. */
static int IsImageAtMovedName(unsigned long long qwTree)
{
    DWORD cb = 0;

    while (cb < s_run->cbMovedUsed) {
        unsigned long long qwMovedTree;
        LPCWSTR pszMoved = reinterpret_cast<LPCWSTR>(s_run->pMoved + cb + sizeof qwMovedTree);
        FileState state;

        memcpy(&qwMovedTree, s_run->pMoved + cb, sizeof qwMovedTree);
        cb += (DWORD)(sizeof qwMovedTree + (TextLength(pszMoved) + 1) * sizeof(WCHAR));
        if (qwMovedTree == qwTree && ReadFileAtPath(pszMoved, &state) == PathLook::Something &&
            !(state.dwAttributes & FILE_ATTRIBUTE_DIRECTORY) && ReadImageAnswer(pszMoved) == ImageAnswer::Yes) {
            LogPathLine("  a new install writes in this tree: an image at a name the run moved: ", pszMoved, 0);
            return 1;
        }
    }
    return 0;
}

void MarkDirectoryRemoved(LPCWSTR pszDir)
{
    DirectoryRecord *pDir;

    /* As a name of its parent: back again, it is a new install's. */
    MarkEntryGone(pszDir);
    pDir = static_cast<DirectoryRecord *>(InsertRecord(&s_run->directories, HashDirectoryPath(pszDir)));
    if (pDir != NULL)
        pDir->dwFlags |= DIRECTORY_REMOVED;
}

int HasRunRemoved(LPCWSTR pszDir)
{
    const DirectoryRecord *pDir = FindDirectory(pszDir);

    return pDir != NULL && (pDir->dwFlags & DIRECTORY_REMOVED) != 0;
}

void UseSnapshotPart(SnapshotPart *pPart)
{
    s_run = pPart;
    InitHashTable(&pPart->names, sizeof(NameRecord));
    InitHashTable(&pPart->directories, sizeof(DirectoryRecord));
    InitHashTable(&pPart->trees, sizeof(TreeRecord));
}
}  // namespace unloadrx::fence

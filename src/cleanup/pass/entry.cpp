#include "cleanup/pass/entry.h"
#include "cleanup/base/widetext.h"
#include "cleanup/base/runtime.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/log/runlog.h"
#include "cleanup/fsio/filehandle.h"
#include "cleanup/fsio/dirpath.h"
#include "cleanup/fence/snapshot.h"
#include "cleanup/fence/closing.h"
#include "cleanup/actions/dirremove.h"
#include "cleanup/actions/moveout.h"
#include "cleanup/actions/runfiles.h"
#include "cleanup/actions/listeddirs.h"
#include "cleanup/base/owners.h"

namespace unloadrx::pass {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::fsio;
using namespace unloadrx::log;
using namespace unloadrx::fence;
using namespace unloadrx::actions;

/* This unit's part of the run's state, which the run gives it. */
static EntryPart *s_run;

/* Removes pszDir and tells the log: 1 when it is gone. A directory that is
   another program's current one (a shortcut's "Start in") is tried again at
   every pass, as a listed one is, and never keeps the run going. */
static int RemoveAndLog(LPCWSTR pszDir)
{
    DWORD dwError;
    Removal removal = RemoveRunDirectory(pszDir, &dwError);

    if (removal == Removal::Now || (removal == Removal::Kept && dwError != 0))
        LogDirectory(pszDir, removal == Removal::Now, dwError);
    if (removal == Removal::Kept && dwError == ERROR_SHARING_VIOLATION)
        RememberListedDirectory(pszDir);
    return removal != Removal::Kept;
}

/* Moves the list out of pszDir, where it is the last name while moved
   files wait, and removes pszDir: 1 when it went. */
static int MoveListAndRemove(LPCWSTR pszDir)
{
    return MoveRunListOut(pszDir) && RemoveAndLog(pszDir);
}

/* pszNext: the directory the pass deletes in next, or NULL at the end of
   the lines. A parent that holds it cannot be empty yet; the walk up from
   the next directory's own removal reaches it, so it is tried once, after
   the last of its subdirectories, and not after each one. */
static void RemovePendingDirectory(LPCWSTR pszNext)
{
    if (s_run->szPending[0] == 0)
        return;
    /* Its parents too, one at a time while each is empty, up to the list's
       directory, which goes at shut-down: an install's subdirectories. */
    /* The list, the last name in its own directory, may move out of its way. */
    if (RemoveAndLog(s_run->szPending) || (IsListDirectory(s_run->szPending) && MoveListAndRemove(s_run->szPending))) {
        ForgetClosingNames(); /* gone with it */
        CopyText(s_run->szPending, s_run->szWalk);
        for (;;) {
            GetParentDirectory(s_run->szWalk, s_run->szParent);
            MakeExactDirectory(s_run->szParent);
            if (pszNext != NULL && IsInsideDirectory(pszNext, s_run->szParent))
                break;
            /* Reached from below, as from its own last entry. */
            if (IsListDirectory(s_run->szParent)) {
                MoveListAndRemove(s_run->szParent);
                break;
            }
            /* A list in a kept folder (Temp, ProgramData) is no install
               directory: only what its entries emptied goes. */
            if (IsListDirectoryKept() || !IsBelowListDirectory(s_run->szParent))
                break;
            CopyText(s_run->szParent, s_run->szWalk);
            if (!RemoveAndLog(s_run->szWalk))
                break;
        }
    } else {
        TellNamesThatStay();
    }
    s_run->szPending[0] = 0;
}

void RemoveEmptiedDirectory(void)
{
    RemovePendingDirectory(NULL);
}

void MoveListOutOfItsDirectory(void)
{
    /* Emptied by another program since the run's last deletion there (an
       uninstaller that finishes after the first pass): MoveListOut looks
       whether the list is its last name, and only while moved files wait. */
    if (GetListDirectory()[0] != 0 && MoveRunListOut(GetListDirectory()))
        RemoveAndLog(GetListDirectory());
}

/* The entry's directory is tried once, after the last deletion in it, not
   while it still holds the next entries of the list. */
static void RememberEmptiedDirectory(void)
{
    if (IsSameText(s_run->entry.szDir, s_run->szPending))
        return;
    RemovePendingDirectory(s_run->entry.szDir);
    CopyText(s_run->entry.szDir, s_run->szPending);
}

/* A line that names a directory: the directory the entry names, without a
   trailing backslash, in the exact form, is to go once it is empty. */
static void RememberDirectoryLine(void)
{
    int nLength = TextLength(s_run->entry.szPath);

    CopyText(s_run->entry.szPath, s_run->szListed);
    if (nLength > 1 && s_run->szListed[nLength - 1] == '\\' && s_run->szListed[nLength - 2] != ':')
        s_run->szListed[nLength - 1] = 0;
    MakeExactDirectory(s_run->szListed);
    RememberListedDirectory(s_run->szListed);
}

/* A read-only file whose deletion is refused keeps its bit, put back by
   the run, and one whose name stays a while has it cleared: either change
   is the run's own, not a write of another's. */
static Deletion DeleteAsItIs(HANDLE hFile, const FileState *pNow)
{
    FileState after;
    DWORD dwError;
    Deletion deletion = DeleteOpenFile(hFile, pNow->dwAttributes);

    if (deletion == Deletion::AtOnce || !(pNow->dwAttributes & FILE_ATTRIBUTE_READONLY))
        return deletion;
    dwError = GetLastError();
    if (ReadOpenFile(hFile, &after))
        NoteOwnChange(s_run->entry.szPath, &after);
    SetLastError(dwError);
    return deletion;
}

/* Nothing at the path: gone before this pass, or the deletion of an earlier
   pass, done once the program that held the file let go. */
static EntryOutcome FileGone(void)
{
    if (IsDeletionPending(s_run->entry.szPath))
        return EntryOutcome::Deleted;
    MarkEntryGone(s_run->entry.szPath);
    return EntryOutcome::Gone;
}

/* What the attributes say is at the path: 1 for a file; else 0, with
   *pOutcome for nothing, a directory or what cannot be told (none of them
   ours to delete). */
static int IsFileAtPath(FileState *pNow, EntryOutcome *pOutcome)
{
    PathLook look = ReadFileAtPath(s_run->entry.szPath, pNow);

    if (look == PathLook::Nothing)
        *pOutcome = FileGone();
    else if (look == PathLook::Unknown)
        *pOutcome = EntryOutcome::NotAFile;
    else if (pNow->dwAttributes & FILE_ATTRIBUTE_DIRECTORY)
        *pOutcome = EntryOutcome::Directory;
    else
        return 1;
    return 0;
}

/* Whether a new install writes in the entry's tree cannot be told this
   pass: waited for, as a refusal is. */
static EntryOutcome FenceUnsure(void)
{
    s_run->entry.dwError = KEPT_UNREAD_WRITE;
    return EntryOutcome::Refused;
}

/* A file that cannot be deleted now is waited for, unless a new install
   is writing in its directory: then it is no longer the uninstaller's. */
static EntryOutcome FileRefused(int bListed, DWORD dwError)
{
    if (bListed && IsDirectoryFenced(s_run->entry.szDir))
        return IsDirectoryFenceUnsure(s_run->entry.szDir) ? FenceUnsure() : EntryOutcome::NewInstall;
    s_run->entry.dwError = dwError;
    return EntryOutcome::Refused;
}

/* A handle call that says the request makes no sense for what it opened
   (a volume opened as \\?\C:, the null device) is no file; any other
   failure is a refusal, tried again. */
static EntryOutcome FileRefusedOrNoFile(int bListed, DWORD dwError)
{
    if (dwError == ERROR_INVALID_FUNCTION || dwError == ERROR_INVALID_PARAMETER ||
        dwError == ERROR_NOT_SUPPORTED)
        return EntryOutcome::NotAFile;
    return FileRefused(bListed, dwError);
}

/* A path that does not open as a file to delete: whatever is there, or a
   file that refuses us. */
static EntryOutcome FileThatDoesNotOpen(int bListed, DWORD dwError)
{
    FileState now;
    EntryOutcome outcome;

    return IsFileAtPath(&now, &outcome) ? FileRefused(bListed, dwError) : outcome;
}

/* Attributes that cannot be read from the open handle: no file, unless
   it is a disk's that refuses us. */
static EntryOutcome FileStateUnread(HANDLE hFile, int bListed, DWORD dwError)
{
    if (GetFileType(hFile) != FILE_TYPE_DISK)
        return EntryOutcome::NotAFile;
    return FileRefusedOrNoFile(bListed, dwError);
}

/* In a tree where a new install writes nothing is deleted. A running image
   the new version cannot have written (the very file of the start,
   unchanged) may still move out, so that an installer that waits for the
   name can write its own, but only with a copy left in its place: one that
   skipped the file keeps a working install. */
static EntryOutcome HeldInAFence(HANDLE hFile, const FileState *pNow)
{
    CopyMove moved;

    if (!IsFileUnchangedSinceSnapshot(s_run->entry.szPath, pNow) || !IsRunningImage(s_run->entry.szPath))
        return EntryOutcome::NewInstall;
    moved = MoveOpenFileOutLeavingCopy(hFile, s_run->entry.szPath, s_run->entry.szDir, pNow->qwFileId);
    if (moved == CopyMove::GoesOn)
        return EntryOutcome::CopyGoesOn;
    return moved == CopyMove::Moved ? EntryOutcome::CopyLeft : EntryOutcome::NewInstall;
}

/* A volume, a device or a pipe is nothing a pass could ever delete. The
   file the run saw under this name, by its ID, in a directory read from a
   disk, is on that disk: under Wine the question costs three system calls
   a file, and only the others are asked it. */
static int IsOnADisk(HANDLE hFile, int bListed, const FileState *pNow)
{
    return (bListed && IsFileKnownById(s_run->entry.szPath, pNow)) || GetFileType(hFile) == FILE_TYPE_DISK;
}

/* The file the run saw, deleted through its handle; refused with the
   fence already looked at, a running image can still be moved out of the
   way through it. */
static EntryOutcome DeleteTheRunsFile(HANDLE hFile, const FileState *pNow, int bListed, Deletion *pDeletion)
{
    FileState after;

    *pDeletion = DeleteAsItIs(hFile, pNow);
    if (*pDeletion == Deletion::Refused) {
        if (!bListed || GetLastError() != ERROR_ACCESS_DENIED)
            return FileRefusedOrNoFile(0, GetLastError());
        /* An installer that waited for an image this pass moved out may
           have written its own there since the tree was looked at. */
        if (IsFencedBeforeAMove(s_run->entry.szDir))
            return HeldInAFence(hFile, pNow);
        if (MoveOpenFileOut(hFile, s_run->entry.szPath, s_run->entry.szDir, pNow->qwFileId, ERROR_ACCESS_DENIED))
            return EntryOutcome::MovedOut;
        return FileRefusedOrNoFile(0, GetLastError());
    }
    /* A name that stays is watched as the file was when it went: the run's
       own change of its read-only bit is in it. */
    s_run->entry.deleted = *pDeletion == Deletion::AtClose && ReadOpenFile(hFile, &after) ? after : *pNow;
    return EntryOutcome::Deleted;
}

/* One handle from the check to the deletion: what is deleted is the file
   that was looked at, not one put in its place meanwhile. */
static EntryOutcome RemoveThroughHandle(int bListed)
{
    FileState now;
    EntryOutcome outcome;
    Deletion deletion = Deletion::Refused;
    UniqueHandle file(OpenToDelete(s_run->entry.szPath, FILE_WRITE_ATTRIBUTES));
    HANDLE hFile = file.Get();

    if (!file.IsValid()) {
        DWORD dwError = GetLastError();

        if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND)
            return FileGone();
        /* A sharing violation is a program that still holds the file. */
        return dwError == ERROR_SHARING_VIOLATION ? FileRefused(bListed, dwError)
                                                  : FileThatDoesNotOpen(bListed, dwError);
    }
    if (!ReadOpenFile(hFile, &now))
        outcome = FileStateUnread(hFile, bListed, GetLastError());
    else if (!IsOnADisk(hFile, bListed, &now))
        outcome = EntryOutcome::NotAFile;
    else if (now.dwAttributes & FILE_ATTRIBUTE_DIRECTORY)
        outcome = EntryOutcome::Directory;
    else if (bListed && IsRunFileOpen(s_run->entry.szPath, hFile, now.qwFileId))
        outcome = EntryOutcome::RunFile;
    else if (bListed && IsDirectoryFenced(s_run->entry.szDir))
        outcome = IsDirectoryFenceUnsure(s_run->entry.szDir) ? FenceUnsure() : HeldInAFence(hFile, &now);
    else if (bListed && !IsEntryInRecord(s_run->entry.szPath))
        outcome = EntryOutcome::NotInRecord;
    else if (bListed && !IsFileTheRunSaw(s_run->entry.szPath, &now))
        outcome = EntryOutcome::AnotherFile;
    else
        outcome = DeleteTheRunsFile(hFile, &now, bListed, &deletion);
    /* A deletion takes effect at the close. */
    file.Reset();

    /* Without POSIX deletion the name stays while another program holds the
       file with delete sharing: waited for, so that its directory can go.
       Told when the directory's removal is tried. */
    s_run->entry.bDeletedAtClose = deletion == Deletion::AtClose;
    return outcome;
}

/* The run deleted this entry's file once and never deletes there again:
   what is at the name now is that file, its name kept by a program that
   holds it, or another's, a directory too, whatever ID it shows. */
static EntryOutcome LookAtDeletedName(void)
{
    FileState now;
    DeletedName what;
    UniqueHandle file(OpenToLookAt(s_run->entry.szPath));

    if (!file.IsValid()) {
        DWORD dwError = GetLastError();

        if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND)
            return FileGone();
        /* A file whose deletion waits opens for no one. */
        what = WhatIsAtDeletedName(s_run->entry.szPath, NULL);
    } else {
        what = ReadOpenFile(file.Get(), &now) || ReadFileAtPath(s_run->entry.szPath, &now) == PathLook::Something
                   ? WhatIsAtDeletedName(s_run->entry.szPath, &now)
                   : DeletedName::Stays;
    }
    if (what == DeletedName::Stays)
        return EntryOutcome::NameStays;
    MarkEntryGone(s_run->entry.szPath);
    return EntryOutcome::AnotherFile;
}

/* The run deleted this entry's file before, and its name stayed: it is only
   watched, its directory's read telling at the end of the pass whether it
   stays, went or is another's now, with no open of its own. Where that read
   cannot take it, it is looked at by itself. */
static EntryOutcome WatchDeletedName(void)
{
    RememberEmptiedDirectory();
    return WatchClosingName(s_run->entry.szPath, s_run->entry.szDir) ? EntryOutcome::NameWatched : LookAtDeletedName();
}

/* The entry's file, removed as it may be. */
static EntryOutcome RemoveAtPath(int bListed)
{
    EntryOutcome outcome;

    s_run->entry.dwError = 0;
    s_run->entry.bDeletedAtClose = 0;
    if (bListed && WhatIsAtDeletedName(s_run->entry.szPath, NULL) != DeletedName::Not)
        return WatchDeletedName();
    /* Every system the exe loads on has them (it needs CompareStringOrdinal,
       Vista's); without them nothing could be deleted safely. */
    if (!HaveFileCalls()) {
        s_run->entry.dwError = ERROR_PROC_NOT_FOUND;
        return EntryOutcome::Refused;
    }
    outcome = RemoveThroughHandle(bListed);
    /* A directory where the run saw a file is another's, never a line's. */
    if (outcome == EntryOutcome::Directory && bListed && IsRecordedAsFile(s_run->entry.szPath))
        return EntryOutcome::AnotherFile;
    return outcome;
}

/* What the run deleted, as it was then; NULL for a name it found gone. */
static const FileState *DeletedState(EntryOutcome outcome)
{
    return outcome == EntryOutcome::Deleted ? &s_run->entry.deleted : NULL;
}

/* bListed: an entry of the list, deleted only if it is the uninstaller's.
   VERDICT_SLICE_ENDED when the slice ended before it could be looked at. */
static int RemoveFile(LPCWSTR pszPath, int bListed)
{
    EntryOutcome outcome;

    /* The read of the names that stay in the directory before first. */
    if (ContinueClosingRead() == Walk::GoesOn)
        return VERDICT_SLICE_ENDED;
    /* Every step names the one file the full path names. */
    if (!MakeFullPath(pszPath, s_run->entry.szPath)) {
        LogEntry(pszPath, EntryOutcome::NoFilePath, 0);
        return 1;
    }
    /* Moved out of the way: done once it is gone from there. */
    if (bListed && IsMovedOut(s_run->entry.szPath))
        return RemoveMovedFile(s_run->entry.szPath);
    if (bListed && IsEntryDone(s_run->entry.szPath)) {
        /* Told when it went; absent at start-up, told at every pass. */
        if (!IsEntryGone(s_run->entry.szPath))
            LogEntry(s_run->entry.szPath, EntryOutcome::AbsentAtStart, 0);
        return 1;
    }
    GetExactDirectory(s_run->entry.szPath, s_run->entry.szDir);
    if (bListed && !IsEntryRecorded(s_run->entry.szPath, s_run->entry.szDir)) {
        LogEntry(s_run->entry.szPath, EntryOutcome::NotRecorded, 0);
        return 1;
    }
    /* Its tree's check for this pass first: it may take more than a slice. */
    if (bListed && CheckDirectoryFence(s_run->entry.szDir) == Walk::GoesOn)
        return VERDICT_SLICE_ENDED;

    outcome = RemoveAtPath(bListed);
    if (outcome == EntryOutcome::CopyGoesOn)
        return VERDICT_SLICE_ENDED;
    /* The list another run on it deleted: its directory may go all the same. */
    if (outcome == EntryOutcome::Deleted || (!bListed && outcome == EntryOutcome::Gone)) {
        MarkEntryDeleted(s_run->entry.szPath, DeletedState(outcome));
        RememberEmptiedDirectory();
        if (s_run->entry.bDeletedAtClose)
            RememberClosingName(s_run->entry.szPath, s_run->entry.szDir);
    }
    /* Its name gone: back again, it is a new install's. */
    if (outcome == EntryOutcome::MovedOut) {
        MarkEntryMoved(s_run->entry.szPath);
        RememberEmptiedDirectory();
    }
    if (outcome == EntryOutcome::NameWatched) {
        MarkEntryDeleted(s_run->entry.szPath, NULL);
        return 1;
    }
    if (outcome == EntryOutcome::Directory && bListed)
        RememberDirectoryLine();
    /* A move is told by the move itself. */
    if (outcome != EntryOutcome::MovedOut && outcome != EntryOutcome::CopyLeft)
        LogEntry(s_run->entry.szPath, outcome, s_run->entry.dwError);
    return outcome != EntryOutcome::Refused && outcome != EntryOutcome::NameStays && outcome != EntryOutcome::MovedOut &&
           outcome != EntryOutcome::CopyLeft;
}

int DeleteListedFile(LPCWSTR pszPath)
{
    return RemoveFile(pszPath, 1);
}

int DeleteRunFile(LPCWSTR pszPath)
{
    return RemoveFile(pszPath, 0);
}

void UseEntryPart(EntryPart *pPart)
{
    s_run = pPart;
}
}  // namespace unloadrx::pass

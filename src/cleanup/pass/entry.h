/* One entry: from the check that it is the file the run saw to its deletion
   and its emptied directory. */
#ifndef UNLOADRX_ENTRY_H
#define UNLOADRX_ENTRY_H

#include "platform/platform.h"
#include "cleanup/base/runtime.h"
#include "cleanup/base/widetext.h"
#include "cleanup/fsio/filehandle.h"

namespace unloadrx::pass {
using namespace unloadrx::base;
using namespace unloadrx::fsio;

/* Deletes one listed file, if it is the one the uninstaller left: 1 when
   it is gone, was never there or is another's, 0 when the deletion was
   refused, VERDICT_SLICE_ENDED when the slice ended before the check of its
   tree (the next call for it goes on). The directory it emptied is removed, if it
   is empty, by RemoveEmptiedDirectory: at the next deletion in another
   directory, or at the end of the pass; a parent once the pass deletes in
   it no more. */
int DeleteListedFile(LPCWSTR pszPath);

/* Deletes a file of the run itself (the list, or another name of it) at
   shut-down, as DeleteListedFile does but whatever the snapshot says. */
int DeleteRunFile(LPCWSTR pszPath);

/* Removes the directory the last deletion was in, if it is empty, first
   moving the current directory out of it; then each parent that is empty
   now, while it lies inside the list's directory. */
void RemoveEmptiedDirectory(void);

/* At the end of each pass, while moved files wait: the list's directory,
   once the list is the last name in it, whoever emptied it, goes with the
   list moved out. */
void MoveListOutOfItsDirectory(void);

/* The entry being removed, one at a time: its paths, set by RemoveFile
   before any step below it reads them, and what its removal found. */
struct EntryUnderWay {
    WCHAR szPath[LONG_PATH_BUFFER]; /* the full path */
    WCHAR szDir[LONG_PATH_BUFFER];  /* its directory, in the exact form */
    DWORD dwError;                  /* why it was refused */
    int bDeletedAtClose;            /* deleted without POSIX semantics: its name may stay a while */
    FileState deleted;              /* the file as the run deleted it */
};

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct EntryPart {
    EntryUnderWay entry;
    /* The directory a deletion emptied last, its removal not tried yet; "" for none. */
    WCHAR szPending[LONG_PATH_BUFFER];
    /* The walk up from an emptied directory: a directory and its parent. */
    WCHAR szWalk[LONG_PATH_BUFFER];
    WCHAR szParent[LONG_PATH_BUFFER];
    WCHAR szListed[LONG_PATH_BUFFER]; /* a directory line, as it is remembered */
};
void UseEntryPart(EntryPart *pPart);
}  // namespace unloadrx::pass
#endif

/* One entry: from the check that it is the file the run saw to its deletion
   and its emptied directory. */
#ifndef UNLOADRX_ENTRY_H
#define UNLOADRX_ENTRY_H

#include "platform/platform.h"
#include "cleanup/base/runtime.h"

namespace unloadrx::pass {
using namespace unloadrx::base;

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
}  // namespace unloadrx::pass
#endif

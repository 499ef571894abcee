/* A directory's removal: only when empty, a link only when it shows
   nothing through it, never a kept folder, a root or one the fence keeps. */
#ifndef UNLOADRX_DIRREMOVE_H
#define UNLOADRX_DIRREMOVE_H

#include "platform/platform.h"
#include "cleanup/base/widetext.h"
#include "cleanup/fsio/filehandle.h"

namespace unloadrx::actions {
using namespace unloadrx::base;
using namespace unloadrx::fsio;

/* Removes the directory pszDir (as GetExactDirectory gives it) if it is
   empty, first moving the current directory out of it; never a drive's
   root nor a kept folder. 1 when it went; else 0 with *pdwError (a KEPT_
   code or a Windows error; 0 for a root). */
int RemoveExactDirectory(LPCWSTR pszDir, DWORD *pdwError);

/* Removes the directory pszDir (exact form) as RemoveExactDirectory does,
   unless it is kept besides: in a new install's tree, or back after the run
   removed it. Removal::Before when the run removed it earlier and
   it is still gone; Removal::Kept with *pdwError (a KEPT_ code or a Windows
   error; 0 for a drive's root). */
enum class Removal { Kept, Now, Before };
Removal RemoveRunDirectory(LPCWSTR pszDir, DWORD *pdwError);

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct DirRemovePart {
    /* Where the run's current directory moves to out of one it removes. */
    WCHAR szLeaveTo[LONG_PATH_BUFFER];
    DirectoryReader linkReader;
};
void UseDirRemovePart(DirRemovePart *pPart);
}  // namespace unloadrx::actions
#endif

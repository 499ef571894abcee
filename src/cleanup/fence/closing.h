/* The names that stay after their deletion, told by their directory's read. */
#ifndef UNLOADRX_CLOSING_H
#define UNLOADRX_CLOSING_H

#include "platform/platform.h"
#include "cleanup/base/runtime.h"
#include "cleanup/base/widetext.h"
#include "cleanup/path/hashtable.h"
#include "cleanup/fsio/filehandle.h"

namespace unloadrx::fence {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::fsio;

/* Files deleted without POSIX semantics, in the directory a deletion
   emptied last (pszDir, exact form): RememberClosingName keeps one (or, when
   it cannot, looks at it at once); WatchClosingName keeps one the run
   deleted at an earlier pass, 1 when it did. When the directory's removal
   fails, TellNamesThatStay begins its read, and ContinueClosingRead goes on
   with it in slices (Walk::GoesOn while some is left): each name still
   there is marked and logged as pending, or, when another file is there
   now, as another's. AbandonClosingRead ends a read under way with what it
   found, the rest come back to; ForgetClosingNames forgets them once the
   directory went. NamesStayedSinceLastAsked: 1 when some did since it was
   last asked, and so the pass is to come back to them. */
void RememberClosingName(LPCWSTR pszFull, LPCWSTR pszDir);
int WatchClosingName(LPCWSTR pszFull, LPCWSTR pszDir);
void TellNamesThatStay(void);
Walk ContinueClosingRead(void);
void AbandonClosingRead(void);
void ForgetClosingNames(void);
int NamesStayedSinceLastAsked(void);

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct ClosingPart {
    HashTable names;
    BYTE *pPaths;
    DWORD cbPaths;
    DWORD cbUsed;
    WCHAR szDirOf[LONG_PATH_BUFFER]; /* the directory they are in */
    DWORD dwStayed;
    /* The read that tells them, in slices: a directory of 100,000 names takes
       far longer than one. */
    DirectoryReader reader;
    int bReading;
};
void UseClosingPart(ClosingPart *pPart);
}  // namespace unloadrx::fence
#endif

/* The names that stay after their deletion, told by their directory's read. */
#ifndef UNLOADRX_CLOSING_H
#define UNLOADRX_CLOSING_H

#include "platform/platform.h"
#include "cleanup/base/runtime.h"

namespace unloadrx::fence {
using namespace unloadrx::base;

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
}  // namespace unloadrx::fence
#endif

/* What is left at the run's end, handed to the next restart or logon. */
#ifndef UNLOADRX_HANDOVER_H
#define UNLOADRX_HANDOVER_H

#include "platform/platform.h"
#include "cleanup/base/widetext.h"

namespace unloadrx::actions {
using namespace unloadrx::base;

/* The same for one line of the list: its file; its directory after the
   last of its files in a row, or at FinishHandedDirectory; each removed
   then only if it is empty. HandDirectoryOver hands one directory over
   so: 1 when it was. */
void HandListedFileOver(LPCWSTR pszPath, int bToTheRestart);
void FinishHandedDirectory(int bToTheRestart);
int HandDirectoryOver(LPCWSTR pszDir, int bToTheRestart);

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct HandOverPart {
    /* The listed file being handed over, and its directory. */
    WCHAR szPath[LONG_PATH_BUFFER];
    WCHAR szDir[LONG_PATH_BUFFER];
    /* The directory last handed to the restart. */
    WCHAR szScheduledDir[LONG_PATH_BUFFER];
    WCHAR szHandedDir[LONG_PATH_BUFFER];
};
void UseHandOverPart(HandOverPart *pPart);
}  // namespace unloadrx::actions
#endif

/* What is left at the run's end, handed to the next restart or logon. */
#ifndef UNLOADRX_HANDOVER_H
#define UNLOADRX_HANDOVER_H

#include "platform/platform.h"

namespace unloadrx::actions {

/* The same for one line of the list: its file; its directory after the
   last of its files in a row, or at FinishHandedDirectory; each removed
   then only if it is empty. HandDirectoryOver hands one directory over
   so: 1 when it was. */
void HandListedFileOver(LPCWSTR pszPath, int bToTheRestart);
void FinishHandedDirectory(int bToTheRestart);
int HandDirectoryOver(LPCWSTR pszDir, int bToTheRestart);
}  // namespace unloadrx::actions
#endif

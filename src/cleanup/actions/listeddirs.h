/* The directories the list names, tried the deepest first. */
#ifndef UNLOADRX_LISTEDDIRS_H
#define UNLOADRX_LISTEDDIRS_H

#include "platform/platform.h"
#include "cleanup/path/hashtable.h"
#include "cleanup/base/widetext.h"

namespace unloadrx::actions {
using namespace unloadrx::path;
using namespace unloadrx::base;

/* Directories the list names: each goes once it is empty, and the run never
   empties one. RememberListedDirectory keeps pszDir (exact form) once;
   RemoveListedDirectories tries those not gone yet, the deepest first, at
   the end of every pass and at shut-down, from where BeginListedDirectoryTries
   put it or the last call stopped: 1 once all are tried, 0 when the slice
   or the time was over first. ForgetListedDirectories starts afresh. */
void RememberListedDirectory(LPCWSTR pszDir);
void BeginListedDirectoryTries(void);
int RemoveListedDirectories(void);
void ForgetListedDirectories(void);
/* At the run's end: each of them still kept as a program's current
   directory, and each that holds one of those, handed over (to the restart,
   or else to the next logon), the deepest first, removed then only if
   empty. A directory that is another program's current one is kept as one
   of them when a pass meets it. */
void HandKeptDirectoriesOver(int bToTheRestart);

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct ListedDirsPart {
    BYTE *pBlock;
    DWORD cbUsed;
    DWORD cbSize;
    HashTable keys;
    /* Where the tries are: the depth they are at, and the next directory there. */
    DWORD dwTryDepth;
    DWORD cbTry;
    int bTriesLeft;
    WCHAR szUp[LONG_PATH_BUFFER]; /* a handed directory's path, cut level by level */
};
void UseListedDirsPart(ListedDirsPart *pPart);
}  // namespace unloadrx::actions
#endif

/* Clean-up logic: the pass over the list file and the removal of one entry.
   Reaches the platform only through the file calls of platform.h. */
#ifndef UNLOADRX_CLEANUP_H
#define UNLOADRX_CLEANUP_H

#include "platform/platform.h"

/* The open list file, read by every pass. Set by start-up. */
extern HANDLE g_hListFile;

/* One pass over the whole list: 1 when every entry is done, 0 otherwise. */
int ProcessFileList(void);

/* Deletes one listed file and then its directory if that is left empty:
   1 when the file is gone (or was never there), 0 when the deletion was refused. */
int DeleteListedFile(LPCSTR pszPath);

/* Copies a fully qualified path unchanged, or makes a relative one full against
   the current directory. Writes at most MAX_PATH bytes; 0 when it does not fit. */
int MakeFullPath(LPCSTR pszPath, char *pszFull);

#endif

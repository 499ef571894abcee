/* Keys of paths in the tables of a run: never 0 (a free slot), the same
   for every way of writing one path (the \\?\ form, letters in any case,
   an 8.3 name of a directory). */
#ifndef UNLOADRX_PATHKEY_H
#define UNLOADRX_PATHKEY_H

#include "platform/platform.h"
#include "cleanup/base/widetext.h"

namespace unloadrx::path {
using namespace unloadrx::base;

/* The key of a full path as written, but for case and the \\?\ form. */
unsigned long long HashFullPath(LPCWSTR pszFull);
/* The key of a directory's path in its long form, whatever form it is
   written in (8.3 names are looked up). */
unsigned long long HashDirectoryPath(LPCWSTR pszDir);

/* The parts: a directory's unfinished hash (pszDir's first nLength units,
   in its long form), a name of it, the key of a full path (its directory's
   long form, then its last name), and a hash made a key. */
unsigned long long DirectoryUnits(LPCWSTR pszDir, int nLength);
unsigned long long HashOfName(unsigned long long qwDirUnits, LPCWSTR pszName, int nLength);
unsigned long long EntryKey(LPCWSTR pszFull);
unsigned long long FinishHash(unsigned long long qwHash);

/* The last 8.3 directory looked up is looked up again next time. */
void ForgetShortDirectory(void);

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct PathKeyPart {
    WCHAR szLong[LONG_PATH_BUFFER]; /* a short-named directory's long form */
    /* The last directory given by a short name, and its key. */
    WCHAR szShortDir[LONG_PATH_BUFFER];
    unsigned long long qwShortDirUnits;
};
void UsePathKeyPart(PathKeyPart *pPart);
}  // namespace unloadrx::path
#endif

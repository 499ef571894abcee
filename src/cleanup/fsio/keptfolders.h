/* The folders no run removes: roots, and the system's and the user's known
   folders, by path and by identity. */
#ifndef UNLOADRX_KEPTFOLDERS_H
#define UNLOADRX_KEPTFOLDERS_H

#include "platform/platform.h"
#include "cleanup/base/keptcodes.h"
#include "cleanup/base/widetext.h"
#include "cleanup/path/hashtable.h"

namespace unloadrx::fsio {
using namespace unloadrx::base;
using namespace unloadrx::path;

/* The folders no run removes: RememberKeptFolders finds them at start-up;
   WhyFolderIsKept tells whether pszDir is one (KEPT_VOLUME_ROOT or
   KEPT_KNOWN_FOLDER; 0 when not). IsVolumeRoot: pszDir is a volume's root,
   in any form. */
void RememberKeptFolders(void);
DWORD WhyFolderIsKept(LPCWSTR pszDir);
/* The same for pszDir open as hDir: its identity read through the handle;
   and by its path alone, no open: a root, or a kept folder's name. */
DWORD WhyOpenFolderIsKept(LPCWSTR pszDir, HANDLE hDir);
DWORD WhyFolderIsKeptByName(LPCWSTR pszDir);
int IsVolumeRoot(LPCWSTR pszDir);

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct KeptFoldersPart {
    HashTable kept;
    /* And by what each is, its volume and file ID: a drive mapped onto a
       profile (subst), Z: or an 8.3 name in the \\?\ form names the same
       folder by another path. */
    HashTable keptIds;
    /* Their file IDs alone, and whether every one of them could be read: a
       directory whose ID is none of these is no kept folder, on any volume. */
    HashTable keptIndexes;
    int bIndexesWhole;
    WCHAR szFolder[LONG_PATH_BUFFER]; /* the folder to keep, until it is kept */
};
void UseKeptFoldersPart(KeptFoldersPart *pPart);
}  // namespace unloadrx::fsio
#endif

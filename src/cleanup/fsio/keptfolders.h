/* The folders no run removes: roots, and the system's and the user's known
   folders, by path and by identity. */
#ifndef UNLOADRX_KEPTFOLDERS_H
#define UNLOADRX_KEPTFOLDERS_H

#include "platform/platform.h"
#include "cleanup/base/keptcodes.h"

namespace unloadrx::fsio {
using namespace unloadrx::base;

/* The folders no run removes: RememberKeptFolders finds them at start-up;
   WhyFolderIsKept tells whether pszDir is one (KEPT_VOLUME_ROOT or
   KEPT_KNOWN_FOLDER; 0 when not). IsVolumeRoot: pszDir is a volume's root,
   in any form. */
void RememberKeptFolders(void);
DWORD WhyFolderIsKept(LPCWSTR pszDir);
int IsVolumeRoot(LPCWSTR pszDir);
}  // namespace unloadrx::fsio
#endif

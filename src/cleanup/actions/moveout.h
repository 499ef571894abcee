/* Files in use moved out of the way into the holding directory. */
#ifndef UNLOADRX_MOVEOUT_H
#define UNLOADRX_MOVEOUT_H

#include "platform/platform.h"
#include "cleanup/base/runtime.h"
#include "cleanup/path/fullpath.h"

namespace unloadrx::actions {
using namespace unloadrx::base;
using namespace unloadrx::path;

/* Files in use moved out of the way. RememberHoldingPlace: where the holding
   directory goes (beside this exe, pszExePath a full path) and the volume it
   is on. MoveOpenFileOut: the listed file at pszFull in pszDir, open as
   hFile, whose deletion was refused with dwRefusal, moved into it: 1 when it
   moved. IsMovedOut: the entry's file was moved; RemoveMovedFile deletes it
   at its new place, 1 when it is gone. Each moved name is handed over as
   it moves, so that a kill or the session's end loses nothing: to the next
   restart (which only an administrator may have delete it) with the
   holding directory and the exe's after it, or else to the next logon.
   FinishMovedFiles, at shut-down, deletes what it can and tells what is
   left and where it went; the logon's run is taken back when nothing is. */
void RememberHoldingPlace(LPCWSTR pszExePath, DWORD dwVolume);
int MoveOpenFileOut(HANDLE hFile, LPCWSTR pszFull, LPCWSTR pszDir, unsigned long long qwFileId,
                    DWORD dwRefusal);
int IsMovedOut(LPCWSTR pszFull);
/* The same for a running image in a new install's tree: a copy of it is
   made beside it first, in pieces across slices, and put in its place once
   it moved, never over a file there, so that the install it belongs to
   still starts. NotMoved when no copy can be made within the run's time.
   AbandonCopyUnderWay ends a copy under way and takes it back. */
enum class CopyMove {
    Moved,
    NotMoved,
    GoesOn, /* the copy goes on: the next call for the same file takes it up */
};
CopyMove MoveOpenFileOutLeavingCopy(HANDLE hFile, LPCWSTR pszFull, LPCWSTR pszDir,
                                    unsigned long long qwFileId);
void AbandonCopyUnderWay(void);
/* The list at pszList, the last name of its directory pszDir, moved into the
   holding directory while files in use wait there, so that its directory can
   go: 1 with its new path in pszMovedTo (a buffer of LONG_PATH_BUFFER, not
   pszList), 0 where it stays. */
int MoveListOut(LPCWSTR pszList, LPCWSTR pszDir, const FileIdentity *pList, LPWSTR pszMovedTo);

int RemoveMovedFile(LPCWSTR pszFull);
/* 1 once the moved file of the entry at pszFull is gone from its new place. */
int IsMovedFileGone(LPCWSTR pszFull);
void FinishMovedFiles(void);
/* The next logon's run begun for what stays where it is (a standard user's
   hand-over): 1 when its list takes lines. */
int BeginHandOverToTheLogon(void);
}  // namespace unloadrx::actions
#endif

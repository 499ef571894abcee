/* Files in use moved out of the way into the holding directory. */
#ifndef UNLOADRX_MOVEOUT_H
#define UNLOADRX_MOVEOUT_H

#include "platform/platform.h"
#include "cleanup/base/runtime.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/base/widetext.h"
#include "cleanup/base/owners.h"
#include "cleanup/path/hashtable.h"
#include "cleanup/fsio/filehandle.h"

namespace unloadrx::actions {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::fsio;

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

/* The holding directory beside the exe, and where it is made. */
struct HoldingPlace {
    WCHAR szExeDir[LONG_PATH_BUFFER]; /* "" where the exe's place is not known */
    WCHAR szExePath[LONG_PATH_BUFFER];
    DWORD dwExeVolume;
    WCHAR szHold[LONG_PATH_BUFFER]; /* "" until it is made */
    int bNoHold;                    /* it could not be made */
    DWORD dwNames;                  /* names given in it so far */
};

/* Where moved names go should the run not delete them itself: decided at
   the first move. */
enum class HandOver { Undecided, Restart, Logon, None };

/* A running image copied in pieces, to leave the copy for a new install. */
struct PieceCopy {
    UniqueHandle from;
    UniqueHandle to;
    UniqueBlock piece;
    unsigned long long qwFileId = 0; /* of the file copied */
    bool bUnderWay = false;
};

/* Copies whose removal was refused, tried again at the run's end. */
constexpr int MOST_LEFT_COPIES = 8;

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct MoveOutPart {
    HashTable moved;
    BYTE *pPaths;
    DWORD cbPaths;
    DWORD cbUsed;
    HoldingPlace place;
    WCHAR szMovedTo[LONG_PATH_BUFFER]; /* a moved file's new name, until it is recorded */
    WCHAR szCopy[LONG_PATH_BUFFER];
    WCHAR szOwnName[LONG_PATH_BUFFER];
    HandOver handOver;
    int bLogonBegun;
    PieceCopy copy;
    WCHAR szCopySource[LONG_PATH_BUFFER];
    WCHAR aszLeftCopies[MOST_LEFT_COPIES][LONG_PATH_BUFFER];
    int nLeftCopies;
    DirectoryReader reader;
};
void UseMoveOutPart(MoveOutPart *pPart);
}  // namespace unloadrx::actions
#endif

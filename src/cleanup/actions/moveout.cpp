#include "cleanup/actions/moveout.h"
#include "cleanup/base/widetext.h"
#include "cleanup/base/runtime.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/path/pathkey.h"
#include "cleanup/path/hashtable.h"
#include "cleanup/log/runlog.h"
#include "cleanup/fsio/filehandle.h"
#include "cleanup/fsio/keptfolders.h"
#include "cleanup/actions/logon.h"
#include "cleanup/fsio/dirpath.h"
#include "cleanup/fence/snapshot.h"
#include "cleanup/actions/dirremove.h"
#include "cleanup/base/owners.h"

#include <string.h>

namespace unloadrx::actions {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::fsio;
using namespace unloadrx::log;
using namespace unloadrx::fence;

/* A listed file whose deletion the system refuses while it opens for it (a
   running program's image, a DLL it loaded) can still be renamed through
   that handle: it moves into a holding directory of the run's own beside
   UnloadRX.exe, on the same volume, and the directory it left can go at
   once. It stays the run's: deleted there once it is let go, or, as
   administrator, at the next restart. Only names the run made are ever
   scheduled, so no restart can delete a later install's file. */

struct MovedFile {
    unsigned long long qwHash;   /* of the entry's full path */
    unsigned long long qwFileId; /* 0: the volume gives none */
    DWORD dwOffset;              /* of its new path in the block */
    DWORD dwGone;
};

/* This unit's part of the run's state, which the run gives it. */
static MoveOutPart *s_run;

constexpr int MOST_TRIES = 16;



void RememberHoldingPlace(LPCWSTR pszExePath, DWORD dwVolume)
{
    s_run->place.szExeDir[0] = 0;
    CopyText(pszExePath, s_run->place.szExePath);
    if (pszExePath[0] != 0)
        GetExactDirectory(pszExePath, s_run->place.szExeDir);
    s_run->place.dwExeVolume = dwVolume;
    s_run->place.szHold[0] = 0;
    s_run->place.bNoHold = 0;
    s_run->place.dwNames = 0;
    s_run->handOver = HandOver::Undecided;
    s_run->bLogonBegun = 0;
    FreeHashTable(&s_run->moved);
    FreeBlock(&s_run->pPaths, &s_run->cbPaths);
    s_run->cbUsed = 0;
}

/* The holding directory, made at the first move: a name of its own beside
   the exe, never one that is there already. */
static int MakeHoldingDirectory(void)
{
    static const WCHAR szName[] = {'\\', 'U', 'n', 'l', 'o', 'a', 'd', 'R', 'X', '-', 'h', 'e',
                                   'l', 'd', '-', 0};
    int nTry;

    if (s_run->place.szHold[0] != 0)
        return 1;
    if (s_run->place.bNoHold || s_run->place.szExeDir[0] == 0)
        return 0;
    for (nTry = 0; nTry < MOST_TRIES; nTry++) {
        if (!MakeTryName(s_run->place.szHold, s_run->place.szExeDir, szName, GetCurrentProcessId(), nTry))
            break;
        if (CreateDirectoryW(s_run->place.szHold, NULL))
            return 1;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    s_run->place.szHold[0] = 0;
    s_run->place.bNoHold = 1;
    LogLine("  no holding directory can be made beside UnloadRX.exe: files in use are waited for");
    return 0;
}

static void RecordMove(LPCWSTR pszFull, unsigned long long qwFileId, LPCWSTR pszTarget)
{
    DWORD cbPath = (DWORD)((TextLength(pszTarget) + 1) * sizeof(WCHAR));
    MovedFile *pMoved;

    /* Without memory to remember it, it is still moved: the log says where. */
    if (!GrowBlock(&s_run->pPaths, &s_run->cbPaths, s_run->cbUsed, cbPath))
        return;
    pMoved = static_cast<MovedFile *>(InsertRecord(&s_run->moved, HashFullPath(pszFull)));
    if (pMoved == NULL)
        return;
    pMoved->qwFileId = qwFileId;
    pMoved->dwOffset = s_run->cbUsed;
    pMoved->dwGone = 0;
    memcpy(s_run->pPaths + s_run->cbUsed, pszTarget, cbPath);
    s_run->cbUsed += cbPath;
}

int BeginHandOverToTheLogon(void)
{
    if (s_run->handOver == HandOver::Undecided)
        s_run->handOver = HandOver::Logon;
    if (s_run->handOver != HandOver::Logon || !MakeHoldingDirectory())
        return 0;
    if (!s_run->bLogonBegun) {
        s_run->bLogonBegun = 1;
        if (!BeginLogonRun(s_run->place.szHold, s_run->place.szExePath, GetRunLogPath()))
            s_run->handOver = HandOver::None;
    }
    return s_run->handOver == HandOver::Logon;
}

/* A kill or the session's end may come at any moment: a moved name is
   handed over as it moves. To the next restart (names the run made, so no
   later install can be there; a name gone by then is nothing to it), the
   holding directory and the exe's after it, each removed only if empty
   then; else to the next logon. */
static void HandOverMoved(LPCWSTR pszMoved)
{
    /* As the includes decide it: a standard user's restart schedule fails. */
    if (s_run->handOver == HandOver::Undecided)
        s_run->handOver = WhereLeftOversGo() == HandOverTo::Restart ? HandOver::Restart : HandOver::Logon;
    if (s_run->handOver == HandOver::Restart) {
        if (MoveFileExW(pszMoved, NULL, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            MoveFileExW(s_run->place.szHold, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
            if (WhyFolderIsKept(s_run->place.szExeDir) == 0)
                MoveFileExW(s_run->place.szExeDir, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
            return;
        }
        s_run->handOver = HandOver::Logon;
    }
    /* The list and the RunOnce value come with the first name. */
    if (BeginHandOverToTheLogon())
        AddToLogonList(pszMoved);
}

/* Renames the open file at pszFull in pszDir into the holding directory,
   under a name no file has there: 1 with the new path in pszTarget. */
static int MoveIntoHold(HANDLE hFile, LPCWSTR pszFull, LPCWSTR pszDir, LPWSTR pszTarget)
{
    static const WCHAR szDash[] = {'-', 0};
    static const WCHAR szBackslash[] = {'\\', 0};
    BY_HANDLE_FILE_INFORMATION info;
    LPCWSTR pszName = LastName(pszFull);
    int nTry;

    /* Across volumes a rename would be a copy; and an install tree that
       holds the exe could never go, nor would its new names be a new
       install's. */
    if (s_run->place.szExeDir[0] == 0 || !HaveFileCalls() || !GetFileInformationByHandle(hFile, &info) ||
        info.dwVolumeSerialNumber != s_run->place.dwExeVolume)
        return 0;
    if (IsInsideInstallTree(s_run->place.szExeDir, pszDir) || !MakeHoldingDirectory())
        return 0;
    for (nTry = 0; nTry < MOST_TRIES; nTry++) {
        CopyText(s_run->place.szHold, pszTarget);
        if (!AppendText(pszTarget, szBackslash) || !AppendNumber(pszTarget, ++s_run->place.dwNames) ||
            !AppendText(pszTarget, szDash) || !AppendText(pszTarget, pszName))
            return 0;
        if (RenameOpenFile(hFile, pszTarget))
            return 1;
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            return 0;
    }
    return 0;
}

int MoveOpenFileOut(HANDLE hFile, LPCWSTR pszFull, LPCWSTR pszDir, unsigned long long qwFileId,
                    DWORD dwRefusal)
{
    if (!MoveIntoHold(hFile, pszFull, pszDir, s_run->szMovedTo))
        return 0;
    RecordMove(pszFull, qwFileId, s_run->szMovedTo);
    LogMove(pszFull, s_run->szMovedTo, dwRefusal);
    HandOverMoved(s_run->szMovedTo);
    return 1;
}

/* The copy left for a new install is made in pieces between slices: a
   running image of a GiB takes seconds, and the window must answer
   meanwhile. It reads through a handle of its own that shares reading,
   writing and deletion, whatever the run's DELETE handle and the image's
   mapping allow, so that it opens where a copy by path would not. */
constexpr DWORD COPY_PIECE_BYTES = 256 * 1024;


/* The copy at szCopy taken back; named in the log, and tried again at
   the end, where it cannot be. */
static void TakeCopyBack(void)
{
    if (DeleteFileW(s_run->szCopy))
        return;
    LogPathLine("  its copy cannot be taken back, tried again at the end: ", s_run->szCopy, GetLastError());
    if (s_run->nLeftCopies < MOST_LEFT_COPIES)
        CopyText(s_run->szCopy, s_run->aszLeftCopies[s_run->nLeftCopies++]);
}

static void EndCopy(int bTakeBack)
{
    s_run->copy.from.Reset();
    s_run->copy.to.Reset();
    s_run->copy.piece.Reset();
    if (s_run->copy.bUnderWay && bTakeBack)
        TakeCopyBack();
    s_run->copy.bUnderWay = false;
}

void AbandonCopyUnderWay(void)
{
    EndCopy(1);
}

/* Begins the copy of the file at pszFull (its ID qwFileId) beside it, under
   a name no file has: 1 with its path in szCopy. */
static int BeginCopyBeside(LPCWSTR pszFull, unsigned long long qwFileId)
{
    static const WCHAR szCopy[] = {'.', 'U', 'n', 'l', 'o', 'a', 'd', 'R', 'X', '-', 'c', 'o',
                                   'p', 'y', '-', 0};
    FileState from;
    int nTry;

    s_run->copy.from.Reset(CreateFileW(pszFull, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                  NULL));
    /* The very file the run holds, not one put at its name meanwhile. */
    if (!s_run->copy.from.IsValid() || !ReadOpenFile(s_run->copy.from.Get(), &from) || from.qwFileId != qwFileId ||
        !s_run->copy.piece.Allocate(COPY_PIECE_BYTES)) {
        EndCopy(0);
        return 0;
    }
    for (nTry = 0; nTry < MOST_TRIES; nTry++) {
        if (!MakeTryName(s_run->szCopy, pszFull, szCopy, GetCurrentProcessId(), nTry))
            break;
        s_run->copy.to.Reset(CreateFileW(s_run->szCopy, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL));
        if (s_run->copy.to.IsValid()) {
            CopyText(pszFull, s_run->szCopySource);
            s_run->copy.qwFileId = qwFileId;
            s_run->copy.bUnderWay = true;
            return 1;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    EndCopy(0);
    return 0;
}

/* The copy's next pieces, until the slice is over (GoesOn) or it is whole,
   with the file's write time and attributes (Moved: it may move). NotMoved,
   and no copy left, when a read or write fails or the run's time is up
   first. */
static CopyMove ContinueCopy(void)
{
    FILETIME written;
    DWORD dwAttributes;
    DWORD dwRead;
    DWORD dwWritten;

    for (;;) {
        if (SliceIsOver())
            return CopyMove::GoesOn;
        if (PassTimeIsUp() || !ReadFile(s_run->copy.from.Get(), s_run->copy.piece.Get(), COPY_PIECE_BYTES, &dwRead, NULL)) {
            EndCopy(1);
            return CopyMove::NotMoved;
        }
        if (dwRead == 0)
            break;
        if (!WriteFile(s_run->copy.to.Get(), s_run->copy.piece.Get(), dwRead, &dwWritten, NULL) || dwWritten != dwRead) {
            EndCopy(1);
            return CopyMove::NotMoved;
        }
    }
    if (GetFileTime(s_run->copy.from.Get(), NULL, NULL, &written))
        SetFileTime(s_run->copy.to.Get(), NULL, NULL, &written);
    dwAttributes = GetFileAttributesW(s_run->szCopySource);
    s_run->copy.bUnderWay = false;
    EndCopy(0);
    if (dwAttributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(s_run->szCopy, dwAttributes & ~(DWORD)FILE_ATTRIBUTE_DIRECTORY);
    return CopyMove::Moved;
}

CopyMove MoveOpenFileOutLeavingCopy(HANDLE hFile, LPCWSTR pszFull, LPCWSTR pszDir,
                                    unsigned long long qwFileId)
{
    CopyMove copied;

    /* A copy of another file is of no use now. */
    if (s_run->copy.bUnderWay && (s_run->copy.qwFileId != qwFileId || !IsSameText(s_run->szCopySource, pszFull)))
        EndCopy(1);
    if (!s_run->copy.bUnderWay) {
        /* The copy takes the file's own name, not a line's 8.3 name for it. */
        DWORD dwUnits = GetLongPathNameW(pszFull, s_run->szOwnName, LONG_PATH_BUFFER);

        if (dwUnits == 0 || dwUnits >= LONG_PATH_BUFFER)
            CopyText(pszFull, s_run->szOwnName);
        if (!BeginCopyBeside(pszFull, qwFileId))
            return CopyMove::NotMoved;
    }
    /* Made first: without a whole copy nothing moves. */
    copied = ContinueCopy();
    if (copied != CopyMove::Moved)
        return copied;
    if (!MoveIntoHold(hFile, pszFull, pszDir, s_run->szMovedTo)) {
        TakeCopyBack();
        return CopyMove::NotMoved;
    }
    RecordMove(pszFull, qwFileId, s_run->szMovedTo);
    LogMove(pszFull, s_run->szMovedTo, ERROR_ACCESS_DENIED);
    HandOverMoved(s_run->szMovedTo);
    /* Never over a file an installer has put there meanwhile. */
    if (MoveFileExW(s_run->szCopy, s_run->szOwnName, 0)) {
        LogPathLine("  a copy of it put in its place for the new install: ", s_run->szOwnName, 0);
    } else {
        LogPathLine("  its copy not put in its place: ", s_run->szOwnName, GetLastError());
        TakeCopyBack();
    }
    return CopyMove::Moved;
}

/* Copies that could not be taken back when they were made: tried again. */
static void FinishLeftCopies(void)
{
    int i;

    for (i = 0; i < s_run->nLeftCopies; i++) {
        if (DeleteFileW(s_run->aszLeftCopies[i]))
            LogPathLine("  a copy taken back at the end: ", s_run->aszLeftCopies[i], 0);
        else
            LogPathLine("  a copy that cannot be taken back, left: ", s_run->aszLeftCopies[i], GetLastError());
    }
    s_run->nLeftCopies = 0;
}


/* 1 when pszDir holds no name but the list's. */
static int HoldsOnlyTheList(LPCWSTR pszList, LPCWSTR pszDir)
{
    LPCWSTR pszName = LastName(pszList);
    int nLength = TextLength(pszName);
    DirectoryName name;
    int nOthers = 0;
    int nList = 0;
    if (!OpenDirectoryNames(pszDir, &s_run->reader))
        return 0;
    while (ReadDirectoryName(&s_run->reader, &name)) {
        if (IsDotName(&name))
            continue;
        if (CompareStringOrdinal(name.pszName, name.nLength, pszName, nLength, TRUE) == CSTR_EQUAL)
            nList++;
        else
            nOthers++;
    }
    CloseDirectoryNames(&s_run->reader);
    return nList == 1 && nOthers == 0;
}

int MoveListOut(LPCWSTR pszList, LPCWSTR pszDir, const FileIdentity *pList, LPWSTR pszMovedTo)
{
    FileIdentity identity;
    UniqueHandle file;
    int bMoved = 0;

    /* Only while files in use wait there: else the run ends soon and the
       list goes where it is. */
    if (s_run->place.szHold[0] == 0 || !HoldsOnlyTheList(pszList, pszDir))
        return 0;
    /* Beside the run's own handle, which shares deletion; not while another
       program holds the list without that. */
    file.Reset(OpenToDelete(pszList, 0));
    if (!file.IsValid())
        return 0;
    /* Only the list itself: another file may have taken its name. */
    ReadOpenFileIdentity(file.Get(), &identity);
    if (IsSameFile(&identity, pList))
        bMoved = MoveIntoHold(file.Get(), pszList, pszDir, pszMovedTo);
    file.Reset();
    if (!bMoved)
        return 0;
    LogPathLine("  the list moved out of its directory, to ", pszMovedTo, 0);
    HandOverMoved(pszMovedTo);
    return 1;
}

static MovedFile *FindMoved(LPCWSTR pszFull)
{
    return static_cast<MovedFile *>(FindRecord(&s_run->moved, HashFullPath(pszFull)));
}

int IsMovedOut(LPCWSTR pszFull)
{
    return s_run->moved.dwCount > 0 && FindMoved(pszFull) != NULL;
}

/* The holding directory, once the last file in it went. */
static void RemoveHoldingDirectory(void)
{
    DWORD dwError;

    if (s_run->place.szHold[0] != 0 && RemoveExactDirectory(s_run->place.szHold, &dwError)) {
        LogDirectory(s_run->place.szHold, 1, 0);
        s_run->place.szHold[0] = 0;
    }
}

/* 1 when the moved file is gone now. */
static int DeleteMovedFile(MovedFile *pMoved)
{
    LPCWSTR pszPath = reinterpret_cast<LPCWSTR>(s_run->pPaths + pMoved->dwOffset);
    FileState now;
    DWORD dwError = 0;
    UniqueHandle file;

    if (pMoved->dwGone)
        return 1;
    file.Reset(OpenToDelete(pszPath, 0));
    if (!file.IsValid()) {
        dwError = GetLastError();
        if (dwError != ERROR_FILE_NOT_FOUND && dwError != ERROR_PATH_NOT_FOUND) {
            LogEntry(pszPath, EntryOutcome::Refused, dwError);
            return 0;
        }
    } else {
        Deletion deletion = Deletion::Refused;
        int bOurs = 0;
        int bRead = ReadOpenFile(file.Get(), &now);

        /* Only the file the run moved: its own directory holds nothing else. */
        if (bRead) {
            bOurs = pMoved->qwFileId == 0 || now.qwFileId == 0 || now.qwFileId == pMoved->qwFileId;
            if (bOurs)
                deletion = DeleteOpenFile(file.Get(), 0);
        }
        dwError = GetLastError();
        file.Reset();
        /* Another file took its name there: nothing of the run's is left to
           delete, and that file is never scheduled for the restart. */
        if (bRead && !bOurs) {
            LogEntry(pszPath, EntryOutcome::AnotherFile, 0);
            pMoved->dwGone = 1;
            return 1;
        }
        if (deletion == Deletion::Refused) {
            LogEntry(pszPath, EntryOutcome::Refused, dwError);
            return 0;
        }
        if (deletion == Deletion::AtClose && GetFileAttributesW(pszPath) != INVALID_FILE_ATTRIBUTES) {
            LogEntry(pszPath, EntryOutcome::NameStays, 0);
            return 0;
        }
        LogEntry(pszPath, EntryOutcome::Deleted, 0);
    }
    pMoved->dwGone = 1;
    return 1;
}

int IsMovedFileGone(LPCWSTR pszFull)
{
    const MovedFile *pMoved = FindMoved(pszFull);

    return pMoved == NULL || pMoved->dwGone;
}

int RemoveMovedFile(LPCWSTR pszFull)
{
    MovedFile *pMoved = FindMoved(pszFull);

    if (pMoved == NULL || pMoved->dwGone)
        return 1;
    if (!DeleteMovedFile(pMoved))
        return 0;
    RemoveHoldingDirectory();
    return 1;
}

void FinishMovedFiles(void)
{
    int bLeft = 0;
    DWORD dwSlot = 0;
    MovedFile *pMoved;

    AbandonCopyUnderWay();
    FinishLeftCopies();
    if (s_run->place.szHold[0] == 0)
        return;
    while ((pMoved = static_cast<MovedFile *>(NextRecord(&s_run->moved, &dwSlot))) != NULL) {
        LPCWSTR pszPath;

        if (DeleteMovedFile(pMoved))
            continue;
        bLeft = 1;
        pszPath = reinterpret_cast<LPCWSTR>(s_run->pPaths + pMoved->dwOffset);
        if (s_run->handOver == HandOver::Restart)
            LogPathLine("deleted at the next restart: ", pszPath, 0);
        else if (s_run->handOver == HandOver::Logon)
            LogPathLine("for the next logon: ", pszPath, 0);
        else
            LogPathLine("left in the holding directory: ", pszPath, 0);
    }
    if (s_run->handOver == HandOver::Logon)
        EndLogonRun(bLeft);
    RemoveHoldingDirectory();
    if (s_run->place.szHold[0] != 0 && bLeft && s_run->handOver == HandOver::Restart) {
        LogPathLine("removed at the next restart: ", s_run->place.szHold, 0);
        if (WhyFolderIsKept(s_run->place.szExeDir) == 0)
            LogPathLine("removed at the next restart, if empty then: ", s_run->place.szExeDir, 0);
    }
}

void UseMoveOutPart(MoveOutPart *pPart)
{
    s_run = pPart;
    InitHashTable(&pPart->moved, sizeof(MovedFile));
}
}  // namespace unloadrx::actions

#include "cleanup/actions/listeddirs.h"
#include "cleanup/base/runtime.h"
#include "cleanup/base/widetext.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/path/pathkey.h"
#include "cleanup/path/hashtable.h"
#include "cleanup/log/runlog.h"
#include "cleanup/fence/snapshot.h"
#include "cleanup/actions/dirremove.h"
#include "cleanup/actions/handover.h"

namespace unloadrx::actions {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::log;
using namespace unloadrx::fence;

/* The directories the list names, one after another in a block from the
   heap: each a header, then its path and a NUL. A table of their keys keeps
   a directory named twice from being kept twice. */
struct ListedDirectory {
    DWORD dwDepth;    /* its backslashes: the deeper go first */
    DWORD dwRemoved;
    DWORD dwError;    /* of the last try that kept it, told once */
    DWORD dwScheduled; /* handed to the restart */
    DWORD dwHoldsScheduled; /* one handed over lies inside it */
    DWORD cchPath;
};

struct ListedKey {
    unsigned long long qwHash;
    DWORD cbDir; /* where its directory lies in the block */
    DWORD dwUnused;
};

/* This unit's part of the run's state, which the run gives it. */
static ListedDirsPart *s_run;

constexpr DWORD ANY_DEPTH = 0xFFFFFFFF;

static DWORD SizeOf(const ListedDirectory *pDir)
{
    /* Kept aligned for the next header. */
    return (DWORD)((sizeof *pDir + (pDir->cchPath + 1) * sizeof(WCHAR) + 3) & ~(SIZE_T)3);
}

static LPCWSTR PathOf(const ListedDirectory *pDir)
{
    return reinterpret_cast<LPCWSTR>(pDir + 1);
}

void RememberListedDirectory(LPCWSTR pszDir)
{
    unsigned long long qwHash = HashFullPath(pszDir);
    ListedDirectory *pDir;
    ListedKey *pKey;
    WCHAR *pszPath;
    DWORD cchPath = 0;
    DWORD dwDepth = 0;
    DWORD i;

    if (FindRecord(&s_run->keys, qwHash) != NULL)
        return;
    while (pszDir[cchPath] != 0)
        if (pszDir[cchPath++] == '\\')
            dwDepth++;
    /* Without memory it is not kept: it stays, as before such lines meant
       anything. */
    if (!GrowBlock(&s_run->pBlock, &s_run->cbSize, s_run->cbUsed, (DWORD)(sizeof *pDir + (cchPath + 1) * sizeof(WCHAR) + 3)) ||
        (pKey = static_cast<ListedKey *>(InsertRecord(&s_run->keys, qwHash))) == NULL)
        return;
    pKey->cbDir = s_run->cbUsed;
    pDir = reinterpret_cast<ListedDirectory *>(s_run->pBlock + s_run->cbUsed);
    pDir->dwDepth = dwDepth;
    pDir->dwRemoved = 0;
    pDir->dwError = 0;
    pDir->dwScheduled = 0;
    pDir->dwHoldsScheduled = 0;
    pDir->cchPath = cchPath;
    pszPath = reinterpret_cast<WCHAR *>(pDir + 1);
    for (i = 0; i <= cchPath; i++)
        pszPath[i] = pszDir[i];
    s_run->cbUsed += SizeOf(pDir);
}

/* The deepest depth below dwBelow that a directory not gone yet has; 0 and
   *pbFound 0 when there is none. */
static DWORD DeepestBelow(DWORD dwBelow, int *pbFound)
{
    DWORD dwDeepest = 0;
    DWORD cb;

    *pbFound = 0;
    for (cb = 0; cb < s_run->cbUsed;) {
        const ListedDirectory *pDir = reinterpret_cast<const ListedDirectory *>(s_run->pBlock + cb);

        if (!pDir->dwRemoved && pDir->dwDepth < dwBelow && (!*pbFound || pDir->dwDepth > dwDeepest)) {
            dwDeepest = pDir->dwDepth;
            *pbFound = 1;
        }
        cb += SizeOf(pDir);
    }
    return dwDeepest;
}

/* 0 when the slice ended before its tree's check did: tried next time. */
static int TryListedDirectory(ListedDirectory *pDir)
{
    DWORD dwError;
    Removal removal;

    if (CheckDirectoryFence(PathOf(pDir)) == Walk::GoesOn)
        return 0;
    removal = RemoveRunDirectory(PathOf(pDir), &dwError);

    if (removal != Removal::Kept) {
        pDir->dwRemoved = 1;
        if (removal == Removal::Now)
            LogDirectory(PathOf(pDir), 1, 0);
    } else if (dwError != pDir->dwError) {
        pDir->dwError = dwError;
        LogDirectory(PathOf(pDir), 0, dwError);
    }
    return 1;
}


void BeginListedDirectoryTries(void)
{
    s_run->dwTryDepth = DeepestBelow(ANY_DEPTH, &s_run->bTriesLeft);
    s_run->cbTry = 0;
}

int RemoveListedDirectories(void)
{
    while (s_run->bTriesLeft) {
        while (s_run->cbTry < s_run->cbUsed) {
            ListedDirectory *pDir = reinterpret_cast<ListedDirectory *>(s_run->pBlock + s_run->cbTry);

            if (SliceIsOver() || PassTimeIsUp())
                return 0;
            if (!pDir->dwRemoved && pDir->dwDepth == s_run->dwTryDepth && !TryListedDirectory(pDir))
                return 0;
            s_run->cbTry += SizeOf(pDir);
        }
        s_run->dwTryDepth = DeepestBelow(s_run->dwTryDepth, &s_run->bTriesLeft);
        s_run->cbTry = 0;
    }
    return 1;
}

/* pDir was handed over: each listed directory it lies in holds one now, so
   that its hand-over follows. Up the path, each level looked up once; one
   that holds one already has had its own walk up. */
static void NoteScheduledInside(const ListedDirectory *pDir)
{
    int nLength;

    CopyText(PathOf(pDir), s_run->szUp);
    for (nLength = TextLength(s_run->szUp); nLength > 0; nLength--) {
        const ListedKey *pKey;
        ListedDirectory *pAbove;

        if (s_run->szUp[nLength - 1] != '\\')
            continue;
        s_run->szUp[nLength - 1] = 0;
        pKey = static_cast<const ListedKey *>(FindRecord(&s_run->keys, HashFullPath(s_run->szUp)));
        if (pKey == NULL)
            continue;
        pAbove = reinterpret_cast<ListedDirectory *>(s_run->pBlock + pKey->cbDir);
        if (pAbove->dwHoldsScheduled)
            return;
        pAbove->dwHoldsScheduled = 1;
    }
}

void HandKeptDirectoriesOver(int bToTheRestart)
{
    int bFound;
    DWORD dwDepth = DeepestBelow(ANY_DEPTH, &bFound);

    /* The deepest first, as the restart removes them, each only if empty;
       within shut-down's time, as everything at the end. */
    while (bFound && !PassTimeIsUp()) {
        DWORD cb;

        for (cb = 0; cb < s_run->cbUsed;) {
            ListedDirectory *pDir = reinterpret_cast<ListedDirectory *>(s_run->pBlock + cb);

            if (!pDir->dwRemoved && pDir->dwDepth == dwDepth &&
                (pDir->dwError == ERROR_SHARING_VIOLATION ||
                 (pDir->dwError == ERROR_DIR_NOT_EMPTY && pDir->dwHoldsScheduled)) &&
                HandDirectoryOver(PathOf(pDir), bToTheRestart)) {
                pDir->dwScheduled = 1;
                NoteScheduledInside(pDir);
            }
            cb += SizeOf(pDir);
        }
        dwDepth = DeepestBelow(dwDepth, &bFound);
    }
}

void ForgetListedDirectories(void)
{
    s_run->bTriesLeft = 0;
    FreeBlock(&s_run->pBlock, &s_run->cbSize);
    s_run->cbUsed = 0;
    FreeHashTable(&s_run->keys);
}

void UseListedDirsPart(ListedDirsPart *pPart)
{
    s_run = pPart;
    InitHashTable(&pPart->keys, sizeof(ListedKey));
}
}  // namespace unloadrx::actions

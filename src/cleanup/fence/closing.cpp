#include "cleanup/fence/closing.h"
#include "cleanup/base/widetext.h"
#include "cleanup/base/runtime.h"
#include "cleanup/path/pathkey.h"
#include "cleanup/path/hashtable.h"
#include "cleanup/log/runlog.h"
#include "cleanup/fsio/filehandle.h"
#include "cleanup/fence/snapshot.h"

namespace unloadrx::fence {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::fsio;
using namespace unloadrx::log;

/* Files of one directory deleted without POSIX semantics: a name stays
   while another program holds its file with delete sharing. A look at each
   gone name would cost a scan of the directory on Wine, n scans for n
   files; the directory's removal tells the common case (all gone) at no
   cost, and when it fails one read of the directory finds the names that
   stay. */
struct ClosingName {
    unsigned long long qwHash; /* of its name in its directory */
    DWORD cbPath;              /* where its full path lies in the block */
    DWORD bThere;              /* found by the read of the directory */
    DWORD bWatched;            /* deleted at an earlier pass, not this one */
    FileState there;    /* what the read found there */
};

/* This unit's part of the run's state, which the run gives it. */
static ClosingPart *s_run;

static unsigned long long KeyOfName(LPCWSTR pszName, int nLength)
{
    return FinishHash(HashOfName(DirectoryUnits(s_run->szDirOf, TextLength(s_run->szDirOf)), pszName, nLength));
}

/* 1 when the name is kept for the read of its directory: not while the
   read of another goes on, nor without memory. */
static int KeepClosingName(LPCWSTR pszFull, LPCWSTR pszDir, int bWatched)
{
    int nCut = LastBackslash(pszFull);
    int nLength = TextLength(pszFull);
    ClosingName *pName;
    unsigned long long qwKey;

    if (s_run->cbUsed == 0)
        CopyText(pszDir, s_run->szDirOf);
    qwKey = KeyOfName(pszFull + nCut + 1, nLength - nCut - 1);
    if (s_run->bReading || CompareStringOrdinal(pszDir, -1, s_run->szDirOf, -1, TRUE) != CSTR_EQUAL ||
        !GrowBlock(&s_run->pPaths, &s_run->cbPaths, s_run->cbUsed, (DWORD)((nLength + 1) * sizeof(WCHAR))))
        return 0;
    pName = static_cast<ClosingName *>(FindRecord(&s_run->names, qwKey));
    if (pName != NULL)
        return 1;
    pName = static_cast<ClosingName *>(InsertRecord(&s_run->names, qwKey));
    if (pName == NULL)
        return 0;
    pName->cbPath = s_run->cbUsed;
    pName->bThere = 0;
    pName->bWatched = (DWORD)bWatched;
    CopyText(pszFull, reinterpret_cast<WCHAR *>(s_run->pPaths + s_run->cbUsed));
    s_run->cbUsed += (DWORD)((nLength + 1) * sizeof(WCHAR));
    return 1;
}

/* A name whose deletion waits, told as such: its entry is come back to. */
static void NameStays(LPCWSTR pszFull)
{
    MarkDeletionPending(pszFull);
    LogEntry(pszFull, EntryOutcome::NameStays, 0);
    s_run->dwStayed++;
}

void RememberClosingName(LPCWSTR pszFull, LPCWSTR pszDir)
{
    /* Else it is looked at by itself, as it was before. */
    if (!KeepClosingName(pszFull, pszDir, 0) && GetFileAttributesW(pszFull) != INVALID_FILE_ATTRIBUTES)
        NameStays(pszFull);
}

int WatchClosingName(LPCWSTR pszFull, LPCWSTR pszDir)
{
    return KeepClosingName(pszFull, pszDir, 1);
}

static void MarkThere(LPCWSTR pszName, int nLength, const FileState *pState)
{
    ClosingName *pName;

    if (nLength <= 0)
        return;
    pName = static_cast<ClosingName *>(FindRecord(&s_run->names, KeyOfName(pszName, nLength)));
    if (pName != NULL) {
        pName->bThere = 1;
        pName->there = *pState;
    }
}

static void DropClosingNames(void)
{
    CloseDirectoryNames(&s_run->reader);
    s_run->bReading = 0;
    FreeHashTable(&s_run->names);
    s_run->cbUsed = 0;
}

void ForgetClosingNames(void)
{
    ClosingName *pName;
    DWORD dwSlot = 0;

    /* Those of a read under way are another directory's. */
    if (s_run->bReading)
        return;
    while ((pName = static_cast<ClosingName *>(NextRecord(&s_run->names, &dwSlot))) != NULL)
        if (pName->bWatched)
            LogEntry(reinterpret_cast<LPCWSTR>(s_run->pPaths + pName->cbPath), EntryOutcome::NameGone, 0);
    DropClosingNames();
}

/* Each name by what the read found: still the deleted file, its name kept
   by a program that holds it; another's, made there since (asked of a name
   deleted at an earlier pass: one deleted a moment ago is still its file);
   or gone. A read
   that was not whole (the directory would not open, the read failed, the
   pass's time ran out) cannot tell a name gone: the entry is come back to. */
static void FinishClosingRead(int bWhole, int bOpened)
{
    ClosingName *pName;
    DWORD dwSlot = 0;

    CloseDirectoryNames(&s_run->reader);
    s_run->bReading = 0;
    while ((pName = static_cast<ClosingName *>(NextRecord(&s_run->names, &dwSlot))) != NULL) {
        LPCWSTR pszFull = reinterpret_cast<LPCWSTR>(s_run->pPaths + pName->cbPath);

        if (pName->bThere && pName->bWatched &&
            WhatIsAtDeletedName(pszFull, &pName->there) == DeletedName::Taken) {
            MarkEntryGone(pszFull);
            LogEntry(pszFull, EntryOutcome::AnotherFile, 0);
        } else if (pName->bThere ||
                   /* A directory that cannot be read is looked at name by name. */
                   (!bOpened && GetFileAttributesW(pszFull) != INVALID_FILE_ATTRIBUTES)) {
            NameStays(pszFull);
        } else if (!bWhole) {
            MarkDeletionPending(pszFull);
            s_run->dwStayed++;
        } else if (pName->bWatched) {
            LogEntry(pszFull, EntryOutcome::NameGone, 0);
        }
    }
    DropClosingNames();
}

Walk ContinueClosingRead(void)
{
    DirectoryName name;

    if (!s_run->bReading)
        return Walk::Done;
    for (;;) {
        if (SliceIsOver())
            return Walk::GoesOn;
        if (PassTimeIsUp())
            break;
        if (!ReadDirectoryName(&s_run->reader, &name)) {
            FinishClosingRead(GetLastError() == ERROR_NO_MORE_FILES, 1);
            return Walk::Done;
        }
        /* By either name: a line may give a file its 8.3 one. */
        MarkThere(name.pszName, name.nLength, &name.state);
        MarkThere(name.pszShortName, name.nShortLength, &name.state);
    }
    FinishClosingRead(0, 1);
    return Walk::Done;
}

void TellNamesThatStay(void)
{
    if (s_run->cbUsed == 0 || s_run->bReading)
        return;
    if (!OpenDirectoryNames(s_run->szDirOf, &s_run->reader)) {
        FinishClosingRead(0, 0);
        return;
    }
    s_run->bReading = 1;
    ContinueClosingRead();
}

void AbandonClosingRead(void)
{
    if (s_run->bReading)
        FinishClosingRead(0, 1);
}

int NamesStayedSinceLastAsked(void)
{
    DWORD dwStayed = s_run->dwStayed;

    s_run->dwStayed = 0;
    return dwStayed != 0;
}

void UseClosingPart(ClosingPart *pPart)
{
    s_run = pPart;
    InitHashTable(&pPart->names, sizeof(ClosingName));
}
}  // namespace unloadrx::fence

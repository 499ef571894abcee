#include "cleanup/cleanup.h"

/* What the run saw before its first pass: every name of every directory that
   holds a listed file, and every listed entry (a name of its directory, or
   recorded as absent). An open-addressing table keyed by a hash of the full
   path, twice the slots of the names it keeps, so that a search ends soon;
   a name past them is not recorded: its entry is deleted as before, and its
   directory is not watched for new names. */
#define SNAPSHOT_SLOTS 131072
#define SNAPSHOT_NAMES (SNAPSHOT_SLOTS / 2)
#define DIRECTORY_SLOTS 16384
#define SNAPSHOT_DIRECTORIES (DIRECTORY_SLOTS / 2)

/* A name was there when it was recorded; its deletion waits for another
   program to let go; the run deleted it or found it gone. */
#define RECORD_PRESENT 1U
#define RECORD_DELETION_PENDING 2U
#define RECORD_GONE 4U

/* Every name of the directory was recorded; a name appeared since. */
#define DIRECTORY_READ 1U
#define DIRECTORY_FENCED 2U

/* A write time this much before the run's start is not the run's: FAT keeps
   write times to 2 s, so a program's own write can show up to that early. */
static const unsigned long long TIME_GRAIN = 20000000; /* 2 s in 100 ns */

struct NameRecord {
    unsigned long long qwHash; /* 0: a free slot */
    unsigned long long qwLastWrite;
    unsigned long long qwFileId;
    DWORD dwFlags;
};

struct DirectoryRecord {
    unsigned long long qwHash; /* 0: a free slot */
    DWORD dwFlags;
    DWORD dwCheckedPass; /* the pass that last read its names */
};

static struct NameRecord s_aNames[SNAPSHOT_SLOTS];
static struct DirectoryRecord s_aDirectories[DIRECTORY_SLOTS];
static int s_nNames;
static int s_nDirectories;
static DWORD s_dwPass;
static unsigned long long s_qwBeforeTheRun; /* the run's start, less the time grain */
static WCHAR s_szFull[LONG_PATH_BUFFER];
static WCHAR s_szDir[LONG_PATH_BUFFER];

static const unsigned long long FNV_PRIME = 1099511628211ULL;
static const unsigned long long FNV_OFFSET = 14695981039346656037ULL;

/* 64-bit FNV-1a over nLength units (to the NUL for -1), ASCII letters in
   upper case: the file system ignores their case. */
static unsigned long long HashUnits(unsigned long long qwHash, LPCWSTR pszUnits, int nLength)
{
    int i;

    for (i = 0; nLength < 0 ? pszUnits[i] != 0 : i < nLength; i++) {
        DWORD dwUnit = pszUnits[i];

        if (dwUnit >= 'a' && dwUnit <= 'z')
            dwUnit -= 'a' - 'A';
        qwHash = (qwHash ^ dwUnit) * FNV_PRIME;
    }
    return qwHash;
}

/* Never 0, which marks a free slot. */
static unsigned long long FinishHash(unsigned long long qwHash)
{
    return qwHash != 0 ? qwHash : 1;
}

/* The same for a path whether or not it is written in the \\?\ form. */
static unsigned long long HashPathUnits(LPCWSTR pszPath)
{
    return HashUnits(FNV_OFFSET, SkipLongPrefix(pszPath), -1);
}

unsigned long long HashFullPath(LPCWSTR pszFull)
{
    return FinishHash(HashPathUnits(pszFull));
}

/* The slot of the name, or the free slot where it would go. */
static struct NameRecord *FindName(unsigned long long qwHash)
{
    DWORD dwSlot = (DWORD)qwHash & (SNAPSHOT_SLOTS - 1);

    while (s_aNames[dwSlot].qwHash != qwHash && s_aNames[dwSlot].qwHash != 0)
        dwSlot = (dwSlot + 1) & (SNAPSHOT_SLOTS - 1);
    return &s_aNames[dwSlot];
}

/* The record of a full path, or the free slot where it would go. */
static struct NameRecord *FindEntry(LPCWSTR pszFull)
{
    return FindName(HashFullPath(pszFull));
}

static struct DirectoryRecord *FindDirectory(unsigned long long qwHash)
{
    DWORD dwSlot = (DWORD)qwHash & (DIRECTORY_SLOTS - 1);

    while (s_aDirectories[dwSlot].qwHash != qwHash && s_aDirectories[dwSlot].qwHash != 0)
        dwSlot = (dwSlot + 1) & (DIRECTORY_SLOTS - 1);
    return &s_aDirectories[dwSlot];
}

/* Fills the free slot pRecord, unless the table is full: 1 when it did. */
static int RecordName(struct NameRecord *pRecord, unsigned long long qwHash,
                      const struct FileState *pState, DWORD dwFlags)
{
    if (s_nNames >= SNAPSHOT_NAMES)
        return 0;
    pRecord->qwHash = qwHash;
    pRecord->qwLastWrite = pState->qwLastWrite;
    pRecord->qwFileId = pState->qwFileId;
    pRecord->dwFlags = dwFlags;
    s_nNames++;
    return 1;
}

static int IsDotName(const struct DirectoryName *pName)
{
    return pName->pszName[0] == '.' &&
           (pName->nLength == 1 || (pName->nLength == 2 && pName->pszName[1] == '.'));
}

static unsigned long long HashOfName(unsigned long long qwDirUnits, const struct DirectoryName *pName)
{
    static const WCHAR szBackslash[] = {'\\', 0};

    return FinishHash(HashUnits(HashUnits(qwDirUnits, szBackslash, 1), pName->pszName,
                                pName->nLength));
}

/* Records every name pszDir holds, once. */
static void RecordDirectory(LPCWSTR pszDir)
{
    unsigned long long qwDirUnits = HashPathUnits(pszDir);
    struct DirectoryRecord *pDir = FindDirectory(FinishHash(qwDirUnits));
    struct DirectoryName name;
    int bComplete = 1;
    HANDLE hDir;

    if (pDir->qwHash != 0 || s_nDirectories >= SNAPSHOT_DIRECTORIES)
        return;
    pDir->qwHash = FinishHash(qwDirUnits);
    pDir->dwFlags = 0;
    pDir->dwCheckedPass = 0;
    s_nDirectories++;

    hDir = OpenDirectoryNames(pszDir);
    if (hDir == INVALID_HANDLE_VALUE)
        return;
    while (ReadDirectoryName(hDir, &name)) {
        unsigned long long qwHash = HashOfName(qwDirUnits, &name);
        struct NameRecord *pRecord = FindName(qwHash);

        if (IsDotName(&name) || pRecord->qwHash != 0)
            continue;
        if (!RecordName(pRecord, qwHash, &name.state, RECORD_PRESENT)) {
            bComplete = 0;
            break;
        }
    }
    if (bComplete && GetLastError() == ERROR_NO_MORE_FILES)
        pDir->dwFlags = DIRECTORY_READ;
    CloseHandle(hDir);
}

void BeginSnapshot(void)
{
    FILETIME ftNow;
    unsigned long long qwNow;

    /* A run takes one: only a second one in the same process finds records. */
    if (s_nNames > 0 || s_nDirectories > 0) {
        int i;

        for (i = 0; i < SNAPSHOT_SLOTS; i++)
            s_aNames[i].qwHash = 0;
        for (i = 0; i < DIRECTORY_SLOTS; i++)
            s_aDirectories[i].qwHash = 0;
        s_nNames = 0;
        s_nDirectories = 0;
    }
    s_dwPass = 0;
    GetSystemTimeAsFileTime(&ftNow);
    qwNow = FileTimeValue(&ftNow);
    s_qwBeforeTheRun = qwNow > TIME_GRAIN ? qwNow - TIME_GRAIN : 0;
}

/* Records what is at pszFull now, by its attributes, unless it cannot be
   told or is no file. */
static void RecordByPath(LPCWSTR pszFull, struct NameRecord *pRecord, unsigned long long qwHash)
{
    struct FileState state;
    int nState = ReadFileAtPath(pszFull, &state);

    if (nState < 0 || (nState == 1 && (state.dwAttributes & FILE_ATTRIBUTE_DIRECTORY)))
        return;
    RecordName(pRecord, qwHash, &state, nState == 1 ? RECORD_PRESENT : 0);
}

void RecordEntry(LPCWSTR pszPath)
{
    unsigned long long qwHash;
    struct NameRecord *pRecord;

    if (!MakeFullPath(pszPath, s_szFull))
        return;
    qwHash = HashFullPath(s_szFull);
    if (FindName(qwHash)->qwHash != 0)
        return;
    GetExactDirectory(s_szFull, s_szDir);
    RecordDirectory(s_szDir);
    /* Not among its directory's names: absent, or named in another way (an
       8.3 name, another case of a letter outside ASCII). */
    pRecord = FindName(qwHash);
    if (pRecord->qwHash == 0)
        RecordByPath(s_szFull, pRecord, qwHash);
}

void BeginPassChecks(void)
{
    s_dwPass++;
}

int IsDirectoryFenced(LPCWSTR pszDir)
{
    unsigned long long qwDirUnits = HashPathUnits(pszDir);
    struct DirectoryRecord *pDir = FindDirectory(FinishHash(qwDirUnits));
    struct DirectoryName name;
    HANDLE hDir;

    if (pDir->qwHash == 0 || !(pDir->dwFlags & DIRECTORY_READ))
        return 0;
    if (pDir->dwFlags & DIRECTORY_FENCED)
        return 1;
    if (pDir->dwCheckedPass == s_dwPass)
        return 0;
    pDir->dwCheckedPass = s_dwPass;

    hDir = OpenDirectoryNames(pszDir);
    if (hDir == INVALID_HANDLE_VALUE)
        return 0;
    while (ReadDirectoryName(hDir, &name)) {
        const struct NameRecord *pRecord = FindName(HashOfName(qwDirUnits, &name));

        /* A name of the start that went and came back is a new file too. */
        if (!IsDotName(&name) && (pRecord->qwHash == 0 || !(pRecord->dwFlags & RECORD_PRESENT) ||
                                  (pRecord->dwFlags & RECORD_GONE))) {
            pDir->dwFlags |= DIRECTORY_FENCED;
            break;
        }
    }
    CloseHandle(hDir);
    return (pDir->dwFlags & DIRECTORY_FENCED) != 0;
}

int IsFileTheRunSaw(LPCWSTR pszFull, const struct FileState *pNow)
{
    unsigned long long qwHash = HashFullPath(pszFull);
    struct NameRecord *pRecord = FindName(qwHash);

    /* Not in the snapshot (a line added since, or past the table): what is
       there now is what the run sees first. */
    if (pRecord->qwHash == 0) {
        RecordName(pRecord, qwHash, pNow, RECORD_PRESENT);
        return 1;
    }
    /* Nothing was there when the run started: whatever is there now came
       after the uninstall. */
    if (!(pRecord->dwFlags & RECORD_PRESENT))
        return 0;
    /* Another file under the same name. Where a volume gives no ID, the
       write time alone decides. */
    if (pRecord->qwFileId != 0 && pNow->qwFileId != 0 && pRecord->qwFileId != pNow->qwFileId)
        return 0;
    /* Written since with a time from before the run: installers give what
       they copy their source's time, a running program's own writes give
       the time of the writing. */
    return pNow->qwLastWrite == pRecord->qwLastWrite || pNow->qwLastWrite >= s_qwBeforeTheRun;
}

int IsEntryDone(LPCWSTR pszFull)
{
    const struct NameRecord *pRecord = FindEntry(pszFull);

    return pRecord->qwHash != 0 &&
           (!(pRecord->dwFlags & RECORD_PRESENT) || (pRecord->dwFlags & RECORD_GONE));
}

int IsEntryGone(LPCWSTR pszFull)
{
    const struct NameRecord *pRecord = FindEntry(pszFull);

    return pRecord->qwHash != 0 && (pRecord->dwFlags & RECORD_GONE) != 0;
}

void MarkEntryGone(LPCWSTR pszFull)
{
    struct NameRecord *pRecord = FindEntry(pszFull);

    if (pRecord->qwHash != 0)
        pRecord->dwFlags |= RECORD_GONE;
}

void MarkDeletionPending(LPCWSTR pszFull)
{
    struct NameRecord *pRecord = FindEntry(pszFull);

    if (pRecord->qwHash != 0)
        pRecord->dwFlags |= RECORD_DELETION_PENDING;
}

int IsDeletionPending(LPCWSTR pszFull)
{
    struct NameRecord *pRecord = FindEntry(pszFull);
    int bPending = pRecord->qwHash != 0 && (pRecord->dwFlags & RECORD_DELETION_PENDING) != 0;

    if (pRecord->qwHash != 0)
        pRecord->dwFlags &= ~RECORD_DELETION_PENDING;
    return bPending;
}

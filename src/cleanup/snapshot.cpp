#include "cleanup/cleanup.h"
#include "cleanup/hashtable.h"

/* What the run saw before its first pass: every name of every directory that
   holds a listed file, and every listed entry (a name of its directory, or
   recorded as absent). Keyed by a hash of the name as the file system knows
   it: the long name of every component, case folded for every letter. An
   8.3 name of the directory is kept too, and leads to its long name's record,
   so that whatever name a line gives a file, it is one record. When memory
   for a record cannot be had, nothing unrecorded is the run's to delete. */

/* A name was there when it was recorded; its deletion waits for another
   program to let go; the run deleted it or found it gone. */
#define RECORD_PRESENT 1U
#define RECORD_DELETION_PENDING 2U
#define RECORD_GONE 4U

/* Every name of the directory was recorded; a name appeared since; memory
   ran out while its names were recorded. */
#define DIRECTORY_READ 1U
#define DIRECTORY_FENCED 2U
#define DIRECTORY_INCOMPLETE 4U

/* A write time this much before the run's start is not the run's: FAT keeps
   write times to 2 s, so a program's own write can show up to that early. */
static const unsigned long long TIME_GRAIN = 20000000; /* 2 s in 100 ns */

struct NameRecord {
    unsigned long long qwHash;
    unsigned long long qwLastWrite;
    unsigned long long qwFileId;
    unsigned long long qwLongName; /* an 8.3 name's: its long name's key; else 0 */
    unsigned long long qwChange;
    DWORD dwFlags;
    DWORD dwUnused;
};

struct DirectoryRecord {
    unsigned long long qwHash;
    DWORD dwFlags;
    DWORD dwCheckedPass; /* the pass that last read its names */
};

static struct HashTable s_names = {NULL, sizeof(struct NameRecord), 0, 0};
static struct HashTable s_directories = {NULL, sizeof(struct DirectoryRecord), 0, 0};
static int s_bOutOfMemory; /* some record could not be made */
static DWORD s_dwPass;
static unsigned long long s_qwBeforeTheRun; /* the run's start, less the time grain */
static WCHAR s_szFull[LONG_PATH_BUFFER];
static WCHAR s_szDir[LONG_PATH_BUFFER];
static WCHAR s_szLong[LONG_PATH_BUFFER];
/* The last directory given by a short name, and its key. */
static WCHAR s_szShortDir[LONG_PATH_BUFFER];
static unsigned long long s_qwShortDirUnits;

static const DWORD FIRST_NON_ASCII = 0x80;
static const unsigned long long FNV_PRIME = 1099511628211ULL;
static const unsigned long long FNV_OFFSET = 14695981039346656037ULL;

/* 64-bit FNV-1a over nLength units (to the NUL for -1), each folded to the
   case the file system compares in. */
static unsigned long long HashUnits(unsigned long long qwHash, LPCWSTR pszUnits, int nLength)
{
    int i;

    for (i = 0; nLength < 0 ? pszUnits[i] != 0 : i < nLength; i++) {
        DWORD dwUnit = pszUnits[i];

        /* ASCII here; the rest as the system folds it. */
        if (dwUnit >= 'a' && dwUnit <= 'z')
            dwUnit -= 'a' - 'A';
        else if (dwUnit >= FIRST_NON_ASCII)
            dwUnit = FoldCase((WCHAR)dwUnit);
        qwHash = (qwHash ^ dwUnit) * FNV_PRIME;
    }
    return qwHash;
}

/* Never 0, which marks a free slot. */
static unsigned long long FinishHash(unsigned long long qwHash)
{
    return qwHash != 0 ? qwHash : 1;
}

unsigned long long HashFullPath(LPCWSTR pszFull)
{
    return FinishHash(HashUnits(FNV_OFFSET, SkipLongPrefix(pszFull), -1));
}

static int HasShortName(LPCWSTR pszPath, int nLength)
{
    int i;

    /* Every 8.3 name the system makes up holds a tilde. */
    for (i = 0; i < nLength; i++)
        if (pszPath[i] == '~')
            return 1;
    return 0;
}

static int IsSameUnits(LPCWSTR pszA, LPCWSTR pszB, int nLength)
{
    int i;

    for (i = 0; i < nLength; i++)
        if (pszA[i] != pszB[i])
            return 0;
    return pszB[nLength] == 0;
}

/* The unfinished hash of the directory pszDir (nLength units, in either
   form): of its long name where it is written with a short one. */
static unsigned long long DirectoryUnits(LPCWSTR pszDir, int nLength)
{
    DWORD dwLong;
    int i;

    if (!HasShortName(pszDir, nLength))
        return HashUnits(FNV_OFFSET, SkipLongPrefix(pszDir),
                         nLength - (int)(SkipLongPrefix(pszDir) - pszDir));
    if (IsSameUnits(pszDir, s_szShortDir, nLength))
        return s_qwShortDirUnits;
    for (i = 0; i < nLength; i++)
        s_szShortDir[i] = pszDir[i];
    s_szShortDir[nLength] = 0;
    dwLong = GetLongPathNameW(s_szShortDir, s_szLong, LONG_PATH_BUFFER);
    s_qwShortDirUnits = dwLong > 0 && dwLong < LONG_PATH_BUFFER
                            ? HashUnits(FNV_OFFSET, SkipLongPrefix(s_szLong), -1)
                            : HashUnits(FNV_OFFSET, SkipLongPrefix(s_szShortDir), -1);
    return s_qwShortDirUnits;
}

static int TextLength(LPCWSTR pszText)
{
    int n = 0;

    while (pszText[n] != 0)
        n++;
    return n;
}

static unsigned long long HashOfName(unsigned long long qwDirUnits, LPCWSTR pszName, int nLength)
{
    static const WCHAR szBackslash[] = {'\\', 0};

    return FinishHash(HashUnits(HashUnits(qwDirUnits, szBackslash, 1), pszName, nLength));
}

/* The key of the full path pszFull: its directory's, then its last name. */
static unsigned long long EntryKey(LPCWSTR pszFull)
{
    int nLength = TextLength(pszFull);
    int nCut = nLength;

    while (nCut > 0 && pszFull[nCut - 1] != '\\')
        nCut--;
    if (nCut < 2)
        return HashFullPath(pszFull);
    return HashOfName(DirectoryUnits(pszFull, nCut - 1), pszFull + nCut, nLength - nCut);
}

/* The record of a key, an 8.3 name's long one; NULL for none. */
static struct NameRecord *FindKey(unsigned long long qwKey)
{
    struct NameRecord *pRecord = static_cast<struct NameRecord *>(FindRecord(&s_names, qwKey));

    if (pRecord != NULL && pRecord->qwLongName != 0)
        pRecord = static_cast<struct NameRecord *>(FindRecord(&s_names, pRecord->qwLongName));
    return pRecord;
}

static struct NameRecord *FindEntry(LPCWSTR pszFull)
{
    return FindKey(EntryKey(pszFull));
}

static struct DirectoryRecord *FindDirectory(LPCWSTR pszDir)
{
    return static_cast<struct DirectoryRecord *>(
        FindRecord(&s_directories, FinishHash(DirectoryUnits(pszDir, TextLength(pszDir)))));
}

/* A new record, unless one is there already: 1 when it is there now. */
static int RecordName(unsigned long long qwHash, const struct FileState *pState, DWORD dwFlags,
                      unsigned long long qwLongName)
{
    struct NameRecord *pRecord;

    if (FindRecord(&s_names, qwHash) != NULL)
        return 1;
    pRecord = static_cast<struct NameRecord *>(InsertRecord(&s_names, qwHash));
    if (pRecord == NULL) {
        s_bOutOfMemory = 1;
        return 0;
    }
    pRecord->qwLastWrite = pState->qwLastWrite;
    pRecord->qwFileId = pState->qwFileId;
    pRecord->qwChange = pState->qwChange;
    pRecord->qwLongName = qwLongName;
    pRecord->dwFlags = dwFlags;
    return 1;
}

int IsDotName(const struct DirectoryName *pName)
{
    return pName->pszName[0] == '.' &&
           (pName->nLength == 1 || (pName->nLength == 2 && pName->pszName[1] == '.'));
}

/* A name and its 8.3 name, which leads to it. */
static int RecordDirectoryName(unsigned long long qwDirUnits, const struct DirectoryName *pName)
{
    unsigned long long qwLongName = HashOfName(qwDirUnits, pName->pszName, pName->nLength);
    unsigned long long qwHash;

    if (!RecordName(qwLongName, &pName->state, RECORD_PRESENT, 0))
        return 0;
    if (pName->nShortLength == 0)
        return 1;
    qwHash = HashOfName(qwDirUnits, pName->pszShortName, pName->nShortLength);
    return qwHash == qwLongName || RecordName(qwHash, &pName->state, 0, qwLongName);
}

/* Records every name pszDir holds, once. */
static void RecordDirectory(LPCWSTR pszDir)
{
    unsigned long long qwDirUnits = DirectoryUnits(pszDir, TextLength(pszDir));
    struct DirectoryRecord *pDir;
    struct DirectoryName name;
    DWORD dwFlags = 0;
    HANDLE hDir;

    if (FindRecord(&s_directories, FinishHash(qwDirUnits)) != NULL)
        return;
    pDir = static_cast<struct DirectoryRecord *>(InsertRecord(&s_directories, FinishHash(qwDirUnits)));
    if (pDir == NULL) {
        s_bOutOfMemory = 1;
        return;
    }

    hDir = OpenDirectoryNames(pszDir);
    if (hDir == INVALID_HANDLE_VALUE)
        return;
    while (ReadDirectoryName(hDir, &name)) {
        if (!IsDotName(&name) && !RecordDirectoryName(qwDirUnits, &name)) {
            dwFlags = DIRECTORY_INCOMPLETE;
            break;
        }
    }
    if (dwFlags == 0 && GetLastError() == ERROR_NO_MORE_FILES)
        dwFlags = DIRECTORY_READ;
    CloseHandle(hDir);
    /* Found again: the names' table does not move the directories'. */
    pDir = static_cast<struct DirectoryRecord *>(FindRecord(&s_directories, FinishHash(qwDirUnits)));
    pDir->dwFlags = dwFlags;
}

void BeginSnapshot(void)
{
    FILETIME ftNow;
    unsigned long long qwNow;

    /* A run takes one: only a second one in the same process finds records. */
    FreeHashTable(&s_names);
    FreeHashTable(&s_directories);
    s_bOutOfMemory = 0;
    s_szShortDir[0] = 0;
    s_dwPass = 0;
    GetSystemTimeAsFileTime(&ftNow);
    qwNow = FileTimeValue(&ftNow);
    s_qwBeforeTheRun = qwNow > TIME_GRAIN ? qwNow - TIME_GRAIN : 0;
}

/* Records what is at pszFull now, by its attributes, unless it cannot be
   told or is no file. */
static void RecordByPath(LPCWSTR pszFull, unsigned long long qwHash)
{
    struct FileState state;
    int nState = ReadFileAtPath(pszFull, &state);

    if (nState < 0 || (nState == 1 && (state.dwAttributes & FILE_ATTRIBUTE_DIRECTORY)))
        return;
    RecordName(qwHash, &state, nState == 1 ? RECORD_PRESENT : 0, 0);
}

void RecordEntry(LPCWSTR pszPath)
{
    unsigned long long qwKey;

    if (!MakeFullPath(pszPath, s_szFull))
        return;
    qwKey = EntryKey(s_szFull);
    if (FindKey(qwKey) != NULL)
        return;
    GetExactDirectory(s_szFull, s_szDir);
    RecordDirectory(s_szDir);
    /* Not among its directory's names: absent, or a name the listing does
       not give (a directory read without the handle calls). */
    if (FindKey(qwKey) == NULL)
        RecordByPath(s_szFull, qwKey);
}

void BeginPassChecks(void)
{
    s_dwPass++;
}

int IsEntryRecorded(LPCWSTR pszFull, LPCWSTR pszDir)
{
    const struct DirectoryRecord *pDir;

    if (!s_bOutOfMemory)
        return 1;
    pDir = FindDirectory(pszDir);
    return FindEntry(pszFull) != NULL && pDir != NULL && !(pDir->dwFlags & DIRECTORY_INCOMPLETE);
}

int IsDirectoryFenced(LPCWSTR pszDir)
{
    unsigned long long qwDirUnits = DirectoryUnits(pszDir, TextLength(pszDir));
    struct DirectoryRecord *pDir =
        static_cast<struct DirectoryRecord *>(FindRecord(&s_directories, FinishHash(qwDirUnits)));
    struct DirectoryName name;
    HANDLE hDir;

    if (pDir == NULL || !(pDir->dwFlags & DIRECTORY_READ))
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
        const struct NameRecord *pRecord = static_cast<const struct NameRecord *>(
            FindRecord(&s_names, HashOfName(qwDirUnits, name.pszName, name.nLength)));

        /* A name of the start that went and came back is a new file too. */
        if (!IsDotName(&name) && (pRecord == NULL || !(pRecord->dwFlags & RECORD_PRESENT) ||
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
    const struct NameRecord *pRecord = FindEntry(pszFull);

    /* Not in the snapshot (a line added since): what is there now is what
       the run sees first. Without memory to remember it, it is left. */
    if (pRecord == NULL)
        return RecordName(EntryKey(pszFull), pNow, RECORD_PRESENT, 0);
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

int IsFileUnchangedSinceSnapshot(LPCWSTR pszFull, const struct FileState *pNow)
{
    const struct NameRecord *pRecord = FindEntry(pszFull);

    return pRecord != NULL && (pRecord->dwFlags & RECORD_PRESENT) && !(pRecord->dwFlags & RECORD_GONE) &&
           pRecord->qwFileId != 0 && pRecord->qwFileId == pNow->qwFileId && pRecord->qwChange != 0 &&
           pRecord->qwChange == pNow->qwChange;
}

int IsEntryDone(LPCWSTR pszFull)
{
    const struct NameRecord *pRecord = FindEntry(pszFull);

    return pRecord != NULL &&
           (!(pRecord->dwFlags & RECORD_PRESENT) || (pRecord->dwFlags & RECORD_GONE));
}

int IsEntryGone(LPCWSTR pszFull)
{
    const struct NameRecord *pRecord = FindEntry(pszFull);

    return pRecord != NULL && (pRecord->dwFlags & RECORD_GONE) != 0;
}

void MarkEntryGone(LPCWSTR pszFull)
{
    struct NameRecord *pRecord = FindEntry(pszFull);

    if (pRecord != NULL)
        pRecord->dwFlags |= RECORD_GONE;
}

void MarkDeletionPending(LPCWSTR pszFull)
{
    struct NameRecord *pRecord = FindEntry(pszFull);

    if (pRecord != NULL)
        pRecord->dwFlags |= RECORD_DELETION_PENDING;
}

int IsDeletionPending(LPCWSTR pszFull)
{
    struct NameRecord *pRecord = FindEntry(pszFull);
    int bPending = pRecord != NULL && (pRecord->dwFlags & RECORD_DELETION_PENDING) != 0;

    if (pRecord != NULL)
        pRecord->dwFlags &= ~RECORD_DELETION_PENDING;
    return bPending;
}

#include "cleanup/cleanup.h"

/* What the run saw at each entry before its first pass: an open-addressing
   table keyed by a hash of the entry's full path. Twice the slots of the
   entries it keeps, so that a search ends soon; an entry past them is not
   recorded and is deleted as before. */
#define SNAPSHOT_SLOTS 131072
#define SNAPSHOT_ENTRIES (SNAPSHOT_SLOTS / 2)

/* A file was there when it was recorded. */
#define RECORD_PRESENT 1U

/* A write time this much before the run's start is not the run's: FAT keeps
   write times to 2 s, so a program's own write can show up to that early. */
static const unsigned long long TIME_GRAIN = 20000000; /* 2 s in 100 ns */

struct EntryRecord {
    unsigned long long qwHash; /* 0: a free slot */
    unsigned long long qwLastWrite;
    DWORD dwFlags;
};

static struct EntryRecord s_aRecords[SNAPSHOT_SLOTS];
static int s_nRecords;
static unsigned long long s_qwBeforeTheRun; /* the run's start, less the time grain */
static WCHAR s_szFull[LONG_PATH_BUFFER];

static unsigned long long FileTimeValue(const FILETIME *pTime)
{
    static const int DWORD_BITS = 32;

    return (unsigned long long)pTime->dwHighDateTime << DWORD_BITS | pTime->dwLowDateTime;
}

/* 64-bit FNV-1a over the path's units, ASCII letters in upper case: the
   file system ignores their case. Never 0, which marks a free slot. */
static unsigned long long HashPath(LPCWSTR pszPath)
{
    static const unsigned long long FNV_PRIME = 1099511628211ULL;
    static const unsigned long long FNV_OFFSET = 14695981039346656037ULL;
    unsigned long long qwHash = FNV_OFFSET;
    LPCWSTR pszUnit;

    for (pszUnit = SkipLongPrefix(pszPath); *pszUnit != 0; pszUnit++) {
        DWORD dwUnit = *pszUnit;

        if (dwUnit >= 'a' && dwUnit <= 'z')
            dwUnit -= 'a' - 'A';
        qwHash = (qwHash ^ dwUnit) * FNV_PRIME;
    }
    return qwHash != 0 ? qwHash : 1;
}

/* The slot of the entry, or the free slot where it would go. */
static struct EntryRecord *FindRecord(unsigned long long qwHash)
{
    DWORD dwSlot = (DWORD)qwHash & (SNAPSHOT_SLOTS - 1);

    while (s_aRecords[dwSlot].qwHash != qwHash && s_aRecords[dwSlot].qwHash != 0)
        dwSlot = (dwSlot + 1) & (SNAPSHOT_SLOTS - 1);
    return &s_aRecords[dwSlot];
}

/* What is at pszFull now, by its attributes (which cost no open of the file):
   1 a file, 0 nothing, -1 cannot be told or not a file. */
static int ReadEntryState(LPCWSTR pszFull, unsigned long long *pqwLastWrite)
{
    WIN32_FILE_ATTRIBUTE_DATA data;

    *pqwLastWrite = 0;
    if (!GetFileAttributesExW(pszFull, GetFileExInfoStandard, &data)) {
        DWORD dwError = GetLastError();

        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? 0 : -1;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return -1;
    *pqwLastWrite = FileTimeValue(&data.ftLastWriteTime);
    return 1;
}

/* Records in the free slot pRecord what is at pszFull now, unless the table
   is full or it cannot be told. */
static void RecordFullPath(LPCWSTR pszFull, struct EntryRecord *pRecord, unsigned long long qwHash)
{
    unsigned long long qwLastWrite;
    int nState;

    if (s_nRecords >= SNAPSHOT_ENTRIES)
        return;
    nState = ReadEntryState(pszFull, &qwLastWrite);
    if (nState < 0)
        return;
    pRecord->qwHash = qwHash;
    pRecord->qwLastWrite = qwLastWrite;
    pRecord->dwFlags = nState == 1 ? RECORD_PRESENT : 0;
    s_nRecords++;
}

void BeginSnapshot(void)
{
    FILETIME ftNow;
    unsigned long long qwNow;

    /* A run takes one: only a second one in the same process finds records. */
    if (s_nRecords > 0) {
        int i;

        for (i = 0; i < SNAPSHOT_SLOTS; i++)
            s_aRecords[i].qwHash = 0;
        s_nRecords = 0;
    }
    GetSystemTimeAsFileTime(&ftNow);
    qwNow = FileTimeValue(&ftNow);
    s_qwBeforeTheRun = qwNow > TIME_GRAIN ? qwNow - TIME_GRAIN : 0;
}

void RecordEntry(LPCWSTR pszPath)
{
    unsigned long long qwHash;
    struct EntryRecord *pRecord;

    if (!MakeFullPath(pszPath, s_szFull))
        return;
    qwHash = HashPath(s_szFull);
    pRecord = FindRecord(qwHash);
    if (pRecord->qwHash == 0)
        RecordFullPath(s_szFull, pRecord, qwHash);
}

int IsFileTheRunSaw(LPCWSTR pszFull)
{
    unsigned long long qwHash = HashPath(pszFull);
    unsigned long long qwNow;
    struct EntryRecord *pRecord = FindRecord(qwHash);

    /* Not in the snapshot (a line added since, or past the table): what is
       there now is what the run sees first. */
    if (pRecord->qwHash == 0) {
        RecordFullPath(pszFull, pRecord, qwHash);
        return 1;
    }
    /* Nothing was there when the run started: whatever is there now came
       after the uninstall. */
    if (!(pRecord->dwFlags & RECORD_PRESENT))
        return 0;
    /* Cannot be told now: the deletion decides, as before. */
    if (ReadEntryState(pszFull, &qwNow) != 1)
        return 1;
    /* Written since with a time from before the run, in place or as a new
       file: installers give what they copy their source's time, a running
       program's own writes give the time of the writing. */
    return qwNow == pRecord->qwLastWrite || qwNow >= s_qwBeforeTheRun;
}

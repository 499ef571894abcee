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
static const DWORD TIME_GRAIN_HIGH = 0;
static const DWORD TIME_GRAIN_LOW = 20000000; /* 2 s in 100 ns */

struct EntryRecord {
    DWORD dwHashLow; /* 0 and 0: a free slot */
    DWORD dwHashHigh;
    DWORD dwFlags;
    FILETIME ftLastWrite;
};

static struct EntryRecord s_aRecords[SNAPSHOT_SLOTS];
static int s_nRecords;
static FILETIME s_ftBeforeTheRun; /* the run's start, less the time grain */
static WCHAR s_szFull[LONG_PATH_BUFFER];

/* FNV-1a over the path's units, ASCII letters in upper case: the file system
   ignores their case. */
static void HashPath(LPCWSTR pszPath, DWORD *pdwLow, DWORD *pdwHigh)
{
    static const DWORD FNV_PRIME = 16777619U;
    static const DWORD FNV_OFFSET_A = 2166136261U;
    static const DWORD FNV_OFFSET_B = 84696351U;
    DWORD dwA = FNV_OFFSET_A;
    DWORD dwB = FNV_OFFSET_B;
    const LPCWSTR pszUnits = SkipLongPrefix(pszPath);
    int i;

    for (i = 0; pszUnits[i] != 0; i++) {
        DWORD dwUnit = pszUnits[i];

        if (dwUnit >= 'a' && dwUnit <= 'z')
            dwUnit -= 'a' - 'A';
        dwA = (dwA ^ dwUnit) * FNV_PRIME;
        dwB = (dwB ^ (dwUnit + (DWORD)i)) * FNV_PRIME;
    }
    *pdwLow = dwA;
    *pdwHigh = dwB | 1; /* never 0 and 0 */
}

/* The slot of the entry, or the free slot where it would go. */
static struct EntryRecord *FindRecord(DWORD dwLow, DWORD dwHigh)
{
    DWORD dwSlot = dwLow & (SNAPSHOT_SLOTS - 1);

    for (;;) {
        struct EntryRecord *pRecord = &s_aRecords[dwSlot];

        if ((pRecord->dwHashLow == dwLow && pRecord->dwHashHigh == dwHigh) ||
            (pRecord->dwHashLow == 0 && pRecord->dwHashHigh == 0))
            return pRecord;
        dwSlot = (dwSlot + 1) & (SNAPSHOT_SLOTS - 1);
    }
}

/* What is at pszFull now, by its attributes (which cost no open of the file):
   1 a file, 0 nothing, -1 cannot be told or not a file. */
static int ReadEntryState(LPCWSTR pszFull, FILETIME *pftLastWrite)
{
    WIN32_FILE_ATTRIBUTE_DATA data;

    pftLastWrite->dwLowDateTime = 0;
    pftLastWrite->dwHighDateTime = 0;
    if (!GetFileAttributesExW(pszFull, GetFileExInfoStandard, &data)) {
        DWORD dwError = GetLastError();

        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? 0 : -1;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return -1;
    *pftLastWrite = data.ftLastWriteTime;
    return 1;
}

/* Records what is at pszFull now; 0 when the table is full or it cannot be told. */
static int RecordFullPath(LPCWSTR pszFull, struct EntryRecord *pRecord, DWORD dwLow, DWORD dwHigh)
{
    FILETIME ftLastWrite;
    int nState;

    if (s_nRecords >= SNAPSHOT_ENTRIES)
        return 0;
    nState = ReadEntryState(pszFull, &ftLastWrite);
    if (nState < 0)
        return 0;
    pRecord->dwHashLow = dwLow;
    pRecord->dwHashHigh = dwHigh;
    pRecord->dwFlags = nState == 1 ? RECORD_PRESENT : 0;
    pRecord->ftLastWrite = ftLastWrite;
    s_nRecords++;
    return 1;
}

static int IsSameTime(const FILETIME *pA, const FILETIME *pB)
{
    return pA->dwHighDateTime == pB->dwHighDateTime && pA->dwLowDateTime == pB->dwLowDateTime;
}

static int IsEarlier(const FILETIME *pA, const FILETIME *pB)
{
    return pA->dwHighDateTime < pB->dwHighDateTime ||
           (pA->dwHighDateTime == pB->dwHighDateTime && pA->dwLowDateTime < pB->dwLowDateTime);
}

void BeginSnapshot(void)
{
    FILETIME ftNow;

    /* A run takes one: only a second one in the same process finds records. */
    if (s_nRecords > 0) {
        int i;

        for (i = 0; i < SNAPSHOT_SLOTS; i++) {
            s_aRecords[i].dwHashLow = 0;
            s_aRecords[i].dwHashHigh = 0;
        }
        s_nRecords = 0;
    }
    GetSystemTimeAsFileTime(&ftNow);
    s_ftBeforeTheRun.dwHighDateTime = 0;
    s_ftBeforeTheRun.dwLowDateTime = 0;
    if (ftNow.dwHighDateTime > TIME_GRAIN_HIGH || ftNow.dwLowDateTime >= TIME_GRAIN_LOW) {
        s_ftBeforeTheRun.dwHighDateTime = ftNow.dwHighDateTime - TIME_GRAIN_HIGH;
        s_ftBeforeTheRun.dwLowDateTime = ftNow.dwLowDateTime - TIME_GRAIN_LOW;
        if (ftNow.dwLowDateTime < TIME_GRAIN_LOW) /* the borrow */
            s_ftBeforeTheRun.dwHighDateTime--;
    }
}

void RecordEntry(LPCWSTR pszPath)
{
    DWORD dwLow;
    DWORD dwHigh;
    struct EntryRecord *pRecord;

    if (!MakeFullPath(pszPath, s_szFull))
        return;
    HashPath(s_szFull, &dwLow, &dwHigh);
    pRecord = FindRecord(dwLow, dwHigh);
    if (pRecord->dwHashLow == 0 && pRecord->dwHashHigh == 0)
        RecordFullPath(s_szFull, pRecord, dwLow, dwHigh);
}

int IsFileTheRunSaw(LPCWSTR pszFull)
{
    FILETIME ftNow;
    struct EntryRecord *pRecord;
    DWORD dwLow;
    DWORD dwHigh;

    HashPath(pszFull, &dwLow, &dwHigh);
    pRecord = FindRecord(dwLow, dwHigh);
    /* Not in the snapshot (a line added since, or past the table): what is
       there now is what the run sees first. */
    if (pRecord->dwHashLow == 0 && pRecord->dwHashHigh == 0) {
        RecordFullPath(pszFull, pRecord, dwLow, dwHigh);
        return 1;
    }
    /* Nothing was there when the run started: whatever is there now came
       after the uninstall. */
    if (!(pRecord->dwFlags & RECORD_PRESENT))
        return 0;
    /* Cannot be told now: the deletion decides, as before. */
    if (ReadEntryState(pszFull, &ftNow) != 1)
        return 1;
    /* Written since with a time from before the run, in place or as a new
       file: installers give what they copy their source's time, a running
       program's own writes give the time of the writing. */
    if (!IsSameTime(&ftNow, &pRecord->ftLastWrite) && IsEarlier(&ftNow, &s_ftBeforeTheRun))
        return 0;
    return 1;
}

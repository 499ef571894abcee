#include "cleanup/cleanup.h"
#include "cleanup/hashtable.h"
#include "cleanup/pathkey.h"
#include "cleanup/widetext.h"
#include "cleanup/runlog.h"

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
};

static struct HashTable s_names = {NULL, sizeof(struct ClosingName), 0, 0};
static BYTE *s_pPaths;
static DWORD s_cbPaths;
static DWORD s_cbUsed;
static WCHAR s_szDirOf[LONG_PATH_BUFFER]; /* the directory they are in */
static DWORD s_dwStayed;

static int LastBackslash(LPCWSTR pszPath)
{
    int i;
    int nLast = -1;

    for (i = 0; pszPath[i] != 0; i++)
        if (pszPath[i] == '\\')
            nLast = i;
    return nLast;
}

static unsigned long long KeyOfName(LPCWSTR pszName, int nLength)
{
    return FinishHash(HashOfName(DirectoryUnits(s_szDirOf, TextLength(s_szDirOf)), pszName, nLength));
}

void RememberClosingName(LPCWSTR pszFull, LPCWSTR pszDir)
{
    int nCut = LastBackslash(pszFull);
    int nLength = TextLength(pszFull);
    struct ClosingName *pName;
    unsigned long long qwKey;

    if (s_cbUsed == 0)
        CopyText(pszDir, s_szDirOf);
    qwKey = KeyOfName(pszFull + nCut + 1, nLength - nCut - 1);
    /* Without memory it is looked at by itself, as it was before. */
    if (CompareStringOrdinal(pszDir, -1, s_szDirOf, -1, TRUE) != CSTR_EQUAL ||
        !GrowBlock(&s_pPaths, &s_cbPaths, s_cbUsed, (DWORD)((nLength + 1) * sizeof(WCHAR))) ||
        (pName = static_cast<struct ClosingName *>(InsertRecord(&s_names, qwKey))) == NULL) {
        if (GetFileAttributesW(pszFull) != INVALID_FILE_ATTRIBUTES) {
            MarkDeletionPending(pszFull);
            LogEntry(pszFull, OUTCOME_NAME_STAYS, 0);
            s_dwStayed++;
        }
        return;
    }
    pName->cbPath = s_cbUsed;
    pName->bThere = 0;
    CopyText(pszFull, reinterpret_cast<WCHAR *>(s_pPaths + s_cbUsed));
    s_cbUsed += (DWORD)((nLength + 1) * sizeof(WCHAR));
}

static void MarkThere(LPCWSTR pszName, int nLength)
{
    struct ClosingName *pName;

    if (nLength <= 0)
        return;
    pName = static_cast<struct ClosingName *>(FindRecord(&s_names, KeyOfName(pszName, nLength)));
    if (pName != NULL)
        pName->bThere = 1;
}

void ForgetClosingNames(void)
{
    FreeHashTable(&s_names);
    s_cbUsed = 0;
}

void TellNamesThatStay(void)
{
    struct DirectoryName name;
    struct ClosingName *pName;
    DWORD dwSlot = 0;
    HANDLE hDir;

    if (s_cbUsed == 0)
        return;
    hDir = OpenDirectoryNames(s_szDirOf);
    if (hDir != INVALID_HANDLE_VALUE) {
        /* By either name: a line may give a file its 8.3 one. */
        while (ReadDirectoryName(hDir, &name)) {
            MarkThere(name.pszName, name.nLength);
            MarkThere(name.pszShortName, name.nShortLength);
        }
        CloseHandle(hDir);
    }
    while ((pName = static_cast<struct ClosingName *>(NextRecord(&s_names, &dwSlot))) != NULL) {
        LPCWSTR pszFull = reinterpret_cast<LPCWSTR>(s_pPaths + pName->cbPath);

        /* A directory that cannot be read is looked at name by name. */
        if (pName->bThere ||
            (hDir == INVALID_HANDLE_VALUE && GetFileAttributesW(pszFull) != INVALID_FILE_ATTRIBUTES)) {
            MarkDeletionPending(pszFull);
            LogEntry(pszFull, OUTCOME_NAME_STAYS, 0);
            s_dwStayed++;
        }
    }
    ForgetClosingNames();
}

int TakeNamesThatStayed(void)
{
    DWORD dwStayed = s_dwStayed;

    s_dwStayed = 0;
    return dwStayed != 0;
}

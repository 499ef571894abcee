#include "cleanup/path/pathkey.h"
#include "cleanup/base/widetext.h"
#include "cleanup/path/fullpath.h"

namespace unloadrx::path {
using namespace unloadrx::base;

/* A path's key: a 64-bit FNV-1a hash of the path as the file system knows
   it, the long name of every component, letters folded as it compares
   them, the same whether or not it is written in the \\?\ form. The
   snapshot, the log and the other tables of a run all key paths here. */

/* This unit's part of the run's state, which the run gives it. */
static PathKeyPart *s_run;

constexpr DWORD FIRST_NON_ASCII = 0x80;
constexpr unsigned long long FNV_PRIME = 1099511628211ULL;
constexpr unsigned long long FNV_OFFSET = 14695981039346656037ULL;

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
unsigned long long FinishHash(unsigned long long qwHash)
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
unsigned long long DirectoryUnits(LPCWSTR pszDir, int nLength)
{
    DWORD dwLong;
    int i;

    /* A root is written with its backslash ("C:\"): its names' keys are
       those of the paths made from it, with one backslash. */
    if (nLength > 0 && pszDir[nLength - 1] == '\\')
        nLength--;
    if (!HasShortName(pszDir, nLength))
        return HashUnits(FNV_OFFSET, SkipLongPrefix(pszDir),
                         nLength - (int)(SkipLongPrefix(pszDir) - pszDir));
    if (IsSameUnits(pszDir, s_run->szShortDir, nLength))
        return s_run->qwShortDirUnits;
    for (i = 0; i < nLength; i++)
        s_run->szShortDir[i] = pszDir[i];
    s_run->szShortDir[nLength] = 0;
    dwLong = GetLongPathNameW(s_run->szShortDir, s_run->szLong, LONG_PATH_BUFFER);
    s_run->qwShortDirUnits = dwLong > 0 && dwLong < LONG_PATH_BUFFER
                            ? HashUnits(FNV_OFFSET, SkipLongPrefix(s_run->szLong), -1)
                            : HashUnits(FNV_OFFSET, SkipLongPrefix(s_run->szShortDir), -1);
    return s_run->qwShortDirUnits;
}

unsigned long long HashDirectoryPath(LPCWSTR pszDir)
{
    return FinishHash(DirectoryUnits(pszDir, TextLength(pszDir)));
}

unsigned long long HashOfName(unsigned long long qwDirUnits, LPCWSTR pszName, int nLength)
{
    static const WCHAR szBackslash[] = {'\\', 0};

    return FinishHash(HashUnits(HashUnits(qwDirUnits, szBackslash, 1), pszName, nLength));
}

/* The key of the full path pszFull: its directory's, then its last name. */
unsigned long long EntryKey(LPCWSTR pszFull)
{
    int nLength = TextLength(pszFull);
    int nCut = LastBackslash(pszFull) + 1;

    if (nCut < 2)
        return HashFullPath(pszFull);
    return HashOfName(DirectoryUnits(pszFull, nCut - 1), pszFull + nCut, nLength - nCut);
}

void ForgetShortDirectory(void)
{
    s_run->szShortDir[0] = 0;
}

void UsePathKeyPart(PathKeyPart *pPart)
{
    s_run = pPart;
}
}  // namespace unloadrx::path

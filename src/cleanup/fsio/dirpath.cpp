/* Directories by path: a file's exact directory, a parent, the list's own
   directory and the install tree a directory belongs to. Nothing here
   touches a directory. */
#include "cleanup/fsio/dirpath.h"
#include "cleanup/base/widetext.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/path/pathkey.h"
#include "cleanup/fsio/keptfolders.h"

namespace unloadrx::fsio {
using namespace unloadrx::base;
using namespace unloadrx::path;

/* This unit's part of the run's state, which the run gives it. */
static DirPathPart *s_run;

/* Cuts the path at its last backslash at index 1 or more; without one, the
   copy stays the whole path. */
static void GetDirectoryPart(LPCWSTR pszPath, WCHAR *szDir)
{
    int nCut;

    CopyText(pszPath, szDir);
    nCut = LastBackslash(szDir);
    if (nCut >= 1)
        szDir[nCut] = 0;
}

/* Every plain-form call drops the trailing blanks and dots of a last name,
   and so would name another directory ("dir " would be "dir"). Then only the
   \\?\ form names the directory the file's full path holds: szDir is put
   in it. */
void MakeExactDirectory(WCHAR *szDir)
{
    const char *pszPrefix = "\\\\?\\";
    int nLength = 0;
    int nSkip = 0;
    int nPrefix;
    int i;

    if (PathPrefixLength(szDir, "\\\\?\\"))
        return;
    while (szDir[nLength] != 0)
        nLength++;
    if (nLength == 0 || (szDir[nLength - 1] != ' ' && szDir[nLength - 1] != '.'))
        return;
    if (PathPrefixLength(szDir, "\\\\")) {
        pszPrefix = "\\\\?\\UNC\\"; /* \\srv\share becomes \\?\UNC\srv\share */
        nSkip = 2;
    }
    for (nPrefix = 0; pszPrefix[nPrefix] != 0; nPrefix++)
        ;
    if (nLength - nSkip + nPrefix >= LONG_PATH_BUFFER)
        return;
    for (i = nLength; i >= nSkip; i--)
        szDir[i - nSkip + nPrefix] = szDir[i];
    for (i = 0; i < nPrefix; i++)
        szDir[i] = (WCHAR)pszPrefix[i];
}

/* 1 for "C:" or "C:\", either also after "\\?\": a drive's root. */
int IsDriveRootPart(LPCWSTR pszDir)
{
    int nPrefix = PathPrefixLength(pszDir, "\\\\?\\");

    return pszDir[nPrefix] != 0 && pszDir[nPrefix + 1] == ':' &&
           (pszDir[nPrefix + 2] == 0 || (pszDir[nPrefix + 2] == '\\' && pszDir[nPrefix + 3] == 0));
}

/* A drive's root keeps its backslash: "C:" alone means C:'s current
   directory, which a directory's read, a fence or a removal would take for
   the root. */
static void KeepRootBackslash(WCHAR *szDir)
{
    int nLength = TextLength(szDir);

    if (IsDriveRootPart(szDir) && szDir[nLength - 1] != '\\') {
        szDir[nLength] = '\\';
        szDir[nLength + 1] = 0;
    }
}

/* The directory that holds pszDir, in the same form. */
void GetParentDirectory(LPCWSTR pszDir, WCHAR *szParent)
{
    GetDirectoryPart(pszDir, szParent);
    KeepRootBackslash(szParent);
}

/* How many levels below the list's directory pszCandidate lies: 0 for the
   directory itself, -1 outside it. By the long form of each, whatever names
   either is written with (8.3 names). */
static int LevelsBelowListDirectory(LPCWSTR pszCandidate)
{
    int nLevels = 0;
    int nLength;

    if (s_run->qwListDirKey == 0)
        return -1;
    CopyText(pszCandidate, s_run->szUp);
    for (nLength = 0; s_run->szUp[nLength] != 0; nLength++)
        ;
    for (;;) {
        if (HashDirectoryPath(s_run->szUp) == s_run->qwListDirKey)
            return nLevels;
        while (nLength > 0 && s_run->szUp[nLength - 1] != '\\')
            nLength--;
        /* Up to a drive's root ("C:"), no further. */
        if (nLength < 2 || s_run->szUp[nLength - 2] == ':' || s_run->szUp[nLength - 2] == '\\')
            return -1;
        s_run->szUp[--nLength] = 0;
        nLevels++;
    }
}

/* Inside the list's directory, not the directory itself. */
int IsBelowListDirectory(LPCWSTR pszCandidate)
{
    return LevelsBelowListDirectory(pszCandidate) > 0;
}

int IsListDirectory(LPCWSTR pszCandidate)
{
    return LevelsBelowListDirectory(pszCandidate) == 0;
}

void RememberListDirectory(LPCWSTR pszListPath)
{
    /* Which folders the run must keep, before it is told which it empties. */
    RememberKeptFolders();
    s_run->szListDir[0] = 0;
    if (pszListPath[0] == 0)
        return;
    GetExactDirectory(pszListPath, s_run->szListDir);
    /* A list in a drive's root is no install directory: everything on the
       drive lies inside it. */
    if (IsDriveRootPart(s_run->szListDir))
        s_run->szListDir[0] = 0;
    s_run->bListDirKept = s_run->szListDir[0] != 0 && WhyFolderIsKept(s_run->szListDir) != 0;
    s_run->qwListDirKey = s_run->szListDir[0] != 0 ? HashDirectoryPath(s_run->szListDir) : 0;
}

/* The install tree of pszDir: the list's directory for what lies in it,
   else pszDir itself. */
static LPCWSTR InstallTreeOf(LPCWSTR pszDir)
{
    int bInList = !s_run->bListDirKept && LevelsBelowListDirectory(pszDir) >= 0;

    return bInList ? s_run->szListDir : pszDir;
}

void GetInstallTree(LPCWSTR pszDir, WCHAR *szTree)
{
    CopyText(InstallTreeOf(pszDir), szTree);
}

int IsInsideInstallTree(LPCWSTR pszPath, LPCWSTR pszDir)
{
    return IsInsideDirectory(pszPath, InstallTreeOf(pszDir));
}

void GetExactDirectory(LPCWSTR pszPath, WCHAR *szDir)
{
    GetDirectoryPart(pszPath, szDir);
    KeepRootBackslash(szDir);
    MakeExactDirectory(szDir);
}

LPCWSTR GetListDirectory(void)
{
    return s_run->szListDir;
}

int IsListDirectoryKept(void)
{
    return s_run->bListDirKept;
}

void UseDirPathPart(DirPathPart *pPart)
{
    s_run = pPart;
}
}  // namespace unloadrx::fsio

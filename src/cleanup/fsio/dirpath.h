/* Directories by path: a file's exact directory, a parent, the list's own
   directory and the install tree a directory belongs to. */
#ifndef UNLOADRX_DIRPATH_H
#define UNLOADRX_DIRPATH_H

#include "platform/platform.h"
#include "cleanup/base/widetext.h"

namespace unloadrx::fsio {
using namespace unloadrx::base;

/* Where the list lies (a full path, "" for nowhere): the directories a run
   empties go up to its directory. */
void RememberListDirectory(LPCWSTR pszListPath);

/* The directory part of a full path, as every directory call names it:
   cut at the last backslash, in the \\?\ form where the plain form would
   name another directory. szDir holds LONG_PATH_BUFFER units. */
void GetExactDirectory(LPCWSTR pszPath, WCHAR *szDir);

/* The install tree the directory pszDir (exact form) belongs to: the list's
   directory for what lies in it, as installers put the list; else pszDir
   itself. szTree holds LONG_PATH_BUFFER units. */
void GetInstallTree(LPCWSTR pszDir, WCHAR *szTree);

/* Directories by path (dirpath.cpp), below all that reads or removes them.
   MakeExactDirectory puts szDir in the \\?\ form where the plain form would
   name another directory (a last name ending in a blank or a dot); 1 for
   "C:" or "C:\", either also after "\\?\", a drive's root; the
   directory that holds pszDir, in the same form; whether a directory is the
   list's own, or lies below it; the list's directory ("" for none: a drive's
   root or none known), and whether it is a kept folder. */
void MakeExactDirectory(WCHAR *szDir);
int IsDriveRootPart(LPCWSTR pszDir);
void GetParentDirectory(LPCWSTR pszDir, WCHAR *szParent);
int IsListDirectory(LPCWSTR pszCandidate);
int IsBelowListDirectory(LPCWSTR pszCandidate);
LPCWSTR GetListDirectory(void);
int IsListDirectoryKept(void);
/* 1 when pszPath lies in that tree. */
int IsInsideInstallTree(LPCWSTR pszPath, LPCWSTR pszDir);

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct DirPathPart {
    /* Where the list lay when the run started ("" if nowhere known): emptied
       directories inside it go up to it. */
    WCHAR szListDir[LONG_PATH_BUFFER];
    /* The list lies in a kept folder (Temp): that is no install's tree. */
    int bListDirKept;
    unsigned long long qwListDirKey; /* its long form's; 0 for none */
    WCHAR szUp[LONG_PATH_BUFFER]; /* a directory walked up towards the list's */
};
void UseDirPathPart(DirPathPart *pPart);
}  // namespace unloadrx::fsio
#endif

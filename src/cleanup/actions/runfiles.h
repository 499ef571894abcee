/* The run's own files, the list, this exe and the log, known by name and by
   identity. */
#ifndef UNLOADRX_RUNFILES_H
#define UNLOADRX_RUNFILES_H

#include "platform/platform.h"
#include "cleanup/base/widetext.h"
#include "cleanup/path/fullpath.h"

/* The open list file, read by every pass. Set by start-up; INVALID_HANDLE_VALUE
   while another program still holds the list. */
extern HANDLE g_hListFile;

namespace unloadrx::actions {
using namespace unloadrx::base;
using namespace unloadrx::path;

/* 1 when the open file hFile at pszFull, whose ID is qwFileId, is the list,
   this exe or the log, under whatever name a line gives it: an 8.3 name, a
   hard link. */
int IsRunFileOpen(LPCWSTR pszFull, HANDLE hFile, unsigned long long qwFileId);

/* The run's own files (runfiles.cpp): the list, this exe and the log, by
   name and identity. RememberRunFileNames takes them at start-up (the list's
   short names made long, szScratch holding LONG_PATH_BUFFER units meanwhile).
   IsRunOwnFile: the entry pszPath, made the full path szFull, names one of
   them as the run knows it; IsRunFileUnderAnotherName: by its identity,
   under any other name. Then the list's path as the run knows it now, the
   exe's path and volume; whether the list is still the file at its name (or
   gone, or on a volume without file indexes); whether pszPath is the list
   under another name; and the other names a line gave the list, NULL past
   the last. */
void RememberRunFileNames(LPCWSTR pszListPath, WCHAR *szScratch);
int IsRunOwnFile(LPCWSTR pszPath, WCHAR *szFull);
int IsRunFileUnderAnotherName(LPCWSTR pszPath, WCHAR *szFull);
LPCWSTR GetRunListPath(void);
LPCWSTR GetRunExePath(void);
DWORD GetRunExeVolume(void);
int IsRunListStillAtItsName(void);
int IsRunListAt(LPCWSTR pszPath);
LPCWSTR GetOtherListName(int i);

/* The list, the last name in its directory, moved out of the way: 1 when it
   was, and the run knows it by its new path from then on. */
int MoveRunListOut(LPCWSTR pszDir);
/* The list's name since the run moved it; NULL while it has not. */
LPCWSTR GetMovedListPath(void);

/* Entries that name the list in another way (a hard link): deleted with it. */
constexpr int OTHER_LIST_NAMES = 4;

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct RunFilesPart {
    WCHAR szListPath[LONG_PATH_BUFFER];
    WCHAR szExePath[LONG_PATH_BUFFER];
    FileIdentity listIdentity;
    FileIdentity exeIdentity;
    FileIdentity logIdentity;
    WCHAR aszOtherListNames[OTHER_LIST_NAMES][LONG_PATH_BUFFER];
    int nOtherListNames;
    WCHAR szListMovedTo[LONG_PATH_BUFFER]; /* the list's name once moved out */
    int bListMoved;
};
void UseRunFilesPart(RunFilesPart *pPart);
}  // namespace unloadrx::actions
#endif

/* A line made the full path every file call uses, and a file's identity. */
#ifndef UNLOADRX_FULLPATH_H
#define UNLOADRX_FULLPATH_H

#include "platform/platform.h"
#include "cleanup/base/widetext.h"

namespace unloadrx::path {
using namespace unloadrx::base;

/* Remembers the current directory (and each drive's) as it is at start-up:
   every relative path is resolved against it, whatever the passes change. */
void RememberStartDirectory(void);

/* Makes pszPath the full path every file call uses: resolved against the
   start-up directory, normalised by the system, in the \\?\ form when it is
   MAX_PATH or longer. \\?\ paths are used as written. In a 32-bit run on
   64-bit Windows a System32 path is written as the SysWOW64 one the system
   redirects it to (Sysnative names the native System32). pszFull holds
   LONG_PATH_BUFFER units. 0 when it names no file that can be addressed: too
   long, unresolvable, or a device. */
int MakeFullPath(LPCWSTR pszPath, WCHAR *pszFull);

/* 1 when the full path pszPath is pszDir or lies inside it, whichever form
   each is in, ignoring case as the file system does. */
int IsInsideDirectory(LPCWSTR pszPath, LPCWSTR pszDir);

/* ch in the case the file system compares names in: upper case, for every
   letter the system knows, one unit for one. */
WCHAR FoldCase(WCHAR ch);

/* Which file a path names, whatever the name: its volume and its index
   there (an index of zero, from a volume that gives none, is no identity). */
struct FileIdentity {
    DWORD dwVolume;
    DWORD dwIndexHigh;
    DWORD dwIndexLow;
};

/* Through a handle for attributes only, sharing all: it opens even while
   another program holds the file with no sharing at all. All zero when the
   path names no file that opens. */
void ReadFileIdentity(LPCWSTR pszPath, FileIdentity *pIdentity);
/* The same for a directory itself, not where a link in its place leads. */
void ReadDirectoryIdentity(LPCWSTR pszDir, FileIdentity *pIdentity);
/* What is at pszPath itself, a file or a directory, a link and never its
   target, opened only to read its attributes and identity beside any other
   program. */
HANDLE OpenToLookAt(LPCWSTR pszPath);
void ReadOpenFileIdentity(HANDLE hFile, FileIdentity *pIdentity);
int IsSameFile(const FileIdentity *pA, const FileIdentity *pB);
/* 1 when qwIndex (a file ID, never 0) is pIdentity's index. */
int HasFileIndex(const FileIdentity *pIdentity, unsigned long long qwIndex);

/* The length of pszPrefix (ASCII) when pszPath begins with it, else 0. */
int PathPrefixLength(LPCWSTR pszPath, const char *pszPrefix);

/* The same path whether or not it is written in the \\?\ form: "\\?\C:\a" is
   "C:\a", and "\\?\UNC\srv\s" is "\\srv\s", both compared from "\srv". */
LPCWSTR SkipLongPrefix(LPCWSTR pszPath);

/* A: to Z:, each with the directory "X:" meant at start-up. */
constexpr int DRIVE_COUNT = 'Z' - 'A' + 1;

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct FullPathPart {
    /* Where relative paths lead, as it was when the run started: the current
       directory, and what "X:" meant for each drive ("" when it could not be had). */
    WCHAR szStartDir[MAX_PATH + 1];
    WCHAR aszDriveDirs[DRIVE_COUNT][MAX_PATH];
    /* A 32-bit run on 64-bit Windows: its System32 and the SysWOW64 the file
       system redirects that to; "" elsewhere. */
    WCHAR szSystemDir[MAX_PATH];
    WCHAR szWow64Dir[MAX_PATH];
    /* A line joined to where it leads at start-up, and made normal. */
    WCHAR szJoined[LONG_PATH_BUFFER];
    WCHAR szNormal[LONG_PATH_BUFFER];
};
void UseFullPathPart(FullPathPart *pPart);
}  // namespace unloadrx::path
#endif

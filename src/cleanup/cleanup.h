/* Clean-up logic: the pass over the list file and the removal of one entry.
   Reaches the platform only through the file calls of platform.h. Paths are
   UTF-16 throughout. */
#ifndef UNLOADRX_CLEANUP_H
#define UNLOADRX_CLEANUP_H

#include "platform/platform.h"

/* The most UTF-16 units a path can have on Windows, and a buffer for one with
   room for a \\?\UNC\ prefix and the NUL. */
#define MAX_LONG_PATH 32767
#define LONG_PATH_BUFFER (MAX_LONG_PATH + 8)

/* The open list file, read by every pass. Set by start-up; INVALID_HANDLE_VALUE
   while another program still holds the list. */
extern HANDLE g_hListFile;

/* One pass over the whole list: 1 when every entry is done, 0 otherwise. */
int ProcessFileList(void);

/* The same pass, and the snapshot, in slices, so that the thread that runs
   them can answer its messages in between: StartFileListPass or
   StartSnapshot begins the walk, and each ContinueListWalk goes on with it
   for about LIST_SLICE_MS, giving WALK_GOES_ON while some of it is left, and
   then what ProcessFileList would (1 for a snapshot). */
static const DWORD LIST_SLICE_MS = 20;
static const int WALK_GOES_ON = -1;
void StartFileListPass(void);
void StartSnapshot(void);
int ContinueListWalk(void);

/* The run's time (runtime.cpp), below everything that must stop on it: a
   slice of about LIST_SLICE_MS begun and ended by the pass; 1 once the
   slice under way is to give the thread back: what it does is taken up
   again where it stopped. */
void BeginSlice(void);
void EndSlice(void);
int SliceIsOver(void);

/* Shut-down has a time of its own, past the run's deadline: each of its
   parts (the log's account, the last tries of the listed directories) is
   given dwMs from its start, SHUT_DOWN_TIME_MS at the run's own end. */
static const DWORD SHUT_DOWN_TIME_MS = 3000;
void BeginShutDownTime(DWORD dwMs);

/* The GetTickCount() value at which a pass stops where it is, as when a read
   fails, so that a run ends on time whatever the list's size; 0 for none. */
extern DWORD g_dwPassDeadline;

/* 1 once the deadline has come. */
int PassTimeIsUp(void);

/* 1 once a pass has read the list to its end: only then may it go. */
extern int g_bListRead;

/* Deletes one listed file, if it is the one the uninstaller left: 1 when
   it is gone, was never there or is another's, 0 when the deletion was
   refused, WALK_GOES_ON when the slice ended before the check of its tree
   (the next call for it goes on). The directory it emptied is removed, if it
   is empty, by RemoveEmptiedDirectory: at the next deletion in another
   directory, or at the end of the pass. */
int DeleteListedFile(LPCWSTR pszPath);

/* Deletes a file of the run itself (the list, or another name of it) at
   shut-down, as DeleteListedFile does but whatever the snapshot says. */
int DeleteRunFile(LPCWSTR pszPath);

/* Removes the directory the last deletion was in, if it is empty, first
   moving the current directory out of it; then each parent that is empty
   now, while it lies inside the list's directory. */
void RemoveEmptiedDirectory(void);

/* At the end of each pass, while moved files wait: the list's directory,
   once the list is the last name in it, whoever emptied it, goes with the
   list moved out. */
void MoveListOutOfItsDirectory(void);

/* Where the list lies (a full path, "" for nowhere): the directories a run
   empties go up to its directory. */
void RememberListDirectory(LPCWSTR pszListPath);

/* Removes the directory pszDir (as GetExactDirectory gives it) if it is
   empty, first moving the current directory out of it; never a drive's
   root. 1 when it went; else 0 with *pdwError (0 for a root). */
int RemoveExactDirectory(LPCWSTR pszDir, DWORD *pdwError);

/* Directories the list names: each goes once it is empty, and the run never
   empties one. RememberListedDirectory keeps pszDir (exact form) once;
   RemoveListedDirectories tries those not gone yet, the deepest first, at
   the end of every pass and at shut-down, from where BeginListedDirectoryTries
   put it or the last call stopped: 1 once all are tried, 0 when the slice
   or the time was over first. ForgetListedDirectories starts afresh. */
void RememberListedDirectory(LPCWSTR pszDir);
void BeginListedDirectoryTries(void);
int RemoveListedDirectories(void);
void ForgetListedDirectories(void);
/* At the run's end: each of them still kept as a program's current
   directory, and each that holds one of those, handed over (to the restart,
   or else to the next logon), the deepest first, removed then only if
   empty. A directory that is another program's current one is kept as one
   of them when a pass meets it. */
void HandKeptDirectoriesOver(int bToTheRestart);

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
void ReadFileIdentity(LPCWSTR pszPath, struct FileIdentity *pIdentity);
/* The same for a directory itself, not where a link in its place leads. */
void ReadDirectoryIdentity(LPCWSTR pszDir, struct FileIdentity *pIdentity);
void ReadOpenFileIdentity(HANDLE hFile, struct FileIdentity *pIdentity);
int IsSameFile(const struct FileIdentity *pA, const struct FileIdentity *pB);
/* 1 when qwIndex (a file ID, never 0) is pIdentity's index. */
int HasFileIndex(const struct FileIdentity *pIdentity, unsigned long long qwIndex);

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

/* The length of pszPrefix (ASCII) when pszPath begins with it, else 0. */
int PathPrefixLength(LPCWSTR pszPath, const char *pszPrefix);

/* The same path whether or not it is written in the \\?\ form: "\\?\C:\a" is
   "C:\a", and "\\?\UNC\srv\s" is "\\srv\s", both compared from "\srv". */
LPCWSTR SkipLongPrefix(LPCWSTR pszPath);

/* What a file is now. */
struct FileState {
    DWORD dwAttributes;
    unsigned long long qwLastWrite; /* FILETIME, as one number */
    unsigned long long qwFileId;    /* 0: the volume gives none */
    unsigned long long qwChange;    /* ChangeTime, which every write moves; 0 by path */
};

/* Finds the handle calls of Vista and later, which every system the exe
   loads on has. Without them no file is deleted: each is refused. */
void LoadFileCalls(void);
int HaveFileCalls(void);

/* A FILETIME as one number, in 100 ns units. */
unsigned long long FileTimeValue(const FILETIME *pTime);

/* By path, from the attributes (no open of the file, and no file ID): 1
   something is there, 0 nothing is, -1 cannot be told. */
int ReadFileAtPath(LPCWSTR pszFull, struct FileState *pState);
/* pszDir itself for its attributes and identity, not where a link leads. */
HANDLE OpenDirectoryItself(LPCWSTR pszDir);
/* The open file's ID without its volume's serial; 0 when it cannot be read. */
unsigned long long ReadOpenFileIndex(HANDLE hFile);
/* 1 when pszDir's volume moves a directory's write time with every name
   made, removed or renamed in it (NTFS, ReFS); 0 when that is not known. */
int MovesDirectoryTimes(LPCWSTR pszDir);

/* Through an open handle: what the file is now; the file deleted (its name gone at once where the system allows), a
   read-only one (dwAttributes) as it is where the system can, else with its
   bit cleared first and put back when the deletion is refused. 0 when the
   call fails (GetLastError() tells why). */
int ReadOpenFile(HANDLE hFile, struct FileState *pState);
int DeleteOpenFile(HANDLE hFile, DWORD dwAttributes);
/* The file at pszPath itself, a link and never its target, opened for its
   deletion or its move (DELETE, its attributes read, and dwMore) beside
   any other program that shares deletion. */
HANDLE OpenToDelete(LPCWSTR pszPath, DWORD dwMore);
/* 1 when the file at pszFull, which the run holds open sharing all, cannot
   be opened for writing: a running image (or a program holds it sharing
   deletion but not writing). Nothing is asked of its deletion. */
int IsRunningImage(LPCWSTR pszFull);
/* Whether the file at pszFull is an executable image, by its header: its
   first bytes an MZ header whose PE signature follows where it says. */
enum ImageAnswer { IMAGE_NO, IMAGE_YES, IMAGE_UNKNOWN };
enum ImageAnswer ReadImageAnswer(LPCWSTR pszFull);
/* Renames the open file to the full path pszTarget, never over another
   file. 0 when the system refuses (GetLastError() tells why). */
int RenameOpenFile(HANDLE hFile, LPCWSTR pszTarget);
/* DeleteOpenFile's answers besides 0: the name goes when the last handle
   closes, or it has gone already (POSIX deletion). */
#define DELETED_AT_CLOSE 1
#define DELETED_AT_ONCE 2

/* One name of a directory: not NUL-terminated, nLength units; its 8.3 name
   beside it where the volume keeps one (nShortLength 0 where not). */
struct DirectoryName {
    LPCWSTR pszName;
    int nLength;
    LPCWSTR pszShortName;
    int nShortLength;
    struct FileState state;
};

/* 1 for "." and "..", which every directory holds. */
int IsDotName(const struct DirectoryName *pName);

/* A read of one directory's names, kept from one call to the next: its
   handle, and the block of entries it is in, aligned for their 64-bit
   fields. Reads of several directories can go on side by side, each with
   a reader of its own. */
#define NAMES_BUFFER_BYTES 65536
struct DirectoryReader {
    int bOpen;   /* zero, as a static one starts: none is open */
    HANDLE hDir;
    DWORD dwNext; /* offset of the next entry in the block, or a new block */
    int bRestart;
    unsigned long long aqwNames[NAMES_BUFFER_BYTES / sizeof(unsigned long long)];
};

/* Opens pszDir to read its names, "." and ".." among them: 0 when it does
   not open, is no disk's or the calls are missing. ReadDirectoryName gives
   the next name: 0 at the end or when the read fails (GetLastError() is
   ERROR_NO_MORE_FILES only at the end); the name stays good until the next
   read. */
int OpenDirectoryNames(LPCWSTR pszDir, struct DirectoryReader *pReader);
int ReadDirectoryName(struct DirectoryReader *pReader, struct DirectoryName *pName);
void CloseDirectoryNames(struct DirectoryReader *pReader);

/* The directory part of a full path, as every directory call names it:
   cut at the last backslash, in the \\?\ form where the plain form would
   name another directory. szDir holds LONG_PATH_BUFFER units. */
void GetExactDirectory(LPCWSTR pszPath, WCHAR *szDir);

/* Reads the list once before the first pass and records, for every usable
   entry, whether a file was there and which, and the names its directory
   held. */
void TakeSnapshot(void);

/* Starts a snapshot: no records, and the time the run started. */
void BeginSnapshot(void);

/* Records the entry pszPath (a line of the list) for the snapshot: 1, or
   WALK_GOES_ON when the slice ended inside the walk over its install tree,
   which the next call for the same entry takes up again. */
int RecordEntry(LPCWSTR pszPath);

/* 1 when the entry at pszFull (a full path) needs no more work: nothing was
   there at start-up, or the run has deleted it or found it gone; whatever is
   there now came after the uninstall. MarkEntryGone records the latter. */
int IsEntryDone(LPCWSTR pszFull);
int IsEntryGone(LPCWSTR pszFull);
void MarkEntryGone(LPCWSTR pszFull);


/* 0 when the snapshot could not get the memory to record the entry at
   pszFull or every name of its directory pszDir: then what is there cannot
   be told from a new install's file, and it is left. */
int IsEntryRecorded(LPCWSTR pszFull, LPCWSTR pszDir);

/* Marks the file at pszFull as deleted but still named, held by another
   program; IsDeletionPending tells it once, after which it is forgotten. */
void MarkDeletionPending(LPCWSTR pszFull);
/* MarkEntryDeleted: the run deleted the entry's file; it never deletes
   there again. WhatIsAtDeletedName: for such an entry, whether what is at
   the name now (pNow; NULL when it cannot be opened, as a file whose
   deletion waits cannot) is that file still, its name kept by a program
   that holds it, or another's. IsRecordedAsFile: a file, not a directory,
   was at the entry's name at start-up. */
enum DeletedName { DELETED_NAME_NOT, DELETED_NAME_STAYS, DELETED_NAME_TAKEN };
void MarkEntryDeleted(LPCWSTR pszFull);
enum DeletedName WhatIsAtDeletedName(LPCWSTR pszFull, const struct FileState *pNow);
int IsRecordedAsFile(LPCWSTR pszFull);
int IsDeletionPending(LPCWSTR pszFull);

/* Files deleted without POSIX semantics, in the directory a deletion
   emptied last (pszDir, exact form): RememberClosingName keeps one (or, when
   it cannot, looks at it at once); WatchClosingName keeps one the run
   deleted at an earlier pass, 1 when it did. When the directory's removal
   fails, TellNamesThatStay begins its read, and ContinueClosingRead goes on
   with it in slices (WALK_GOES_ON while some is left, 1 once it is over):
   each name still there is marked and logged as pending, or, when another
   file is there now, as another's. AbandonClosingRead ends a read under way
   with what it found, the rest come back to; ForgetClosingNames forgets
   them once the directory went. TakeNamesThatStayed: 1 when some did since
   it was last asked, and so the pass is to come back to them. */
void RememberClosingName(LPCWSTR pszFull, LPCWSTR pszDir);
int WatchClosingName(LPCWSTR pszFull, LPCWSTR pszDir);
void TellNamesThatStay(void);
int ContinueClosingRead(void);
void AbandonClosingRead(void);
void ForgetClosingNames(void);
int TakeNamesThatStayed(void);

/* Starts a pass: each directory is looked at again, once. */
void BeginPassChecks(void);

/* The install tree the directory pszDir (exact form) belongs to: the list's
   directory for what lies in it, as installers put the list; else pszDir
   itself. szTree holds LONG_PATH_BUFFER units. */
void GetInstallTree(LPCWSTR pszDir, WCHAR *szTree);

/* Directories by path (dirpath.cpp), below all that reads or removes them.
   MakeExactDirectory puts szDir in the \\?\ form where the plain form would
   name another directory (a last name ending in a blank or a dot); 1 for
   "C:" or "\\?\C:", the directory part of a file in a drive's root; the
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

/* 1 when the install tree of the directory pszDir (as GetExactDirectory
   gives it) holds an executable image anywhere in it that was written since
   the record: a new name, a name back after the run took it, another file
   or a changed one. A new install is writing there, and nothing in it is
   the uninstaller's to delete or remove any more; it stays so for the run.
   Other new files (a running program's logs and settings) change nothing.
   A file written since that cannot be read fences the tree for this pass.
   A kept folder's tree is that folder alone. */
int IsDirectoryFenced(LPCWSTR pszDir);
/* The check IsDirectoryFenced makes once a pass, over a tree that may take
   more than a slice to read: 1 once it is made, WALK_GOES_ON when the slice
   ended first (the next call goes on with it). */
int CheckDirectoryFence(LPCWSTR pszDir);
/* 1 when the tree is fenced for this pass alone, as IsDirectoryFenced said:
   a file written there could not be read, and may be an image. What lies
   there is waited for, not left to a new install. */
int IsDirectoryFenceUnsure(LPCWSTR pszDir);


/* A listed file the run moved out of the way; a directory it removed, and
   whether it did: one found there again is a new install's. */
void MarkEntryMoved(LPCWSTR pszFull);
void MarkDirectoryRemoved(LPCWSTR pszDir);
int HasRunRemoved(LPCWSTR pszDir);

/* Why a directory is kept besides a Windows error: codes of the run's own,
   with bit 29 set, which Windows leaves to applications. */
#define KEPT_VOLUME_ROOT 0x20000001UL
#define KEPT_KNOWN_FOLDER 0x20000002UL
#define KEPT_NEW_INSTALL 0x20000003UL
#define KEPT_CAME_BACK 0x20000004UL
#define KEPT_UNREAD_WRITE 0x20000005UL

/* The folders no run removes: RememberKeptFolders finds them at start-up;
   WhyFolderIsKept tells whether pszDir is one (KEPT_VOLUME_ROOT or
   KEPT_KNOWN_FOLDER; 0 when not). IsVolumeRoot: pszDir is a volume's root,
   in any form. */
void RememberKeptFolders(void);
DWORD WhyFolderIsKept(LPCWSTR pszDir);
int IsVolumeRoot(LPCWSTR pszDir);

/* Removes the directory pszDir (exact form) as RemoveExactDirectory does,
   unless it is kept: a kept folder, in a new install's tree, or back after
   the run removed it. REMOVED_NOW; REMOVED_BEFORE when the run removed it
   earlier and it is still gone; else 0 with *pdwError (a KEPT_ code or a
   Windows error; 0 for a drive's root). */
#define REMOVED_NOW 1
#define REMOVED_BEFORE 2
int RemoveRunDirectory(LPCWSTR pszDir, DWORD *pdwError);

/* 1 when the record holds the entry at pszFull: without one (a line added
   since, a key that cannot be found again) nothing tells the old install's
   file from what is there now, and a pass leaves it. */
int IsEntryInRecord(LPCWSTR pszFull);

/* 1 when the file at pszFull (a full path), now as pNow says, is as far as
   can be told the one the run saw there first, and so its own to delete; 0
   when it is another's: nothing was there at start-up, or an installer's
   copy has taken its place. */
int IsFileTheRunSaw(LPCWSTR pszFull, const struct FileState *pNow);

/* 1 when the file at pszFull, now as pNow says, has the file ID the run
   saw under that name, both known. */
int IsFileKnownById(LPCWSTR pszFull, const struct FileState *pNow);

/* 1 when the file at pszFull, now as pNow says, is the very file the run saw
   there first and nothing has written it since: the same file ID and the
   same change time, both known. */
int IsFileUnchangedSinceSnapshot(LPCWSTR pszFull, const struct FileState *pNow);

/* The run itself changed the file at pszFull (its read-only bit cleared and
   put back), which is now as pNow says: no write of another's. */
void NoteOwnChange(LPCWSTR pszFull, const struct FileState *pNow);

/* Remembers the files that can only go after the run: the list (a full path)
   and this program's own exe. The pass counts them done at once. */
void RememberRunFiles(LPCWSTR pszListPath);

/* Files in use moved out of the way. RememberHoldingPlace: where the holding
   directory goes (beside this exe, pszExePath a full path) and the volume it
   is on. MoveOpenFileOut: the listed file at pszFull in pszDir, open as
   hFile, whose deletion was refused with dwRefusal, moved into it: 1 when it
   moved. IsMovedOut: the entry's file was moved; RemoveMovedFile deletes it
   at its new place, 1 when it is gone. Each moved name is handed over as
   it moves, so that a kill or the session's end loses nothing: to the next
   restart (which only an administrator may have delete it) with the
   holding directory and the exe's after it, or else to the next logon.
   FinishMovedFiles, at shut-down, deletes what it can and tells what is
   left and where it went; the logon's run is taken back when nothing is. */
void RememberHoldingPlace(LPCWSTR pszExePath, DWORD dwVolume);
int MoveOpenFileOut(HANDLE hFile, LPCWSTR pszFull, LPCWSTR pszDir, unsigned long long qwFileId,
                    DWORD dwRefusal);
int IsMovedOut(LPCWSTR pszFull);
/* The same for a running image in a new install's tree: a copy of it is
   made beside it first, in pieces across slices, and put in its place once
   it moved, never over a file there, so that the install it belongs to
   still starts. WALK_GOES_ON while the copy goes on (the next call for the
   same file takes it up); 0, and nothing moved, when no copy can be made
   within the run's time. AbandonCopyUnderWay ends a copy under way and
   takes it back. */
int MoveOpenFileOutLeavingCopy(HANDLE hFile, LPCWSTR pszFull, LPCWSTR pszDir,
                               unsigned long long qwFileId);
void AbandonCopyUnderWay(void);
/* The list at pszList, the last name of its directory pszDir, moved into the
   holding directory while files in use wait there, so that its directory can
   go: its new path, or NULL where it stays. */
LPCWSTR MoveListOut(LPCWSTR pszList, LPCWSTR pszDir, const struct FileIdentity *pList);
/* The list, the last name in its directory, moved out of the way: 1 when it
   was, and the run knows it by its new path from then on. */
int MoveRunListOut(LPCWSTR pszDir);
int RemoveMovedFile(LPCWSTR pszFull);
/* 1 once the moved file of the entry at pszFull is gone from its new place. */
int IsMovedFileGone(LPCWSTR pszFull);
void FinishMovedFiles(void);
/* The next logon's run begun for what stays where it is (a standard user's
   hand-over): 1 when its list takes lines. */
int BeginHandOverToTheLogon(void);

/* What is handed to the next logon, for a run that cannot have the next
   restart delete it. IsAdministrator: 1 when the token counts as one of
   the Administrators group (not for deny only), 0 not, -1 cannot be told.
   BeginLogonRun, at the first hand-over, makes the list UnloadRX-logon.lst
   in the holding directory pszHold and registers at once a RunOnce value of
   the user's own that runs pszExe (with /LOG= for pszLog, "" for none) on
   it: 0, and no list, when that cannot be. AddToLogonList writes a moved
   file's path into it as it moves; AddHandedToLogonList a listed file's
   (with its last write, pqwLastWrite) or directory's (NULL) that stays where
   it is, marked with what it is, so that the logon's run deletes it only if
   it is still that. EndLogonRun closes the list at the run's end and, when
   nothing is left for it (bNeeded 0, and nothing handed), takes the value
   and the list back. TakeHandedLine, in the logon's run, tells whether the
   line szLine may be handed on (1, the mark cut off) or is not one its run
   handed over (0, logged when bTell): only a moved name directly in
   pszListDir, the holding directory, or a marked one that is still what
   its mark says. */
int IsAdministrator(void);
int BeginLogonRun(LPCWSTR pszHold, LPCWSTR pszExe, LPCWSTR pszLog);
int AddToLogonList(LPCWSTR pszPath);
int AddHandedToLogonList(LPCWSTR pszPath, const struct FileIdentity *pIdentity,
                         const unsigned long long *pqwLastWrite);
void EndLogonRun(int bNeeded);
int TakeHandedLine(WCHAR *szLine, LPCWSTR pszListDir, int bTell);

/* Loads pszName (ASCII, shorter than SYSTEM_LIBRARY_NAME_UNITS) from the
   system directory by its full path, never from anywhere else. */
#define SYSTEM_LIBRARY_NAME_UNITS 32
HMODULE LoadSystemLibrary(const char *pszName);

/* Which programs hold the file at pszFull, as the Restart Manager tells it:
   their names and process IDs (at most 8), how many when
   there are more, or why it cannot be told. The list stays good until the
   next call. ForgetRestartManager: the next run in this process looks for
   it again. */
enum HolderAnswer { HOLDERS_NOT_TOLD, HOLDERS_LISTED, HOLDERS_TOO_MANY, HOLDERS_FAILED };
struct Holders {
    enum HolderAnswer answer;
    DWORD dwError;  /* HOLDERS_FAILED: the Restart Manager's */
    UINT uCount;    /* listed, or how many there are when too many */
    const RM_PROCESS_INFO *pList;
};
void FindHolders(LPCWSTR pszFull, struct Holders *pHolders);
void ForgetRestartManager(void);

/* At shut-down, before the list is closed: tells the log every entry still
   left and why. */
void LogWhatIsLeft(void);

/* When the session ends, before the list is closed: each listed file still
   there that is the one the run saw at start-up, outside a new install's
   tree, handed over: an administrator's scheduled for deletion at the
   restart that follows (nothing can write there in between) where
   bToTheRestart, else to the next logon, marked with what it is now. */
void HandLeftOver(int bToTheRestart);
/* The same for one line of the list: its file; its directory after the
   last of its files in a row, or at FinishHandedDirectory; each removed
   then only if it is empty. HandDirectoryOver hands one directory over
   so: 1 when it was. */
void HandListedFileOver(LPCWSTR pszPath, int bToTheRestart);
void FinishHandedDirectory(int bToTheRestart);
int HandDirectoryOver(LPCWSTR pszDir, int bToTheRestart);

/* At shut-down, once the list is closed: deletes it if it is still the file
   that was opened, and the other names of it that entries gave, then the
   directory that emptied. */
void DeleteRunList(void);

#endif

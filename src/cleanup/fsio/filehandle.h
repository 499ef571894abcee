/* File calls through a handle: a file's state, its deletion, its move, and a
   directory's names read through a reader the caller owns. */
#ifndef UNLOADRX_FILEHANDLE_H
#define UNLOADRX_FILEHANDLE_H

#include "platform/platform.h"
#include "cleanup/base/widetext.h"
#include "cleanup/path/fullpath.h"

namespace unloadrx::fsio {
using namespace unloadrx::base;
using namespace unloadrx::path;

/* What a file is now. */
struct FileState {
    DWORD dwAttributes;
    unsigned long long qwLastWrite; /* FILETIME, as one number */
    unsigned long long qwFileId;    /* 0: the volume gives none */
    unsigned long long qwChange;    /* ChangeTime, which every write moves; 0 by path */
    unsigned long long qwSize;      /* SIZE_UNKNOWN where it was not read */
    DWORD dwVolume;                 /* its volume's serial; 0 where it was not read */
};
constexpr unsigned long long SIZE_UNKNOWN = ~0ULL;

/* Finds the handle calls of Vista and later, which every system the exe
   loads on has. Without them no file is deleted: each is refused. */
void LoadFileCalls(void);
int HaveFileCalls(void);

/* A FILETIME as one number, in 100 ns units. */
unsigned long long FileTimeValue(const FILETIME *pTime);

/* By path, from the attributes (no open of the file, and no file ID):
   whether something is there, with its state. */
enum class PathLook {
    Nothing,
    Something,
    Unknown, /* it cannot be told */
};
PathLook ReadFileAtPath(LPCWSTR pszFull, FileState *pState);
/* The open file's ID without its volume's serial; 0 when it cannot be read. */
unsigned long long ReadOpenFileIndex(HANDLE hFile);
/* 1 when pszDir's volume moves a directory's write time with every name
   made, removed or renamed in it (NTFS, ReFS); 0 when that is not known. */
int MovesDirectoryTimes(LPCWSTR pszDir);
/* 1 when pszDir's volume gives every file a change time that each write
   moves: the same volumes (NTFS, ReFS). */
int KeepsChangeTimes(LPCWSTR pszDir);

/* What DeleteOpenFile did: refused (GetLastError() tells why), the name
   goes when the last handle closes, or it has gone already (POSIX
   deletion). */
enum class Deletion { Refused, AtClose, AtOnce };

/* Through an open handle: what the file is now (0 when the call fails,
   GetLastError() tells why); the file deleted, a read-only one
   (dwAttributes) as it is where the system can, else with its bit cleared
   first and put back when the deletion is refused. */
int ReadOpenFile(HANDLE hFile, FileState *pState);
Deletion DeleteOpenFile(HANDLE hFile, DWORD dwAttributes);
/* The file at pszPath itself, a link and never its target, opened for its
   deletion or its move (DELETE, its attributes read, and dwMore) beside
   any other program that shares deletion. */
HANDLE OpenToDelete(LPCWSTR pszPath, DWORD dwMore);
/* A directory opened for its removal, itself and never a junction's
   target; its attributes (0 when they cannot be read); and its removal
   through the handle, which takes effect when the handle closes: 0 when
   refused (GetLastError(): ERROR_DIR_NOT_EMPTY for one that holds names). */
HANDLE OpenDirectoryToRemove(LPCWSTR pszDir);
DWORD ReadOpenAttributes(HANDLE hFile);
int RemoveOpenDirectory(HANDLE hDir);
/* 1 when the file at pszFull, which the run holds open sharing all, cannot
   be opened for writing: a running image (or a program holds it sharing
   deletion but not writing). Nothing is asked of its deletion. */
int IsRunningImage(LPCWSTR pszFull);
/* Whether the file at pszFull is an executable image, by its header: its
   first bytes an MZ header whose PE signature follows where it says. */
enum class ImageAnswer { No, Yes, Unknown };
ImageAnswer ReadImageAnswer(LPCWSTR pszFull);
/* Renames the open file to the full path pszTarget, never over another
   file. 0 when the system refuses (GetLastError() tells why). */
int RenameOpenFile(HANDLE hFile, LPCWSTR pszTarget);
/* One name of a directory: not NUL-terminated, nLength units; its 8.3 name
   beside it where the volume keeps one (nShortLength 0 where not). */
struct DirectoryName {
    LPCWSTR pszName;
    int nLength;
    LPCWSTR pszShortName;
    int nShortLength;
    FileState state;
};

/* A read of one directory's names, kept from one call to the next: its
   handle, and the block of entries it is in, aligned for their 64-bit
   fields. Reads of several directories can go on side by side, each with
   a reader of its own. */
constexpr int NAMES_BUFFER_BYTES = 65536;
struct DirectoryReader {
    int bOpen;   /* zero, as one in the run's zeroed record starts: none is open */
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
int OpenDirectoryNames(LPCWSTR pszDir, DirectoryReader *pReader);
int ReadDirectoryName(DirectoryReader *pReader, DirectoryName *pName);
void CloseDirectoryNames(DirectoryReader *pReader);

typedef BOOL(WINAPI *GETFILEINFORMATIONBYHANDLEEX)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
typedef BOOL(WINAPI *SETFILEINFORMATIONBYHANDLE)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
/* ntdll's, for the file ID alone: GetFileInformationByHandle also asks the
   volume for its serial number, which costs 1 ms a file under Wine. */
typedef LONG(WINAPI *NTQUERYINFORMATIONFILE)(HANDLE, PVOID, PVOID, DWORD, int);

/* What ReadImageAnswer reads of a file: the PE signature lies within it. */
constexpr DWORD IMAGE_HEADER_BYTES = 4096;

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct FileHandlePart {
    /* The calls of Vista and later, found at run time so that the exe
       imports nothing more; NULL where the system lacks them. */
    GETFILEINFORMATIONBYHANDLEEX pfnGetInformation;
    SETFILEINFORMATIONBYHANDLE pfnSetInformation;
    NTQUERYINFORMATIONFILE pfnQueryInformation;
    int bNoDispositionEx; /* the system does not know the class */
    /* Windows 10 1607 and later know it: a refusal there is the volume's (FAT). */
    int bSystemKnowsDispositionEx;
    int bSystemIgnoresReadOnly;
    WCHAR szVolume[LONG_PATH_BUFFER]; /* a path's volume, as MovesDirectoryTimes asks */
    /* The volume asked last and its answer: a list elsewhere than its install
       makes each directory a tree, nearly all of them on one volume, and Wine
       reads the volume for each answer. */
    WCHAR szVolumeAsked[LONG_PATH_BUFFER];
    int bVolumeMoves;
    BYTE abHeader[IMAGE_HEADER_BYTES]; /* the first block of a file read for an image */
    /* A FILE_RENAME_INFO and its name, aligned for its handle. */
    UINT_PTR auRename[(sizeof(FILE_RENAME_INFO) + LONG_PATH_BUFFER * sizeof(WCHAR)) / sizeof(UINT_PTR) + 1];
};
void UseFileHandlePart(FileHandlePart *pPart);
}  // namespace unloadrx::fsio
#endif

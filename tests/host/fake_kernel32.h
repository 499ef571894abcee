// A recording fake of the KERNEL32 calls behind the seam. It models only what
// the logic asks of the platform: which paths are files, which deletions are
// refused, one current directory, the system's path normalisation, and a
// scripted list file. Every call is logged, its paths in UTF-8.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Names compare as NTFS compares them: without case, by the one upper-case
// table that LCMapStringW and CompareStringOrdinal fold by too. A name keeps
// the case it was made with.
struct NameLess {
    bool operator()(const std::string &a, const std::string &b) const;
};
using Names = std::set<std::string, NameLess>;
template <class T>
using NameMap = std::map<std::string, T, NameLess>;
bool SameName(const std::string &a, const std::string &b);
bool StartsWithName(const std::string &path, const std::string &prefix);

struct FakeKernel32 {
    std::vector<std::string> log;  // "Call arg[,arg]" in call order

    // File system, by full path.
    NameMap<DWORD> files;   // present files and their attributes
    Names refuseDelete;   // DeleteFileW fails on them
    Names dirs;           // directories: SetCurrentDirectoryW succeeds on them
    NameMap<uint64_t> currentDirOfAnother;  // its removal a sharing violation until then
    std::string cwd = "C:\\work";
    std::map<char, std::string> driveDirs;  // what "X:" resolves to, for other drives
    bool failGetCurrentDirectory = false;
    int failGetCurrentDirectoryAtCall = -1;  // 0-based: that call alone fails
    int getCurrentDirectoryCalls = 0;
    std::map<std::string, std::string> env;

    // The list file: CreateFileW opens any present file.
    Names heldLists;   // opening them gives a sharing violation (for now)
    int heldOpens = 1 << 30;           // how many opens of a held list fail before one succeeds
    Names notDisk;     // they open, but as a pipe
    std::string list;                  // every ReadFile on the list handle reads from here
    size_t listPos = 0;
    int readCalls = 0;
    int failReadAtCall = -1;  // 0-based index of the ReadFile call that fails
    bool failSeek = false;
    size_t readChunk = 0;  // the most one ReadFile gives (0: all that was asked for)
    std::vector<DWORD> readSizes;  // what each ReadFile asked for
    // GetTickCount: *clock when set (the virtual clock of a whole run), else
    // ticks, which every byte read moves on by msPerByte.
    uint64_t *clock = nullptr;
    uint64_t msPerOpen = 0;  // each CreateFileW for deletion moves *clock on by this
    uint64_t msPerFullPath = 0;  // each GetFullPathNameW moves *clock on by this
    std::multimap<uint64_t, std::string> appearAt;  // files another program writes then
    std::multimap<uint64_t, std::function<void(FakeKernel32 &)>> atTime;  // another program's doing then
    uint64_t ticks = 0;
    uint64_t msPerByte = 0;
    bool failConvert = false;  // MultiByteToWideChar fails

    std::string commandLine = "UnloadRX.exe";
    std::string exePath = "C:\\Program Files\\App\\UnloadRX.exe";

    // The calls of newer systems that start-up looks up.
    bool noKernel32 = false;             // GetModuleHandleW finds no kernel32.dll
    std::set<std::string> absentProcs;   // GetProcAddress finds no such call
    BOOL mitigationResult = TRUE;        // what SetProcessMitigationPolicy returns
    BOOL dllDirectoriesResult = TRUE;    // what SetDefaultDllDirectories returns

    // What GetFileInformationByHandle gives for a path: volume, index high and
    // low. Paths not here get an identity of their own, made from the path.
    NameMap<std::vector<DWORD>> fileIds;
    NameMap<uint64_t> lastWrite;  // FILETIME of the last write (0 if not here)
    NameMap<uint64_t> changeTime;  // ChangeTime (0 if not here: not known)
    NameMap<DWORD> dirAttributes;     // a directory's attributes besides its own (read-only)
    // As on NTFS, a directory's write time moves with every name made,
    // removed or renamed in it: the fake adds a stamp of its names to it.
    std::string fileSystem = "NTFS";  // what GetVolumeInformationW gives ("": it fails)
    uint64_t systemTime = 0;                    // what GetSystemTimeAsFileTime gives

    // The handle calls of Vista and later: GetProcAddress finds them (and
    // ntdll's NtQueryInformationFile) only when set.
    bool handleCalls = false;
    std::set<std::string> failCalls;     // "GetBasic", "SetBasic", "DispositionEx", "Disposition", "QueryId"
    DWORD failError = ERROR_ACCESS_DENIED;  // what a failing call gives
    Names refuseOpen;    // CreateFileW for delete: a sharing violation
    Names refuseRead;    // CreateFileW for reading: a sharing violation
    NameMap<uint64_t> heldUntil;  // the same until the clock reaches the time
    Names pendingNames;  // deleted, but the name stays (held with delete sharing)
    // The same until the clock reaches the time, when the holder lets go. As
    // on Windows, a name whose deletion waits opens for no one meanwhile.
    NameMap<uint64_t> pendingUntil;
    Names deletePending;  // those deleted, whose names stay
    std::map<HANDLE, bool> deleteOnClose;
    std::set<HANDLE> writeHandles;          // new files made for writing (a copy)
    struct Sharing {
        std::string name;
        DWORD access;
        DWORD share;
    };
    std::map<HANDLE, Sharing> sharing;      // each open handle's access and share mode
    std::map<HANDLE, size_t> readPositions; // where each handle's reads reached
    uint64_t msPerWrite = 0;                // each piece written to a copy moves *clock on by this
    std::map<HANDLE, size_t> directoryReads;  // the next name of each open directory
    std::map<HANDLE, std::vector<std::string>> directoryNames;  // its names, read at the restart
    int namesPerRead = 2;                // directory names one read gives
    uint64_t msPerNamesRead = 0;         // each read of names moves *clock on by this
    uint64_t msPerRemoveDirectory = 0;   // each directory's removal moves *clock on by this
    uint64_t msPerLook = 0;              // each GetFileAttributesExW moves *clock on by this

    std::map<HANDLE, std::string> openHandles;
    std::set<HANDLE> appendHandles;  // opened with FILE_APPEND_DATA
    DWORD lastError = 0;
    int nextHandle = 0x100;

    // A whole run: CreateFileW for reading listFile gives the list handle.
    std::string listFile;

    // Files opened for appending (the log): what each WriteFile wrote, in
    // order, and the text so far. Paths in refuseCreate do not open.
    NameMap<std::vector<std::string>> writes;
    NameMap<std::string> contents;
    Names refuseCreate;
    NameMap<DWORD> links;  // hard links of a file (1 if not here)

    // The system as the log's header and the Restart Manager see it.
    int elevated = 1;                  // -1: no ADVAPI32 to ask
    int administrator = 1;             // a member of Administrators (not for deny only)
    std::map<std::string, std::string> runOnce;  // HKCU's RunOnce values: name, command line
    bool failRegistry = false;         // RegSetValueExW fails
    bool restartManager = true;        // rstrtmgr.dll loads
    DWORD restartManagerError = 0;     // what RmGetList returns
    uint64_t msPerRmCall = 0;          // each RmGetList moves *clock on by this
    NameMap<std::vector<std::pair<std::string, DWORD>>> holders;  // name, PID

    // Other names of files and directories (8.3 names): each leads to the
    // path it maps to, and whatever lies below it. The directory listing
    // gives the short one of an alias beside the name it leads to.
    NameMap<std::string> aliases;
    // Junctions: a directory that leads to another (its target), as NTFS
    // keeps one. Listed with the reparse attribute; a path through it is
    // the target's; opened as a reparse point it is an empty directory of
    // its own; RemoveDirectoryW takes the link away whatever the target holds.
    NameMap<std::string> junctions;

    // Running images: opened for delete with full sharing, their deletion is
    // refused (5), but they can be renamed. Renames that move a file; the
    // deletions scheduled for the restart (only when elevated).
    Names images;
    std::vector<std::string> renames;      // "from>to"
    std::function<void(const std::string &from)> afterRename;  // another program's doing, at once
    std::vector<std::string> atRestart;   // MoveFileExW(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT)
    DWORD processId = 4242;

    // The shell's known folders, by their GUID's first field (a table of
    // the ones a user has; shell32.dll does not load when noShell), the
    // Temp directory and the Windows directory.
    std::map<uint32_t, std::string> knownFolders = {
        {0x5e6c858f, "C:\\Users\\me"},                                  // Profile
        {0xb4bfcc3a, "C:\\Users\\me\\Desktop"},                       // Desktop
        {0x374de290, "C:\\Users\\me\\Downloads"},                     // Downloads
        {0x3eb685db, "C:\\Users\\me\\AppData\\Roaming"},            // RoamingAppData
        {0xf1b32785, "C:\\Users\\me\\AppData\\Local"},              // LocalAppData
        {0x5cd7aee2, "C:\\Users\\me\\AppData\\Local\\Programs"},  // UserProgramFiles
        {0x62ab5d82, "C:\\ProgramData"},                                  // ProgramData
        {0xdfdf76a2, "C:\\Users\\Public"},                              // Public
        {0xf38bf404, "C:\\windows"},                                      // Windows
        {0x905e63b6, "C:\\Program Files"},                                // ProgramFiles
        {0x7c5a40ef, "C:\\Program Files (x86)"},                          // ProgramFilesX86
        {0xf7f1ed05, "C:\\Program Files\\Common Files"},                // ProgramFilesCommon
    };
    bool noShell = false;
    bool folderManager = true;  // CoCreateInstance gives the known folder manager, which lists them all
    bool wow64 = false;
    DWORD build = 19045;  // what RtlGetVersion gives: Windows 10.0.19045  // a 32-bit process on 64-bit Windows: SysWOW64 is C:\\windows\\SysWOW64
    std::string tempPath = "C:\\Users\\me\\AppData\\Local\\Temp\\";

    // The process heap: HeapAlloc of more than heapLeft bytes fails; what is
    // given out and freed counts against it and back (SIZE_MAX: no limit).
    size_t heapLeft = SIZE_MAX;
    std::map<void *, size_t> heapBlocks;
    // VirtualAlloc fails while noPages.
    bool noPages = false;
};

extern FakeKernel32 g_fakeKernel;

// UTF-16 to UTF-8 and back, for paths in tests and logs.
std::string Narrow(const WCHAR *text);

// The first bytes of an executable image: an MZ header and the PE signature
// where it points. A file given them as its contents reads as an image.
std::string FakeImage(const std::string &tail = "");
std::u16string Wide(const std::string &utf8);

// The handle ReadFile and SetFilePointer serve the list through.
HANDLE FakeListHandle();

// Resets the fake to a fresh state.
void ResetFakeKernel();

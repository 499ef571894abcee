// A recording fake of the KERNEL32 calls behind the seam. It models only what
// the logic asks of the platform: which paths open, which deletions are refused,
// one current directory, and a scripted list file. Every call is logged.
#pragma once

#include "platform/platform.h"

#include <map>
#include <set>
#include <string>
#include <vector>

struct FakeKernel32 {
    std::vector<std::string> log;  // "Call arg[,arg]" in call order

    // File system, by full path.
    std::map<std::string, DWORD> files;  // present files and their attributes
    std::set<std::string> locked;         // opening them gives a sharing violation
    std::set<std::string> refuseDelete;   // DeleteFileA fails on them
    std::set<std::string> noAttributes;   // GetFileAttributesA fails on them
    std::set<std::string> dirs;           // SetCurrentDirectoryA succeeds on them
    std::string cwd = "C:\\work";
    bool failGetCurrentDirectory = false;
    std::map<std::string, std::string> env;

    // The list file: every ReadFile on the list handle reads from here.
    std::string list;
    size_t listPos = 0;
    int readCalls = 0;
    int failReadAtCall = -1;  // 0-based index of the ReadFile call that fails
    bool failSeek = false;

    std::map<HANDLE, std::string> openHandles;
    DWORD lastError = 0;
    int nextHandle = 0x100;
};

extern FakeKernel32 g_fakeKernel;

// The handle ReadFile and SetFilePointer serve the list through.
HANDLE FakeListHandle();

// Resets the fake to a fresh state.
void ResetFakeKernel();

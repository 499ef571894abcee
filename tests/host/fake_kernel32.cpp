#include "fake_kernel32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

FakeKernel32 g_fakeKernel;

static HANDLE const kListHandle = reinterpret_cast<HANDLE>(0x42);

HANDLE FakeListHandle() { return kListHandle; }

void ResetFakeKernel() { g_fakeKernel = FakeKernel32(); }

static void Log(const std::string &call, const std::string &arg) {
    g_fakeKernel.log.push_back(call + " " + arg);
}

static std::string ParentOf(const std::string &path) {
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos || cut <= 2) return path.substr(0, 2) + "\\";
    return path.substr(0, cut);
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                          HANDLE) {
    FakeKernel32 &k = g_fakeKernel;
    Log("CreateFileA", lpFileName);
    if (k.locked.count(lpFileName)) {
        k.lastError = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    if (!k.files.count(lpFileName)) {
        k.lastError = 2;  // ERROR_FILE_NOT_FOUND
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(k.nextHandle++));
    k.openHandles[h] = lpFileName;
    return h;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    FakeKernel32 &k = g_fakeKernel;
    if (hObject == kListHandle) {
        Log("CloseHandle", "list");
        return TRUE;
    }
    auto it = k.openHandles.find(hObject);
    if (it == k.openHandles.end()) {
        std::fprintf(stderr, "fake: CloseHandle of a handle that is not open\n");
        std::abort();
    }
    Log("CloseHandle", it->second);
    k.openHandles.erase(it);
    return TRUE;
}

DWORD WINAPI GetLastError(void) { return g_fakeKernel.lastError; }

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
    FakeKernel32 &k = g_fakeKernel;
    if (hFile != kListHandle || nNumberOfBytesToRead != 1) {
        std::fprintf(stderr, "fake: ReadFile expects the list handle and a count of 1\n");
        std::abort();
    }
    if (k.readCalls++ == k.failReadAtCall) {
        *lpNumberOfBytesRead = 0;
        return FALSE;
    }
    if (k.listPos >= k.list.size()) {
        *lpNumberOfBytesRead = 0;
        return TRUE;
    }
    *static_cast<char *>(lpBuffer) = k.list[k.listPos++];
    *lpNumberOfBytesRead = 1;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    FakeKernel32 &k = g_fakeKernel;
    if (hFile != kListHandle || lDistanceToMove != 0 || lpDistanceToMoveHigh != nullptr ||
        dwMoveMethod != FILE_BEGIN) {
        std::fprintf(stderr, "fake: SetFilePointer expects a rewind of the list\n");
        std::abort();
    }
    Log("SetFilePointer", "0");
    if (k.failSeek) return INVALID_SET_FILE_POINTER;
    k.listPos = 0;
    return 0;
}

DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR *) {
    Log("GetFullPathNameA", lpFileName);
    if (*lpFileName == '\0') return 0;
    std::string full = g_fakeKernel.cwd + "\\" + lpFileName;
    if (full.size() + 1 > nBufferLength) return static_cast<DWORD>(full.size() + 1);
    std::memcpy(lpBuffer, full.c_str(), full.size() + 1);
    return static_cast<DWORD>(full.size());
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    Log("GetFileAttributesA", lpFileName);
    auto it = g_fakeKernel.files.find(lpFileName);
    if (it == g_fakeKernel.files.end() || g_fakeKernel.noAttributes.count(lpFileName))
        return INVALID_FILE_ATTRIBUTES;
    return it->second;
}

BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    Log("SetFileAttributesA", std::string(lpFileName) + "," + std::to_string(dwFileAttributes));
    auto it = g_fakeKernel.files.find(lpFileName);
    if (it == g_fakeKernel.files.end()) return FALSE;
    it->second = dwFileAttributes;
    return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    FakeKernel32 &k = g_fakeKernel;
    Log("DeleteFileA", lpFileName);
    if (k.refuseDelete.count(lpFileName) || !k.files.count(lpFileName)) return FALSE;
    k.files.erase(lpFileName);
    return TRUE;
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
    FakeKernel32 &k = g_fakeKernel;
    Log("SetCurrentDirectoryA", lpPathName);
    if (std::strcmp(lpPathName, "..") == 0) {
        k.cwd = ParentOf(k.cwd);
        return TRUE;
    }
    if (!k.dirs.count(lpPathName)) return FALSE;
    k.cwd = lpPathName;
    return TRUE;
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    FakeKernel32 &k = g_fakeKernel;
    Log("GetCurrentDirectoryA", std::to_string(nBufferLength));
    if (k.failGetCurrentDirectory) return 0;
    if (k.cwd.size() + 1 > nBufferLength) return static_cast<DWORD>(k.cwd.size() + 1);
    std::memcpy(lpBuffer, k.cwd.c_str(), k.cwd.size() + 1);
    return static_cast<DWORD>(k.cwd.size());
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
    Log("SetEnvironmentVariableA", std::string(lpName) + "," + lpValue);
    g_fakeKernel.env[lpName] = lpValue;
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
    Log("RemoveDirectoryA", lpPathName);
    return FALSE;
}

// libFuzzer: arbitrary bytes as the list file. The entries the pass hands to
// entry removal must be exactly those of a small model of the list format in
// each of its encodings, none empty or over its limit, and nothing may be
// written past a buffer.
#include "cleanup/cleanup.h"
#include "../host/run_parts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace unloadrx;

static const uint8_t *g_data;
static size_t g_size;
static size_t g_pos;
static std::vector<std::u16string> g_seen;

// Short reads of a size the input chooses, so that lines cross the blocks.
BOOL WINAPI ReadFile(HANDLE, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
    if (nNumberOfBytesToRead == 0) std::abort();
    size_t chunk = g_size > 0 ? 1 + g_data[0] % 13 : 1;
    size_t n = std::min({static_cast<size_t>(nNumberOfBytesToRead), chunk, g_size - g_pos});
    std::memcpy(lpBuffer, g_data + g_pos, n);
    g_pos += n;
    *lpNumberOfBytesRead = static_cast<DWORD>(n);
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE, LONG, PLONG, DWORD) {
    g_pos = 0;
    return 0;
}

// A single-byte code page: each byte is the code point of the same value.
int WINAPI MultiByteToWideChar(UINT, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    if (cbMultiByte <= 0 || cbMultiByte > 259 || cchWideChar < cbMultiByte) std::abort();
    for (int i = 0; i < cbMultiByte; i++)
        lpWideCharStr[i] = static_cast<unsigned char>(lpMultiByteStr[i]);
    return cbMultiByte;
}

// No start-up directory and no run files were remembered: a fully qualified
// entry is made full as it stands, a relative one not at all.
DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR *) {
    size_t n = 0;
    while (lpFileName[n] != 0) n++;
    if (n + 1 > nBufferLength) return static_cast<DWORD>(n + 1);
    std::memcpy(lpBuffer, lpFileName, (n + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(n);
}
int WINAPI CompareStringOrdinal(LPCWSTR, int, LPCWSTR, int, BOOL) { std::abort(); }
DWORD WINAPI GetModuleFileNameW(HMODULE, LPWSTR, DWORD) { std::abort(); }
DWORD WINAPI GetCurrentDirectoryW(DWORD, LPWSTR) { std::abort(); }
// No deadline is set; a clock that stands still gives one slice a pass.
DWORD WINAPI GetTickCount(void) { return 1000; }
void WINAPI GetSystemTimeAsFileTime(FILETIME *pTime) { pTime->dwLowDateTime = 0; pTime->dwHighDateTime = 0; }
// No run files are remembered and no entry is refused: no identity is read.
HANDLE WINAPI CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    std::abort();
}
BOOL WINAPI GetFileInformationByHandle(HANDLE, LPBY_HANDLE_FILE_INFORMATION) { std::abort(); }
BOOL WINAPI CloseHandle(HANDLE) { std::abort(); }

// No log is opened here.
BOOL WINAPI WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) { std::abort(); }
DWORD WINAPI GetLastError(void) { std::abort(); }
BOOL WINAPI GetFileAttributesExW(LPCWSTR, GET_FILEEX_INFO_LEVELS, LPVOID) { std::abort(); }
void WINAPI Sleep(DWORD) { std::abort(); }
void WINAPI GetLocalTime(SYSTEMTIME *) { std::abort(); }
UINT WINAPI GetSystemDirectoryW(LPWSTR, UINT) { std::abort(); }
HMODULE WINAPI LoadLibraryW(LPCWSTR) { std::abort(); }
FARPROC WINAPI GetProcAddress(HMODULE, LPCSTR) { std::abort(); }
HMODULE WINAPI GetModuleHandleW(LPCWSTR) { std::abort(); }
HANDLE WINAPI GetCurrentProcess(void) { std::abort(); }
DWORD WINAPI GetFileType(HANDLE) { std::abort(); }
namespace unloadrx::path {
unsigned long long HashFullPath(LPCWSTR) { std::abort(); }
}  // namespace unloadrx::path
HANDLE WINAPI GetProcessHeap(void) { std::abort(); }
LPVOID WINAPI HeapAlloc(HANDLE, DWORD, SIZE_T) { std::abort(); }
BOOL WINAPI HeapFree(HANDLE, DWORD, LPVOID) { std::abort(); }
int WINAPI LCMapStringW(DWORD, DWORD, LPCWSTR, int, LPWSTR, int) { std::abort(); }
DWORD WINAPI GetFileAttributesW(LPCWSTR) { std::abort(); }
DWORD WINAPI GetLongPathNameW(LPCWSTR, LPWSTR, DWORD) { return 0; }

namespace unloadrx::fence {
int NamesStayedSinceLastAsked(void) { return 0; }
Walk ContinueClosingRead(void) { return Walk::Done; }
void AbandonClosingRead(void) {}
}  // namespace unloadrx::fence
namespace unloadrx::actions {
void AbandonCopyUnderWay(void) {}
}  // namespace unloadrx::actions
namespace unloadrx::pass {
void RemoveEmptiedDirectory(void) {}
void MoveListOutOfItsDirectory(void) {}
}  // namespace unloadrx::pass
namespace unloadrx::actions {
void HandListedFileOver(LPCWSTR, int) {}
int TakeHandedLine(WCHAR *, LPCWSTR, int) { return 1; }
void FinishHandedDirectory(int) {}
void BeginListedDirectoryTries(void) {}
int RemoveListedDirectories(void) { return 1; }
}  // namespace unloadrx::actions
namespace unloadrx::fsio {
void RememberListDirectory(LPCWSTR) { std::abort(); }
}  // namespace unloadrx::fsio
namespace unloadrx::actions {
void ForgetListedDirectories(void) { std::abort(); }
int IsMovedOut(LPCWSTR) { return 0; }
int IsMovedFileGone(LPCWSTR) { return 1; }
int MoveListOut(LPCWSTR, LPCWSTR, const FileIdentity *, LPWSTR) { std::abort(); }
void RememberHoldingPlace(LPCWSTR, DWORD) { std::abort(); }
}  // namespace unloadrx::actions
namespace unloadrx::fence {
void BeginPassChecks(void) {}
}  // namespace unloadrx::fence
namespace unloadrx::pass {
int DeleteRunFile(LPCWSTR) { std::abort(); }  // the run never ends here
}  // namespace unloadrx::pass
namespace unloadrx::fence {
Walk RecordEntry(LPCWSTR) { std::abort(); }  // no snapshot is taken
void BeginSnapshot(void) { std::abort(); }
int RecordAfterItsMoment(LPCWSTR) { std::abort(); }
void BeginTreesAfterTheSignal(void) { std::abort(); }
Walk RecordEntryTree(LPCWSTR) { std::abort(); }
}  // namespace unloadrx::fence

namespace unloadrx::pass {
int DeleteListedFile(LPCWSTR pszPath) {
    std::u16string path(pszPath);
    if (path.empty() || path.size() > 32767) std::abort();
    g_seen.push_back(path);
    return 1;
}
}  // namespace unloadrx::pass

// ---- The format, stated independently -------------------------------------

// Well-formed UTF-8 by the table of the Unicode standard (its Table 3-7):
// the code units of the line, or false.
static bool DecodeUtf8(const std::string &bytes, std::u16string *units) {
    struct Row {
        uint8_t lo0, hi0, lo1, hi1;
        int length;
    };
    static const Row rows[] = {
        {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    for (size_t i = 0; i < bytes.size();) {
        uint8_t b0 = static_cast<uint8_t>(bytes[i]);
        const Row *row = nullptr;
        for (const Row &r : rows)
            if (b0 >= r.lo0 && b0 <= r.hi0) row = &r;
        if (!row || i + row->length > bytes.size()) return false;
        uint32_t code = row->length == 1 ? b0 : b0 & (0xFF >> (row->length + 1));
        for (int k = 1; k < row->length; k++) {
            uint8_t b = static_cast<uint8_t>(bytes[i + k]);
            uint8_t lo = k == 1 ? row->lo1 : 0x80, hi = k == 1 ? row->hi1 : 0xBF;
            if (b < lo || b > hi) return false;
            code = code << 6 | (b & 0x3F);
        }
        i += static_cast<size_t>(row->length);
        if (code > 0xFFFF) {
            *units += static_cast<char16_t>(0xD7C0 + (code >> 10));
            *units += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
        } else {
            *units += static_cast<char16_t>(code);
        }
    }
    return true;
}

static std::vector<std::u16string> Model(const uint8_t *data, size_t size) {
    std::string bytes(reinterpret_cast<const char *>(data), size);
    std::vector<std::u16string> entries;
    auto add = [&entries](const std::u16string &path, size_t limit) {
        if (!path.empty() && path.size() <= limit) entries.push_back(path);
    };

    if (bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0) {
        bool big = bytes[0] == '\xFE';
        std::u16string units;
        for (size_t i = 2; i + 1 < size; i += 2) {
            uint8_t a = data[i], b = data[i + 1];
            units += static_cast<char16_t>(big ? a << 8 | b : b << 8 | a);
        }
        bool half = (size - 2) % 2 == 1;
        size_t start = 0;
        for (size_t i = 0; i <= units.size(); i++) {
            if (i < units.size() && units[i] != u'\r' && units[i] != u'\n') continue;
            std::u16string line = units.substr(start, i - start);
            size_t nul = line.find(u'\0');
            // A line is one path, then nothing but NULs; a half unit at the
            // end is part of the last line.
            bool last = i == units.size();
            bool cut = last && half && (nul == std::u16string::npos || data[size - 1] != 0);
            bool more = nul != std::u16string::npos &&
                        line.find_first_not_of(u'\0', nul) != std::u16string::npos;
            if (!cut && !more) add(line.substr(0, nul), 32767);
            start = i + 1;
        }
        return entries;
    }

    bool utf8 = bytes.rfind("\xEF\xBB\xBF", 0) == 0;
    size_t start = utf8 ? 3 : 0;
    for (size_t i = start; i <= size; i++) {
        if (i < size && data[i] != '\r' && data[i] != '\n') continue;
        std::string line = bytes.substr(start, i - start);
        size_t nul = line.find('\0');
        std::string path = line.substr(0, nul);
        std::u16string units;
        if (nul != std::string::npos && line.find_first_not_of('\0', nul) != std::string::npos) {
            // more than NULs after the path: no path
        } else if (!utf8) {
            for (char ch : path) units += static_cast<char16_t>(static_cast<uint8_t>(ch));
            add(units, 259);
        } else if (DecodeUtf8(path, &units)) {
            add(units, 32767);
        }
        start = i + 1;
    }
    return entries;
}

// The units linked here; entry removal and what lies below it are the model's.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    UseListPassParts();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_data = data;
    g_size = size;
    g_pos = 0;
    g_seen.clear();
    g_hListFile = reinterpret_cast<HANDLE>(0x42);
    if (ProcessFileList() != 1) std::abort();
    if (g_seen != Model(data, size)) std::abort();
    return 0;
}

// libFuzzer: arbitrary bytes as the list file. The entries the pass hands to
// entry removal must be exactly those of a small model of the list format,
// none longer than 259 bytes, and nothing may be written past a buffer.
#include "cleanup/cleanup.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static const uint8_t *g_data;
static size_t g_size;
static size_t g_pos;
static std::vector<std::string> g_seen;

BOOL WINAPI ReadFile(HANDLE, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
    if (nNumberOfBytesToRead != 1) std::abort();
    if (g_pos >= g_size) {
        *lpNumberOfBytesRead = 0;
        return TRUE;
    }
    *static_cast<uint8_t *>(lpBuffer) = g_data[g_pos++];
    *lpNumberOfBytesRead = 1;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE, LONG, PLONG, DWORD) {
    g_pos = 0;
    return 0;
}

int DeleteListedFile(LPCSTR pszPath) {
    size_t length = std::strlen(pszPath);
    if (length == 0 || length > 259) std::abort();
    g_seen.emplace_back(pszPath, length);
    return 1;
}

// The format, stated independently: CR and LF each end a line; a line of more
// than 259 bytes is skipped; a NUL ends the path; empty paths are skipped.
static std::vector<std::string> Model(const uint8_t *data, size_t size) {
    std::vector<std::string> entries;
    std::string line;
    for (size_t i = 0; i <= size; i++) {
        if (i == size || data[i] == '\r' || data[i] == '\n') {
            if (line.size() <= 259) {
                std::string path = line.substr(0, line.find('\0'));
                if (!path.empty()) entries.push_back(path);
            }
            line.clear();
        } else {
            line.push_back(static_cast<char>(data[i]));
        }
    }
    return entries;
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

// holder FILE rw|none|write|shared|shared-dir|append READY RELEASE MAXMS: a
// program that is still running. Keeps FILE open, sharing read and write but
// never delete ("rw"), nothing at all ("none"), open for writing too, sharing
// read, write and delete ("write": an installer that has not closed its list
// yet), sharing read, write and delete ("shared"), or appending a line to it
// every 200 ms, sharing read and write ("append": a program's log); with
// "shared-dir" FILE is a directory, and every file in it is held as "shared"
// holds one. Creates READY once it holds it, and lets go when RELEASE
// appears or after MAXMS.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Every file directly in dir, opened sharing all; false when one does not open.
static bool HoldEveryFile(const char *dir, std::vector<HANDLE> *held) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((std::string(dir) + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        HANDLE file = CreateFileA((std::string(dir) + "\\" + found.cFileName).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "holder: cannot open %s, error %lu\n", found.cFileName, GetLastError());
            FindClose(find);
            return false;
        }
        held->push_back(file);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return true;
}

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: holder FILE rw|none|write|shared|shared-dir|append READY RELEASE MAXMS\n");
        return 2;
    }
    std::vector<HANDLE> held;
    bool every = std::strcmp(argv[2], "shared-dir") == 0;
    if (every && !HoldEveryFile(argv[1], &held)) return 1;
    bool append = std::strcmp(argv[2], "append") == 0;
    DWORD share = std::strcmp(argv[2], "none") == 0     ? 0
                  : std::strcmp(argv[2], "shared") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                                        : FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD access = std::strcmp(argv[2], "write") == 0 || append ? GENERIC_READ | GENERIC_WRITE
                                                                 : GENERIC_READ;
    HANDLE file = every ? nullptr
                        : CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "holder: cannot open %s, error %lu\n", argv[1], GetLastError());
        return 1;
    }
    HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);

    DWORD start = GetTickCount();
    DWORD maxMs = static_cast<DWORD>(std::strtoul(argv[5], nullptr, 10));
    DWORD lastLine = start;
    while (GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES && GetTickCount() - start < maxMs) {
        if (append && GetTickCount() - lastLine >= 200) {
            DWORD written;
            SetFilePointer(file, 0, nullptr, FILE_END);
            WriteFile(file, "still running\r\n", 15, &written, nullptr);
            lastLine = GetTickCount();
        }
        Sleep(50);
    }
    if (!every) CloseHandle(file);
    for (HANDLE h : held) CloseHandle(h);
    return 0;
}

// holder FILE rw|none|write|shared|append READY RELEASE MAXMS: a program that
// is still running. Keeps FILE open, sharing read and write but never delete
// ("rw"), nothing at all ("none"), open for writing too, sharing read and
// write ("write": an installer that has not closed its list yet), sharing
// read, write and delete ("shared"), or appending a line to it every 200 ms,
// sharing read and write ("append": a program's log); creates READY once it
// holds it, and lets go when RELEASE appears or after MAXMS.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: holder FILE rw|none|write|shared|append READY RELEASE MAXMS\n");
        return 2;
    }
    bool append = std::strcmp(argv[2], "append") == 0;
    DWORD share = std::strcmp(argv[2], "none") == 0     ? 0
                  : std::strcmp(argv[2], "shared") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                                        : FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD access = std::strcmp(argv[2], "write") == 0 || append ? GENERIC_READ | GENERIC_WRITE
                                                                 : GENERIC_READ;
    HANDLE file = CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING,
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
    CloseHandle(file);
    return 0;
}

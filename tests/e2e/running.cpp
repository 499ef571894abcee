// running.exe DLL READY RELEASE SECONDS: a program that simply runs, as an
// installed application does: Windows holds its image and the DLL it loaded
// (the rule for images, which Wine models: neither can be deleted, both can
// be renamed). It loads DLL, creates READY, and ends once RELEASE exists or
// after SECONDS.
#include <windows.h>

#include <cstdlib>

int wmain(int argc, wchar_t **argv) {
    if (argc != 5) return 2;
    if (LoadLibraryW(argv[1]) == nullptr) return 3;
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    DWORD until = GetTickCount() + static_cast<DWORD>(_wtoi(argv[4])) * 1000;
    while (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES &&
           static_cast<LONG>(GetTickCount() - until) < 0)
        Sleep(50);
    return 0;
}

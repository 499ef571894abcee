// demo.exe [SECONDS [READY [RELEASE]]]: the demo application. While it runs
// it holds its own exe open without delete sharing, as a running program's
// image is held on Windows, so that an uninstaller cannot delete it. It ends
// after SECONDS (default 5), or as soon as the file RELEASE exists, if given;
// once it holds the exe it creates the file READY, if given, for a test to
// wait on.
#include <windows.h>

#include <stdlib.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const DWORD pollMs = 50;
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return 1;
    HANDLE image = CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int seconds = argv && argc > 1 ? _wtoi(argv[1]) : 5;
    if (argv && argc > 2) {
        HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    }
    LPCWSTR release = argv && argc > 3 ? argv[3] : nullptr;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < static_cast<DWORD>(seconds) * 1000) {
        if (release && GetFileAttributesW(release) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(pollMs);
    }
    CloseHandle(image);
    return 0;
}

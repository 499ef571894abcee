// demo.exe [SECONDS]: the demo application. While it runs it holds its own
// exe open without delete sharing, as a running program's image is held on
// Windows, so that an uninstaller cannot delete it; it ends after SECONDS
// (default 5).
#include <windows.h>

#include <stdlib.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return 1;
    HANDLE image = CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    int seconds = lpCmdLine[0] ? atoi(lpCmdLine) : 5;
    Sleep(static_cast<DWORD>(seconds) * 1000);
    CloseHandle(image);
    return 0;
}

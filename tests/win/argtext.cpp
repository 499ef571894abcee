// argtext OUT: a GUI program whose WinMain writes to the file named by the
// environment variable ARGTEXT_OUT the argument text the runtime's start-up
// gave it, a NUL, and the one that SkipProgramName finds in GetCommandLineW.
#include "winhost/winhost.h"

#include <windows.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
    wchar_t out[MAX_PATH];
    if (!GetEnvironmentVariableW(L"ARGTEXT_OUT", out, MAX_PATH)) return 1;
    std::string text = lpCmdLine;
    text += '\0';
    LPCWSTR ours = SkipProgramName(GetCommandLineW());
    int n = WideCharToMultiByte(CP_ACP, 0, ours, -1, nullptr, 0, nullptr, nullptr);
    std::string converted(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, ours, -1, &converted[0], n, nullptr, nullptr);
    text += converted.c_str();
    HANDLE h = CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
    return 0;
}

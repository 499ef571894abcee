// Another program talking to a running UnloadRX through its window class.
//   sender find              prints the window's class, visibility, style and rect
//   sender post MSG WPARAM   posts MSG (lParam 0)
//   sender postwait MSG WPARAM  posts, then waits for the window to go and
//                            prints how many milliseconds that took
// Each first waits up to 10 s for the window; exit code 1 when none came.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static HWND WaitForWindow() {
    for (int i = 0; i < 1000; i++) {
        if (HWND hwnd = FindWindowA("UnloadRXClass", nullptr)) return hwnd;
        Sleep(10);
    }
    return nullptr;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sender find | post MSG WPARAM | postwait MSG WPARAM\n");
        return 2;
    }
    HWND hwnd = WaitForWindow();
    if (!hwnd) {
        std::printf("no window\n");
        return 1;
    }
    if (std::strcmp(argv[1], "find") == 0) {
        char name[64] = {};
        GetClassNameA(hwnd, name, sizeof name);
        RECT rc = {};
        GetWindowRect(hwnd, &rc);
        std::printf("class=%s visible=%d style=0x%08lx rect=%ld,%ld,%ld,%ld\n", name,
                    IsWindowVisible(hwnd) ? 1 : 0,
                    static_cast<unsigned long>(GetWindowLongA(hwnd, GWL_STYLE)), rc.left, rc.top,
                    rc.right - rc.left, rc.bottom - rc.top);
        return 0;
    }
    if (argc != 4) return 2;
    UINT msg = static_cast<UINT>(std::strtoul(argv[2], nullptr, 0));
    WPARAM wParam = static_cast<WPARAM>(std::strtoul(argv[3], nullptr, 0));
    DWORD posted = GetTickCount();
    if (!PostMessageA(hwnd, msg, wParam, 0)) {
        std::printf("post failed\n");
        return 1;
    }
    if (std::strcmp(argv[1], "postwait") == 0) {
        while (IsWindow(hwnd) && GetTickCount() - posted < 10000) Sleep(10);
        std::printf("gone_after_ms=%lu\n", GetTickCount() - posted);
        return IsWindow(hwnd) ? 1 : 0;
    }
    return 0;
}

// Another program talking to a running UnloadRX through its window class.
// It first waits up to 10 s for the window (exit code 1 when none came), then
// does each action in turn, at once:
//   find                 prints the window's class, visibility, style and rect
//   title                prints the window's title, UTF-8, on a line of its own
//   post MSG WPARAM      posts MSG with lParam 0
//   postwait MSG WPARAM  posts, waits for the window to go and prints the ms
//   repeat MSG WPARAM MS posts every MS ms until the window is gone (at most
//                        400 s) and prints how many it posted
//   burst MSG WPARAM N   posts N times in a row
//   sendflood MSG WPARAM MS  sends (SendNotifyMessage) without pause for MS
//                        ms or until the window is gone, and prints how many
//   probe EVERY TIMEOUT  sends WM_NULL with SendMessageTimeout (TIMEOUT ms)
//                        every EVERY ms until the window is gone (at most
//                        400 s); prints how many it sent, how many were not
//                        answered in time, and the longest wait for an answer
//   sleep MS             waits MS ms
//   logoff               sends WM_QUERYENDSESSION and WM_ENDSESSION(TRUE) with
//                        ENDSESSION_LOGOFF, as Windows does at a log-off, and
//                        waits for the window to go (at most 10 s)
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

static void Describe(HWND hwnd) {
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof name);
    RECT rc = {};
    GetWindowRect(hwnd, &rc);
    std::printf("class=%s visible=%d style=0x%08lx rect=%ld,%ld,%ld,%ld\n", name,
                IsWindowVisible(hwnd) ? 1 : 0,
                static_cast<unsigned long>(GetWindowLongA(hwnd, GWL_STYLE)), rc.left, rc.top,
                rc.right - rc.left, rc.bottom - rc.top);
}

int main(int argc, char **argv) {
    HWND hwnd = WaitForWindow();
    if (!hwnd) {
        std::printf("no window\n");
        return 1;
    }
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "find") == 0) {
            Describe(hwnd);
            continue;
        }
        if (std::strcmp(argv[i], "title") == 0) {
            wchar_t title[32768] = {};
            static char utf8[32768 * 3];
            GetWindowTextW(hwnd, title, 32768);
            WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, sizeof utf8, nullptr, nullptr);
            std::printf("%s\n", utf8);
            continue;
        }
        if (std::strcmp(argv[i], "logoff") == 0) {
            DWORD_PTR result = 0;
            SendMessageTimeoutA(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &result);
            SendMessageTimeoutA(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &result);
            DWORD sent = GetTickCount();
            while (IsWindow(hwnd) && GetTickCount() - sent < 10000) Sleep(10);
            std::printf("logoff_gone=%d\n", IsWindow(hwnd) ? 0 : 1);
            continue;
        }
        if (std::strcmp(argv[i], "sleep") == 0) {
            if (i + 1 >= argc) return 2;
            Sleep(static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 0)));
            continue;
        }
        if (std::strcmp(argv[i], "burst") == 0) {
            if (i + 3 >= argc) return 2;
            UINT msg = static_cast<UINT>(std::strtoul(argv[i + 1], nullptr, 0));
            WPARAM wParam = static_cast<WPARAM>(std::strtoul(argv[i + 2], nullptr, 0));
            unsigned long count = std::strtoul(argv[i + 3], nullptr, 0);
            i += 3;
            unsigned long posted = 0;
            for (unsigned long n = 0; n < count; n++)
                if (PostMessageA(hwnd, msg, wParam, 0)) posted++;
            std::printf("burst=%lu\n", posted);
            continue;
        }
        if (std::strcmp(argv[i], "sendflood") == 0) {
            if (i + 3 >= argc) return 2;
            UINT msg = static_cast<UINT>(std::strtoul(argv[i + 1], nullptr, 0));
            WPARAM wParam = static_cast<WPARAM>(std::strtoul(argv[i + 2], nullptr, 0));
            DWORD ms = static_cast<DWORD>(std::strtoul(argv[i + 3], nullptr, 0));
            i += 3;
            DWORD start = GetTickCount();
            unsigned long sent = 0;
            while (IsWindow(hwnd) && GetTickCount() - start < ms)
                if (SendNotifyMessageA(hwnd, msg, wParam, 0)) sent++;
            std::printf("sent=%lu\n", sent);
            continue;
        }
        if (std::strcmp(argv[i], "probe") == 0) {
            if (i + 2 >= argc) return 2;
            DWORD every = static_cast<DWORD>(std::strtoul(argv[i + 1], nullptr, 0));
            UINT timeout = static_cast<UINT>(std::strtoul(argv[i + 2], nullptr, 0));
            i += 2;
            DWORD start = GetTickCount();
            unsigned long probes = 0, unanswered = 0, longest = 0;
            while (IsWindow(hwnd) && GetTickCount() - start < 400000) {
                DWORD_PTR result = 0;
                DWORD sent = GetTickCount();
                LRESULT answered =
                    SendMessageTimeoutA(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, timeout, &result);
                DWORD waited = GetTickCount() - sent;
                // A window that went meanwhile answers nothing: no failure of its.
                if (!IsWindow(hwnd)) break;
                probes++;
                if (!answered) unanswered++;
                if (waited > longest) longest = waited;
                if (waited < every) Sleep(every - waited);
            }
            std::printf("probes=%lu unanswered=%lu longest_ms=%lu\n", probes, unanswered, longest);
            continue;
        }
        if (std::strcmp(argv[i], "repeat") == 0) {
            if (i + 3 >= argc) return 2;
            UINT msg = static_cast<UINT>(std::strtoul(argv[i + 1], nullptr, 0));
            WPARAM wParam = static_cast<WPARAM>(std::strtoul(argv[i + 2], nullptr, 0));
            DWORD every = static_cast<DWORD>(std::strtoul(argv[i + 3], nullptr, 0));
            i += 3;
            DWORD start = GetTickCount();
            int posted = 0;
            while (IsWindow(hwnd) && GetTickCount() - start < 400000) {
                if (PostMessageA(hwnd, msg, wParam, 0)) posted++;
                Sleep(every);
            }
            std::printf("posted=%d\n", posted);
            continue;
        }
        if (i + 2 >= argc) return 2;
        bool wait = std::strcmp(argv[i], "postwait") == 0;
        UINT msg = static_cast<UINT>(std::strtoul(argv[i + 1], nullptr, 0));
        WPARAM wParam = static_cast<WPARAM>(std::strtoul(argv[i + 2], nullptr, 0));
        i += 2;
        DWORD posted = GetTickCount();
        if (!PostMessageA(hwnd, msg, wParam, 0)) {
            std::printf("post failed\n");
            return 1;
        }
        if (wait) {
            while (IsWindow(hwnd) && GetTickCount() - posted < 10000) Sleep(10);
            std::printf("gone_after_ms=%lu\n", GetTickCount() - posted);
            if (IsWindow(hwnd)) return 1;
        }
    }
    std::fflush(stdout);
    return 0;
}

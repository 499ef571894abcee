// window.exe: a program that creates a hidden window and lets it live for a
// moment, as UnloadRX does, but with no protection of its DLL search.
#include <windows.h>

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = hInstance;
    wc.lpszClassName = "WindowOnly";
    RegisterClassA(&wc);
    CreateWindowExA(0, "WindowOnly", nullptr, WS_POPUP | WS_DLGFRAME, 0, 0, 400, 80, nullptr,
                    nullptr, hInstance, nullptr);
    SetTimer(nullptr, 1, 1000, nullptr);
    MSG msg;
    GetMessageA(&msg, nullptr, 0, 0);
    return 0;
}

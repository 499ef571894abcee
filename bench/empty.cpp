// The smallest Win32 GUI programs, the references for the memory Wine itself
// takes: with no argument it returns at once; with "window" it first creates a
// hidden window, as UnloadRX does, so that USER32 and the display driver load.
#include <windows.h>

#include <string.h>

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int) {
    if (strcmp(lpCmdLine, "window") == 0) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = hInstance;
        wc.lpszClassName = "EmptyClass";
        RegisterClassA(&wc);
        CreateWindowExA(0, "EmptyClass", NULL, WS_POPUP, 0, 0, 400, 80, NULL, NULL, hInstance, NULL);
    }
    return 0;
}

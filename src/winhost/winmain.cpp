#include "cleanup/cleanup.h"
#include "winhost/winhost.h"

#include <string.h>

HWND g_hWnd = NULL;

static const int WINDOW_WIDTH = 400;
static const int WINDOW_HEIGHT = 80;

ATOM RegisterUnloadClass(HINSTANCE hInstance)
{
    WNDCLASSA wc;

    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = UnloadWndProc;
    wc.hInstance = hInstance;
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.lpszClassName = UNLOADRX_CLASS_NAME;
    return RegisterClassA(&wc);
}

int CreateUnloadWindow(HINSTANCE hInstance)
{
    int nScreenWidth = GetSystemMetrics(SM_CXSCREEN);
    int nScreenHeight = GetSystemMetrics(SM_CYSCREEN);

    /* Never shown: WS_VISIBLE is left out and nothing calls ShowWindow. */
    g_hWnd = CreateWindowExA(0, UNLOADRX_CLASS_NAME, NULL, WS_POPUP | WS_DLGFRAME,
                             (nScreenWidth - WINDOW_WIDTH) / 2, (nScreenHeight - WINDOW_HEIGHT) / 2,
                             WINDOW_WIDTH, WINDOW_HEIGHT,
                             NULL, NULL, hInstance, NULL);
    return g_hWnd != NULL;
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd)
{
    char szArgPath[MAX_PATH];
    char szListPath[MAX_PATH];
    MSG msg;
    BOOL bResult;

    (void)hPrevInstance;
    (void)nShowCmd;

    if (!RegisterUnloadClass(hInstance))
        return 0;
    if (!CreateUnloadWindow(hInstance))
        return 0;

    /* Made full now, so that shut-down deletes the very file opened here,
       wherever the passes leave the current directory. */
    GetListPath(lpCmdLine, szArgPath);
    if (!MakeFullPath(szArgPath, szListPath))
        return 0;

    g_hListFile = CreateFileA(szListPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (g_hListFile == INVALID_HANDLE_VALUE)
        return 0;

    if (!SetTimer(g_hWnd, RETRY_TIMER_ID, RETRY_INTERVAL_MS, NULL)) {
        CloseHandle(g_hListFile);
        return 0;
    }

    memset(&msg, 0, sizeof msg);
    while ((bResult = GetMessageA(&msg, NULL, 0, 0)) != 0) {
        if (bResult == -1) /* never spin on a broken queue */
            break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }

    CloseHandle(g_hListFile);
    DeleteListedFile(szListPath);
    return bResult == 0 ? (int)msg.wParam : 0;
}

#include "cleanup/cleanup.h"
#include "winhost/winhost.h"

#include <string.h>

HWND g_hWnd = NULL;
WCHAR g_szListPath[LONG_PATH_BUFFER];

/* The argument text's path before it is made full. */
static WCHAR s_szArgPath[LONG_PATH_BUFFER];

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

enum ListOpen OpenListFile(void)
{
    HANDLE hFile = CreateFileW(g_szListPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);

    /* The installer may not have closed it yet: worth another try later. */
    if (hFile == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? LIST_HELD : LIST_UNUSABLE;
    /* A pipe or a device could block the window thread on its first read. */
    if (GetFileType(hFile) != FILE_TYPE_DISK) {
        CloseHandle(hFile);
        return LIST_UNUSABLE;
    }
    g_hListFile = hFile;
    return LIST_OPENED;
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd)
{
    MSG msg;
    BOOL bResult;

    (void)hPrevInstance;
    (void)lpCmdLine; /* ANSI: it cannot name every file */
    (void)nShowCmd;

    HardenProcess();
    LoadFileCalls();
    /* Before anything can change it: relative paths resolve against it all run long. */
    RememberStartDirectory();

    if (!RegisterUnloadClass(hInstance))
        return 0;
    if (!CreateUnloadWindow(hInstance))
        return 0;

    /* Made full now, so that shut-down deletes the very file opened here. */
    if (!GetListPath(SkipProgramName(GetCommandLineW()), s_szArgPath))
        return 0;
    if (!MakeFullPath(s_szArgPath, g_szListPath))
        return 0;
    if (OpenListFile() == LIST_UNUSABLE)
        return 0;
    RememberRunFiles(g_szListPath);

    if (!StartRetryTimer(g_hWnd)) {
        if (g_hListFile != INVALID_HANDLE_VALUE)
            CloseHandle(g_hListFile);
        return 0;
    }
    /* Before any pass: what each entry was when the uninstaller left it. */
    if (g_hListFile != INVALID_HANDLE_VALUE)
        TakeSnapshot();

    memset(&msg, 0, sizeof msg);
    while ((bResult = GetMessageA(&msg, NULL, 0, 0)) != 0) {
        if (bResult == -1) /* never spin on a broken queue */
            break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }

    if (g_hListFile != INVALID_HANDLE_VALUE)
        CloseHandle(g_hListFile);
    /* A list no pass has read is the only record of what is left. */
    if (g_bListRead)
        DeleteRunList();
    return bResult == 0 ? (int)msg.wParam : 0;
}

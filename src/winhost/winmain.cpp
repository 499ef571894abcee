#include "cleanup/cleanup.h"
#include "cleanup/log/runlog.h"
#include "winhost/winhost.h"

#include <string.h>

using namespace unloadrx;

HWND g_hWnd = NULL;
WCHAR g_szListPath[LONG_PATH_BUFFER];
WCHAR g_szListArgument[LONG_PATH_BUFFER];

/* The run's end is done once: at the session's end, or after the loop. */
static int s_bRunEnded;

/* The log's path as the argument text gives it, and made full. */
static WCHAR s_szLogArg[LONG_PATH_BUFFER];
static WCHAR s_szLogPath[LONG_PATH_BUFFER];
/* The log a logon list names, for a logon's run started by /LOGON=. */
static WCHAR s_szLogonLog[LONG_PATH_BUFFER];

constexpr int WINDOW_WIDTH = 400;
constexpr int WINDOW_HEIGHT = 80;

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

ListOpen OpenListFile(void)
{
    /* Sharing deletion, so that the run itself can move the list out of the
       way while it holds it. */
    UniqueHandle file(CreateFileW(g_szListPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));

    /* The installer may not have closed it yet: worth another try later. */
    if (!file.IsValid()) {
        DWORD dwError = GetLastError();

        LogBegin();
        LogText(dwError == ERROR_SHARING_VIOLATION ? "the list is held by another program: "
                                                   : "the list cannot be opened: ");
        LogError(dwError);
        LogFinish();
        return dwError == ERROR_SHARING_VIOLATION ? ListOpen::Held : ListOpen::Unusable;
    }
    /* A pipe or a device could block the window thread on its first read. */
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
        file.Reset();
        LogLine("the list is no file on a disk");
        return ListOpen::Unusable;
    }
    g_hListFile = file.Release();
    LogLine("the list is open");
    return ListOpen::Opened;
}

/* The end of a run that never started its passes. */
static int StartUpFailed(const char *pszWhy)
{
    LogBegin();
    LogText("start-up failed: ");
    LogText(pszWhy);
    LogFinish();
    LogLine("the run ends; exit code 0");
    CloseRunLog();
    return 0;
}

/* What the text after the switch gives: no list path, one that names no
   file, or the list's full path in g_szListPath. Made full at once, so that
   shut-down deletes the very file opened now. */
enum class ListArgument { NotNamed, NoFilePath, Named };

static ListArgument ReadListArgument(LPCWSTR pszRest)
{
    WCHAR szId[LOGON_ID_UNITS + 1];

    g_szListPath[0] = 0;
    s_szLogonLog[0] = 0;
    /* A logon's run: its list lies beside the exe, and names its log. */
    if (GetLogonSwitch(pszRest, szId)) {
        if (!actions::FindLogonRunFiles(szId, g_szListArgument, s_szLogonLog))
            return ListArgument::NoFilePath;
    } else if (!GetListPath(pszRest, g_szListArgument)) {
        return ListArgument::NotNamed;
    }
    if (!MakeFullPath(g_szListArgument, g_szListPath)) {
        g_szListPath[0] = 0;
        return ListArgument::NoFilePath;
    }
    return ListArgument::Named;
}

/* The log is opened before anything else, so that a start-up failure is
   told too; a log that cannot be opened changes nothing else. It is never
   the list. An unquoted log path ends at a blank: when no list follows it,
   the path was cut ("C:\my logs\x.log"), and no stray file is made. */
static void OpenLogFromArgs(LPCWSTR pszArgs, ListArgument list)
{
    static const int SWITCH_LENGTH = 5; /* "/LOG=" */

    if (s_szLogArg[0] == 0 && s_szLogonLog[0] != 0 && MakeFullPath(s_szLogonLog, s_szLogPath)) {
        OpenRunLog(s_szLogPath, g_szListPath);
        return;
    }
    if (s_szLogArg[0] == 0 || !MakeFullPath(s_szLogArg, s_szLogPath))
        return;
    if (pszArgs[SWITCH_LENGTH] != '"' &&
        (list != ListArgument::Named || GetFileAttributesW(g_szListPath) == INVALID_FILE_ATTRIBUTES))
        return;
    OpenRunLog(s_szLogPath, g_szListPath);
}

static void LogListPath(void)
{
    LogBegin();
    LogText("list: ");
    LogPath(g_szListPath);
    LogFinish();
}

/* GetMessage, but while the snapshot or a pass is under way it goes on in
   slices for as long as no message waits: the window answers in between. */
static BOOL NextMessage(MSG *pMsg)
{
    while (IsRunWorkUnderWay() && !g_bWindowDestroyed && !PeekMessageA(pMsg, NULL, 0, 0, PM_NOREMOVE))
        ContinueRunWork(g_hWnd);
    return GetMessageA(pMsg, NULL, 0, 0);
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd)
{
    LPCWSTR pszArgs;
    LPCWSTR pszRest;
    int bSwitchValid;
    ListArgument list;
    MSG msg;
    BOOL bResult;
    int nExitCode;

    (void)hPrevInstance;
    (void)lpCmdLine; /* ANSI: it cannot name every file */
    (void)nShowCmd;

    /* Without its state nothing of the run can start, not even its log. */
    if (MakeRun() == NULL)
        return 0;
    TakeRunMoment();
    s_bRunEnded = 0;
    HardenProcess();
    LoadFileCalls();
    /* Before anything can change it: relative paths resolve against it all run long. */
    RememberStartDirectory();
    pszArgs = SkipProgramName(GetCommandLineW());
    bSwitchValid = GetLogSwitch(pszArgs, s_szLogArg, &pszRest);
    list = ReadListArgument(pszRest);
    if (bSwitchValid)
        OpenLogFromArgs(pszArgs, list);
    LogRunStart(GetCommandLineW());

    if (!RegisterUnloadClass(hInstance))
        return StartUpFailed("the window class cannot be registered");
    if (!CreateUnloadWindow(hInstance))
        return StartUpFailed("the window cannot be created");

    if (!bSwitchValid)
        return StartUpFailed("the /LOG= switch is malformed");
    if (list == ListArgument::NotNamed)
        return StartUpFailed("the command line names no list");
    if (list == ListArgument::NoFilePath)
        return StartUpFailed("the list's path names no file");
    LogListPath();
    if (OpenListFile() == ListOpen::Unusable)
        return StartUpFailed("the list cannot be read");

    if (!StartRetryTimer(g_hWnd)) {
        if (g_hListFile != INVALID_HANDLE_VALUE)
            CloseHandle(g_hListFile);
        return StartUpFailed("no timer can be had");
    }
    RememberRunFiles(g_szListPath);
    /* Before any pass: what each entry was when the uninstaller left it. */
    if (g_hListFile != INVALID_HANDLE_VALUE)
        StartRunSnapshot();

    memset(&msg, 0, sizeof msg);
    while ((bResult = NextMessage(&msg)) != 0) {
        if (bResult == -1) /* never spin on a broken queue */
            break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        /* Its quit message may never come while others post. */
        if (g_bWindowDestroyed)
            break;
        KeepRunOnTime(g_hWnd);
    }

    nExitCode = bResult == 0 ? (int)msg.wParam : 0; /* ours is 0 */
    EndRun(nExitCode, bResult == -1, 0, SHUT_DOWN_TIME_MS);
    return nExitCode;
}

int EndRun(int nExitCode, int bBrokenQueue, int bSessionEnds, DWORD dwPartMs)
{
    int bToTheRestart;

    if (s_bRunEnded)
        return 0;
    s_bRunEnded = 1;
    LogRunEnd(bBrokenQueue);
    bToTheRestart = WhereLeftOversGo() == HandOverTo::Restart;
    /* Before the account, should the time run out. */
    if (bSessionEnds) {
        BeginShutDownTime(dwPartMs);
        HandLeftOver(bToTheRestart);
    }
    BeginShutDownTime(dwPartMs);
    LogWhatIsLeft();
    if (g_hListFile != INVALID_HANDLE_VALUE)
        CloseHandle(g_hListFile);
    g_hListFile = INVALID_HANDLE_VALUE;
    /* A list no pass has read is the only record of what is left. */
    BeginShutDownTime(dwPartMs);
    if (IsListRead())
        DeleteRunList();
    else
        LogLine("the list is kept: no pass read it to its end");
    /* Before the moved files: the logon's run is taken back only when
       nothing at all is left for it. */
    HandKeptDirectoriesOver(bToTheRestart);
    FinishMovedFiles();
    LogBegin();
    LogText("the run ends; exit code ");
    LogNumber((DWORD)nExitCode);
    LogFinish();
    CloseRunLog();
    return 1;
}

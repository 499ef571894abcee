#include "cleanup/cleanup.h"
#include "winhost/winhost.h"

int g_nTicks = 0;
int g_nPasses = 0;

/* Without a timer no pass would ever come: end the run as when the passes
   are spent. */
static void ArmRetryTimer(HWND hWnd)
{
    if (!SetTimer(hWnd, RETRY_TIMER_ID, RETRY_INTERVAL_MS, NULL))
        PostMessageA(hWnd, WM_CLOSE, 0, 0);
}

/* A post fails only when the queue is full; the timer brings a later try. */
static void CloseRun(HWND hWnd)
{
    if (!PostMessageA(hWnd, WM_CLOSE, 0, 0))
        ArmRetryTimer(hWnd);
}

static void OnRetryTimer(HWND hWnd)
{
    if (g_nTicks < MAX_RETRY_TICKS) {
        g_nTicks++;
        /* Stopped for the pass so that ticks cannot pile up behind it. */
        KillTimer(hWnd, RETRY_TIMER_ID);
        if (!PostMessageA(hWnd, WM_COMMAND, CMD_PROCESS_LIST, 0))
            ArmRetryTimer(hWnd);
    } else {
        g_nTicks++;
        /* The timer stays armed, so a failed post is tried again. */
        PostMessageA(hWnd, WM_CLOSE, 0, 0);
    }
}

static void OnProcessList(HWND hWnd)
{
    /* Commands from outside count too: posted often enough, they would
       otherwise keep the run going for good. */
    if (g_nPasses >= MAX_RETRY_TICKS) {
        CloseRun(hWnd);
        return;
    }
    g_nPasses++;

    /* A list still held at start-up is tried again with every pass. */
    if (g_hListFile == INVALID_HANDLE_VALUE) {
        switch (OpenListFile()) {
        case LIST_OPENED:
            break;
        case LIST_HELD:
            ArmRetryTimer(hWnd);
            return;
        case LIST_UNUSABLE:
            CloseRun(hWnd);
            return;
        }
    }

    if (ProcessFileList())
        CloseRun(hWnd);
    else
        ArmRetryTimer(hWnd);
}

LRESULT CALLBACK UnloadWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_TIMER:
        if (wParam == RETRY_TIMER_ID)
            OnRetryTimer(hWnd);
        return 0;

    case WM_COMMAND:
        /* The whole value: a notification code in the high word is not ours. */
        if (wParam != CMD_PROCESS_LIST)
            break;
        OnProcessList(hWnd);
        return 0;

    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

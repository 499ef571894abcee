#include "cleanup/cleanup.h"
#include "cleanup/runlog.h"
#include "winhost/winhost.h"

int g_nTicks = 0;
DWORD g_dwTimerDue = 0;
int g_bOwnCommand = 0;
int g_bCommandWaiting = 0;

int g_bWindowDestroyed = 0;

/* Why this window closes itself, for the log; NULL while it has not. */
static const char *s_pszRunEnd;
static int s_bClosePosted; /* its WM_CLOSE is in the queue */
static DWORD s_dwClosePostedAt;
static DWORD s_dwCommandPostedAt;
static int s_nStaleCommands; /* own commands still queued whose pass ran without them */
static int s_bCommandPass; /* the pass to come was brought forward by a command */

static const char s_pszTimeUp[] = "the run's time is up, something is left";

static void SetRunEnd(const char *pszWhy)
{
    if (s_pszRunEnd == NULL)
        s_pszRunEnd = pszWhy;
}

void LogRunEnd(int bBrokenQueue)
{
    LogBegin();
    LogText("run ended: ");
    if (bBrokenQueue)
        LogText("the message queue failed");
    else if (s_pszRunEnd != NULL)
        LogText(s_pszRunEnd);
    else
        LogText("closed from outside");
    LogFinish();
    s_pszRunEnd = NULL;
    s_bClosePosted = 0;
}

/* 0 when the queue is full. One close in the queue is enough: another would
   only put off the moment it is taken as waiting too long. */
static int PostClose(HWND hWnd, const char *pszWhy)
{
    SetRunEnd(pszWhy);
    if (s_bClosePosted)
        return 1;
    if (!PostMessageA(hWnd, WM_CLOSE, 0, 0))
        return 0;
    s_bClosePosted = 1;
    s_dwClosePostedAt = GetTickCount();
    return 1;
}

/* Arms timer 1 for uDelay ms, or for what is left of the run if that is
   less. Without a timer no pass would ever come: then the run ends as when
   the passes are spent. */
static void ArmTimer(HWND hWnd, UINT uDelay)
{
    DWORD dwNow = GetTickCount();
    LONG lLeft = (LONG)(g_dwPassDeadline - dwNow);

    if (g_dwPassDeadline != 0 && lLeft < (LONG)uDelay)
        uDelay = lLeft > 0 ? (UINT)lLeft : 0;
    g_dwTimerDue = dwNow + uDelay;
    if (!SetTimer(hWnd, RETRY_TIMER_ID, uDelay, NULL))
        PostClose(hWnd, "no timer can be had for the next pass");
}

static void ArmRetryTimer(HWND hWnd)
{
    ArmTimer(hWnd, RETRY_INTERVAL_MS);
}

int StartRetryTimer(HWND hWnd)
{
    DWORD dwNow = GetTickCount();

    g_bWindowDestroyed = 0;
    s_bClosePosted = 0;
    s_nStaleCommands = 0;
    g_dwPassDeadline = dwNow + RUN_TIME_LIMIT_MS;
    if (g_dwPassDeadline == 0) /* 0 means no deadline */
        g_dwPassDeadline = 1;
    g_dwTimerDue = dwNow + RETRY_INTERVAL_MS;
    return SetTimer(hWnd, RETRY_TIMER_ID, RETRY_INTERVAL_MS, NULL) != 0;
}

/* A post fails only when the queue is full; the timer brings a later try. */
static void CloseRun(HWND hWnd, const char *pszWhy)
{
    if (!PostClose(hWnd, pszWhy))
        ArmRetryTimer(hWnd);
}

static void OnRetryTimer(HWND hWnd)
{
    LONG lEarly = (LONG)(g_dwTimerDue - GetTickCount());

    /* Another program can post WM_TIMER 1 too: one that comes before ours
       is due only keeps the schedule, and one that comes while the pass is
       due counts nothing. */
    if (g_bOwnCommand)
        return;
    if (lEarly > 0) {
        ArmTimer(hWnd, (UINT)lEarly);
        return;
    }
    /* The timer stays armed, so a failed post is tried again. */
    if (PassTimeIsUp()) {
        PostClose(hWnd, s_pszTimeUp);
        return;
    }
    s_bCommandPass = g_bCommandWaiting;
    if (g_bCommandWaiting) {
        g_bCommandWaiting = 0; /* this pass is the command's, not a retry */
    } else if (g_nTicks++ >= MAX_RETRY_TICKS) {
        PostClose(hWnd, "50 passes spent, something is left");
        return;
    }
    /* Stopped for the pass so that ticks cannot pile up behind it. */
    KillTimer(hWnd, RETRY_TIMER_ID);
    g_bOwnCommand = 1;
    s_dwCommandPostedAt = GetTickCount();
    if (!PostMessageA(hWnd, WM_COMMAND, CMD_PROCESS_LIST, 0)) {
        g_bOwnCommand = 0;
        ArmRetryTimer(hWnd);
    }
}

/* Another program's command brings the next pass forward. Commands that
   come close together share one pass, so a flood costs one timer. */
static void OnOutsideCommand(HWND hWnd)
{
    if (g_bCommandWaiting)
        return;
    g_bCommandWaiting = 1;
    if ((LONG)(g_dwTimerDue - GetTickCount()) > (LONG)COMMAND_DELAY_MS)
        ArmTimer(hWnd, COMMAND_DELAY_MS);
}

static void OnProcessList(HWND hWnd)
{
    if (PassTimeIsUp()) {
        CloseRun(hWnd, s_pszTimeUp);
        return;
    }

    /* A list still held at start-up is tried again with every pass. */
    if (g_hListFile == INVALID_HANDLE_VALUE) {
        switch (OpenListFile()) {
        case LIST_OPENED:
            TakeSnapshot();
            break;
        case LIST_HELD:
            ArmRetryTimer(hWnd);
            return;
        case LIST_UNUSABLE:
            CloseRun(hWnd, "the list went away before a pass could read it");
            return;
        }
    }

    LogPassStart(s_bCommandPass);
    /* A pass cut short by the deadline ends the run at once. */
    if (ProcessFileList())
        CloseRun(hWnd, "every entry is done");
    else if (PassTimeIsUp())
        CloseRun(hWnd, s_pszTimeUp);
    else
        ArmRetryTimer(hWnd);
}

static void KeepOnTime(HWND hWnd, DWORD dwNow)
{
    /* Our close or our command waits behind what others posted: what it
       would do happens here instead. */
    if (s_bClosePosted) {
        if ((LONG)(dwNow - s_dwClosePostedAt) >= (LONG)QUEUE_WAIT_MS)
            DefWindowProcA(hWnd, WM_CLOSE, 0, 0);
        return;
    }
    if (g_bOwnCommand) {
        if ((LONG)(dwNow - s_dwCommandPostedAt) >= (LONG)QUEUE_WAIT_MS) {
            g_bOwnCommand = 0;
            s_nStaleCommands++;
            OnProcessList(hWnd);
        }
        return;
    }
    /* A close the full queue refused, or a pass held back past the run's time. */
    if (s_pszRunEnd != NULL || PassTimeIsUp()) {
        PostClose(hWnd, s_pszRunEnd != NULL ? s_pszRunEnd : s_pszTimeUp);
        return;
    }
    /* The tick is late: it stands in for the timer's. */
    if ((LONG)(dwNow - g_dwTimerDue) >= 0)
        OnRetryTimer(hWnd);
}

void KeepRunOnTime(HWND hWnd)
{
    /* What it does sends messages of its own (a close destroys the window). */
    static int s_bKeeping;
    DWORD dwNow = GetTickCount();

    if (g_bWindowDestroyed || s_bKeeping)
        return;
    s_bKeeping = 1;
    KeepOnTime(hWnd, dwNow);
    s_bKeeping = 0;
}

LRESULT CALLBACK UnloadWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    /* Messages other programs send are handled inside GetMessage, which
       does not return while they keep coming: the loop's check runs here. */
    if (InSendMessageEx(NULL) != ISMEX_NOSEND)
        KeepRunOnTime(hWnd);

    switch (uMsg) {
    case WM_TIMER:
        if (wParam == RETRY_TIMER_ID)
            OnRetryTimer(hWnd);
        return 0;

    case WM_COMMAND:
        /* The whole value: a notification code in the high word is not ours. */
        if (wParam != CMD_PROCESS_LIST)
            break;
        if (g_bOwnCommand) {
            g_bOwnCommand = 0;
            OnProcessList(hWnd);
        } else if (s_nStaleCommands > 0) {
            s_nStaleCommands--; /* its pass has run */
        } else {
            OnOutsideCommand(hWnd);
        }
        return 0;

    case WM_DESTROY:
        g_bWindowDestroyed = 1;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

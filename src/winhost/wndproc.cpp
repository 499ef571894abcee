#include "cleanup/cleanup.h"
#include "cleanup/log/runlog.h"
#include "winhost/winhost.h"

using namespace unloadrx;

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

/* The list work under way, in slices between messages. */
enum class RunWork { None, Snapshot, Pass };
static RunWork s_work;
static int s_bPassAfterSnapshot; /* the list opened late: its pass follows at once */
static int s_bTickHeld;          /* the tick came while the snapshot was under way */
static DWORD s_dwSliceEndedAt;
static int s_bTreesAfter;    /* the record's trees are walked after its signal */
static int s_bWalkingTrees;  /* and that walk is under way */
static int s_bTitled;        /* the title tells the record taken */
static int s_bTitleMoved;    /* and the list's name since it moved */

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
    DWORD dwDeadline = GetPassDeadline();
    LONG lLeft = (LONG)(dwDeadline - dwNow);

    if (dwDeadline != 0 && lLeft < (LONG)uDelay)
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
    s_work = RunWork::None;
    s_bPassAfterSnapshot = 0;
    s_bTickHeld = 0;
    s_bTreesAfter = 0;
    s_bWalkingTrees = 0;
    s_bTitled = 0;
    s_bTitleMoved = 0;
    s_dwSliceEndedAt = dwNow;
    SetPassDeadline(dwNow + RUN_TIME_LIMIT_MS);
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
    /* The work under way arms the timer again once it is done. */
    if (s_work != RunWork::None) {
        KillTimer(hWnd, RETRY_TIMER_ID);
        s_bTickHeld = 1;
        return;
    }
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

void StartRunSnapshot(void)
{
    /* Its moment: what is written from here on is new. */
    LogLine("recording: what is there now is the old install");
    s_work = RunWork::Snapshot;
    /* Where the moment alone tells what came after it, the uninstaller need
       not wait for the walk over the trees, however big they are. */
    s_bTreesAfter = StartSnapshot();
}

int IsRunWorkUnderWay(void)
{
    return s_work != RunWork::None;
}

static void BeginPass(HWND hWnd)
{
    LogPassStart(s_bCommandPass);
    StartFileListPass();
    s_work = RunWork::Pass;
    ContinueRunWork(hWnd);
}

static void EndPass(HWND hWnd, int nVerdict)
{
    /* A pass cut short by the deadline ends the run at once. */
    if (nVerdict)
        CloseRun(hWnd, "every entry is done");
    else if (PassTimeIsUp())
        CloseRun(hWnd, s_pszTimeUp);
    else if (g_bCommandWaiting) /* it came while the pass went on */
        ArmTimer(hWnd, COMMAND_DELAY_MS);
    else
        ArmRetryTimer(hWnd);
}

/* The uninstaller that started the run waits for this title before it
   returns: from now on, whatever is written is another's. Set by the
   Unicode default processing itself: SetWindowTextW would hand this ANSI
   window the text in the code page, which cannot hold every name. */
static void TellRecordTaken(HWND hWnd)
{
    if (s_bTitled)
        return;
    s_bTitled = 1;
    if (DefWindowProcW(hWnd, WM_SETTEXT, 0, (LPARAM)g_szListArgument))
        LogLine("recorded: the window's title is the list's path");
}

/* Once the list has moved out of its directory, a later uninstall may
   write a new list at its old name: only that run's window may bear it. */
static void TellListMoved(HWND hWnd)
{
    LPCWSTR pszMoved = GetMovedListPath();

    if (!s_bTitled || s_bTitleMoved || pszMoved == NULL)
        return;
    s_bTitleMoved = 1;
    if (DefWindowProcW(hWnd, WM_SETTEXT, 0, (LPARAM)pszMoved))
        LogPathLine("the window's title is the list's new name: ", pszMoved, 0);
}

/* The tick that came during the snapshot, or the one still to come. */
static void EndSnapshot(HWND hWnd)
{
    LONG lLeft = (LONG)(g_dwTimerDue - GetTickCount());

    TellRecordTaken(hWnd);
    /* The entries are named: the trees are walked while installers write. */
    if (s_bTreesAfter) {
        s_bTreesAfter = 0;
        s_work = RunWork::Snapshot;
        StartTreesAfterTheSignal();
        s_bWalkingTrees = 1;
        return;
    }
    if (s_bWalkingTrees) {
        s_bWalkingTrees = 0;
        LogLine("the record's walk is done");
    }
    if (s_bPassAfterSnapshot) {
        s_bPassAfterSnapshot = 0;
        BeginPass(hWnd);
    } else if (s_bTickHeld) {
        s_bTickHeld = 0;
        ArmTimer(hWnd, lLeft > 0 ? (UINT)lLeft : 0);
    }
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
        case ListOpen::Opened:
            StartRunSnapshot();
            s_bPassAfterSnapshot = 1;
            ContinueRunWork(hWnd);
            return;
        case ListOpen::Held:
            ArmRetryTimer(hWnd);
            return;
        case ListOpen::Unusable:
            CloseRun(hWnd, "the list went away before a pass could read it");
            return;
        }
    }
    BeginPass(hWnd);
}

void ContinueRunWork(HWND hWnd)
{
    /* A slice that sends a message could come back here. */
    static int s_bInSlice;
    RunWork work = s_work;
    int nResult;

    if (work == RunWork::None || s_bInSlice || g_bWindowDestroyed)
        return;
    s_bInSlice = 1;
    nResult = ContinueListWalk();
    s_bInSlice = 0;
    TellListMoved(hWnd);
    s_dwSliceEndedAt = GetTickCount();
    if (nResult == VERDICT_SLICE_ENDED)
        return;
    s_work = RunWork::None;
    if (work == RunWork::Snapshot)
        EndSnapshot(hWnd);
    else
        EndPass(hWnd, nResult);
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
    /* Between others' messages the work under way goes on as well. */
    if (s_work != RunWork::None) {
        if ((LONG)(dwNow - s_dwSliceEndedAt) >= (LONG)LIST_SLICE_MS)
            ContinueRunWork(hWnd);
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

/* The session ends: Windows ends the process soon after this returns, so
   the run's end is done now, in about 2 s, and nothing runs after it. A
   log-off (or the restart manager's close) is no restart: the user may log
   on again and reinstall first. */
static void OnEndSession(HWND hWnd, LPARAM lParam)
{
    NoteSessionEnd((lParam & (LPARAM)(ENDSESSION_LOGOFF | ENDSESSION_CLOSEAPP)) != 0 ? SessionEnd::LogOff
                                                                               : SessionEnd::RestartOrShutDown);
    s_work = RunWork::None;
    KillTimer(hWnd, RETRY_TIMER_ID);
    SetRunEnd("the session ends");
    EndRun(0, 0, 1, SESSION_END_PART_MS);
    g_bWindowDestroyed = 1;
    PostQuitMessage(0);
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

    case WM_QUERYENDSESSION:
        /* A log-off or a restart is never held up. */
        return TRUE;

    case WM_ENDSESSION:
        if (wParam)
            OnEndSession(hWnd, lParam);
        return 0;

    case WM_DESTROY:
        g_bWindowDestroyed = 1;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

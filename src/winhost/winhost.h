/* Windows host: the hidden window, its retry timer and the message loop. */
#ifndef UNLOADRX_WINHOST_H
#define UNLOADRX_WINHOST_H

#include "cleanup/cleanup.h"
#include "platform/platform.h"

constexpr char UNLOADRX_CLASS_NAME[] = "UnloadRXClass";

static const UINT_PTR RETRY_TIMER_ID = 1;
constexpr UINT RETRY_INTERVAL_MS = 3000;
static const WPARAM CMD_PROCESS_LIST = 100;
constexpr int MAX_RETRY_TICKS = 50;

/* A run ends this long after its timer was first armed, whatever the list's
   size or other programs do: the 51st tick of a run whose passes take no time. */
constexpr DWORD RUN_TIME_LIMIT_MS = (MAX_RETRY_TICKS + 1) * RETRY_INTERVAL_MS;
/* Commands from outside that come within this time of each other share a pass. */
constexpr UINT COMMAND_DELAY_MS = 250;
/* A close or a command of ours still in the queue this long after it was
   posted waits behind others' messages: what it would do is done without it. */
constexpr DWORD QUEUE_WAIT_MS = 250;

extern HWND g_hWnd;          /* the hidden window */
extern int g_nTicks;         /* retry ticks counted so far */
extern DWORD g_dwTimerDue;   /* GetTickCount() when timer 1 is next due */
extern int g_bOwnCommand;    /* the command 100 in the queue is this window's own */
extern int g_bCommandWaiting; /* a command from outside waits for its pass */
extern int g_bWindowDestroyed; /* WM_DESTROY has come: the run is over */

/* The list's full path, from start-up to shut-down; and its path as the
   command line gave it, which the window takes as its title once the run
   has recorded what the uninstall left: the uninstaller waits for that
   (FindWindow), so that nothing an installer writes after it comes first. */
extern WCHAR g_szListPath[unloadrx::LONG_PATH_BUFFER];
extern WCHAR g_szListArgument[unloadrx::LONG_PATH_BUFFER];

/* Protects a run that may be elevated; comes before any file call. */
void HardenProcess(void);

ATOM RegisterUnloadClass(HINSTANCE hInstance);
int CreateUnloadWindow(HINSTANCE hInstance);
/* Arms the first tick and sets the run's deadline. 0 when no timer could be had. */
int StartRetryTimer(HWND hWnd);
LRESULT CALLBACK UnloadWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
/* The snapshot and the passes run in slices between messages: the snapshot
   begins at start-up, a pass at its tick; ContinueRunWork does the next
   slice of whichever is under way, and what follows once it is done. */
void StartRunSnapshot(void);
int IsRunWorkUnderWay(void);
void ContinueRunWork(HWND hWnd);
/* Called after every message: the timer's tick and the quit message come
   only when the queue is empty, so a flood of posted messages would hold
   them back. A tick that is late, and a close the queue refused, happen
   here instead. */
void KeepRunOnTime(HWND hWnd);

/* The run's end, once: the account of what is left, the list closed and
   deleted (once a pass read it whole), the moved files finished, and for
   an administrator at the session's end (bSessionEnds) each listed file
   still held handed to the restart. Each part has dwPartMs. 1 when this
   call ended it, 0 when it had ended before. */
constexpr DWORD SESSION_END_PART_MS = 600;
int EndRun(int nExitCode, int bBrokenQueue, int bSessionEnds, DWORD dwPartMs);

/* What opening the list gave: g_hListFile open, the list held by another
   program for now, or nothing that can be read as a list. */
enum class ListOpen { Opened, Held, Unusable };
ListOpen OpenListFile(void);

/* The log's header: this program, the command line, the system, whether
   the run is elevated, the current directory. */
void LogRunStart(LPCWSTR pszCommandLine);
/* Why the run ended; bBrokenQueue when the message loop failed. */
void LogRunEnd(int bBrokenQueue);

/* The argument text, found in the command line as the runtime's start-up
   finds it: after the program's name and the blanks that follow it. */
LPCWSTR SkipProgramName(LPCWSTR pszCommandLine);

/* Splits an optional /LOG="path" (any case; the path quoted, or unquoted up
   to the first blank) off the front of the argument text: 1 with the log
   path in pszLogPath (LONG_PATH_BUFFER units; "" without the switch or for an
   empty one) and *ppszRest at the text after it and its blanks; 0 when the
   switch is malformed (no closing quote, text right after it, too long). */
int GetLogSwitch(LPCWSTR pszArgs, WCHAR *pszLogPath, LPCWSTR *ppszRest);

/* The logon's run: 1 when the argument text is /LOGON=ID alone (any case),
   with ID in pszId (LOGON_ID_UNITS + 1 units); 0 when it is not (pszId
   ""). */
constexpr int LOGON_ID_UNITS = 32;
int GetLogonSwitch(LPCWSTR pszArgs, WCHAR *pszId);

/* Turns the argument text into the list path, whole or not at all: 1 with
   the path in pszPath (LONG_PATH_BUFFER units), 0 when the text is no path. */
int GetListPath(LPCWSTR pszArgs, WCHAR *pszPath);

#endif

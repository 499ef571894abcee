/* Windows host: the hidden window, its retry timer and the message loop. */
#ifndef UNLOADRX_WINHOST_H
#define UNLOADRX_WINHOST_H

#include "platform/platform.h"

#define UNLOADRX_CLASS_NAME "UnloadRXClass"

static const UINT_PTR RETRY_TIMER_ID = 1;
static const UINT RETRY_INTERVAL_MS = 3000;
static const WPARAM CMD_PROCESS_LIST = 100;
static const int MAX_RETRY_TICKS = 50;

extern HWND g_hWnd;  /* the hidden window */
extern int g_nTicks; /* retry ticks counted so far */

ATOM RegisterUnloadClass(HINSTANCE hInstance);
int CreateUnloadWindow(HINSTANCE hInstance);
LRESULT CALLBACK UnloadWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

/* Turns the argument text into the list path: at most 259 bytes and a NUL,
   the surrounding double quotes dropped. */
void GetListPath(LPCSTR pszArgs, char *pszPath);

#endif

/* The run's time: its deadline, and the slice under way that gives the
   window's thread back every LIST_SLICE_MS. */
#include "cleanup/base/runtime.h"

namespace unloadrx::base {

DWORD g_dwPassDeadline = 0;

/* When the slice under way gives the thread back; 0 outside a slice. */
static DWORD s_dwSliceEnd;

void BeginSlice(void)
{
    s_dwSliceEnd = (GetTickCount() + LIST_SLICE_MS) | 1;
}

void EndSlice(void)
{
    s_dwSliceEnd = 0;
}

int SliceIsOver(void)
{
    return s_dwSliceEnd != 0 && (LONG)(GetTickCount() - s_dwSliceEnd) >= 0;
}

int PassTimeIsUp(void)
{
    return g_dwPassDeadline != 0 && (LONG)(GetTickCount() - g_dwPassDeadline) >= 0;
}

void BeginShutDownTime(DWORD dwMs)
{
    g_dwPassDeadline = (GetTickCount() + dwMs) | 1; /* never 0: no deadline */
}
}  // namespace unloadrx::base

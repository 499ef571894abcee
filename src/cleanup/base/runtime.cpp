/* The run's time: its deadline, and the slice under way that gives the
   window's thread back every LIST_SLICE_MS. */
#include "cleanup/base/runtime.h"

namespace unloadrx::base {

/* 0 for none. */
static DWORD s_dwPassDeadline;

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

void SetPassDeadline(DWORD dwTick)
{
    s_dwPassDeadline = dwTick != 0 ? dwTick : 1; /* 0 would be none */
}

void ClearPassDeadline(void)
{
    s_dwPassDeadline = 0;
}

DWORD GetPassDeadline(void)
{
    return s_dwPassDeadline;
}

int PassTimeIsUp(void)
{
    return s_dwPassDeadline != 0 && (LONG)(GetTickCount() - s_dwPassDeadline) >= 0;
}

void BeginShutDownTime(DWORD dwMs)
{
    s_dwPassDeadline = (GetTickCount() + dwMs) | 1; /* never 0: no deadline */
}
}  // namespace unloadrx::base

/* The run's time: its deadline, and the slice under way that gives the
   window's thread back every LIST_SLICE_MS. */
#include "cleanup/base/runtime.h"

namespace unloadrx::base {

/* This unit's part of the run's state, which the run gives it. */
static RuntimePart *s_run;


void BeginSlice(void)
{
    s_run->dwSliceEnd = (GetTickCount() + LIST_SLICE_MS) | 1;
}

void EndSlice(void)
{
    s_run->dwSliceEnd = 0;
}

int SliceIsOver(void)
{
    return s_run->dwSliceEnd != 0 && (LONG)(GetTickCount() - s_run->dwSliceEnd) >= 0;
}

void SetPassDeadline(DWORD dwTick)
{
    s_run->dwPassDeadline = dwTick != 0 ? dwTick : 1; /* 0 would be none */
}

void ClearPassDeadline(void)
{
    s_run->dwPassDeadline = 0;
}

DWORD GetPassDeadline(void)
{
    return s_run->dwPassDeadline;
}

int PassTimeIsUp(void)
{
    return s_run->dwPassDeadline != 0 && (LONG)(GetTickCount() - s_run->dwPassDeadline) >= 0;
}

void BeginShutDownTime(DWORD dwMs)
{
    s_run->dwPassDeadline = (GetTickCount() + dwMs) | 1; /* never 0: no deadline */
}

void TakeRunMoment(void)
{
    static const int DWORD_BITS = 32;
    FILETIME ftNow;

    GetSystemTimeAsFileTime(&ftNow);
    s_run->qwMoment = (unsigned long long)ftNow.dwHighDateTime << DWORD_BITS | ftNow.dwLowDateTime;
}

unsigned long long GetRunMoment(void)
{
    return s_run->qwMoment;
}

void UseRuntimePart(RuntimePart *pPart)
{
    s_run = pPart;
}
}  // namespace unloadrx::base

/* The run's time: its deadline, shut-down's own time, and the slice under way
   that gives the window's thread back. */
#ifndef UNLOADRX_RUNTIME_H
#define UNLOADRX_RUNTIME_H

#include "platform/platform.h"

namespace unloadrx::base {

/* How long a slice of the work runs before the thread answers its
   messages, and what work cut at a slice's end gives back: it goes on
   where it stopped at the next call. */
constexpr DWORD LIST_SLICE_MS = 20;
/* What work that runs in slices answers. */
enum class Walk {
    Done,
    GoesOn, /* cut by the slice's end: the next call goes on where it stopped */
};
/* An entry's or a pass's verdict, 1 or 0, not given yet: the slice ended
   before it was, and the next call takes the same work up again. */
constexpr int VERDICT_SLICE_ENDED = -1;

/* The run's time (runtime.cpp), below everything that must stop on it: a
   slice of about LIST_SLICE_MS begun and ended by the pass; 1 once the
   slice under way is to give the thread back: what it does is taken up
   again where it stopped. */
void BeginSlice(void);
void EndSlice(void);
int SliceIsOver(void);

/* Shut-down has a time of its own, past the run's deadline: each of its
   parts (the log's account, the last tries of the listed directories) is
   given dwMs from its start, SHUT_DOWN_TIME_MS at the run's own end. */
constexpr DWORD SHUT_DOWN_TIME_MS = 3000;
void BeginShutDownTime(DWORD dwMs);

/* The GetTickCount() value at which a pass stops where it is, as when a read
   fails, so that a run ends on time whatever the list's size. The host sets
   it when the run starts; none is set, or cleared, for work with no time of
   its own. */
void SetPassDeadline(DWORD dwTick);
void ClearPassDeadline(void);
/* 0 when there is none. */
DWORD GetPassDeadline(void);

/* 1 once the deadline has come. */
int PassTimeIsUp(void);

/* The run's moment, taken before any other start-up work: nothing written
   after the uninstaller started the run can carry an earlier time. 0 while
   none was taken (a record then takes its own). */
void TakeRunMoment(void);
unsigned long long GetRunMoment(void);

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct RuntimePart {
    /* 0 for none. */
    DWORD dwPassDeadline;
    /* When the slice under way gives the thread back; 0 outside a slice. */
    DWORD dwSliceEnd;
    unsigned long long qwMoment; /* a FILETIME as one number */
};
void UseRuntimePart(RuntimePart *pPart);
}  // namespace unloadrx::base
#endif

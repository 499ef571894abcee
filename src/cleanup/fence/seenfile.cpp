#include "cleanup/fence/seenfile.h"

namespace unloadrx::fence {
using namespace unloadrx::fsio;

void SeeFile(const FileState *pState, unsigned long long qwMoment, SeenFile *pSeen)
{
    pSeen->qwFileId = pState->qwFileId;
    pSeen->qwChange = pState->qwChange;
    pSeen->qwLastWrite = pState->qwLastWrite;
    pSeen->qwSize = pState->qwSize;
    pSeen->dwVolume = pState->dwVolume;
    /* Its change time, which every write moves, or its last write where
       the volume gives no change time. */
    pSeen->bWrittenAtSight =
        qwMoment != 0 && (pState->qwChange != 0 ? pState->qwChange : pState->qwLastWrite) >= qwMoment;
}

SinceSeen WhatBecameOf(const SeenFile *pSeen, const FileState *pNow, unsigned long long qwMoment)
{
    /* Where a volume gives no ID, the stamps alone decide. */
    if ((pSeen->qwFileId != 0 && pNow->qwFileId != 0 && pSeen->qwFileId != pNow->qwFileId) ||
        (pSeen->dwVolume != 0 && pNow->dwVolume != 0 && pSeen->dwVolume != pNow->dwVolume))
        return SinceSeen::Another;
    /* One clock against itself: the change time where both are known; where
       not, the last write, and a size that moved is a write it did not show. */
    if (!pSeen->bWrittenAtSight &&
        (pSeen->qwChange != 0 && pNow->qwChange != 0
             ? pSeen->qwChange == pNow->qwChange
             : pSeen->qwLastWrite == pNow->qwLastWrite &&
                   (pSeen->qwSize == SIZE_UNKNOWN || pNow->qwSize == SIZE_UNKNOWN || pSeen->qwSize == pNow->qwSize)))
        return SinceSeen::Same;
    /* Written since, or while it was seen: by whom, its last write tells. */
    return pNow->qwLastWrite >= qwMoment ? SinceSeen::Written : SinceSeen::SetBack;
}

int IsStillTheRuns(SinceSeen since)
{
    return since == SinceSeen::Same || since == SinceSeen::Written;
}
}  // namespace unloadrx::fence

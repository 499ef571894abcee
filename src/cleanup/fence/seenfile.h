/* The one answer to "is this still the file the run saw?", asked by the
   pass, the fence, the watch on a deleted name, the restart's hand-over and
   the logon's run alike. */
#ifndef UNLOADRX_SEENFILE_H
#define UNLOADRX_SEENFILE_H

#include "platform/platform.h"
#include "cleanup/fsio/filehandle.h"

namespace unloadrx::fence {
using namespace unloadrx::fsio;

/* What the run saw of a file: its volume and ID, its change time and last
   write (any of them 0 where it was not read or the volume gives none), its
   size (SIZE_UNKNOWN where not read), and whether it was being written when
   it was seen: a change time at or after the moment it is held to. The run's
   own changes (the read-only bit it clears) are seen again as it makes them. */
struct SeenFile {
    unsigned long long qwFileId;
    unsigned long long qwChange;
    unsigned long long qwLastWrite;
    unsigned long long qwSize;
    DWORD dwVolume;
    DWORD bWrittenAtSight;
};

/* What has become of a seen file. Written: the same file, written since with
   the time of the writing, as a running program writes its logs and
   settings. SetBack: the same file written since with a time from before the
   moment, as an installer gives what it copies its source's time: a later
   install's. Another: another file has the name. */
enum class SinceSeen { Same, Written, SetBack, Another };

/* The file as pState says, seen at or after qwMoment. */
void SeeFile(const FileState *pState, unsigned long long qwMoment, SeenFile *pSeen);

/* pNow against what was seen; qwMoment is the moment the sight was held to,
   less the time a volume's clock may lag (FAT keeps 2 s). */
SinceSeen WhatBecameOf(const SeenFile *pSeen, const FileState *pNow, unsigned long long qwMoment);

/* 1 for Same and Written: the run's own to delete. */
int IsStillTheRuns(SinceSeen since);

/* A volume's clock keeps write times to this grain at worst (FAT: 2 s), so
   a program's own write can show a time up to that much before it. */
constexpr unsigned long long TIME_GRAIN = 20000000; /* 2 s in 100 ns */
}  // namespace unloadrx::fence
#endif

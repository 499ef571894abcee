/* The run's state: every unit's part of it, in one record. */
#ifndef UNLOADRX_RUN_H
#define UNLOADRX_RUN_H

#include "platform/platform.h"
#include "cleanup/base/runtime.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/path/pathkey.h"
#include "cleanup/fsio/holders.h"
#include "cleanup/fsio/filehandle.h"
#include "cleanup/fsio/keptfolders.h"
#include "cleanup/fsio/dirpath.h"
#include "cleanup/log/runlog.h"
#include "cleanup/fence/snapshot.h"
#include "cleanup/fence/closing.h"
#include "cleanup/actions/logon.h"
#include "cleanup/actions/dirremove.h"
#include "cleanup/actions/moveout.h"
#include "cleanup/actions/runfiles.h"
#include "cleanup/actions/handover.h"
#include "cleanup/actions/listeddirs.h"
#include "cleanup/pass/listline.h"
#include "cleanup/pass/entry.h"
#include "cleanup/pass/filelist.h"

namespace unloadrx::pass {

/* Layer by layer from the bottom up, as the units are. */
struct Run {
    base::RuntimePart runtime;
    path::FullPathPart fullPath;
    path::PathKeyPart pathKey;
    fsio::HoldersPart holders;
    fsio::FileHandlePart fileHandle;
    fsio::KeptFoldersPart keptFolders;
    fsio::DirPathPart dirPath;
    log::RunLogPart runLog;
    fence::SnapshotPart snapshot;
    fence::ClosingPart closing;
    actions::LogonPart logon;
    actions::DirRemovePart dirRemove;
    actions::MoveOutPart moveOut;
    actions::RunFilesPart runFiles;
    actions::HandOverPart handOver;
    actions::ListedDirsPart listedDirs;
    ListLinePart listLine;
    EntryPart entry;
    FileListPart fileList;
};

/* Makes a run's state, zeroed, and gives each unit its part: from then on
   every call of the clean-up works on it. One block of pages, as it holds
   some sixty paths of 64 KB and most are never touched; it lasts as long
   as the process. NULL when the memory cannot be had: nothing else of the
   clean-up may then be called. */
Run *MakeRun(void);
}  // namespace unloadrx::pass
#endif

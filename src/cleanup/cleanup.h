/* Everything the clean-up offers the host and the tests, one header per
   unit in the order of the layers; no unit of the clean-up includes it. */
#ifndef UNLOADRX_CLEANUP_H
#define UNLOADRX_CLEANUP_H

#include "cleanup/widetext.h"
#include "cleanup/procs.h"
#include "cleanup/runtime.h"
#include "cleanup/fullpath.h"
#include "cleanup/pathkey.h"
#include "cleanup/hashtable.h"
#include "cleanup/holders.h"
#include "cleanup/runlog.h"
#include "cleanup/filehandle.h"
#include "cleanup/keptfolders.h"
#include "cleanup/logon.h"
#include "cleanup/dirpath.h"
#include "cleanup/snapshot.h"
#include "cleanup/closing.h"
#include "cleanup/dirremove.h"
#include "cleanup/moveout.h"
#include "cleanup/runfiles.h"
#include "cleanup/handover.h"
#include "cleanup/listeddirs.h"
#include "cleanup/listline.h"
#include "cleanup/entry.h"
#include "cleanup/filelist.h"

#endif

/* Everything the clean-up offers the host and the tests, one header per
   unit, layer by layer from the bottom up; no unit of the clean-up includes it. */
#ifndef UNLOADRX_CLEANUP_H
#define UNLOADRX_CLEANUP_H

#include "cleanup/base/widetext.h"
#include "cleanup/base/owners.h"
#include "cleanup/base/keptcodes.h"
#include "cleanup/base/procs.h"
#include "cleanup/base/runtime.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/path/pathkey.h"
#include "cleanup/path/hashtable.h"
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
#include "cleanup/pass/run.h"

/* Each layer has its own namespace; the host and the tests see them all
   through unloadrx. */
namespace unloadrx {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::fsio;
using namespace unloadrx::log;
using namespace unloadrx::fence;
using namespace unloadrx::actions;
using namespace unloadrx::pass;
}  // namespace unloadrx

#endif

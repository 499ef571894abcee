#include "cleanup/pass/run.h"

#include <new>

namespace unloadrx::pass {

Run *MakeRun(void)
{
    void *pBlock = VirtualAlloc(NULL, sizeof(Run), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);

    if (pBlock == NULL)
        return NULL;
    /* Default-initialized on zeroed pages: the members with constructors
       (the owners of handles) get their empty value, and nothing else is
       written, so that untouched paths cost no memory. */
    Run *pRun = new (pBlock) Run;

    base::UseRuntimePart(&pRun->runtime);
    path::UseFullPathPart(&pRun->fullPath);
    path::UsePathKeyPart(&pRun->pathKey);
    fsio::UseHoldersPart(&pRun->holders);
    fsio::UseFileHandlePart(&pRun->fileHandle);
    fsio::UseKeptFoldersPart(&pRun->keptFolders);
    fsio::UseDirPathPart(&pRun->dirPath);
    log::UseRunLogPart(&pRun->runLog);
    fence::UseSnapshotPart(&pRun->snapshot);
    fence::UseClosingPart(&pRun->closing);
    actions::UseLogonPart(&pRun->logon);
    actions::UseDirRemovePart(&pRun->dirRemove);
    actions::UseMoveOutPart(&pRun->moveOut);
    actions::UseRunFilesPart(&pRun->runFiles);
    actions::UseHandOverPart(&pRun->handOver);
    actions::UseListedDirsPart(&pRun->listedDirs);
    UseListLinePart(&pRun->listLine);
    UseEntryPart(&pRun->entry);
    UseFileListPart(&pRun->fileList);
    return pRun;
}
}  // namespace unloadrx::pass

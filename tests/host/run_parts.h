// The run's state for a test program that links some units of the clean-up
// and fakes the rest: one run's record, of which the program gives each unit
// it links its part, as MakeRun does for them all.
#ifndef UNLOADRX_TEST_RUN_PARTS_H
#define UNLOADRX_TEST_RUN_PARTS_H

#include "cleanup/pass/run.h"

inline unloadrx::pass::Run &RunParts() {
    static unloadrx::pass::Run run;
    return run;
}

// The units the list pass links when entry removal and what lies below it
// are faked (the pass's tests and its fuzz target).
inline void UseListPassParts() {
    using namespace unloadrx;
    pass::Run &run = RunParts();
    base::UseRuntimePart(&run.runtime);
    path::UseFullPathPart(&run.fullPath);
    fsio::UseHoldersPart(&run.holders);
    log::UseRunLogPart(&run.runLog);
    actions::UseRunFilesPart(&run.runFiles);
    pass::UseListLinePart(&run.listLine);
    pass::UseFileListPart(&run.fileList);
}

#endif

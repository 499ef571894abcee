// The run's state for a test program that links the whole clean-up: made
// before its first test, as the exe makes it at start-up. A WinMain the test
// calls makes a run of its own, which later calls then work on.
#include "cleanup/pass/run.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class RunState : public ::testing::Environment {
public:
    void SetUp() override {
        if (unloadrx::pass::MakeRun() == nullptr) std::abort();
    }
};

const ::testing::Environment *const g_runState = ::testing::AddGlobalTestEnvironment(new RunState);

}  // namespace

// What the run saw before its first pass, and what a pass then deletes: only
// the file the uninstaller left, never one that a later install put there.
// Told by the file's presence and its write time, read from its attributes.
#include "cleanup/cleanup.h"
#include "fake_kernel32.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

const char kFile[] = "C:\\App\\app.exe";
const char kListPath[] = "C:\\App\\uninstall.lst";
// File times, in 100 ns units.
const uint64_t kSecond = 10000000;
const uint64_t kRunStart = 100000 * kSecond;
const uint64_t kLongBefore = kRunStart - 86400 * kSecond;  // the uninstalled version's
const uint64_t kBeforeTheRun = kRunStart - 5 * kSecond;    // an installer's copy keeps its source's time
const uint64_t kWithinTheGrain = kRunStart - 1 * kSecond;  // a FAT time of a write just now
const uint64_t kDuringTheRun = kRunStart + 3 * kSecond;    // a running program's own writes

struct SnapshotCase {
    const char *name;
    bool thereAtStart;
    std::function<void(FakeKernel32 &)> meanwhile;
    bool deleted;
};

const SnapshotCase kCases[] = {
    {"the same file", true, [](FakeKernel32 &) {}, true},
    {"absent at start, there now", false,
     [](FakeKernel32 &k) {
         k.files[kFile] = 0;
         k.lastWrite[kFile] = kDuringTheRun;
     },
     false},
    {"rewritten by an installer", true, [](FakeKernel32 &k) { k.lastWrite[kFile] = kBeforeTheRun; },
     false},
    {"appended to by the program that held it", true,
     [](FakeKernel32 &k) { k.lastWrite[kFile] = kDuringTheRun; }, true},
    {"written a moment ago on a volume that keeps 2 s", true,
     [](FakeKernel32 &k) { k.lastWrite[kFile] = kWithinTheGrain; }, true},
    // Not told apart yet: a new file that an installer gives the time of the writing.
    {"replaced by a file written now", true,
     [](FakeKernel32 &k) {
         k.fileIds[kFile] = {9, 0, 2};
         k.lastWrite[kFile] = kDuringTheRun;
     },
     true},
};

void PrintTo(const SnapshotCase &c, std::ostream *os) { *os << c.name; }

class SnapshotTest : public ::testing::TestWithParam<SnapshotCase> {
protected:
    void SetUp() override {
        ResetFakeKernel();
        g_fakeKernel.cwd = "C:\\Setup";
        RememberStartDirectory();
        g_hListFile = FakeListHandle();
        g_fakeKernel.systemTime = kRunStart;
        g_fakeKernel.lastWrite[kFile] = kLongBefore;
    }
    void TearDown() override { RememberRunFiles(Wide("").c_str()); }
    FakeKernel32 &k = g_fakeKernel;
};

TEST_P(SnapshotTest, APassDeletesOnlyTheFileTheRunSawFirst) {
    const SnapshotCase &c = GetParam();
    if (c.thereAtStart) k.files[kFile] = 0;
    k.list = std::string(kFile) + "\r\n";
    TakeSnapshot();
    c.meanwhile(k);
    EXPECT_EQ(ProcessFileList(), 1);  // left alone counts as done: it is not the run's
    EXPECT_EQ(k.files.count(kFile) == 0, c.deleted);
    EXPECT_TRUE(k.openHandles.empty());
}

INSTANTIATE_TEST_SUITE_P(Entries, SnapshotTest, ::testing::ValuesIn(kCases), CaseName());

TEST_F(SnapshotTest, ALineAddedAfterTheSnapshotIsTheFileSeenWhenItIsFirstRead) {
    k.files[kFile] = 0;
    k.list = "";
    TakeSnapshot();
    k.list = std::string(kFile) + "\r\n";  // the installer appended it
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(kFile), 0u);
}

TEST_F(SnapshotTest, TheSnapshotDeletesNothingAndSkipsTheRunsOwnFiles) {
    k.files = {{kFile, 0}, {kListPath, 0}};
    RememberRunFiles(Wide(kListPath).c_str());
    k.list = std::string(kListPath) + "\r\n" + kFile + "\r\n";
    k.log.clear();
    TakeSnapshot();
    EXPECT_EQ(k.files.size(), 2u);
    std::vector<std::string> read;
    for (const std::string &line : k.log)
        if (line.rfind("GetFileAttributesExW ", 0) == 0) read.push_back(line.substr(21));
    EXPECT_EQ(read, (std::vector<std::string>{kFile}));
}

// A second snapshot in the same process (a second run) starts afresh.
TEST_F(SnapshotTest, ASnapshotForgetsTheOneBefore) {
    k.list = std::string(kFile) + "\r\n";
    TakeSnapshot();  // absent then
    k.files[kFile] = 0;
    TakeSnapshot();  // there now
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(kFile), 0u);
}

}  // namespace

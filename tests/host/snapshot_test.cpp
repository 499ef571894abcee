// What the run saw before its first pass, and what a pass then deletes: only
// the file the uninstaller left, never one that a later install put there.
#include "cleanup/cleanup.h"
#include "fake_kernel32.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

const char kFile[] = "C:\\App\\app.exe";
const char kListPath[] = "C:\\App\\uninstall.lst";
const uint64_t kBeforeTheRun = 500;  // an installer's copy keeps its source's time
const uint64_t kRunStart = 1000;
const uint64_t kDuringTheRun = 2000;  // a running program's own writes

struct SnapshotCase {
    const char *name;
    bool thereAtStart;
    std::vector<DWORD> idAtStart;  // empty: the fake's own identity for the path
    std::function<void(FakeKernel32 &)> meanwhile;
    bool deleted;
};

const SnapshotCase kCases[] = {
    {"the same file", true, {}, [](FakeKernel32 &) {}, true},
    {"absent at start, there now", false, {}, [](FakeKernel32 &k) { k.files[kFile] = 0; }, false},
    {"replaced by a new file", true, {9, 0, 1},
     [](FakeKernel32 &k) { k.fileIds[kFile] = {9, 0, 2}; }, false},
    {"on another volume now", true, {9, 0, 1},
     [](FakeKernel32 &k) { k.fileIds[kFile] = {8, 0, 1}; }, false},
    {"overwritten in place by an installer", true, {9, 0, 1},
     [](FakeKernel32 &k) { k.lastWrite[kFile] = kBeforeTheRun; }, false},
    {"appended to by the program that held it", true, {9, 0, 1},
     [](FakeKernel32 &k) { k.lastWrite[kFile] = kDuringTheRun; }, true},
    // A volume that gives no file index: the time alone tells.
    {"no file index, untouched", true, {9, 0, 0}, [](FakeKernel32 &) {}, true},
    {"no file index, overwritten by an installer", true, {9, 0, 0},
     [](FakeKernel32 &k) { k.lastWrite[kFile] = kBeforeTheRun; }, false},
    {"no file index, another file now", true, {9, 0, 0},
     [](FakeKernel32 &k) { k.fileIds[kFile] = {9, 0, 5}; }, true},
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
    }
    void TearDown() override { RememberRunFiles(Wide("").c_str()); }
    FakeKernel32 &k = g_fakeKernel;
};

TEST_P(SnapshotTest, APassDeletesOnlyTheFileTheRunSawFirst) {
    const SnapshotCase &c = GetParam();
    if (c.thereAtStart) k.files[kFile] = 0;
    if (!c.idAtStart.empty()) k.fileIds[kFile] = c.idAtStart;
    k.lastWrite[kFile] = 100;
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
    std::vector<std::string> opened;
    for (const std::string &line : k.log)
        if (line.rfind("CreateFileW ", 0) == 0) opened.push_back(line.substr(12));
    EXPECT_EQ(opened, (std::vector<std::string>{kFile}));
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

// Entry removal's decisions and the order of its calls, against the recording
// fake. What the real file system does is proven under Wine (tests/win).
#include "cleanup/cleanup.h"
#include "fake_kernel32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

class EntryTest : public ::testing::Test {
protected:
    void SetUp() override { ResetFakeKernel(); }
    FakeKernel32 &k = g_fakeKernel;
};

TEST_F(EntryTest, DeletesFileThenStepsOutAndRemovesItsDirectory) {
    k.files["C:\\app\\bin\\tool.exe"] = FILE_ATTRIBUTE_READONLY | 0x20;
    k.dirs = {"C:\\app\\bin"};
    EXPECT_EQ(DeleteListedFile("C:\\app\\bin\\tool.exe"), 1);
    EXPECT_EQ(k.log, (Log{
                         "CreateFileA C:\\app\\bin\\tool.exe",
                         "CloseHandle C:\\app\\bin\\tool.exe",
                         "SetCurrentDirectoryA C:\\app\\bin",
                         "GetCurrentDirectoryA 261",
                         "SetEnvironmentVariableA =C:,C:\\app\\bin",
                         "GetFileAttributesA C:\\app\\bin\\tool.exe",
                         "SetFileAttributesA C:\\app\\bin\\tool.exe,32",
                         "DeleteFileA C:\\app\\bin\\tool.exe",
                         "SetCurrentDirectoryA ..",
                         "GetCurrentDirectoryA 261",
                         "SetEnvironmentVariableA =C:,C:\\app",
                         "RemoveDirectoryA C:\\app\\bin",
                     }));
    EXPECT_TRUE(k.openHandles.empty());
}

TEST_F(EntryTest, AbsentFileIsDoneAndNothingElseIsTouched) {
    EXPECT_EQ(DeleteListedFile("C:\\app\\gone.txt"), 1);
    EXPECT_EQ(k.log, (Log{"CreateFileA C:\\app\\gone.txt"}));
    EXPECT_EQ(k.cwd, "C:\\work");
}

TEST_F(EntryTest, LockedFileIsPresentAndItsRefusedDeletionFails) {
    k.files["C:\\app\\run.exe"] = FILE_ATTRIBUTE_READONLY;
    k.locked = {"C:\\app\\run.exe"};
    k.refuseDelete = {"C:\\app\\run.exe"};
    k.dirs = {"C:\\app"};
    EXPECT_EQ(DeleteListedFile("C:\\app\\run.exe"), 0);
    EXPECT_EQ(k.log.back(), "DeleteFileA C:\\app\\run.exe");
    EXPECT_EQ(k.files["C:\\app\\run.exe"], 0u);  // read-only already cleared
    EXPECT_EQ(k.cwd, "C:\\app");                 // left in the file's directory
}

TEST_F(EntryTest, FailedAttributeReadSkipsTheChangeButNotTheDeletion) {
    k.files["C:\\a\\f"] = 0;
    k.noAttributes = {"C:\\a\\f"};
    EXPECT_EQ(DeleteListedFile("C:\\a\\f"), 1);
    for (const std::string &line : k.log)
        EXPECT_EQ(line.find("SetFileAttributesA"), std::string::npos);
    EXPECT_TRUE(k.files.empty());
}

struct DirCase {
    const char *path;
    const char *dirPart;
};

TEST_F(EntryTest, DirectoryPartIsCutAtTheLastBackslashAtIndexOneOrMore) {
    const DirCase cases[] = {
        {"C:\\a\\b\\c.txt", "C:\\a\\b"},
        {"C:\\root.txt", "C:"},                      // drive-relative, as it stands
        {"\\\\srv\\share\\f.dll", "\\\\srv\\share"},
        {"C:/fwd/slash.txt", "C:/fwd/slash.txt"},    // a forward slash is no separator
        {"C:\\dir/mixed.txt", "C:"},
        {"\\\\x", "\\"},                              // index 0 is never examined
    };
    for (const DirCase &c : cases) {
        SCOPED_TRACE(c.path);
        ResetFakeKernel();
        k.files[c.path] = 0;
        EXPECT_EQ(DeleteListedFile(c.path), 1);
        EXPECT_EQ(k.log[2], std::string("SetCurrentDirectoryA ") + c.dirPart);
        EXPECT_EQ(k.log.back(), std::string("RemoveDirectoryA ") + c.dirPart);
    }
}

struct EnvCase {
    const char *newDir;
    const char *entry;  // nullptr: no entry is written
};

TEST_F(EntryTest, DriveEntryFollowsEachSuccessfulDirectoryChange) {
    const EnvCase cases[] = {
        {"D:\\games\\x", "=D:,D:\\games\\x"},
        {"e:\\lower", "=E:,e:\\lower"},  // the name's letter in upper case
        {"\\\\srv\\share\\d", nullptr},  // UNC: no drive to record
        {"//srv/share/d", nullptr},
    };
    for (const EnvCase &c : cases) {
        SCOPED_TRACE(c.newDir);
        ResetFakeKernel();
        std::string file = std::string(c.newDir) + "\\f";
        k.files[file] = 0;
        k.refuseDelete = {file};
        k.dirs = {c.newDir};
        EXPECT_EQ(DeleteListedFile(file.c_str()), 0);
        Log env;
        for (const std::string &line : k.log)
            if (line.rfind("SetEnvironmentVariableA ", 0) == 0) env.push_back(line.substr(24));
        EXPECT_EQ(env, c.entry ? Log{c.entry} : Log{});
    }
}

TEST_F(EntryTest, NoDriveEntryWhenTheDirectoryChangeFailsOrCannotBeReadBack) {
    k.files["C:\\nodir\\f"] = 0;
    k.refuseDelete = {"C:\\nodir\\f"};
    EXPECT_EQ(DeleteListedFile("C:\\nodir\\f"), 0);  // "C:\nodir" is not a directory here
    k.dirs = {"C:\\nodir"};
    k.failGetCurrentDirectory = true;
    EXPECT_EQ(DeleteListedFile("C:\\nodir\\f"), 0);
    EXPECT_TRUE(k.env.empty());
}

TEST_F(EntryTest, RelativePathIsMadeFullOnceAndUsedByEveryStep) {
    k.cwd = "C:\\inst";
    k.files["C:\\inst\\sub\\name.txt"] = 0;
    k.dirs = {"C:\\inst\\sub"};
    EXPECT_EQ(DeleteListedFile("sub\\name.txt"), 1);
    EXPECT_EQ(k.log[0], "GetFullPathNameA sub\\name.txt");
    for (size_t i = 1; i < k.log.size(); i++) {
        const std::string &line = k.log[i];
        EXPECT_EQ(line.find("GetFullPathNameA"), std::string::npos);
        if (line.rfind("DeleteFileA", 0) == 0 || line.rfind("CreateFileA", 0) == 0)
            EXPECT_EQ(line.substr(line.find(' ') + 1), "C:\\inst\\sub\\name.txt");
    }
    EXPECT_TRUE(k.files.empty());
}

TEST_F(EntryTest, FullyQualifiedPathIsUsedByteForByte) {
    const char *paths[] = {"C:\\a\\..\\b\\f. ", "c:/a/f", "\\\\?\\C:\\f", "//srv/s/f"};
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        ResetFakeKernel();
        EXPECT_EQ(DeleteListedFile(path), 1);
        EXPECT_EQ(k.log, (Log{std::string("CreateFileA ") + path}));
    }
}

TEST_F(EntryTest, FullPathThatDoesNotFitIsDoneWithNothingTouched) {
    k.cwd = "C:\\" + std::string(250, 'd');
    EXPECT_EQ(DeleteListedFile("a-name-that-overflows.txt"), 1);
    EXPECT_EQ(k.log, (Log{"GetFullPathNameA a-name-that-overflows.txt"}));
}

}  // namespace

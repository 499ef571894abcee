// The list pass over a real list file through the real ReadFile and
// SetFilePointer, with entry removal on the real file system, under Wine.
#include "cleanup/cleanup.h"
#include "win_fs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class FileListOnWindows : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        dir = root + "\\app";
        MakeDir(dir);
    }
    void TearDown() override {
        if (g_hListFile != INVALID_HANDLE_VALUE) CloseHandle(g_hListFile);
        g_hListFile = INVALID_HANDLE_VALUE;
        TempDirTest::TearDown();
    }
    void OpenList(const std::string &bytes) {
        MakeFile(root + "\\list.txt", bytes);
        g_hListFile = CreateFileA((root + "\\list.txt").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(g_hListFile, INVALID_HANDLE_VALUE);
    }
    std::string dir;
};

TEST_F(FileListOnWindows, PassDeletesWhatItCanRetriesTheLockedAndRereadsTheList) {
    for (const char *name : {"locked.exe", "a.txt", "b.txt", "c.txt", "d.txt"})
        MakeFile(dir + "\\" + name);
    // Every kind of line end, an empty line, a skipped over-long line that
    // names c.txt once cut, and d.txt behind a NUL that hides the rest.
    const std::string longLine = dir + "\\c.txt" + std::string(300, ' ');
    OpenList(dir + "\\locked.exe\r\n" + dir + "\\a.txt\n\n" + dir + "\\b.txt\r" + longLine +
             "\r\n" + dir + "\\d.txt" + std::string("\0junk", 5));
    HANDLE holder = CreateFileA((dir + "\\locked.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_TRUE(Exists(dir + "\\locked.exe"));
    EXPECT_FALSE(Exists(dir + "\\a.txt"));
    EXPECT_FALSE(Exists(dir + "\\b.txt"));
    EXPECT_TRUE(Exists(dir + "\\c.txt"));  // only ever named by the skipped line
    EXPECT_FALSE(Exists(dir + "\\d.txt"));

    CloseHandle(holder);
    EXPECT_EQ(ProcessFileList(), 1);  // rewound: the whole list again
    EXPECT_FALSE(Exists(dir + "\\locked.exe"));
    EXPECT_TRUE(Exists(dir));  // c.txt is still in it
}

TEST_F(FileListOnWindows, EmptyListAndListOfLineEndsLeaveNothingToDo) {
    for (const std::string &bytes : {std::string(), std::string("\r\n\n\r\r\n")}) {
        OpenList(bytes);
        EXPECT_EQ(ProcessFileList(), 1);
        EXPECT_EQ(ProcessFileList(), 1);
        CloseHandle(g_hListFile);
        g_hListFile = INVALID_HANDLE_VALUE;
    }
}

}  // namespace

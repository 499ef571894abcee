// Entry removal on the real file system: built for Windows, run under Wine.
#include "cleanup/cleanup.h"
#include "win_fs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using EntryOnWindows = TempDirTest;

TEST_F(EntryOnWindows, AbsentPathIsDoneAndTheCurrentDirectoryStays) {
    SetCurrentDirectoryA(root.c_str());
    EXPECT_EQ(DeleteListedFile((root + "\\nothing-here.txt").c_str()), 1);
    EXPECT_EQ(DeleteListedFile((root + "\\no-dir\\nothing.txt").c_str()), 1);
    EXPECT_EQ(CurrentDirectory(), root);
}

TEST_F(EntryOnWindows, DirectoryIsNotAFileAndStays) {
    MakeDir(root + "\\adir");
    SetCurrentDirectoryA(root.c_str());
    EXPECT_EQ(DeleteListedFile((root + "\\adir").c_str()), 1);
    EXPECT_TRUE(Exists(root + "\\adir"));
    EXPECT_EQ(CurrentDirectory(), root);
}

TEST_F(EntryOnWindows, ReadOnlyFileIsDeleted) {
    MakeDir(root + "\\d");
    MakeFile(root + "\\d\\ro.txt", "x", FILE_ATTRIBUTE_READONLY);
    MakeFile(root + "\\d\\other.txt");
    ASSERT_TRUE(GetFileAttributesA((root + "\\d\\ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(DeleteListedFile((root + "\\d\\ro.txt").c_str()), 1);
    EXPECT_FALSE(Exists(root + "\\d\\ro.txt"));
}

struct HoldCase {
    const char *name;
    DWORD share;  // what the holder lets others do
};

TEST_F(EntryOnWindows, HeldFileIsRefusedAndStaysForALaterPass) {
    const HoldCase cases[] = {
        {"held without delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"held with no sharing at all", 0},
    };
    for (const HoldCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = root + "\\held" + std::to_string(c.share);
        std::string file = dir + "\\app.exe";
        MakeDir(dir);
        MakeFile(file, "x", FILE_ATTRIBUTE_READONLY);
        HANDLE holder = CreateFileA(file.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        SetCurrentDirectoryA(root.c_str());

        EXPECT_EQ(DeleteListedFile(file.c_str()), 0);
        EXPECT_TRUE(Exists(file));
        if (c.share != 0) {  // the attribute cannot be read through a lock that shares nothing
            EXPECT_FALSE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_READONLY);
        }
        EXPECT_EQ(CurrentDirectory(), dir);

        CloseHandle(holder);  // the program has ended: the next pass removes it all
        EXPECT_EQ(DeleteListedFile(file.c_str()), 1);
        EXPECT_FALSE(Exists(file));
        EXPECT_FALSE(Exists(dir));
    }
}

TEST_F(EntryOnWindows, LastFileTakesItsDirectoryButNeverTheParent) {
    MakeDir(root + "\\parent");
    MakeDir(root + "\\parent\\dir");
    MakeFile(root + "\\parent\\dir\\last.dll");
    EXPECT_EQ(DeleteListedFile((root + "\\parent\\dir\\last.dll").c_str()), 1);
    EXPECT_FALSE(Exists(root + "\\parent\\dir"));
    EXPECT_TRUE(Exists(root + "\\parent"));  // empty now, and still not ours to remove
    EXPECT_EQ(CurrentDirectory(), root + "\\parent");
}

TEST_F(EntryOnWindows, DirectoryStillHoldingFilesStaysAndItsParentBecomesCurrent) {
    MakeDir(root + "\\dir");
    MakeFile(root + "\\dir\\a.txt");
    MakeFile(root + "\\dir\\keep.txt");
    EXPECT_EQ(DeleteListedFile((root + "\\dir\\a.txt").c_str()), 1);
    EXPECT_FALSE(Exists(root + "\\dir\\a.txt"));
    EXPECT_TRUE(Exists(root + "\\dir\\keep.txt"));
    EXPECT_EQ(CurrentDirectory(), root);
}

TEST_F(EntryOnWindows, DriveEntryMatchesTheNewCurrentDirectory) {
    MakeDir(root + "\\dir");
    MakeFile(root + "\\dir\\a.txt");
    MakeFile(root + "\\dir\\b.txt");
    HANDLE holder = CreateFileA((root + "\\dir\\b.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::string name = std::string("=") + root.substr(0, 2);
    char value[MAX_PATH + 1];

    EXPECT_EQ(DeleteListedFile((root + "\\dir\\b.txt").c_str()), 0);  // left in dir
    ASSERT_GT(GetEnvironmentVariableA(name.c_str(), value, sizeof value), 0u);
    EXPECT_EQ(std::string(value), root + "\\dir");

    EXPECT_EQ(DeleteListedFile((root + "\\dir\\a.txt").c_str()), 1);  // stepped out
    ASSERT_GT(GetEnvironmentVariableA(name.c_str(), value, sizeof value), 0u);
    EXPECT_EQ(std::string(value), root);
    EXPECT_EQ(CurrentDirectory(), root);
    CloseHandle(holder);
}

TEST_F(EntryOnWindows, LongPathsUpToTheBufferAreDeleted) {
    // Fill the directory part so the whole path is exactly the given length.
    for (size_t length : {size_t{128}, size_t{200}, size_t{MAX_PATH - 1}}) {
        SCOPED_TRACE(length);
        std::string dir = root + "\\L" + std::to_string(length);
        MakeDir(dir);
        // Directories must stay short of 248 bytes; the file name takes the rest.
        std::string deep = dir + "\\" + std::string(length - dir.size() - 40, 'x');
        MakeDir(deep);
        std::string file = deep + "\\f.txt";
        file.insert(file.size() - 5, std::string(length - file.size(), 'y'));
        ASSERT_EQ(file.size(), length);
        MakeFile(file);
        EXPECT_EQ(DeleteListedFile(file.c_str()), 1);
        EXPECT_FALSE(Exists(file));
        EXPECT_FALSE(Exists(deep));
        EXPECT_TRUE(Exists(dir));
    }
}

TEST_F(EntryOnWindows, RelativePathsDeleteTheNamedFileAndNeverANamesakeDeeper) {
    MakeDir(root + "\\sub");
    MakeDir(root + "\\sub\\sub");
    MakeFile(root + "\\sub\\name.txt");
    MakeFile(root + "\\sub\\sub\\name.txt");  // the namesake one level deeper
    MakeFile(root + "\\bare.txt");
    MakeDir(root + "\\d");
    MakeFile(root + "\\d\\bare.txt");

    SetCurrentDirectoryA(root.c_str());
    EXPECT_EQ(DeleteListedFile("sub\\name.txt"), 1);
    EXPECT_FALSE(Exists(root + "\\sub\\name.txt"));
    EXPECT_TRUE(Exists(root + "\\sub\\sub\\name.txt"));
    EXPECT_EQ(CurrentDirectory(), root);

    EXPECT_EQ(DeleteListedFile("bare.txt"), 1);
    EXPECT_FALSE(Exists(root + "\\bare.txt"));
    EXPECT_TRUE(Exists(root + "\\d\\bare.txt"));
    EXPECT_TRUE(Exists(root));  // its directory still holds files
}

TEST_F(EntryOnWindows, BareSystemFileNameIsNotSearchedForElsewhere) {
    // Only the current directory counts: no search of the system directories.
    char system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    const std::string dll = std::string(system) + "\\kernel32.dll";
    ASSERT_TRUE(Exists(dll));
    SetCurrentDirectoryA(root.c_str());
    EXPECT_EQ(DeleteListedFile("kernel32.dll"), 1);
    EXPECT_TRUE(Exists(dll));
    EXPECT_EQ(CurrentDirectory(), root);
}

}  // namespace

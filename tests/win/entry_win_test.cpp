// Entry removal on the real file system: built for Windows, run under Wine.
#include "cleanup/cleanup.h"
#include "win_fs.h"

#include <gtest/gtest.h>

#include <string>

using namespace unloadrx;

namespace {

class EntryOnWindows : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        LoadFileCalls();
    }
    // A run that started in dir.
    static void StartIn(const std::wstring &dir) {
        ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));
        RememberStartDirectory();
        LoadFileCalls();
    }
    // One entry as a pass of its own: its deletion, then its emptied
    // directory, whose removal tells a name that stays. An entry not
    // recorded yet is the start of a run of its own, recorded as a run's
    // start records it, once what the case made is there.
    static int Delete(const std::wstring &path) {
        static WCHAR full[LONG_PATH_BUFFER];
        if (!MakeFullPath(path.c_str(), full) || !IsEntryInRecord(full)) {
            BeginSnapshot();
            RecordEntry(path.c_str());
        }
        int verdict = DeleteListedFile(path.c_str());
        RemoveEmptiedDirectory();
        return NamesStayedSinceLastAsked() ? 0 : verdict;
    }
};

TEST_F(EntryOnWindows, AbsentPathIsDoneAndTheCurrentDirectoryStays) {
    StartIn(root);
    EXPECT_EQ(Delete(root + L"\\nothing-here.txt"), 1);
    EXPECT_EQ(Delete(root + L"\\no-dir\\nothing.txt"), 1);
    EXPECT_EQ(CurrentDirectory(), root);
}

TEST_F(EntryOnWindows, DirectoryIsNotAFileAndStays) {
    MakeDir(root + L"\\adir");
    StartIn(root);
    EXPECT_EQ(Delete(root + L"\\adir"), 1);
    EXPECT_TRUE(Exists(root + L"\\adir"));
    EXPECT_EQ(CurrentDirectory(), root);
}

TEST_F(EntryOnWindows, ReadOnlyFileIsDeleted) {
    MakeDir(root + L"\\d");
    MakeFile(root + L"\\d\\ro.txt", "x", FILE_ATTRIBUTE_READONLY);
    MakeFile(root + L"\\d\\other.txt");
    ASSERT_TRUE(GetFileAttributesW((root + L"\\d\\ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Delete(root + L"\\d\\ro.txt"), 1);
    EXPECT_FALSE(Exists(root + L"\\d\\ro.txt"));
}

// Held with delete sharing: accepted. Where the name stays until the holder
// lets go (no POSIX deletion, as under Wine), the entry is retried until it
// has gone, and then its directory goes.
TEST_F(EntryOnWindows, FileHeldWithDeleteSharingGoesWithItsDirectory) {
    MakeDir(root + L"\\d");
    MakeFile(root + L"\\d\\shared.dll");
    StartIn(root);
    ASSERT_TRUE(HaveFileCalls());
    HANDLE h = Hold(root + L"\\d\\shared.dll", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    int verdict = Delete(root + L"\\d\\shared.dll");
    EXPECT_EQ(verdict, Exists(root + L"\\d\\shared.dll") ? 0 : 1);
    CloseHandle(h);
    EXPECT_FALSE(Exists(root + L"\\d\\shared.dll"));
    if (verdict == 0) {
        EXPECT_EQ(Delete(root + L"\\d\\shared.dll"), 1);
    }
    EXPECT_FALSE(Exists(root + L"\\d"));
}

struct HoldCase {
    const char *name;
    DWORD share;  // what the holder lets others do
};

TEST_F(EntryOnWindows, HeldFileIsPresentRefusedAndStaysForALaterPass) {
    const HoldCase cases[] = {
        {"held without delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"held with no sharing at all", 0},
    };
    for (const HoldCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring dir = root + L"\\held" + std::to_wstring(c.share);
        std::wstring file = dir + L"\\app.exe";
        MakeDir(dir);
        MakeFile(file, "x", FILE_ATTRIBUTE_READONLY);
        HANDLE holder = Hold(file, c.share);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        SetCurrentDirectoryW(root.c_str());

        EXPECT_EQ(Delete(file), 0);
        EXPECT_TRUE(Exists(file));
        // Refused at the open: left as it was, read-only still.
        EXPECT_TRUE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY);
        EXPECT_EQ(CurrentDirectory(), root);  // nothing was emptied, nothing moved

        CloseHandle(holder);  // the program has ended: the next pass removes it all
        EXPECT_EQ(Delete(file), 1);
        EXPECT_FALSE(Exists(file));
        EXPECT_FALSE(Exists(dir));
    }
}

// The run started inside the directory it empties: the current directory
// moves to the parent, and the directory goes.
TEST_F(EntryOnWindows, LastFileTakesItsDirectoryButNeverTheParent) {
    MakeDir(root + L"\\parent");
    MakeDir(root + L"\\parent\\dir");
    MakeFile(root + L"\\parent\\dir\\last.dll");
    StartIn(root + L"\\parent\\dir");
    EXPECT_EQ(Delete(root + L"\\parent\\dir\\last.dll"), 1);
    EXPECT_FALSE(Exists(root + L"\\parent\\dir"));
    EXPECT_TRUE(Exists(root + L"\\parent"));  // empty now, and still not ours to remove
    EXPECT_EQ(CurrentDirectory(), root + L"\\parent");
}

TEST_F(EntryOnWindows, DirectoryStillHoldingFilesStaysAndACurrentDirectoryInItMovesToTheParent) {
    MakeDir(root + L"\\dir");
    MakeFile(root + L"\\dir\\a.txt");
    MakeFile(root + L"\\dir\\keep.txt");
    StartIn(root + L"\\dir");
    EXPECT_EQ(Delete(root + L"\\dir\\a.txt"), 1);
    EXPECT_FALSE(Exists(root + L"\\dir\\a.txt"));
    EXPECT_TRUE(Exists(root + L"\\dir\\keep.txt"));
    EXPECT_EQ(CurrentDirectory(), root);
}

TEST_F(EntryOnWindows, DriveEntryMatchesTheNewCurrentDirectory) {
    MakeDir(root + L"\\dir");
    MakeFile(root + L"\\dir\\a.txt");
    MakeFile(root + L"\\dir\\b.txt");
    HANDLE holder = Hold(root + L"\\dir\\b.txt", FILE_SHARE_READ);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::wstring name = L"=" + root.substr(0, 2);
    wchar_t value[MAX_PATH + 1];
    StartIn(root + L"\\dir");

    EXPECT_EQ(Delete(root + L"\\dir\\b.txt"), 0);  // nothing emptied: nothing moves
    EXPECT_EQ(CurrentDirectory(), root + L"\\dir");

    EXPECT_EQ(Delete(root + L"\\dir\\a.txt"), 1);  // moved out before the removal
    ASSERT_GT(GetEnvironmentVariableW(name.c_str(), value, MAX_PATH + 1), 0u);
    EXPECT_EQ(std::wstring(value), root);
    EXPECT_EQ(CurrentDirectory(), root);
    CloseHandle(holder);
}

TEST_F(EntryOnWindows, NamesOutsideTheAnsiCodePageAreDeletedWithTheirDirectories) {
    const std::wstring dir = root + L"\\\u8868\u30C6\u30B9\u30C8 \u03A9\u03BC\u03AD\u03B3\u03B1";
    const std::wstring file = dir + L"\\\u0444\u0430\u0439\u043B \U0001F600.dll";
    MakeDir(dir);
    MakeFile(file);
    StartIn(dir);
    EXPECT_EQ(Delete(file), 1);
    EXPECT_FALSE(Exists(file));
    EXPECT_FALSE(Exists(dir));
    EXPECT_EQ(CurrentDirectory(), root);
}

TEST_F(EntryOnWindows, PathsOfAnyLengthAreDeletedWithTheirDirectories) {
    for (size_t length : {size_t{128}, size_t{259}, size_t{260}, size_t{400}, size_t{1000}}) {
        SCOPED_TRACE(length);
        std::wstring top = root + L"\\L" + std::to_wstring(length);
        MakeDir(top);
        // Directories of at most 200 units each, the file name takes the rest.
        std::wstring dir = top;
        while (length - dir.size() > 240) {
            dir += L"\\" + std::wstring(200, L'x');
            MakeDir(dir);
        }
        dir += L"\\" + std::wstring(std::min<size_t>(length - dir.size() - 30, 150), L'y');
        MakeDir(dir);
        std::wstring file = dir + L"\\" + std::wstring(length - dir.size() - 5, L'f') + L".txt";
        ASSERT_EQ(file.size(), length);
        MakeFile(file);
        EXPECT_EQ(Delete(file), 1);
        EXPECT_FALSE(Exists(file));
        EXPECT_FALSE(Exists(dir));
        EXPECT_TRUE(Exists(dir.substr(0, dir.rfind(L'\\'))));
    }
}

TEST_F(EntryOnWindows, ForwardSlashesRemoveTheEmptiedDirectoryAndStepOutOfIt) {
    MakeDir(root + L"\\fwd");
    MakeDir(root + L"\\fwd\\sub");
    MakeFile(root + L"\\fwd\\sub\\a.txt");
    MakeFile(root + L"\\fwd\\b.txt");
    std::wstring fwd = root + L"/fwd/sub/a.txt";
    StartIn(root + L"\\fwd\\sub");
    EXPECT_EQ(Delete(fwd), 1);
    EXPECT_FALSE(Exists(root + L"\\fwd\\sub"));
    EXPECT_EQ(CurrentDirectory(), root + L"\\fwd");
    EXPECT_EQ(Delete(root + L"\\fwd/b.txt"), 1);
    EXPECT_FALSE(Exists(root + L"\\fwd"));
    EXPECT_EQ(CurrentDirectory(), root);
}

TEST_F(EntryOnWindows, RelativeEntryNamesOneFileWhereverEarlierEntriesLeftTheCurrentDirectory) {
    MakeDir(root + L"\\sub");
    MakeFile(root + L"\\sub\\lock.dll");
    MakeFile(root + L"\\sub\\notes.txt");  // the namesake in the current directory
    MakeFile(root + L"\\notes.txt");
    HANDLE holder = Hold(root + L"\\sub\\lock.dll", FILE_SHARE_READ);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    StartIn(root);

    for (int pass = 1; pass <= 2; pass++) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(Delete(root + L"\\sub\\lock.dll"), 0);
        // Wherever the current directory is by now: here, beside the namesake.
        ASSERT_TRUE(SetCurrentDirectoryW((root + L"\\sub").c_str()));
        EXPECT_EQ(Delete(L"notes.txt"), 1);
        EXPECT_FALSE(Exists(root + L"\\notes.txt"));
        EXPECT_TRUE(Exists(root + L"\\sub\\notes.txt"));
    }
    CloseHandle(holder);
}

TEST_F(EntryOnWindows, BareSystemFileNameIsNotSearchedForElsewhere) {
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring dll = std::wstring(system) + L"\\kernel32.dll";
    ASSERT_TRUE(Exists(dll));
    StartIn(root);
    EXPECT_EQ(Delete(L"kernel32.dll"), 1);
    EXPECT_TRUE(Exists(dll));
    EXPECT_EQ(CurrentDirectory(), root);
}

TEST_F(EntryOnWindows, DevicesAreNoFilesAndAreDoneAtOnce) {
    MakeDir(root + L"\\dir");
    StartIn(root);
    for (const wchar_t *name : {L"\\dir\\NUL", L"\\dir\\COM1", L"\\dir\\nul.txt", L"\\dir\\CON"}) {
        SCOPED_TRACE(Utf8(name));
        EXPECT_EQ(Delete(root + name), 1);
    }
    EXPECT_EQ(Delete(L"\\\\.\\NUL"), 1);
    // In the \\?\ form each opens, as a volume or a device: done at once too.
    ASSERT_TRUE(HaveFileCalls());
    for (const wchar_t *name : {L"\\\\?\\C:", L"\\\\?\\NUL", L"\\\\?\\COM1",
                                L"\\\\?\\GLOBALROOT\\Device\\Null"}) {
        SCOPED_TRACE(Utf8(name));
        EXPECT_EQ(Delete(name), 1);
    }
    EXPECT_TRUE(Exists(root + L"\\dir"));
    EXPECT_EQ(CurrentDirectory(), root);
}

TEST_F(EntryOnWindows, LongFormIsUsedAsWritten) {
    MakeDir(root + L"\\lf");
    MakeFile(root + L"\\lf\\a.txt");
    EXPECT_EQ(Delete(L"\\\\?\\" + root + L"\\lf\\a.txt"), 1);
    EXPECT_FALSE(Exists(root + L"\\lf\\a.txt"));
}

// Plain-form calls drop a last name's trailing blanks and dots, so "dir "
// alone would be the unrelated "dir" beside it.
TEST_F(EntryOnWindows, DirectoryWhoseNameEndsInABlankOrADotIsTheOneRemoved) {
    StartIn(root);
    int n = 0;
    for (const wchar_t *name : {L"dir ", L"dir  ", L"dir. "}) {
        SCOPED_TRACE(Utf8(name));
        const std::wstring sp = root + L"\\sp" + std::to_wstring(++n);
        const std::wstring odd = L"\\\\?\\" + sp + L"\\" + name;
        MakeDir(sp);
        MakeDir(sp + L"\\dir");  // empty, and no line names it
        MakeDir(odd);
        MakeFile(odd + L"\\f.txt");
        StartIn(odd);  // the current directory in it must move out too
        EXPECT_EQ(Delete(sp + L"\\" + name + L"\\f.txt"), 1);
        EXPECT_FALSE(Exists(odd));
        EXPECT_TRUE(Exists(sp + L"\\dir"));
        EXPECT_EQ(CurrentDirectory(), sp);
    }
}

// \\.\C:\... is a drive path in the device namespace: a file like any other.
TEST_F(EntryOnWindows, DrivePathInTheDeviceNamespaceIsDeletedWithItsDirectory) {
    StartIn(root);
    MakeDir(root + L"\\dev");
    MakeFile(root + L"\\dev\\a.txt");
    EXPECT_EQ(Delete(L"\\\\.\\" + root + L"\\dev\\a.txt"), 1);
    EXPECT_FALSE(Exists(root + L"\\dev"));
    EXPECT_TRUE(Exists(root));
}

}  // namespace

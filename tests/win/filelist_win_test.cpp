// The list pass over a real list file through the real ReadFile and
// SetFilePointer, with entry removal on the real file system, under Wine.
#include "cleanup/cleanup.h"
#include "win_fs.h"

#include <gtest/gtest.h>

#include <string>

using namespace unloadrx;

namespace {

class FileListOnWindows : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        LoadFileCalls();
        dir = root + L"\\app";
        MakeDir(dir);
    }
    void TearDown() override {
        if (g_hListFile != INVALID_HANDLE_VALUE) CloseHandle(g_hListFile);
        g_hListFile = INVALID_HANDLE_VALUE;
        TempDirTest::TearDown();
    }
    // A new run's list, and its record of what the list names, taken now.
    void OpenList(const std::string &bytes) {
        MakeFile(root + L"\\list.txt", bytes);
        g_hListFile = CreateFileW((root + L"\\list.txt").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(g_hListFile, INVALID_HANDLE_VALUE);
        TakeSnapshot();
    }
    // The list's text in each encoding an installer may write.
    static std::string Utf16Le(const std::wstring &text) {
        std::string bytes = "\xFF\xFE";
        for (wchar_t unit : text) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        return bytes;
    }
    std::wstring dir;
};

TEST_F(FileListOnWindows, PassDeletesWhatItCanRetriesTheLockedAndRereadsTheList) {
    for (const wchar_t *name : {L"locked.exe", L"a.txt", L"b.txt", L"c.txt", L"d.txt", L"e.txt"})
        MakeFile(dir + L"\\" + name);
    // Every kind of line end, an empty line, a skipped over-long line that
    // names c.txt once cut, d.txt with NUL padding, and e.txt behind a NUL
    // that more follows: no path, so e.txt is never named.
    const std::string d = Utf8(dir);
    const std::string longLine = d + "\\c.txt" + std::string(300, ' ');
    OpenList(d + "\\locked.exe\r\n" + d + "\\a.txt\n\n" + d + "\\b.txt\r" + longLine + "\r\n" + d +
             "\\d.txt" + std::string(3, '\0') + "\n" + d + "\\e.txt" + std::string("\0junk", 5));
    HANDLE holder = Hold(dir + L"\\locked.exe", FILE_SHARE_READ);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_TRUE(Exists(dir + L"\\locked.exe"));
    EXPECT_FALSE(Exists(dir + L"\\a.txt"));
    EXPECT_FALSE(Exists(dir + L"\\b.txt"));
    EXPECT_TRUE(Exists(dir + L"\\c.txt"));  // only ever named by the skipped line
    EXPECT_FALSE(Exists(dir + L"\\d.txt"));
    EXPECT_TRUE(Exists(dir + L"\\e.txt"));

    CloseHandle(holder);
    EXPECT_EQ(ProcessFileList(), 1);  // rewound: the whole list again
    EXPECT_FALSE(Exists(dir + L"\\locked.exe"));
    EXPECT_TRUE(Exists(dir));  // c.txt and e.txt are still in it
}

// An ill-formed UTF-8 line is skipped whole, even where its valid start names
// a file that exists.
TEST_F(FileListOnWindows, InvalidUtf8LinesNameNoFileTheirValidStartNames) {
    for (const wchar_t *name : {L"keep1.txt", L"keep2.txt", L"keep3.txt", L"gone.txt"})
        MakeFile(dir + L"\\" + name);
    const std::string d = Utf8(dir);
    OpenList("\xEF\xBB\xBF" + d + "\\keep1.txt\x80\r\n" +  // a stray continuation byte
             d + "\\keep2.txt\xE8\x80\r\n" +                 // a sequence cut by the line end
             d + "\\keep3.txt\xC3\r\n" +                      // cut by the line end, one byte in
             d + "\\gone.txt\r\n");
    EXPECT_EQ(ProcessFileList(), 1);
    for (const wchar_t *name : {L"keep1.txt", L"keep2.txt", L"keep3.txt"})
        EXPECT_TRUE(Exists(dir + L"\\" + name)) << Utf8(name);
    EXPECT_FALSE(Exists(dir + L"\\gone.txt"));
}

TEST_F(FileListOnWindows, EmptyListAndListOfLineEndsLeaveNothingToDo) {
    for (const std::string &bytes : {std::string(), std::string("\r\n\n\r\r\n"),
                                     std::string("\xEF\xBB\xBF"), std::string("\xFF\xFE")}) {
        OpenList(bytes);
        EXPECT_EQ(ProcessFileList(), 1);
        EXPECT_EQ(ProcessFileList(), 1);
        CloseHandle(g_hListFile);
        g_hListFile = INVALID_HANDLE_VALUE;
    }
}

// Names no ANSI code page holds, written as installers write them.
TEST_F(FileListOnWindows, UnicodeListsDeleteNamesOutsideTheCodePageWithTheirDirectories) {
    const std::wstring cjk = dir + L"\\\u8868\u30C6\u30B9\u30C8";
    const std::wstring files[] = {cjk + L"\\\u30C7\u30E2.exe", cjk + L"\\\u0444\u0430\u0439\u043B.txt"};
    struct {
        const char *name;
        std::string list;
    } cases[] = {
        {"utf-8 with a mark", "\xEF\xBB\xBF" + Utf8(files[0]) + "\r\n" + Utf8(files[1]) + "\r\n"},
        {"utf-16 le with a mark", Utf16Le(files[0] + L"\r\n" + files[1] + L"\r\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MakeDir(cjk);
        for (const std::wstring &file : files) MakeFile(file);
        OpenList(c.list);
        EXPECT_EQ(ProcessFileList(), 1);
        for (const std::wstring &file : files) EXPECT_FALSE(Exists(file));
        EXPECT_FALSE(Exists(cjk));
        EXPECT_TRUE(Exists(dir));
        CloseHandle(g_hListFile);
        g_hListFile = INVALID_HANDLE_VALUE;
    }
}

// Another name of the list, a hard link, while the pass holds the list open:
// the same file, done at once rather than retried all run.
TEST_F(FileListOnWindows, TheListUnderAnotherNameIsDoneAtOnce) {
    const std::wstring link = root + L"\\other-name.lst";
    MakeFile(dir + L"\\a.txt");
    MakeFile(root + L"\\list.txt");  // linked first; writing it keeps the file
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), (root + L"\\list.txt").c_str(), nullptr));
    OpenList(Utf8(link) + "\r\n" + Utf8(dir) + "\\a.txt\r\n");
    RememberRunFiles((root + L"\\list.txt").c_str());
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_TRUE(Exists(root + L"\\list.txt"));
    EXPECT_TRUE(Exists(link));  // refused while the list is open, as on Windows
    EXPECT_FALSE(Exists(dir + L"\\a.txt"));
    RememberRunFiles(L"");
}

// Gives file the last-write time an installer gives its copies: its source's.
void GiveItsSourceTime(const std::wstring &file) {
    HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    FILETIME source = {0, 0x01D00000};  // 2015
    SetFileTime(h, nullptr, nullptr, &source);
    CloseHandle(h);
}

// What happens to a listed file between the snapshot and the pass, on the
// real file system: only the file the uninstaller left is deleted.
TEST_F(FileListOnWindows, APassDeletesOnlyTheFileTheSnapshotSaw) {
    struct {
        const char *name;
        bool thereAtStart;
        void (*meanwhile)(const std::wstring &file);
        bool deleted;
    } cases[] = {
        {"untouched", true, [](const std::wstring &) {}, true},
        {"appended to by a program", true,
         [](const std::wstring &file) {
             HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             DWORD written = 0;
             WriteFile(h, "more", 4, &written, nullptr);
             CloseHandle(h);
         },
         true},
        // Written beside it with its source's time, then moved over it.
        {"replaced by an installer's copy", true,
         [](const std::wstring &file) {
             MakeFile(file + L".new", "v2");
             GiveItsSourceTime(file + L".new");
             MoveFileExW((file + L".new").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
         },
         false},
        {"deleted and created again with its source's time", true,
         [](const std::wstring &file) {
             DeleteFileW(file.c_str());
             MakeFile(file, "v2");
             GiveItsSourceTime(file);
         },
         false},
        {"overwritten in place with its source's time", true,
         [](const std::wstring &file) {
             HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
             DWORD written = 0;
             WriteFile(h, "v2", 2, &written, nullptr);
             CloseHandle(h);
             GiveItsSourceTime(file);
         },
         false},
        {"absent at start, there now", false,
         [](const std::wstring &file) { MakeFile(file, "v2"); }, false},
        // Written now: only the file ID tells it from the one that was there.
        {"replaced by a file written now", true,
         [](const std::wstring &file) {
             MakeFile(file + L".new", "v2");
             MoveFileExW((file + L".new").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
         },
         false},
        // An installer writes images; a running program its settings and logs.
        {"a new image beside it", true,
         [](const std::wstring &file) { MakeImage(file + L".config", "v2"); }, false},
        {"a new name beside it, no image: a running program's", true,
         [](const std::wstring &file) { MakeFile(file + L".config", "[settings]"); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring file = dir + L"\\app.exe";
        if (c.thereAtStart) MakeFile(file, "v1");
        OpenList(Utf8(file) + "\r\n");
        TakeSnapshot();
        c.meanwhile(file);
        EXPECT_EQ(ProcessFileList(), 1);
        EXPECT_EQ(Exists(file), !c.deleted);
        CloseHandle(g_hListFile);
        g_hListFile = INVALID_HANDLE_VALUE;
        DeleteFileW(file.c_str());
        DeleteFileW((file + L".config").c_str());
        CreateDirectoryW(dir.c_str(), nullptr);  // again, where the pass removed it
    }
}

// Whatever name a line gives a file (its 8.3 name, another case of a letter
// outside ASCII), it is the one file: a fresh file renamed over it is left,
// and a name the run deleted that comes back as an image fences its
// directory.
TEST_F(FileListOnWindows, EveryNameOfAFileIsTheSameFile) {
    const std::wstring longName = dir + L"\\application-long-name.exe";
    MakeFile(longName, "v1");
    wchar_t shortBuffer[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameW(longName.c_str(), shortBuffer, MAX_PATH), 0u);
    const std::wstring shortName = shortBuffer;
    ASSERT_NE(shortName, longName) << "the volume keeps 8.3 names";

    {
        SCOPED_TRACE("by its 8.3 name, replaced by a file written now");
        OpenList(Utf8(shortName) + "\r\n");
        TakeSnapshot();
        MakeFile(longName + L".new", "v2");
        ASSERT_TRUE(MoveFileExW((longName + L".new").c_str(), longName.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(ProcessFileList(), 1);
        EXPECT_TRUE(Exists(longName));
        CloseHandle(g_hListFile);
        g_hListFile = INVALID_HANDLE_VALUE;
    }

    struct {
        const char *name;
        std::wstring file, line;
    } comeBack[] = {
        {"deleted by its 8.3 name, back under its long name", longName, L""},
        {"deleted as CAF\u00c9, back as caf\u00e9", dir + L"\\caf\u00e9.txt", dir + L"\\CAF\u00c9.TXT"},
    };
    comeBack[0].line = shortName;
    for (const auto &c : comeBack) {
        SCOPED_TRACE(c.name);
        CreateDirectoryW(dir.c_str(), nullptr);  // again, where a pass before removed it
        const std::wstring held = dir + L"\\held.dll";
        MakeFile(c.file, "v1");
        MakeFile(held, "v1");
        HANDLE h = Hold(held, FILE_SHARE_READ);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        OpenList(Utf16Le(c.line + L"\r\n" + held + L"\r\n"));
        TakeSnapshot();
        EXPECT_EQ(ProcessFileList(), 0);
        EXPECT_FALSE(Exists(c.file));
        MakeImage(c.file, "v2");  // the new version's, where the old one was
        CloseHandle(h);
        EXPECT_EQ(ProcessFileList(), 1);
        EXPECT_TRUE(Exists(c.file));
        EXPECT_TRUE(Exists(held)) << "its directory is a new install's now";
        CloseHandle(g_hListFile);
        g_hListFile = INVALID_HANDLE_VALUE;
        DeleteFileW(c.file.c_str());
        DeleteFileW(held.c_str());
    }
}

TEST_F(FileListOnWindows, TheListItselfIsDoneAtOnce) {
    MakeFile(dir + L"\\a.txt");
    OpenList(Utf8(root) + "\\LIST.TXT\r\n" + Utf8(dir) + "\\a.txt\r\n");
    RememberRunFiles((root + L"\\list.txt").c_str());
    EXPECT_EQ(ProcessFileList(), 1);  // held open by this very pass, and still done
    EXPECT_TRUE(Exists(root + L"\\list.txt"));
    EXPECT_FALSE(Exists(dir + L"\\a.txt"));
    RememberRunFiles(L"");
}

}  // namespace

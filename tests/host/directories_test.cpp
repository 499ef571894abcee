// Which directories a run removes: the one a deletion emptied and each parent
// that is empty then, up to the list's directory; the directories the list
// names, once they are empty, the deepest first. Over the recording fake: a
// pass, then the run's shut-down.
#include "cleanup/cleanup.h"
#include "fake_kernel32.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace unloadrx;

namespace {

// The run's start over the fake as a case set it up: the start directory,
// the list k.listFile opened, the run's files remembered, the record taken.
void StartRunOnList() {
    RememberStartDirectory();
    g_hListFile = FakeListHandle();
    RememberRunFiles(Wide(g_fakeKernel.listFile).c_str());
    TakeSnapshot();
}

// A fresh fake whose file calls go through handles, as on Vista and later.
FakeKernel32 &FreshWithHandleCalls() {
    ResetFakeKernel();
    g_fakeKernel.handleCalls = true;
    LoadFileCalls();
    return g_fakeKernel;
}

using Dirs = Names;

struct TreeCase {
    const char *name;
    std::string list;                  // the list's path
    std::vector<std::string> lines;    // what it names
    Dirs dirs;                         // the tree, besides C:\ .
    std::set<std::string> files;       // files in it, listed or not
    std::string cwd;                   // where the run started
    std::function<void(FakeKernel32 &)> meanwhile;  // after the snapshot
    Dirs afterPass;                    // the directories left after the first pass
    Dirs atEnd;                        // and after the shut-down
    std::function<void(FakeKernel32 &)> thenMeanwhile = nullptr;  // after the pass; then another
    NameMap<std::string> aliases = {};  // 8.3 names
};

// The user's Temp directory and its parents, as the fake gives them.
const Dirs kTemp = {"C:\\Users", "C:\\Users\\me", "C:\\Users\\me\\AppData", "C:\\Users\\me\\AppData\\Local",
                    "C:\\Users\\me\\AppData\\Local\\Temp"};

Dirs With(Dirs dirs, const Dirs &more) {
    dirs.insert(more.begin(), more.end());
    return dirs;
}

const TreeCase kTreeCases[] = {
    {"nested emptied directories inside the list's directory", "C:\\App\\u.lst",
     {"C:\\App\\bin\\sub\\x.dll"}, {"C:\\App", "C:\\App\\bin", "C:\\App\\bin\\sub"},
     {"C:\\App\\bin\\sub\\x.dll"}, "C:\\Temp", nullptr, {"C:\\App"}, {}},
    {"a sibling still holds an unlisted file", "C:\\App\\u.lst", {"C:\\App\\bin\\sub\\x.dll"},
     {"C:\\App", "C:\\App\\bin", "C:\\App\\bin\\sub"},
     {"C:\\App\\bin\\sub\\x.dll", "C:\\App\\bin\\other.txt"}, "C:\\Temp", nullptr,
     {"C:\\App", "C:\\App\\bin"}, {"C:\\App", "C:\\App\\bin"}},
    {"the list outside the tree: only the emptied directory", "C:\\Temp\\u.lst",
     {"C:\\App\\bin\\sub\\x.dll"}, {"C:\\App", "C:\\App\\bin", "C:\\App\\bin\\sub"},
     {"C:\\App\\bin\\sub\\x.dll"}, "C:\\Temp", nullptr, {"C:\\App", "C:\\App\\bin"},
     {"C:\\App", "C:\\App\\bin"}},
    {"the list in a drive's root: only the emptied directory", "C:\\u.lst",
     {"C:\\App\\bin\\sub\\x.dll"}, {"C:\\App", "C:\\App\\bin", "C:\\App\\bin\\sub"},
     {"C:\\App\\bin\\sub\\x.dll"}, "C:\\Temp", nullptr, {"C:\\App", "C:\\App\\bin"},
     {"C:\\App", "C:\\App\\bin"}},
    {"a listed vendor directory above the list's, empty at the end", "C:\\Vendor\\App\\u.lst",
     {"C:\\Vendor\\App\\app.exe", "C:\\Vendor\\"}, {"C:\\Vendor", "C:\\Vendor\\App"},
     {"C:\\Vendor\\App\\app.exe"}, "C:\\Temp", nullptr, {"C:\\Vendor", "C:\\Vendor\\App"}, {}},
    {"a listed directory that another product still uses", "C:\\Vendor\\App\\u.lst",
     {"C:\\Vendor\\App\\app.exe", "C:\\Vendor"}, {"C:\\Vendor", "C:\\Vendor\\App", "C:\\Vendor\\Other"},
     {"C:\\Vendor\\App\\app.exe", "C:\\Vendor\\Other\\x.txt"}, "C:\\Temp", nullptr,
     {"C:\\Vendor", "C:\\Vendor\\App", "C:\\Vendor\\Other"}, {"C:\\Vendor", "C:\\Vendor\\Other"}},
    {"listed directories inside the list's, deepest first", "C:\\App\\u.lst",
     {"C:\\App\\data\\", "C:\\App\\data\\cache\\", "C:\\App\\logs"},
     {"C:\\App", "C:\\App\\data", "C:\\App\\data\\cache", "C:\\App\\logs"}, {}, "C:\\Temp", nullptr,
     {"C:\\App"}, {}},
    {"a listed directory is never emptied", "C:\\App\\u.lst", {"C:\\App\\data\\"},
     {"C:\\App", "C:\\App\\data"}, {"C:\\App\\data\\user.cfg"}, "C:\\Temp", nullptr,
     {"C:\\App", "C:\\App\\data"}, {"C:\\App", "C:\\App\\data"}},
    {"a directory line that names a file or nothing", "C:\\App\\u.lst",
     {"C:\\App\\readme.txt", "C:\\Nothing\\", "C:\\App\\none\\"}, {"C:\\App"},
     {"C:\\App\\readme.txt"}, "C:\\Temp", nullptr, {"C:\\App"}, {}},
    {"the current directory inside a parent that goes", "C:\\App\\u.lst",
     {"C:\\App\\bin\\sub\\x.dll"}, {"C:\\App", "C:\\App\\bin", "C:\\App\\bin\\sub"},
     {"C:\\App\\bin\\sub\\x.dll"}, "C:\\App\\bin", nullptr, {"C:\\App"}, {}},
    // A new install writes in bin: the whole install tree is its now, and
    // nothing in it is deleted or removed, bin\sub\x.dll neither.
    {"a new install writes where a file is held", "C:\\App\\u.lst",
     {"C:\\App\\bin\\sub\\x.dll", "C:\\App\\bin\\y.dll", "C:\\App\\"},
     {"C:\\App", "C:\\App\\bin", "C:\\App\\bin\\sub"},
     {"C:\\App\\bin\\sub\\x.dll", "C:\\App\\bin\\y.dll"}, "C:\\Temp",
     [](FakeKernel32 &k) {
         k.files["C:\\App\\bin\\new.dll"] = 0;
         k.contents["C:\\App\\bin\\new.dll"] = FakeImage();
         k.refuseOpen = {"C:\\App\\bin\\y.dll"};
     },
     {"C:\\App", "C:\\App\\bin", "C:\\App\\bin\\sub"}, {"C:\\App", "C:\\App\\bin", "C:\\App\\bin\\sub"}},
    // A running program's own log is no sign of a new install: what the
    // deletions empty goes, the directories that hold the log stay.
    {"a running program writes a log where a file is held", "C:\\App\\u.lst",
     {"C:\\App\\bin\\sub\\x.dll", "C:\\App\\bin\\y.dll", "C:\\App\\"},
     {"C:\\App", "C:\\App\\bin", "C:\\App\\bin\\sub"},
     {"C:\\App\\bin\\sub\\x.dll", "C:\\App\\bin\\y.dll"}, "C:\\Temp",
     [](FakeKernel32 &k) {
         k.files["C:\\App\\bin\\run.log"] = 0;
         k.contents["C:\\App\\bin\\run.log"] = "started";
         k.refuseOpen = {"C:\\App\\bin\\y.dll"};
     },
     {"C:\\App", "C:\\App\\bin"}, {"C:\\App", "C:\\App\\bin"}},
    // The new install makes its own logs\ after the run removed the listed
    // one, and writes beside it: both are its.
    {"a listed directory that comes back with a new install stays", "C:\\App\\u.lst",
     {"C:\\App\\logs\\", "C:\\App\\held.dll"}, {"C:\\App", "C:\\App\\logs"}, {"C:\\App\\held.dll"}, "C:\\Temp",
     [](FakeKernel32 &k) { k.refuseOpen = {"C:\\App\\held.dll"}; }, {"C:\\App"}, {"C:\\App", "C:\\App\\bin", "C:\\App\\logs"},
     [](FakeKernel32 &k) {
         k.dirs.insert("C:\\App\\logs");
         k.files["C:\\App\\bin\\new.dll"] = 0;
         k.dirs.insert("C:\\App\\bin");
     }},
    // Roots in every form, and the folders the system and the user rely on,
    // are never removed, however empty: as listed directories, as the
    // list's directory, as an emptied parent.
    {"volume roots in every form as listed directories", "C:\\Temp\\u.lst",
     {"D:\\", "\\\\?\\E:\\", "\\\\?\\Volume{0b1c5f3a-0000-0000-0000-100000000000}\\", "\\\\srv\\share\\",
      "\\\\?\\UNC\\srv\\share\\"},
     {"D:\\", "E:\\", "\\\\?\\Volume{0b1c5f3a-0000-0000-0000-100000000000}", "\\\\srv\\share"}, {}, "C:\\Temp",
     nullptr, {"D:\\", "E:\\", "\\\\?\\Volume{0b1c5f3a-0000-0000-0000-100000000000}", "\\\\srv\\share"},
     {"D:\\", "E:\\", "\\\\?\\Volume{0b1c5f3a-0000-0000-0000-100000000000}", "\\\\srv\\share"}},
    {"known folders as listed directories", "C:\\Temp\\u.lst",
     {"C:\\Users\\me\\Downloads\\", "C:\\ProgramData\\", "C:\\Users\\Public\\", "C:\\Program Files\\",
      "C:\\Users\\me\\AppData\\Local\\Programs\\", "C:\\Users\\me\\AppData\\"},
     With(kTemp, {"C:\\Users\\me\\Downloads", "C:\\ProgramData", "C:\\Users\\Public", "C:\\Program Files",
                  "C:\\Users\\me\\AppData\\Local\\Programs"}),
     {}, "C:\\Temp", nullptr,
     With(kTemp, {"C:\\Users\\me\\Downloads", "C:\\ProgramData", "C:\\Users\\Public", "C:\\Program Files",
                  "C:\\Users\\me\\AppData\\Local\\Programs"}),
     With(kTemp, {"C:\\Users\\me\\Downloads", "C:\\ProgramData", "C:\\Users\\Public", "C:\\Program Files",
                  "C:\\Users\\me\\AppData\\Local\\Programs"})},
    // Above a kept folder lies one too: AppData holds LocalAppData and
    // RoamingAppData, and stays when a line names it, empty as it may be.
    {"an empty folder above kept folders as a listed directory", "C:\\Temp\\u.lst",
     {"C:\\Users\\me\\AppData\\", "C:\\Users\\me\\"},
     {"C:\\Users", "C:\\Users\\me", "C:\\Users\\me\\AppData"}, {}, "C:\\Temp", nullptr,
     {"C:\\Users", "C:\\Users\\me", "C:\\Users\\me\\AppData"},
     {"C:\\Users", "C:\\Users\\me", "C:\\Users\\me\\AppData"}},
    {"the list in Temp: its install directory goes, Temp stays", "C:\\Users\\me\\AppData\\Local\\Temp\\u.lst",
     {"C:\\Users\\me\\AppData\\Local\\Temp\\app\\x.dll"}, With(kTemp, {"C:\\Users\\me\\AppData\\Local\\Temp\\app"}),
     {"C:\\Users\\me\\AppData\\Local\\Temp\\app\\x.dll"}, "C:\\Temp", nullptr, kTemp, kTemp},
    // A list in a kept folder names no install directory: only the
    // directory its entry emptied goes, not the unlisted one above it.
    {"the list in Temp, its entry two directories down: only the emptied one goes",
     "C:\\Users\\me\\AppData\\Local\\Temp\\u.lst", {"C:\\Users\\me\\AppData\\Local\\Temp\\other\\app\\x.dll"},
     With(kTemp, {"C:\\Users\\me\\AppData\\Local\\Temp\\other", "C:\\Users\\me\\AppData\\Local\\Temp\\other\\app"}),
     {"C:\\Users\\me\\AppData\\Local\\Temp\\other\\app\\x.dll"}, "C:\\Temp", nullptr,
     With(kTemp, {"C:\\Users\\me\\AppData\\Local\\Temp\\other"}),
     With(kTemp, {"C:\\Users\\me\\AppData\\Local\\Temp\\other"})},
    {"the list in ProgramData, its entry two directories down: only the emptied one goes",
     "C:\\ProgramData\\u.lst", {"C:\\ProgramData\\Other\\App\\x.dll"},
     {"C:\\ProgramData", "C:\\ProgramData\\Other", "C:\\ProgramData\\Other\\App"}, {"C:\\ProgramData\\Other\\App\\x.dll"},
     "C:\\Temp", nullptr, {"C:\\ProgramData", "C:\\ProgramData\\Other"}, {"C:\\ProgramData", "C:\\ProgramData\\Other"}},
    {"the list in Downloads: its install directory goes, Downloads stays", "C:\\Users\\me\\Downloads\\u.lst",
     {"C:\\Users\\me\\Downloads\\app\\x.dll"}, {"C:\\Users\\me\\Downloads", "C:\\Users\\me\\Downloads\\app"},
     {"C:\\Users\\me\\Downloads\\app\\x.dll"}, "C:\\Temp", nullptr, {"C:\\Users\\me\\Downloads"},
     {"C:\\Users\\me\\Downloads"}},
    {"the list in ProgramData: ProgramData stays", "C:\\ProgramData\\u.lst", {"C:\\ProgramData\\x.dll"},
     {"C:\\ProgramData"}, {"C:\\ProgramData\\x.dll"}, "C:\\Temp", nullptr, {"C:\\ProgramData"},
     {"C:\\ProgramData"}},
    {"an install directly in Program Files: the emptied parent stays", "C:\\Program Files\\App\\u.lst",
     {"C:\\Program Files\\App\\x.dll", "C:\\Program Files\\App\\..\\"}, {"C:\\Program Files", "C:\\Program Files\\App"},
     {"C:\\Program Files\\App\\x.dll"}, "C:\\Temp", nullptr, {"C:\\Program Files", "C:\\Program Files\\App"},
     {"C:\\Program Files"}},
    // The list's path through an 8.3 directory name: the walk-up still
    // knows its directory.
    {"the list's path through an 8.3 name", "C:\\APP~1\\u.lst", {"C:\\App\\bin\\x.dll"},
     {"C:\\App", "C:\\App\\bin"}, {"C:\\App\\bin\\x.dll"}, "C:\\Temp", nullptr, {"C:\\App"}, {},
     nullptr, {{"C:\\APP~1", "C:\\App"}}},
    // Another run on the same list (an uninstaller started twice) deleted
    // it: the list's directory still goes.
    {"the list deleted by another run on it", "C:\\App\\u.lst", {"C:\\App\\x.dll"}, {"C:\\App"},
     {"C:\\App\\x.dll"}, "C:\\Temp", nullptr, {"C:\\App"}, {},
     [](FakeKernel32 &k) { k.files.erase("C:\\App\\u.lst"); }},
    // The same with nothing else written: the directory alone came back.
    {"a listed directory outside the list's that comes back stays", "C:\\Temp\\u.lst",
     {"C:\\Data\\logs\\"}, {"C:\\Data", "C:\\Data\\logs"}, {}, "C:\\Temp", nullptr, {"C:\\Data"},
     {"C:\\Data", "C:\\Data\\logs"}, [](FakeKernel32 &k) { k.dirs.insert("C:\\Data\\logs"); }},
};

void PrintTo(const TreeCase &c, std::ostream *os) { *os << c.name; }

class DirectoriesTest : public ::testing::TestWithParam<TreeCase> {
protected:
    static Dirs Left() {
        Dirs left = g_fakeKernel.dirs;
        left.erase("C:\\");
        left.erase("C:\\Temp");
        return left;
    }
};

TEST_P(DirectoriesTest, EveryDirectoryTheRunEmptiesGoesAndNoOther) {
    const TreeCase &c = GetParam();
    FakeKernel32 &k = FreshWithHandleCalls();
    k.dirs = c.dirs;
    k.dirs.insert({"C:\\", "C:\\Temp"});
    for (const std::string &f : c.files) k.files[f] = 0;
    k.aliases = c.aliases;
    k.files[c.aliases.empty() ? c.list : "C:\\App\\u.lst"] = 0;
    k.listFile = c.list;
    for (const std::string &line : c.lines) k.list += line + "\r\n";
    k.cwd = c.cwd;
    RememberStartDirectory();
    g_hListFile = FakeListHandle();
    RememberRunFiles(Wide(c.list).c_str());
    TakeSnapshot();
    const NameMap<DWORD> before = k.files;
    if (c.meanwhile) c.meanwhile(k);
    std::set<std::string> written;  // what another program wrote meanwhile
    for (const auto &file : k.files)
        if (!before.count(file.first)) written.insert(file.first);

    ProcessFileList();
    EXPECT_EQ(Left(), c.afterPass);
    if (c.thenMeanwhile) {
        c.thenMeanwhile(k);
        ProcessFileList();
    }
    g_hListFile = INVALID_HANDLE_VALUE;
    DeleteRunList();
    EXPECT_EQ(Left(), c.atEnd);
    for (const std::string &f : c.files)  // only what the lines name as files goes
        if (std::none_of(c.lines.begin(), c.lines.end(), [&](const std::string &line) { return SameName(line, f); }))
            EXPECT_EQ(k.files.count(f), 1u) << f;
    for (const std::string &f : written) EXPECT_EQ(k.files.count(f), 1u) << f;
    RememberRunFiles(Wide("").c_str());
}

INSTANTIATE_TEST_SUITE_P(Trees, DirectoriesTest, ::testing::ValuesIn(kTreeCases), CaseName());

// Listed directories are tried the deepest first, each once, whatever the
// list's order and however often a line names one: no try meets a directory
// that a deeper one still fills.
// Every known folder the system lists is kept, those no table of ours names
// too (Links, Saved Games, Public Music), and each by what it is, however a
// path names it: through a drive mapped onto the profile, or its 8.3 name.
TEST(KeptFolders, EveryKnownFolderTheSystemListsIsKeptByWhatItIs) {
    FakeKernel32 &k = FreshWithHandleCalls();
    k.knownFolders[0xbfb9d5e0] = "C:\\Users\\me\\Links";
    k.knownFolders[0x4c5c32ff] = "C:\\Users\\me\\Saved Games";
    k.knownFolders[0x3214fab5] = "C:\\Users\\Public\\Music";
    k.knownFolders[0xfdd39ad0] = "C:\\Users\\me\\Documents";
    k.dirs = {"C:\\", "C:\\Users", "C:\\Users\\me", "C:\\Users\\Public", "C:\\Users\\me\\Links",
              "C:\\Users\\me\\Links\\Old", "C:\\Users\\me\\Saved Games", "C:\\Users\\Public\\Music",
              "C:\\Users\\me\\Documents"};
    k.aliases["X:"] = "C:\\Users\\me";
    k.aliases["C:\\Users\\me\\DOCUME~1"] = "C:\\Users\\me\\Documents";
    for (bool manager : {true, false}) {
        SCOPED_TRACE(manager ? "the folder manager lists them" : "no folder manager");
        k.folderManager = manager;
        RememberKeptFolders();
        for (const char *dir : {"C:\\Users\\me\\Links", "C:\\Users\\me\\Saved Games", "C:\\Users\\Public\\Music"})
            EXPECT_EQ(WhyFolderIsKept(Wide(dir).c_str()) != 0, manager) << dir;
        for (const char *dir : {"C:\\Users\\me\\Documents", "X:\\Documents", "C:\\Users\\me\\DOCUME~1"})
            EXPECT_NE(WhyFolderIsKept(Wide(dir).c_str()), 0u) << dir;
        k.log.clear();
        EXPECT_EQ(WhyFolderIsKept(Wide("C:\\Users\\me\\Links\\Old").c_str()), 0u) << "a folder inside one";
        // Its ID is no kept folder's: told without the volume's serial,
        // which costs a third of a removal under Wine.
        for (const std::string &call : k.log) EXPECT_NE(call.rfind("GetFileInformationByHandle ", 0), 0u) << call;
    }
}

// Names are one whatever their case, as NTFS compares them: a line, the
// command line's list and a new install's file name the same file as its
// name on disk does, in any case.
struct CaseRow {
    const char *name;
    std::string list;                      // as the command line gives it
    std::vector<std::string> lines;
    std::function<void(FakeKernel32 &)> afterFirstPass;  // what another program does then
    Names files;                           // the files left at the end, as named on disk
    Dirs dirs;                             // and the directories
};

const CaseRow kCaseRows[] = {
    {"a line in another case than the file's name", "C:\\App\\u.lst", {"c:\\APP\\Bin\\X.DLL"}, nullptr, {},
     {"C:\\App", "C:\\App\\bin"}},
    {"the list named in another case", "c:\\app\\U.LST", {"C:\\App\\bin\\x.dll"}, nullptr, {},
     {"C:\\App", "C:\\App\\bin"}},
    {"the lines of one directory in one case", "C:\\App\\u.lst",
     {"C:\\App\\bin\\x.dll", "C:\\App\\bin\\y.dll", "C:\\App\\bin\\\u00E4pfel.dll"}, nullptr, {}, {"C:\\App"}},
    {"the lines of one directory in two cases", "C:\\App\\u.lst",
     {"C:\\App\\BIN\\x.dll", "C:\\app\\bin\\Y.dll", "C:\\APP\\BIN\\\u00E4PFEL.DLL"}, nullptr, {}, {"C:\\App"}},
    // Beyond ASCII the system's own table folds: Ä is ä.
    {"a letter beyond ASCII in another case", "C:\\App\\u.lst", {"C:\\App\\bin\\\u00C4PFEL.DLL"}, nullptr, {},
     {"C:\\App", "C:\\App\\bin"}},
    {"every file listed, in another case", "C:\\App\\u.lst",
     {"C:\\APP\\BIN\\X.DLL", "C:\\APP\\BIN\\Y.DLL", "C:\\APP\\HELD.DLL", "C:\\APP\\BIN\\\u00C4PFEL.DLL"},
     [](FakeKernel32 &) {}, {}, {}},
    // The new install's name differs from the deleted one only in case: it
    // is the same name come back, and the install tree is the new install's.
    {"a deleted name back in another case with a new install", "C:\\App\\u.lst",
     {"C:\\App\\bin\\x.dll", "C:\\App\\bin\\y.dll", "C:\\App\\bin\\\u00E4pfel.dll", "C:\\App\\held.dll"},
     [](FakeKernel32 &k) {
         k.dirs.insert("C:\\App\\BIN");
         k.files["C:\\App\\BIN\\X.DLL"] = 0;
         k.contents["C:\\App\\BIN\\X.DLL"] = FakeImage();
     },
     {"C:\\App\\BIN\\X.DLL", "C:\\App\\held.dll"}, {"C:\\App", "C:\\App\\BIN"}},
};

// A whole run from C:\Temp over the fake's list, named listPath on the
// command line: the record, a pass, then what another program does with
// every file let go (between) and a second pass, and the end.
void RunWithAPassBetween(const std::string &listPath, const std::function<void(FakeKernel32 &)> &between) {
    FakeKernel32 &k = g_fakeKernel;
    k.cwd = "C:\\Temp";
    RememberStartDirectory();
    g_hListFile = FakeListHandle();
    RememberRunFiles(Wide(listPath).c_str());
    TakeSnapshot();
    ProcessFileList();
    if (between) {
        between(k);
        k.refuseOpen.clear();
        ProcessFileList();
    }
    g_hListFile = INVALID_HANDLE_VALUE;
    DeleteRunList();
}

class NamesWithoutCase : public ::testing::TestWithParam<CaseRow> {};

TEST_P(NamesWithoutCase, ALineNamesTheFileWhateverTheCase) {
    const CaseRow &c = GetParam();
    FakeKernel32 &k = FreshWithHandleCalls();
    k.dirs = {"C:\\", "C:\\Temp", "C:\\App", "C:\\App\\bin"};
    const char *const kFiles[] = {"C:\\App\\bin\\x.dll", "C:\\App\\bin\\y.dll", "C:\\App\\held.dll",
                                  "C:\\App\\bin\\\u00E4pfel.dll"};
    k.files = {{"C:\\App\\u.lst", 0}};
    for (const char *f : kFiles) k.files[f] = 0;
    k.refuseOpen = {"C:\\App\\held.dll"};
    k.listFile = "C:\\App\\u.lst";
    for (const std::string &line : c.lines) {  // an ANSI list: one byte a letter
        for (char16_t unit : Wide(line)) k.list += static_cast<char>(unit);
        k.list += "\r\n";
    }
    RunWithAPassBetween(c.list, c.afterFirstPass);
    Names unlisted;  // the files no line named: never touched
    for (const char *f : kFiles)
        if (std::none_of(c.lines.begin(), c.lines.end(), [&](const std::string &line) { return SameName(line, f); }))
            unlisted.insert(f);
    Names left;
    for (const auto &file : k.files) left.insert(file.first);
    Names expected = c.files;
    expected.insert(unlisted.begin(), unlisted.end());
    EXPECT_EQ(left, expected);
    Dirs dirs = g_fakeKernel.dirs;
    dirs.erase("C:\\");
    dirs.erase("C:\\Temp");
    EXPECT_EQ(dirs, c.dirs);
    RememberRunFiles(Wide("").c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, NamesWithoutCase, ::testing::ValuesIn(kCaseRows), CaseName());

// The list is also a hard link in the install directory, named by a line:
// the entry's open tells the list's own file, that name goes with the list
// at the end, and so does the directory it was the last name in.
TEST(RunFiles, TheListsHardLinkNamedByALineGoesWithTheListAndItsDirectoryToo) {
    FakeKernel32 &k = FreshWithHandleCalls();
    k.dirs = {"C:\\", "C:\\Temp", "C:\\App"};
    k.files = {{"C:\\Temp\\u.lst", 0}, {"C:\\App\\u.lst", 0}, {"C:\\App\\app.exe", 0}};
    k.fileIds["C:\\Temp\\u.lst"] = k.fileIds["C:\\App\\u.lst"] = {0x1234, 0, 77};
    k.links["C:\\Temp\\u.lst"] = k.links["C:\\App\\u.lst"] = 2;
    k.listFile = "C:\\Temp\\u.lst";
    k.list = "C:\\App\\u.lst\r\nC:\\App\\app.exe\r\n";
    k.cwd = "C:\\Temp";
    StartRunOnList();
    ProcessFileList();
    EXPECT_EQ(k.files.count("C:\\App\\u.lst"), 1u) << "the list's other name stays while the list is read";
    g_hListFile = INVALID_HANDLE_VALUE;
    DeleteRunList();
    EXPECT_TRUE(k.files.empty()) << k.files.begin()->first;
    EXPECT_EQ(k.dirs, (Names{"C:\\"})) << "the list's directory goes too";
    RememberRunFiles(Wide("").c_str());
}

// A list in a drive's root is no install directory, and its directory is
// the root, never "C:", which names the drive's current directory. Each
// entry's tree is then its own directory: a new install that writes in App
// keeps what is left there. With a running image moved out of Other, the
// current directory, which holds a file of the list's name alone, is never
// read as the list's, nor touched.
TEST(RunFiles, AListInADrivesRootLeavesEachEntryItsOwnTree) {
    FakeKernel32 &k = FreshWithHandleCalls();
    k.dirs = {"C:\\", "C:\\App", "C:\\Other", "C:\\Tools", "C:\\Temp"};
    k.exePath = "C:\\Tools\\UnloadRX.exe";
    k.files = {{"C:\\u.lst", 0},   {"C:\\App\\x.dll", 0}, {"C:\\App\\held.dll", 0},
               {k.exePath, 0},     {"C:\\Temp\\u.lst", 0}, {"C:\\Other\\app.exe", 0}};
    k.images = {"C:\\Other\\app.exe"};
    k.refuseOpen = {"C:\\App\\held.dll"};
    k.listFile = "C:\\u.lst";
    k.list = "C:\\App\\x.dll\r\nC:\\App\\held.dll\r\nC:\\Other\\app.exe\r\n";
    k.cwd = "C:\\Temp";
    StartRunOnList();
    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(k.files.count("C:\\App\\x.dll"), 0u);
    EXPECT_EQ(k.dirs.count("C:\\Other"), 0u) << "its image moved out";
    k.files["C:\\App\\new.dll"] = 0;
    k.contents["C:\\App\\new.dll"] = FakeImage();
    k.refuseOpen.clear();
    ProcessFileList();
    EXPECT_EQ(k.files.count("C:\\App\\held.dll"), 1u) << "a new install writes in App";
    g_hListFile = INVALID_HANDLE_VALUE;
    DeleteRunList();
    EXPECT_EQ(k.files.count("C:\\u.lst"), 0u);
    EXPECT_EQ(k.files.count("C:\\Temp\\u.lst"), 1u);
    EXPECT_EQ(k.dirs.count("C:\\App"), 1u);
    EXPECT_EQ(k.dirs.count("C:\\Temp"), 1u);
    EXPECT_EQ(std::count(k.log.begin(), k.log.end(), "ReadNames C:\\Temp"), 0) << "read as the list's directory";
    FinishMovedFiles();
    RememberRunFiles(Wide("").c_str());
}

// Junctions. RemoveDirectoryW takes a junction away whatever its target
// holds, so one is removed only when it shows nothing through it, as any
// directory: the link goes, never its target. The tree's walk never goes
// down a junction, but reads an install directory that is one (an install
// moved to another drive) through it, so a new install there is seen.
struct LinkRow {
    const char *name;
    std::string list;                    // the list's path, as the command line gives it
    std::vector<std::string> lines;
    NameMap<std::string> junctions;      // besides the plain directories
    Names dirs;                          // C:\, C:\Temp and D:\ are always there
    Names files;                         // besides the list
    std::function<void(FakeKernel32 &)> afterFirstPass;  // a new install's writes
    Names dirsLeft;                      // besides C:\, C:\Temp and D:\ .
    Names filesLeft;
};

const LinkRow kLinkRows[] = {
    {"a listed junction whose target holds a file stays", "C:\\App\\u.lst", {"C:\\App\\data\\"},
     {{"C:\\App\\data", "D:\\Data"}}, {"C:\\App", "D:\\Data"}, {"D:\\Data\\user.cfg"}, nullptr,
     {"C:\\App", "C:\\App\\data", "D:\\Data"}, {"D:\\Data\\user.cfg"}},
    {"a listed junction whose target is empty goes, the target stays", "C:\\App\\u.lst", {"C:\\App\\data\\"},
     {{"C:\\App\\data", "D:\\Data"}}, {"C:\\App", "D:\\Data"}, {}, nullptr, {"D:\\Data"}, {}},
    {"a deletion that empties a junction's target takes the link, not the target", "C:\\App\\u.lst",
     {"C:\\App\\data\\x.dll"}, {{"C:\\App\\data", "D:\\Data"}}, {"C:\\App", "D:\\Data"}, {"D:\\Data\\x.dll"},
     nullptr, {"D:\\Data"}, {}},
    {"the walk up stops at a junction whose target holds a file", "C:\\App\\u.lst",
     {"C:\\App\\data\\sub\\x.dll"}, {{"C:\\App\\data", "D:\\Data"}}, {"C:\\App", "D:\\Data", "D:\\Data\\sub"},
     {"D:\\Data\\sub\\x.dll", "D:\\Data\\other.txt"}, nullptr, {"C:\\App", "C:\\App\\data", "D:\\Data"},
     {"D:\\Data\\other.txt"}},
    {"an install directory that is a junction goes as a link once empty", "C:\\App\\u.lst",
     {"C:\\App\\x.dll", "C:\\App\\bin\\y.dll"}, {{"C:\\App", "D:\\RealApp"}}, {"D:\\RealApp", "D:\\RealApp\\bin"},
     {"D:\\RealApp\\x.dll", "D:\\RealApp\\bin\\y.dll"}, nullptr, {"D:\\RealApp"}, {}},
    {"a new install in an install directory that is a junction is seen", "C:\\App\\u.lst",
     {"C:\\App\\x.dll", "C:\\App\\held.dll"}, {{"C:\\App", "D:\\RealApp"}}, {"D:\\RealApp"},
     {"D:\\RealApp\\x.dll", "D:\\RealApp\\held.dll"},
     [](FakeKernel32 &k) {
         k.files["D:\\RealApp\\new.exe"] = 0;
         k.contents["D:\\RealApp\\new.exe"] = FakeImage();
     },
     {"C:\\App", "D:\\RealApp"}, {"D:\\RealApp\\held.dll", "D:\\RealApp\\new.exe"}},
};

class Junctions : public ::testing::TestWithParam<LinkRow> {};

TEST_P(Junctions, AJunctionGoesOnlyWhenItShowsNothingAndNeverItsTarget) {
    const LinkRow &c = GetParam();
    FakeKernel32 &k = FreshWithHandleCalls();
    k.dirs = c.dirs;
    k.dirs.insert({"C:\\", "C:\\Temp", "D:\\"});
    for (const auto &link : c.junctions) k.dirs.insert(link.first);
    k.junctions = c.junctions;
    for (const std::string &f : c.files) k.files[f] = 0;
    if (c.files.count("D:\\RealApp\\held.dll")) k.refuseOpen = {"D:\\RealApp\\held.dll"};
    // The list's file where its path leads, through a junction too.
    std::string listAt = c.list;
    for (const auto &link : c.junctions)
        if (StartsWithName(listAt, link.first + "\\")) listAt = link.second + listAt.substr(link.first.size());
    k.files[listAt] = 0;
    k.listFile = listAt;
    for (const std::string &line : c.lines) k.list += line + "\r\n";
    RunWithAPassBetween(c.list, c.afterFirstPass);
    Names dirs = k.dirs;
    for (const char *always : {"C:\\", "C:\\Temp", "D:\\"}) dirs.erase(always);
    EXPECT_EQ(dirs, c.dirsLeft);
    Names files;
    for (const auto &file : k.files) files.insert(file.first);
    EXPECT_EQ(files, c.filesLeft);
    RememberRunFiles(Wide("").c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, Junctions, ::testing::ValuesIn(kLinkRows), CaseName());

// A run over the list C:\App\u.lst, started in C:\Temp, through its
// record and its first pass: the directories the pass asked to remove, in
// their order. The list stays open for what the caller does next.
std::vector<std::string> FirstPassRemovals(const Dirs &dirs, const std::vector<std::string> &files,
                                           const std::string &list) {
    FakeKernel32 &k = FreshWithHandleCalls();
    k.dirs = dirs;
    k.dirs.insert({"C:\\", "C:\\Temp", "C:\\App"});
    k.files = {{"C:\\App\\u.lst", 0}};
    for (const std::string &f : files) k.files[f] = 0;
    k.listFile = "C:\\App\\u.lst";
    k.list = list;
    k.cwd = "C:\\Temp";
    StartRunOnList();
    k.log.clear();
    ProcessFileList();
    std::vector<std::string> removals;
    for (const std::string &call : k.log)
        for (const std::string kind : {"RemoveDirectoryW ", "RemoveOpenDirectory "})
            if (call.rfind(kind, 0) == 0) removals.push_back(call.substr(kind.size()));
    return removals;
}

// A listed directory's look at what it is and its removal go through one
// open: its path is resolved for them once (no look by path, no
// RemoveDirectoryW), and what the system refuses there is told as before.
// A read-only directory and a junction go the old way, which tells them as
// it always did.
TEST(ListedDirectories, ADirectorysRemovalResolvesItsPathOnce) {
    const struct {
        const char *name;
        std::function<void(FakeKernel32 &)> setUp;
        int removed;  // -1: as RemoveDirectoryW has it
        bool byPath;  // RemoveDirectoryW was asked
    } rows[] = {
        {"empty", [](FakeKernel32 &) {}, 1, false},
        {"holding a file", [](FakeKernel32 &k) { k.files["C:\\App\\data\\user.cfg"] = 0; }, 0, false},
        {"another program's current directory",
         [](FakeKernel32 &k) { k.currentDirOfAnother["C:\\App\\data"] = ~0ULL; }, 0, false},
        {"read-only", [](FakeKernel32 &k) { k.dirAttributes["C:\\App\\data"] = FILE_ATTRIBUTE_READONLY; }, -1,
         true},
        {"a junction to an empty directory",
         [](FakeKernel32 &k) {
             k.junctions["C:\\App\\data"] = "D:\\Data";
             k.dirs.insert({"D:\\", "D:\\Data"});
         },
         1, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        FakeKernel32 &k = FreshWithHandleCalls();
        k.dirs = {"C:\\", "C:\\Temp", "C:\\App", "C:\\App\\data"};
        k.files = {{"C:\\App\\u.lst", 0}};
        k.listFile = "C:\\App\\u.lst";
        k.list = "C:\\App\\data\\\r\n";
        k.cwd = "C:\\Temp";
        // Kept folders known by their IDs, as on any system: their look needs
        // the directory's ID.
        k.dirs.insert({"C:\\Users", "C:\\Users\\me", "C:\\Users\\me\\Desktop"});
        RememberKeptFolders();
        row.setUp(k);
        StartRunOnList();
        k.log.clear();
        ProcessFileList();
        if (row.removed >= 0) EXPECT_EQ(k.dirs.count("C:\\App\\data") == 0, row.removed == 1);
        EXPECT_EQ(std::count(k.log.begin(), k.log.end(), "RemoveDirectoryW C:\\App\\data") > 0, row.byPath);
        if (!row.byPath) {
            EXPECT_EQ(std::count(k.log.begin(), k.log.end(), "GetFileAttributesW C:\\App\\data"), 0);
            EXPECT_EQ(std::count(k.log.begin(), k.log.end(), "CreateFileW C:\\App\\data"), 2)
                << "the fence's read of its names, then one open for the kept folder's look and the removal";
            // Unless the open is refused: a current directory shares no deletion.
            if (k.currentDirOfAnother.empty())
                EXPECT_GT(std::count(k.log.begin(), k.log.end(), "QueryId C:\\App\\data"), 0) << "the kept folder's look";
        }
        g_hListFile = INVALID_HANDLE_VALUE;
        RememberRunFiles(Wide("").c_str());
    }
}

TEST(ListedDirectories, TheDeepestFirstAndEachOnce) {
    const std::vector<std::string> removals =
        FirstPassRemovals({"C:\\App\\data", "C:\\App\\data\\cache"}, {},
                          "C:\\App\\data\\\r\nC:\\App\\data\r\nC:\\App\\data\\cache\\\r\n");
    EXPECT_EQ(removals, (std::vector<std::string>{"C:\\App\\data\\cache", "C:\\App\\data"}));
    EXPECT_EQ(g_fakeKernel.dirs.count("C:\\App\\data"), 0u);
    g_hListFile = INVALID_HANDLE_VALUE;
    RememberRunFiles(Wide("").c_str());
}

// A parent that holds the next entries is not tried after each of its
// subdirectories but once, after the last: a tree of 1,000 directories
// under one cost 999 refused removals and as many log lines before.
TEST(EmptiedDirectories, AParentIsTriedOnceAfterItsLastSubdirectory) {
    const std::vector<std::string> removals =
        FirstPassRemovals({"C:\\App\\bin", "C:\\App\\bin\\a", "C:\\App\\bin\\b", "C:\\App\\bin\\c"},
                          {"C:\\App\\bin\\a\\x.dll", "C:\\App\\bin\\b\\y.dll", "C:\\App\\bin\\c\\z.dll",
                           "C:\\App\\bin\\c\\w.dll"},
                          "C:\\App\\bin\\a\\x.dll\r\nC:\\App\\bin\\b\\y.dll\r\nC:\\App\\bin\\c\\z.dll\r\n"
                          "C:\\App\\bin\\c\\w.dll\r\n");
    EXPECT_EQ(removals, (std::vector<std::string>{"C:\\App\\bin\\a", "C:\\App\\bin\\b", "C:\\App\\bin\\c",
                                                  "C:\\App\\bin"}));
    EXPECT_EQ(g_fakeKernel.dirs, (Dirs{"C:\\", "C:\\Temp", "C:\\App"}));
    g_hListFile = INVALID_HANDLE_VALUE;
    DeleteRunList();
    EXPECT_EQ(g_fakeKernel.dirs, (Dirs{"C:\\", "C:\\Temp"}));
    RememberRunFiles(Wide("").c_str());
}

}  // namespace

// The program runs on, a reinstall writes its image beside it, and a second
// uninstall takes the reinstall away again, leaving only the run's list in
// the install directory. The tree was fenced by the reinstall; once the
// list has moved out and the install directory holds nothing, the new
// install is gone from it: the install directory and the vendor directory
// the list names go.
TEST(ListedDirectories, ATreeFencedByAReinstallThatWentAgainLeavesNothing) {
    FakeKernel32 &k = FreshWithHandleCalls();
    k.dirs = {"C:\\", "C:\\Temp", "C:\\Tools", "C:\\Acme", "C:\\Acme\\MyApp"};
    k.exePath = "C:\\Tools\\UnloadRX.exe";
    k.files = {{"C:\\Acme\\MyApp\\u.lst", 0}, {"C:\\Acme\\MyApp\\app.exe", 0}, {k.exePath, 0}};
    k.contents["C:\\Acme\\MyApp\\app.exe"] = FakeImage();
    k.changeTime["C:\\Acme\\MyApp\\app.exe"] = 50;
    k.images = {"C:\\Acme\\MyApp\\app.exe"};
    k.listFile = "C:\\Acme\\MyApp\\u.lst";
    k.list = "C:\\Acme\\MyApp\\app.exe\r\nC:\\Acme\\\r\n";
    k.cwd = "C:\\Temp";
    StartRunOnList();
    k.files["C:\\Acme\\MyApp\\new.dll"] = 0;  // the reinstall
    k.contents["C:\\Acme\\MyApp\\new.dll"] = FakeImage("v2");
    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(k.dirs.count("C:\\Acme\\MyApp"), 1u) << "a new install writes there";
    // The second uninstall: everything of the reinstall, the copy left at app.exe too.
    k.files.erase("C:\\Acme\\MyApp\\new.dll");
    k.files.erase("C:\\Acme\\MyApp\\app.exe");
    ProcessFileList();
    EXPECT_EQ(k.dirs.count("C:\\Acme\\MyApp"), 0u);
    EXPECT_EQ(k.dirs.count("C:\\Acme"), 0u);
    g_hListFile = INVALID_HANDLE_VALUE;
    DeleteRunList();
    FinishMovedFiles();
    ForgetListedDirectories();
    RememberRunFiles(Wide("").c_str());
}

// A program started from a shortcut whose "Start in" is the install
// directory holds it as its current directory: its removal is refused with
// 32 at the pass that moves the program's image and the list out. The
// directory, and the vendor directory the list names above it, are tried
// at every pass while the run lasts: once the program ends they go with the
// moved image. Still held at the run's end, an administrator's run hands
// both to the restart, the install directory first.
TEST(ListedDirectories, AProgramsCurrentDirectoryIsTriedAgainAndHandedToTheRestart) {
    for (bool endsDuringTheRun : {true, false}) {
        SCOPED_TRACE(endsDuringTheRun ? "the program ends during the run" : "it runs on past the run");
        FakeKernel32 &k = FreshWithHandleCalls();
        k.dirs = {"C:\\", "C:\\Temp", "C:\\Tools", "C:\\Acme", "C:\\Acme\\MyApp"};
        k.exePath = "C:\\Tools\\UnloadRX.exe";
        k.files = {{"C:\\Acme\\MyApp\\u.lst", 0}, {"C:\\Acme\\MyApp\\app.exe", 0}, {k.exePath, 0}};
        k.images = {"C:\\Acme\\MyApp\\app.exe"};
        k.listFile = "C:\\Acme\\MyApp\\u.lst";
        k.list = "C:\\Acme\\MyApp\\app.exe\r\nC:\\Acme\\\r\n";
        k.currentDirOfAnother["C:\\Acme\\MyApp"] = UINT64_MAX;
        k.cwd = "C:\\Temp";
        StartRunOnList();
        EXPECT_EQ(ProcessFileList(), 0);  // the image and the list moved out
        EXPECT_EQ(k.dirs.count("C:\\Acme\\MyApp"), 1u) << "the program's current directory";
        if (endsDuringTheRun) {
            k.images.clear();
            k.currentDirOfAnother.clear();
        }
        EXPECT_EQ(ProcessFileList(), endsDuringTheRun ? 1 : 0);
        EXPECT_EQ(k.dirs.count("C:\\Acme\\MyApp"), endsDuringTheRun ? 0u : 1u);
        EXPECT_EQ(k.dirs.count("C:\\Acme"), endsDuringTheRun ? 0u : 1u);
        g_hListFile = INVALID_HANDLE_VALUE;
        DeleteRunList();
        k.atRestart.clear();  // what the moves handed over
        HandKeptDirectoriesOver(1);
        EXPECT_EQ(k.atRestart, endsDuringTheRun ? std::vector<std::string>{}
                                                : (std::vector<std::string>{"C:\\Acme\\MyApp", "C:\\Acme"}));
        FinishMovedFiles();
        ForgetListedDirectories();
        RememberRunFiles(Wide("").c_str());
    }
}

// A listed file in use, moved out of the way: where it goes, when it goes
// from there, and what a run that ends with it still held leaves for the
// restart. Over the recording fake, each failing call falling back to the
// wait of old.
#include "cleanup/cleanup.h"
#include "fake_kernel32.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace unloadrx;

namespace {

using Names = std::vector<std::string>;

const char kList[] = "C:\\App\\u.lst";
const char kApp[] = "C:\\App\\app.exe";
const char kData[] = "C:\\App\\data.txt";
const char kHold[] = "C:\\Tools\\UnloadRX-held-4242";
const char kMoved[] = "C:\\Tools\\UnloadRX-held-4242\\1-app.exe";
// The run's RunOnce value: its process and the moment (the fake's clock at 0).
const char kValueName[] = "UnloadRX-4242-0000000000000000";

struct MoveCase {
    const char *name;
    std::function<void(FakeKernel32 &)> setUp;
    bool moved;
    bool letGo;           // the program ends before the second pass
    Names atRestart;      // handed to the next restart, as each name moved
    bool leftInHold;      // the moved file still in the holding directory at the end
    bool listMoves = true;  // the list follows, once it is the last name left
    std::function<void(FakeKernel32 &)> meanwhile = nullptr;  // after the snapshot
    bool dataGoes = true;   // data.txt, which nothing holds
    bool copyLeft = false;  // a copy of app.exe put in its place
    bool atLogon = false;   // handed to the next logon: a list and a RunOnce value
};

// A new install writes an image beside the held file after the snapshot.
void NewInstallWrites(FakeKernel32 &k) {
    k.files["C:\\App\\new.dll"] = 0;
    k.contents["C:\\App\\new.dll"] = FakeImage();
}

// An administrator's run hands each moved name to the restart as it moves,
// the holding directory and the exe's after it; the list's too, when it
// follows.
const Names kImageForRestart = {kMoved, kHold, "C:\\Tools"};
const Names kImageAndListForRestart = {kMoved, kHold, "C:\\Tools", std::string(kHold) + "\\2-u.lst", kHold,
                                       "C:\\Tools"};

const MoveCase kMoveCases[] = {
    {"a running image: moved, gone once let go", [](FakeKernel32 &) {}, true, true, kImageAndListForRestart, false},
    {"held without delete sharing: waited for", [](FakeKernel32 &k) { k.refuseOpen = {kApp}; },
     false, false, {}, false},
    {"on another volume than UnloadRX.exe: waited for",
     [](FakeKernel32 &k) { k.fileIds[kApp] = {9, 0, 77}; }, false, false, {}, false},
    {"UnloadRX.exe inside the directory it would empty: waited for",
     [](FakeKernel32 &k) { k.exePath = "C:\\App\\UnloadRX.exe"; }, false, false, {}, false},
    {"UnloadRX.exe in a subdirectory of the install tree: waited for",
     [](FakeKernel32 &k) {
         k.dirs.insert("C:\\App\\bin");
         k.exePath = "C:\\App\\bin\\UnloadRX.exe";
     },
     false, false, {}, false},
    {"the list's name taken by another file: that file is not moved",
     [](FakeKernel32 &) {}, true, true, kImageForRestart, false, false,
     [](FakeKernel32 &k) { k.fileIds[kList] = {0x1234, 0, 99}; }},
    {"the rename refused: waited for", [](FakeKernel32 &k) { k.failCalls = {"Rename"}; }, false,
     false, {}, false},
    {"no holding directory can be made: waited for",
     [](FakeKernel32 &k) { k.dirs.erase("C:\\Tools"); }, false, false, {}, false},
    {"held past the run, elevated: the moved file, its directory and the exe's at the restart",
     [](FakeKernel32 &) {}, true, false, kImageAndListForRestart, true},
    // A standard user (elevated or not, the Administrators group for deny
    // only) cannot have the restart delete: the next logon does.
    {"held past the run, a standard user: handed to the next logon",
     [](FakeKernel32 &k) { k.administrator = 0; }, true, false, {}, true, true, nullptr, true, false, true},
    {"held past the run, a standard user whose RunOnce cannot be written: left in the holding directory",
     [](FakeKernel32 &k) {
         k.administrator = 0;
         k.failRegistry = true;
     },
     true, false, {}, true},
    {"the list held by another program without delete sharing stays, its directory with it",
     [](FakeKernel32 &k) { k.refuseOpen = {kList}; }, true, true, kImageForRestart, false, false},
    // In a tree where a new install writes, nothing is deleted; the very
    // image of the start, unchanged, may still move out, a copy of it left
    // in its place for an installer that skipped it.
    {"a new install writes there: the unchanged image moves out, a copy in its place",
     [](FakeKernel32 &k) { k.changeTime[kApp] = 77; }, true, true, kImageForRestart, false, false, NewInstallWrites,
     false, true},
    {"a new install writes there: no copy can be made, nothing moves",
     [](FakeKernel32 &k) {
         k.changeTime[kApp] = 77;
         k.failCalls = {"CreateNew"};
     },
     false, false, {}, false, false, NewInstallWrites, false},
    {"a new install writes there: the rename refused, the copy taken back, nothing moves",
     [](FakeKernel32 &k) {
         k.changeTime[kApp] = 77;
         k.failCalls = {"Rename"};
     },
     false, false, {}, false, false, NewInstallWrites, false},
    {"a new install writes there: the copy cannot take the name, it goes and the image stays moved",
     [](FakeKernel32 &k) {
         k.changeTime[kApp] = 77;
         k.failCalls = {"MoveFile"};
     },
     true, true, kImageForRestart, false, false, NewInstallWrites, false},
    {"a new install writes in a subdirectory: the whole tree is its",
     [](FakeKernel32 &k) {
         k.changeTime[kApp] = 77;
         k.dirs.insert("C:\\App\\sub");
     },
     true, true, kImageForRestart, false, false,
     [](FakeKernel32 &k) {
         k.files["C:\\App\\sub\\new.dll"] = 0;
         k.contents["C:\\App\\sub\\new.dll"] = FakeImage();
     },
     false, true},
    {"a new install writes there: an image written since stays",
     [](FakeKernel32 &k) { k.changeTime[kApp] = 77; }, false, false, {}, false, false,
     [](FakeKernel32 &k) {
         NewInstallWrites(k);
         k.changeTime[kApp] = 78;
     },
     false},
    {"a new install writes there: a file nothing holds is neither moved nor deleted",
     [](FakeKernel32 &k) {
         k.changeTime[kApp] = 77;
         k.images.clear();
     },
     false, false, {}, false, false, NewInstallWrites, false},
    {"the schedule refused: handed to the next logon",
     [](FakeKernel32 &k) { k.failCalls = {"Schedule"}; }, true, false, {}, true, true, nullptr, true, false,
     true},
};

void PrintTo(const MoveCase &c, std::ostream *os) { *os << c.name; }

// A fresh fake: the handle calls, the install in C:\App, UnloadRX.exe in
// C:\Tools, the run started in C:\Temp.
FakeKernel32 &FreshMachine() {
    ResetFakeKernel();
    FakeKernel32 &k = g_fakeKernel;
    k.handleCalls = true;
    k.dirs = {"C:\\", "C:\\App", "C:\\Tools", "C:\\Temp"};
    k.cwd = "C:\\Temp";
    k.exePath = "C:\\Tools\\UnloadRX.exe";
    return k;
}

// The run's start over the fake as a case set it up: the list kList opened,
// the run's files remembered, the snapshot taken.
void StartRunOnList() {
    LoadFileCalls();
    RememberStartDirectory();
    g_hListFile = FakeListHandle();
    RememberRunFiles(Wide(kList).c_str());
    TakeSnapshot();
}

// What the run's end does once the loop is over: the list closed and
// deleted, what was moved finished.
void ShutDown() {
    g_hListFile = INVALID_HANDLE_VALUE;
    DeleteRunList();
    FinishMovedFiles();
}

// An installer that waits for the running exe writes its own the moment the
// pass has moved the old one out, and skips the DLL the old program still
// holds. Before it moves the DLL the pass looks at the name it moved: a new
// image there stands the tree down, and the DLL moves out only with a copy
// left in its place, so the new install keeps one.
TEST(MoveOut, AnImageWrittenAtAMovedNameFencesTheTreeBeforeTheNextMove) {
    FakeKernel32 &k = FreshMachine();
    const std::string dll = "C:\\App\\engine.dll";
    k.files = {{kList, 0}, {kApp, 0}, {dll, 0}};
    k.contents[kApp] = FakeImage();
    k.contents[dll] = FakeImage();
    k.changeTime[kApp] = 50;
    k.changeTime[dll] = 50;
    k.images = {kApp, dll};
    k.listFile = kList;
    k.list = std::string(kApp) + "\r\n" + dll + "\r\n";
    k.files[k.exePath] = 0;
    StartRunOnList();
    k.afterRename = [&k](const std::string &from) {
        if (from != kApp) return;
        k.files[kApp] = 0;  // the new version's exe, at once
        k.contents[kApp] = FakeImage() + "v2";
        k.fileIds[kApp] = {0x1234, 0, 900};
    };
    EXPECT_EQ(ProcessFileList(), 0);
    k.afterRename = nullptr;
    EXPECT_EQ(k.contents[kApp], FakeImage() + "v2");
    ASSERT_EQ(k.files.count(dll), 1u) << "the new install has an engine.dll";
    EXPECT_EQ(k.contents[dll], FakeImage()) << "the old one's copy, left in its place";
    k.images.clear();
    ProcessFileList();
    EXPECT_EQ(k.files.count(dll), 1u);
    EXPECT_EQ(k.files.count(kApp), 1u);
    ShutDown();
    RememberRunFiles(Wide("").c_str());
}

class MoveOutTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveOutTest, AFileInUseIsMovedOutAndStaysTheRuns) {
    const MoveCase &c = GetParam();
    FakeKernel32 &k = FreshMachine();
    k.files = {{kList, 0}, {kApp, 0}, {kData, 0}};
    k.images = {kApp};
    k.listFile = kList;
    k.list = std::string(kApp) + "\r\n" + kData + "\r\n";
    c.setUp(k);
    k.files[k.exePath] = 0;
    StartRunOnList();
    if (c.meanwhile) c.meanwhile(k);

    EXPECT_EQ(ProcessFileList(), c.meanwhile && !c.moved ? 1 : 0) << "moved or held: not gone yet";
    // In a new install's tree nothing is asked to be deleted, not even for
    // a moment: a disposition on its file would fail every open of it.
    if (std::string(c.name).find("a new install writes") != std::string::npos)
        for (const std::string &line : k.log)
            EXPECT_EQ(line.rfind("Disposition", 0) == 0 && line.find(kApp) != std::string::npos, false) << line;
    EXPECT_EQ(k.files.count(kData), c.dataGoes ? 0u : 1u);
    EXPECT_EQ(k.files.count(kApp), c.moved && !c.copyLeft ? 0u : 1u);
    const std::string copy = std::string(kApp) + ".UnloadRX-copy-4242";
    EXPECT_EQ(k.files.count(copy), 0u) << "no copy is left under its own name";
    EXPECT_EQ(k.files.count(kMoved), c.moved ? 1u : 0u);
    // The list, the last name left, follows: the install directory goes at once.
    const bool installGoes = c.moved && c.listMoves;
    if (c.moved) {
        Names renames{std::string(kApp) + ">" + kMoved};
        if (c.copyLeft) renames.push_back(copy + ">" + kApp);
        if (c.listMoves) renames.push_back(std::string(kList) + ">" + kHold + "\\2-u.lst");
        EXPECT_EQ(k.renames, renames);
        EXPECT_EQ(k.dirs.count("C:\\App"), installGoes ? 0u : 1u);
    }

    if (c.letGo) {
        k.images.clear();
        EXPECT_EQ(ProcessFileList(), 1);
        EXPECT_EQ(k.files.count(kMoved), 0u);
    } else {
        EXPECT_EQ(ProcessFileList(), c.meanwhile && !c.moved ? 1 : 0);
    }
    ShutDown();
    EXPECT_EQ(k.dirs.count("C:\\App"), installGoes ? 0u : 1u) << "the install directory went";
    EXPECT_EQ(k.files.count(kHold + std::string("\\2-u.lst")), 0u) << "the list is deleted where it went";
    EXPECT_EQ(k.dirs.count(kHold), c.leftInHold ? 1u : 0u) << "the holding directory goes with its last file";
    EXPECT_EQ(k.atRestart, c.atRestart);
    const std::string logonList = std::string(kHold) + "\\UnloadRX-logon.lst";
    if (c.atLogon) {
        EXPECT_EQ(k.runOnce, (std::map<std::string, std::string>{
                                 {kValueName, "\"C:\\Tools\\UnloadRX.exe\" \"" + logonList + "\""}}));
        // Each name as it moved: the image, then the list that followed.
        const std::u16string list =
            u"\uFEFF" + Wide(kMoved) + u"\r\n" + Wide(kHold) + u"\\2-u.lst\r\n";
        EXPECT_EQ(k.contents[logonList], std::string(reinterpret_cast<const char *>(list.data()), list.size() * 2));
    } else {
        EXPECT_TRUE(k.runOnce.empty());
        EXPECT_EQ(k.files.count(logonList), 0u) << "no list for a logon that never runs";
    }
    EXPECT_EQ(k.files.count(kMoved), c.leftInHold ? 1u : 0u);
    RememberRunFiles(Wide("").c_str());
}

// The running program writes while the run waits for it: a log in a new
// directory and its settings through a temporary name. They are its own,
// and stay; everything else goes as if it had written nothing: data.txt at
// once, its image moved out with no copy left, and deleted once let go.
TEST(MoveOutProgramWrites, ARunningProgramsOwnWritesNeverStandTheRunDown) {
    FakeKernel32 &k = FreshMachine();
    k.files = {{kList, 0}, {kApp, 0}, {kData, 0}};
    k.images = {kApp};
    k.listFile = kList;
    k.list = std::string(kApp) + "\r\n" + kData + "\r\n";
    k.files[k.exePath] = 0;
    StartRunOnList();
    k.dirs.insert("C:\\App\\logs");
    k.files["C:\\App\\logs\\run.log"] = 0;
    k.contents["C:\\App\\logs\\run.log"] = "started\r\n";
    k.files["C:\\App\\settings.ini"] = 0;
    k.contents["C:\\App\\settings.ini"] = "[window]\r\n";

    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(k.files.count(kData), 0u);
    EXPECT_EQ(k.renames, Names{std::string(kApp) + ">" + kMoved}) << "moved, and no copy put in its place";
    EXPECT_EQ(k.files.count(kApp), 0u);
    k.images.clear();
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(kMoved), 0u);
    EXPECT_EQ(k.files.count("C:\\App\\logs\\run.log"), 1u);
    EXPECT_EQ(k.files.count("C:\\App\\settings.ini"), 1u);
    EXPECT_EQ(k.dirs.count("C:\\App\\logs"), 1u);
    ShutDown();
    EXPECT_EQ(k.files.count(kList), 0u);
    EXPECT_EQ(k.dirs.count("C:\\App"), 1u) << "it holds the program's own files";
}

// Killed right after the move, the run has already handed the moved name on:
// an administrator's to the restart, a standard user's to the next logon
// (its list written, its RunOnce value set). A run that ends with every
// moved file gone takes the logon's run back, and its holding directory goes.
TEST(MoveOutHandOver, EachMovedNameIsHandedOnAsItMoves) {
    for (int administrator : {1, 0}) {
        SCOPED_TRACE(administrator ? "an administrator" : "a standard user");
        FakeKernel32 &k = FreshMachine();
        k.administrator = administrator;
        k.files = {{kList, 0}, {kApp, 0}, {kData, 0}, {k.exePath, 0}};
        k.images = {kApp};
        k.listFile = kList;
        k.list = std::string(kApp) + "\r\n";
        StartRunOnList();
        EXPECT_EQ(ProcessFileList(), 0);
        const std::string logonList = std::string(kHold) + "\\UnloadRX-logon.lst";
        if (administrator) {
            EXPECT_EQ(k.atRestart, kImageForRestart) << "before any shut-down";
        } else {
            EXPECT_TRUE(k.atRestart.empty());
            EXPECT_EQ(k.runOnce.count(kValueName), 1u) << "before any shut-down";
            const std::u16string list = u"\uFEFF" + Wide(kMoved) + u"\r\n";
            EXPECT_EQ(k.contents[logonList], std::string(reinterpret_cast<const char *>(list.data()), list.size() * 2));
        }
        k.images.clear();
        EXPECT_EQ(ProcessFileList(), 1);
        ShutDown();
        EXPECT_TRUE(k.runOnce.empty()) << "nothing is left for a logon";
        EXPECT_EQ(k.files.count(logonList), 0u);
        EXPECT_EQ(k.dirs.count(kHold), 0u);
        RememberRunFiles(Wide("").c_str());
    }
}

// The uninstaller still deletes its own files when the first pass moves the
// image out (Inno's starts UnloadRX before its files go): at the next pass
// the list is the last name, moves out, and the install directory goes.
TEST(MoveOutLater, TheListsDirectoryGoesOnceAnotherProgramEmptiedIt) {
    FakeKernel32 &k = FreshMachine();
    const std::string data = "C:\\App\\unins000.dat";
    k.files = {{kList, 0}, {kApp, 0}, {data, 0}};
    k.images = {kApp};
    k.listFile = kList;
    k.list = std::string(kApp) + "\r\n";
    k.files[k.exePath] = 0;
    StartRunOnList();
    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(k.files.count(kMoved), 1u);
    EXPECT_EQ(k.dirs.count("C:\\App"), 1u) << "the uninstaller's own file is still there";
    k.files.erase(data);
    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(k.files.count(kHold + std::string("\\2-u.lst")), 1u);
    EXPECT_EQ(k.dirs.count("C:\\App"), 0u);
    k.images.clear();
    EXPECT_EQ(ProcessFileList(), 1);
    ShutDown();
    EXPECT_EQ(k.dirs.count(kHold), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveOutTest, ::testing::ValuesIn(kMoveCases), CaseName());

// The run's own files under another name (an 8.3 name, a hard link) are the
// run's, whatever a line calls them: never deleted or moved, done at once.
struct OwnFileCase {
    const char *name;
    std::string line;
    std::function<void(FakeKernel32 &)> setUp;
};

const OwnFileCase kOwnFileCases[] = {
    {"the exe by its 8.3 name", "C:\\Tools\\UNLOAD~1.EXE",
     [](FakeKernel32 &k) { k.aliases["C:\\Tools\\UNLOAD~1.EXE"] = "C:\\Tools\\UnloadRX.exe"; }},
    {"the exe by a hard link in the install", "C:\\App\\link.exe",
     [](FakeKernel32 &k) {
         k.files["C:\\App\\link.exe"] = 0;
         k.images.insert("C:\\App\\link.exe");
         k.fileIds["C:\\App\\link.exe"] = k.fileIds["C:\\Tools\\UnloadRX.exe"] = {0x1234, 0, 555};
     }},
    {"the list by its 8.3 name", "C:\\App\\UNINST~1.LST",
     [](FakeKernel32 &k) { k.aliases["C:\\App\\UNINST~1.LST"] = kList; }},
};

void PrintTo(const OwnFileCase &c, std::ostream *os) { *os << c.name; }

class OwnFileTest : public ::testing::TestWithParam<OwnFileCase> {};

TEST_P(OwnFileTest, TheRunsOwnFileUnderAnotherNameIsDoneAtOnce) {
    const OwnFileCase &c = GetParam();
    FakeKernel32 &k = FreshMachine();
    k.files = {{kList, 0}, {k.exePath, 0}};
    k.images = {k.exePath};
    k.listFile = kList;
    k.list = c.line + "\r\n";
    c.setUp(k);
    StartRunOnList();
    EXPECT_EQ(ProcessFileList(), 1) << "done at the first pass";
    EXPECT_TRUE(k.renames.empty());
    EXPECT_EQ(k.files.count(kList), 1u);
    EXPECT_EQ(k.files.count(k.exePath), 1u);
    ShutDown();
    EXPECT_EQ(k.files.count(kList), 0u);
    EXPECT_EQ(k.dirs.count("C:\\App"), k.files.count("C:\\App\\link.exe") ? 1u : 0u)
        << "the list's directory goes once it is empty";
    EXPECT_EQ(k.files.count(k.exePath), 1u);
    RememberRunFiles(Wide("").c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnFileTest, ::testing::ValuesIn(kOwnFileCases), CaseName());

// A name in the holding directory already taken is never replaced.
// A line names a running image in a new install's tree by its 8.3 name: the
// copy put in its place takes the file's own long name, so that the install
// still holds app.exe.
TEST(MoveOutNames, TheCopyTakesTheFilesOwnNameNotTheLines) {
    FakeKernel32 &k = FreshMachine();
    k.files = {{kList, 0}, {kApp, 0}, {kData, 0}};
    k.images = {kApp};
    k.changeTime[kApp] = 77;
    k.aliases["C:\\App\\APP~1.EXE"] = kApp;
    k.listFile = kList;
    k.list = "C:\\App\\APP~1.EXE\r\n";
    k.files[k.exePath] = 0;
    StartRunOnList();
    NewInstallWrites(k);
    EXPECT_EQ(ProcessFileList(), 0) << "moved out: waited for where it went";
    const std::string moved = std::string(kHold) + "\\1-APP~1.EXE";
    EXPECT_EQ(k.files.count(moved), 1u);
    EXPECT_EQ(k.files.count(kApp), 1u) << "the copy, under the file's own name";
    EXPECT_EQ(k.contents[kApp], k.contents[moved]);
    EXPECT_EQ(k.files.count("C:\\App\\APP~1.EXE"), 0u);
    EXPECT_EQ(k.files.count("C:\\App\\APP~1.EXE.UnloadRX-copy-4242"), 0u);
    RememberRunFiles(Wide("").c_str());
}

// A running image of 16 MiB in a new install's tree, each piece of its copy
// taking 10 ms: the copy is made a piece at a time across slices of about
// 20 ms, and put in its place whole. With the run's time up before it is
// whole, the copy is taken back and nothing moves: the image is left, as
// when no copy can be made.
TEST(MoveOutCopy, TheCopyIsMadeInPiecesAcrossSlicesWithinTheRunsTime) {
    for (bool timeRunsOut : {false, true}) {
        SCOPED_TRACE(timeRunsOut ? "the run's time runs out" : "time enough");
        FakeKernel32 &k = FreshMachine();
        k.files = {{kList, 0}, {kApp, 0}};
        k.images = {kApp};
        k.changeTime[kApp] = 77;
        std::string image(16 << 20, '\0');
        for (size_t i = 0; i < image.size(); i += 4096) image[i] = static_cast<char>(i >> 12);
        k.contents[kApp] = image;
        k.listFile = kList;
        k.list = std::string(kApp) + "\r\n";
        k.files[k.exePath] = 0;
        uint64_t clock = 0;
        k.clock = &clock;
        k.msPerWrite = 10;
        StartRunOnList();
        NewInstallWrites(k);
        if (timeRunsOut) SetPassDeadline(static_cast<DWORD>(clock + 45));
        StartFileListPass();
        int slices = 0, verdict;
        do {
            uint64_t start = clock;
            verdict = ContinueListWalk();
            slices++;
            EXPECT_LE(clock - start, LIST_SLICE_MS + 10) << "slice " << slices;
        } while (verdict == VERDICT_SLICE_ENDED && slices < 1000);
        EXPECT_GE(slices, timeRunsOut ? 2 : 6);
        EXPECT_EQ(k.files.count(kApp), 1u);
        EXPECT_EQ(k.contents[kApp], image) << "the image, or its whole copy in its place";
        EXPECT_EQ(k.files.count(kMoved), timeRunsOut ? 0u : 1u);
        for (const auto &file : k.files)
            EXPECT_EQ(file.first.find("UnloadRX-copy"), std::string::npos) << file.first;
        ClearPassDeadline();
        k.clock = nullptr;
        ShutDown();
        RememberRunFiles(Wide("").c_str());
    }
}

// A copy made where names can be made but not removed, and its image not
// moved after all: the copy is named in the log, and taken back at the end.
TEST(MoveOutCopy, ACopyThatCannotBeTakenBackIsTriedAgainAtTheEnd) {
    FakeKernel32 &k = FreshMachine();
    const std::string copy = std::string(kApp) + ".UnloadRX-copy-4242";
    k.files = {{kList, 0}, {kApp, 0}};
    k.images = {kApp};
    k.changeTime[kApp] = 77;
    k.listFile = kList;
    k.list = std::string(kApp) + "\r\n";
    k.files[k.exePath] = 0;
    StartRunOnList();
    NewInstallWrites(k);
    k.failCalls = {"Rename"};
    k.refuseDelete = {copy};
    EXPECT_EQ(ProcessFileList(), 1) << "left: no move";
    EXPECT_EQ(k.files.count(copy), 1u);
    k.refuseDelete.clear();
    ShutDown();
    EXPECT_EQ(k.files.count(copy), 0u) << "taken back at the end";
    EXPECT_EQ(k.files.count(kApp), 1u);
    RememberRunFiles(Wide("").c_str());
}

TEST(MoveOutNames, ANameTakenInTheHoldingDirectoryIsNeverReplaced) {
    FakeKernel32 &k = FreshMachine();
    k.dirs.insert(kHold);
    k.files = {{kList, 0}, {kApp, 0}, {k.exePath, 0}, {"C:\\Tools\\UnloadRX-held-4242-1\\1-app.exe", 0}};
    k.dirs.insert("C:\\Tools\\UnloadRX-held-4242-1");
    k.images = {kApp};
    k.listFile = kList;
    k.list = std::string(kApp) + "\r\n";
    StartRunOnList();
    EXPECT_EQ(ProcessFileList(), 0);
    ASSERT_FALSE(k.renames.empty());
    EXPECT_EQ(k.renames[0], std::string(kApp) + ">C:\\Tools\\UnloadRX-held-4242-2\\1-app.exe");
    EXPECT_EQ(k.files.count("C:\\Tools\\UnloadRX-held-4242-1\\1-app.exe"), 1u);
    g_hListFile = INVALID_HANDLE_VALUE;
    RememberRunFiles(Wide("").c_str());
}

// A name planted in the holding directory after a first move: the next
// move takes another name, and the planted file stays as it was.
TEST(MoveOutNames, ANamePlantedAfterAMoveIsNeverReplaced) {
    const char kDll[] = "C:\\App\\held.dll";
    const std::string planted = std::string(kHold) + "\\2-held.dll";
    FakeKernel32 &k = FreshMachine();
    k.files = {{kList, 0}, {kApp, 0}, {kDll, 0}, {k.exePath, 0}};
    k.images = {kApp};
    k.refuseOpen = {kDll};  // held without delete sharing at the first pass
    k.listFile = kList;
    k.list = std::string(kApp) + "\r\n" + kDll + "\r\n";
    StartRunOnList();
    EXPECT_EQ(ProcessFileList(), 0);
    ASSERT_EQ(k.renames, (Names{std::string(kApp) + ">" + kMoved}));
    k.files[planted] = 0;
    k.fileIds[planted] = {0x1234, 0, 31337};
    k.refuseOpen.clear();
    k.images.insert(kDll);  // now a running program's, which can move
    EXPECT_EQ(ProcessFileList(), 0);
    ASSERT_GE(k.renames.size(), 2u) << "the DLL, then the list";
    EXPECT_EQ(k.renames[1], std::string(kDll) + ">" + kHold + "\\3-held.dll");
    EXPECT_EQ(k.files.count(planted), 1u);
    EXPECT_EQ(k.fileIds[planted], (std::vector<DWORD>{0x1234, 0, 31337})) << "the planted file is as it was";
    g_hListFile = INVALID_HANDLE_VALUE;
    RememberRunFiles(Wide("").c_str());
}

// A file put in the moved file's place in the holding directory (another
// file ID) is not the run's: once the program lets go it stays and the
// entry is done. Only the run writes there (beside an administrator's exe,
// in Common Files): the restart was handed the names as they moved.
TEST(MoveOutNames, AFileThatTookTheMovedFilesPlaceStays) {
    FakeKernel32 &k = FreshMachine();
    k.files = {{kList, 0}, {kApp, 0}, {k.exePath, 0}};
    k.images = {kApp};
    k.listFile = kList;
    k.list = std::string(kApp) + "\r\n";
    StartRunOnList();
    EXPECT_EQ(ProcessFileList(), 0);
    ASSERT_EQ(k.files.count(kMoved), 1u);
    k.images.clear();
    k.fileIds[kMoved] = {0x1234, 0, 4711};  // another file under the moved name
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(kMoved), 1u);
    ShutDown();
    EXPECT_EQ(k.files.count(kMoved), 1u);
    EXPECT_EQ(k.atRestart, kImageAndListForRestart);
    RememberRunFiles(Wide("").c_str());
}

// A running program's DLL in a subdirectory, listed before or after its exe:
// the list follows the moved files either way, and the install directory
// goes at the first pass, its subdirectory with it.
class MoveOutOrderTest : public ::testing::TestWithParam<Names> {};

std::string OrderName(const ::testing::TestParamInfo<Names> &info) {
    const char *const names[] = {"exe_first", "dll_first", "with_the_directory_line"};
    return names[info.index];
}

TEST_P(MoveOutOrderTest, TheInstallDirectoryGoesWhicheverHeldFileIsListedLast) {
    const char kPlugin[] = "C:\\App\\plugins\\plugin.dll";
    FakeKernel32 &k = FreshMachine();
    k.dirs.insert("C:\\App\\plugins");
    k.files = {{kList, 0}, {kApp, 0}, {kPlugin, 0}, {k.exePath, 0}};
    k.images = {kApp, kPlugin};
    k.listFile = kList;
    for (const std::string &line : GetParam()) k.list += line + "\r\n";
    StartRunOnList();

    EXPECT_EQ(ProcessFileList(), 0) << "moved: not gone yet";
    EXPECT_EQ(k.renames.size(), 3u) << "the exe, the DLL and the list";
    EXPECT_EQ(k.files.count(kList), 0u);
    EXPECT_EQ(k.dirs.count("C:\\App\\plugins"), 0u);
    EXPECT_EQ(k.dirs.count("C:\\App"), 0u) << "the install directory went while the program runs";
    k.images.clear();
    EXPECT_EQ(ProcessFileList(), 1);
    ShutDown();
    EXPECT_EQ(k.dirs.count(kHold), 0u);
    RememberRunFiles(Wide("").c_str());
}

INSTANTIATE_TEST_SUITE_P(Orders, MoveOutOrderTest,
                         ::testing::Values(Names{kApp, "C:\\App\\plugins\\plugin.dll"},
                                           Names{"C:\\App\\plugins\\plugin.dll", kApp},
                                           Names{kApp, "C:\\App\\plugins\\plugin.dll",
                                                 "C:\\App\\plugins\\"}),
                         OrderName);

}  // namespace

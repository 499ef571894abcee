// What the run saw before its first pass, and what a pass then deletes: only
// the file the uninstaller left, never one that a later install put there.
// Told by the file's presence, its file ID and write time, and the names of
// its directory.
#include "cleanup/cleanup.h"
#include "cleanup/log/runlog.h"
#include "cleanup/fence/seenfile.h"
#include "fake_kernel32.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace unloadrx;
using namespace unloadrx::fence;

namespace {

const char kFile[] = "C:\\App\\app.exe";
const char kListPath[] = "C:\\App\\uninstall.lst";
const char kAbsent[] = "C:\\App\\plugin.dll";  // listed, not there at start
const char kOther[] = "C:\\App\\readme.txt";   // unlisted, there at start
// File times, in 100 ns units.
const uint64_t kSecond = 10000000;
const uint64_t kRunStart = 100000 * kSecond;
const uint64_t kLongBefore = kRunStart - 86400 * kSecond;  // the uninstalled version's
const uint64_t kBeforeTheRun = kRunStart - 5 * kSecond;    // an installer's copy keeps its source's time
const uint64_t kWithinTheGrain = kRunStart - 1 * kSecond;  // a FAT time of a write just now
const uint64_t kDuringTheRun = kRunStart + 3 * kSecond;    // a running program's own writes

const char kBeside[] = "C:\\App\\new.dll";

struct SnapshotCase {
    const char *name;
    bool thereAtStart;
    std::function<void(FakeKernel32 &)> meanwhile;
    bool deleted;
    bool heldAtStart = false;  // open for delete refused until meanwhile
    uint64_t changeAtStart = 0;  // its change time at start (0: the volume gives none)
};

const SnapshotCase kCases[] = {
    {"the same file", true, [](FakeKernel32 &) {}, true},
    {"absent at start, there now", false,
     [](FakeKernel32 &k) {
         k.files[kFile] = 0;
         k.lastWrite[kFile] = kDuringTheRun;
     },
     false},
    {"rewritten in place by an installer", true,
     [](FakeKernel32 &k) { k.lastWrite[kFile] = kBeforeTheRun; }, false},
    {"appended to by the program that held it", true,
     [](FakeKernel32 &k) { k.lastWrite[kFile] = kDuringTheRun; }, true},
    {"written a moment ago on a volume that keeps 2 s", true,
     [](FakeKernel32 &k) { k.lastWrite[kFile] = kWithinTheGrain; }, true},
    // Only the file ID tells a new file written now.
    {"replaced by a file written now", true,
     [](FakeKernel32 &k) {
         k.fileIds[kFile] = {9, 0, 2};
         k.lastWrite[kFile] = kDuringTheRun;
     },
     false},
    {"replaced by a file with its source's time", true,
     [](FakeKernel32 &k) {
         k.fileIds[kFile] = {9, 0, 2};
         k.lastWrite[kFile] = kBeforeTheRun;
     },
     false},
    // A volume without file IDs: the write time alone decides.
    {"file ID zero, written now", true,
     [](FakeKernel32 &k) {
         k.fileIds[kFile] = {9, 0, 0};
         k.lastWrite[kFile] = kDuringTheRun;
     },
     true},
    {"file ID zero, its source's time", true,
     [](FakeKernel32 &k) {
         k.fileIds[kFile] = {9, 0, 0};
         k.lastWrite[kFile] = kBeforeTheRun;
     },
     false},
    // Without a change time, a size that moved tells a write that put its
    // time back: a same-version repair with other bytes.
    {"rewritten with the old copy's time, its size moved", true,
     [](FakeKernel32 &k) { k.contents[kFile] = "v1.0.1"; }, false},
    // A new install writes its images.
    {"a new image in its directory", true,
     [](FakeKernel32 &k) {
         k.files[kBeside] = 0;
         k.contents[kBeside] = FakeImage();
         k.lastWrite[kBeside] = kBeforeTheRun;
     },
     false},
    {"a listed name absent at start appears beside it, an image", true,
     [](FakeKernel32 &k) {
         k.files[kAbsent] = 0;
         k.contents[kAbsent] = FakeImage();
     },
     false},
    {"an unlisted file of the start replaced by an image", true,
     [](FakeKernel32 &k) {
         k.fileIds[kOther] = {9, 0, 5};
         k.contents[kOther] = FakeImage();
     },
     false},
    {"an image written over an unlisted file of the start", true,
     [](FakeKernel32 &k) {
         k.contents[kOther] = FakeImage();
         k.lastWrite[kOther] = kBeforeTheRun;
     },
     false},
    // A running program writes too: logs, settings, dumps. No sign.
    {"a new name in its directory, no image", true,
     [](FakeKernel32 &k) {
         k.files[kBeside] = 0;
         k.contents[kBeside] = "log line\r\n";
         k.lastWrite[kBeside] = kDuringTheRun;
     },
     true},
    {"a new name that starts as an image but is none", true,
     [](FakeKernel32 &k) {
         k.files[kBeside] = 0;
         k.contents[kBeside] = "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0", 4) + "XX";
     },
     true},
    {"an unlisted file of the start rewritten, no image", true,
     [](FakeKernel32 &k) {
         k.contents[kOther] = "[settings]";
         k.lastWrite[kOther] = kDuringTheRun;
     },
     true},
    {"a name of the start goes from its directory", true,
     [](FakeKernel32 &k) { k.files.erase(kOther); }, true},
    {"held at start-up without sharing, then let go", true,
     [](FakeKernel32 &k) { k.refuseOpen.clear(); }, true, true},
    // Where the volume gives change times, they tell a write; the last write
    // tells whose it was.
    {"unchanged, its change time the same", true, [](FakeKernel32 &) {}, true, false, 50},
    {"repaired in place with the old copy's time, its change time moved", true,
     [](FakeKernel32 &k) { k.changeTime[kFile] = kDuringTheRun; }, false, false, 50},
    {"appended to by its program, its change time moved", true,
     [](FakeKernel32 &k) {
         k.changeTime[kFile] = kDuringTheRun;
         k.lastWrite[kFile] = kDuringTheRun;
     },
     true, false, 50},
    {"replaced, the old copy's times and another ID", true,
     [](FakeKernel32 &k) { k.fileIds[kFile] = {9, 0, 2}; }, false, false, 50},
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
        g_fakeKernel.dirs = {"C:\\App"};
        g_fakeKernel.files[kOther] = 0;
    }
    void TearDown() override { RememberRunFiles(Wide("").c_str()); }
    static void UseHandleCalls(bool on) {
        g_fakeKernel.handleCalls = on;
        LoadFileCalls();
    }
    FakeKernel32 &k = g_fakeKernel;
};

TEST_P(SnapshotTest, APassDeletesOnlyTheFileTheRunSawFirst) {
    const SnapshotCase &c = GetParam();
    UseHandleCalls(true);
    if (c.thereAtStart) k.files[kFile] = 0;
    if (c.changeAtStart != 0) k.changeTime[kFile] = c.changeAtStart;
    if (c.heldAtStart) k.refuseOpen = {kFile};
    k.list = std::string(kFile) + "\r\n" + kAbsent + "\r\n";
    TakeSnapshot();
    c.meanwhile(k);
    EXPECT_EQ(ProcessFileList(), 1);  // left alone counts as done: it is not the run's
    EXPECT_EQ(k.files.count(kFile) == 0, c.deleted);
    EXPECT_TRUE(k.openHandles.empty());
    UseHandleCalls(false);
}

// A tree of 40 directories in one whose reading takes many slices: the
// snapshot records all of it and a pass checks all of it, each across
// slices of about 20 ms, which end between two reads of names, inside a
// directory too; the pass deletes every listed file, or none where a new
// install wrote in the last directory meanwhile.
// With only the first directories listed, the walk has recorded the later
// entries before the list reaches them: the walk still goes on to its end,
// or the tree would stay fenced and nothing in it would go.
TEST_F(SnapshotTest, ATreeReadInManySlicesIsRecordedAndCheckedWhole) {
    enum Variant { NOTHING_NEW, NEW_INSTALL, FEW_LISTED };
    for (Variant variant : {NOTHING_NEW, NEW_INSTALL, FEW_LISTED}) {
        const bool newInstall = variant == NEW_INSTALL;
        SCOPED_TRACE(newInstall ? "a new install wrote in it" : variant == FEW_LISTED ? "5 of 40 listed" : "nothing new");
        SetUp();
        UseHandleCalls(true);
        uint64_t clock = 0;
        k.clock = &clock;
        k.msPerNamesRead = 3;
        k.files[kListPath] = 0;
        RememberRunFiles(Wide(kListPath).c_str());
        std::vector<std::string> files;
        for (int i = 0; i < 40; i++) {
            std::string dir = "C:\\App\\s" + std::to_string(i);
            k.dirs.insert(dir);
            files.push_back(dir + "\\f.dat");
            k.files[files.back()] = 0;
            k.lastWrite[files.back()] = kLongBefore;
            if (variant != FEW_LISTED || i < 5) k.list += files.back() + "\r\n";
        }
        for (int walk = 0; walk < 2; walk++) {
            // The record: its entries, then (after its signal) their tree.
            const int trees = walk == 0 ? StartSnapshot() : 0;
            if (walk == 1 && newInstall) {
                k.files["C:\\App\\s39\\new.dll"] = 0;
                k.contents["C:\\App\\s39\\new.dll"] = FakeImage();
            }
            if (walk == 1) StartFileListPass();
            int slices = 0, verdict;
            for (int part = 0; part <= trees; part++) {
                if (part == 1) StartTreesAfterTheSignal();
                do {
                    uint64_t start = clock;
                    verdict = ContinueListWalk();
                    slices++;
                    EXPECT_LE(clock - start, LIST_SLICE_MS + 3) << "slice " << slices;
                } while (verdict == VERDICT_SLICE_ENDED && slices < 1000);
                EXPECT_EQ(verdict, 1);
            }
            EXPECT_GT(slices, 5) << (walk == 0 ? "the snapshot" : "the pass");
        }
        size_t left = 0;
        for (const std::string &f : files) left += k.files.count(f);
        EXPECT_EQ(left, newInstall ? files.size() : variant == FEW_LISTED ? 35u : 0u);
        k.clock = nullptr;
        UseHandleCalls(false);
    }
}

// A name that stays in a directory of 600 other names: the read that tells
// it, at the end of each pass, goes on across slices of about 20 ms as the
// tree's walk does, and the name brings the pass back until it goes.
TEST_F(SnapshotTest, TheReadOfANameThatStaysInABigDirectoryRunsInSlices) {
    UseHandleCalls(true);
    uint64_t clock = 0;
    k.clock = &clock;
    k.msPerNamesRead = 3;
    k.failCalls = {"DispositionEx"};  // no POSIX deletion
    k.files[kListPath] = 0;
    RememberRunFiles(Wide(kListPath).c_str());
    k.dirs.insert("C:\\App\\big");
    for (int i = 0; i < 600; i++) {
        std::string other = "C:\\App\\big\\other" + std::to_string(i) + ".dat";
        k.files[other] = 0;
        k.lastWrite[other] = kLongBefore;
    }
    const std::string held = "C:\\App\\big\\held.dll", free = "C:\\App\\big\\free.dll";
    for (const std::string &f : {held, free}) {
        k.files[f] = 0;
        k.lastWrite[f] = k.changeTime[f] = kLongBefore;
        k.list += f + "\r\n";
    }
    k.pendingNames = {held};
    for (int walk = 0; walk < 4; walk++) {
        if (walk == 3) {  // the holder let go
            k.pendingNames.clear();
            k.files.erase(held);
        }
        if (walk == 0) StartSnapshot(); else StartFileListPass();
        int slices = 0, verdict;
        do {
            uint64_t start = clock;
            verdict = ContinueListWalk();
            slices++;
            EXPECT_LE(clock - start, LIST_SLICE_MS + 3) << "walk " << walk << ", slice " << slices;
        } while (verdict == VERDICT_SLICE_ENDED && slices < 1000);
        EXPECT_EQ(verdict, walk == 0 || walk == 3 ? 1 : 0) << "walk " << walk;
    }
    EXPECT_EQ(k.files.count(free), 0u);
    EXPECT_EQ(k.files.count(held), 0u);
    size_t dispositions = 0;
    for (const std::string &call : k.log) dispositions += call.rfind("Disposition ", 0) == 0;
    EXPECT_EQ(dispositions, 2u) << "each deleted once";
    k.clock = nullptr;
    UseHandleCalls(false);
}

// Once a new image came, the directory stays fenced for the run.
TEST_F(SnapshotTest, ADirectoryWithANewNameStaysFencedForTheRun) {
    UseHandleCalls(true);
    k.files[kFile] = 0;
    k.refuseOpen = {kFile};
    k.list = std::string(kFile) + "\r\n";
    TakeSnapshot();
    EXPECT_EQ(ProcessFileList(), 0);  // held
    k.files[kBeside] = 0;
    k.contents[kBeside] = FakeImage();
    EXPECT_EQ(ProcessFileList(), 1);  // fenced
    k.files.erase(kBeside);
    k.refuseOpen.clear();
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(kFile), 1u);
    UseHandleCalls(false);
}

// A file the run deleted that comes back under its name is never deleted
// again. An image is a new install's: its directory, with the held file in
// it, is fenced. Anything else is the program's own (settings saved at its
// end): the held file still goes once let go.
TEST_F(SnapshotTest, ANameTheRunDeletedThatComesBackFencesItsDirectory) {
    for (bool image : {true, false}) {
        SCOPED_TRACE(image ? "an image" : "no image");
        SetUp();
        UseHandleCalls(true);
        k.files[kFile] = 0;
        k.files[kAbsent] = 0;
        k.refuseOpen = {kFile};
        k.list = std::string(kAbsent) + "\r\n" + kFile + "\r\n";
        TakeSnapshot();
        EXPECT_EQ(ProcessFileList(), 0);  // kAbsent deleted, kFile held
        EXPECT_EQ(k.files.count(kAbsent), 0u);
        k.files[kAbsent] = 0;  // written again
        k.contents[kAbsent] = image ? FakeImage() : "[settings]";
        k.refuseOpen.clear();
        EXPECT_EQ(ProcessFileList(), 1);
        EXPECT_EQ(k.files.count(kAbsent), 1u);
        EXPECT_EQ(k.files.count(kFile), image ? 1u : 0u);
        UseHandleCalls(false);
    }
}

// What is written while the record is taken is the old install's, as a
// write after it would be: a log its program appends to goes with the
// rest, a copy with its source's time stays, and an image written then
// fences its tree.
TEST_F(SnapshotTest, WhatIsWrittenWhileTheRecordIsTakenIsTheOldInstallsUnlessAnImage) {
    enum Written { LISTED_APPENDED, LISTED_SET_BACK, IMAGE_BESIDE };
    for (Written written : {LISTED_APPENDED, LISTED_SET_BACK, IMAGE_BESIDE}) {
        SCOPED_TRACE(written == LISTED_APPENDED   ? "the listed file appended to"
                     : written == LISTED_SET_BACK ? "the listed file copied with its source's time"
                                                  : "an image beside it");
        SetUp();
        UseHandleCalls(true);
        k.files[kFile] = 0;
        k.files[kAbsent] = 0;
        k.lastWrite[kAbsent] = kLongBefore;
        if (written == IMAGE_BESIDE) {
            k.files[kBeside] = 0;
            k.contents[kBeside] = FakeImage();
            k.changeTime[kBeside] = kRunStart + 1;
        } else {
            k.changeTime[kFile] = kRunStart + 1;
            if (written == LISTED_APPENDED) k.lastWrite[kFile] = kRunStart + 1;
        }
        k.list = std::string(kFile) + "\r\n" + kAbsent + "\r\n";
        TakeSnapshot();
        EXPECT_EQ(ProcessFileList(), 1);
        EXPECT_EQ(k.files.count(kFile), written == LISTED_APPENDED ? 0u : 1u);
        EXPECT_EQ(k.files.count(kAbsent), written == IMAGE_BESIDE ? 1u : 0u);
        UseHandleCalls(false);
    }
}

// A new file that cannot be read (held without read sharing) may be an
// image: the tree is fenced for that pass alone, its entries waited for as
// refusals; once it can be read and is no image, the next pass deletes.
TEST_F(SnapshotTest, AFileThatCannotBeReadFencesForOnePass) {
    UseHandleCalls(true);
    k.files[kFile] = 0;
    k.list = std::string(kFile) + "\r\n";
    TakeSnapshot();
    k.files[kBeside] = 0;
    k.contents[kBeside] = "dump";
    k.refuseRead = {kBeside};
    EXPECT_EQ(ProcessFileList(), 0);  // waited for: retried at the next pass
    EXPECT_EQ(k.files.count(kFile), 1u);
    k.refuseRead.clear();
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(kFile), 0u);
    UseHandleCalls(false);
}

// A file written since that stays unreadable (a log its program keeps open
// without read sharing, a lock file) fences its tree for two passes only:
// then it is taken for the running program's own, and the next pass deletes
// the tree's entries.
TEST_F(SnapshotTest, AFileThatStaysUnreadableFencesForTwoPassesOnly) {
    UseHandleCalls(true);
    k.files[kFile] = 0;
    k.list = std::string(kFile) + "\r\n";
    TakeSnapshot();
    k.files[kBeside] = 0;
    k.contents[kBeside] = "log";
    k.lastWrite[kBeside] = kDuringTheRun;
    k.refuseRead = {kBeside};
    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(k.files.count(kFile), 1u);
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(kFile), 0u);
    EXPECT_EQ(k.files.count(kBeside), 1u) << "not listed: never the run's";
    UseHandleCalls(false);
}

// A read-only image whose deletion is refused gets its bit back; the change
// time that moves with it is the run's own doing: no sign of a new install,
// and the file still goes once the refusal ends.
TEST_F(SnapshotTest, TheRunsOwnAttributeChangesAreNoWrite) {
    UseHandleCalls(true);
    k.build = 17134;  // clears the bit, as Wine and Windows before 1809 need
    LoadFileCalls();
    k.files[kFile] = FILE_ATTRIBUTE_READONLY;
    k.contents[kFile] = FakeImage();
    k.changeTime[kFile] = 50;
    k.list = std::string(kFile) + "\r\n";
    TakeSnapshot();
    k.failCalls = {"DispositionEx", "Disposition"};
    k.failError = ERROR_SHARING_VIOLATION;
    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(k.files[kFile], static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) << "its bit put back";
    EXPECT_NE(k.changeTime[kFile], 50u);
    k.failCalls.clear();
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(kFile), 0u) << "not taken for a new install's image";
    UseHandleCalls(false);
}

// A file found no image is not read again until it is written again; then
// it is, and an image it has become fences the tree.
TEST_F(SnapshotTest, AFileFoundNoImageIsReadAgainOnlyOnceWrittenAgain) {
    UseHandleCalls(true);
    k.files[kFile] = 0;
    k.refuseOpen = {kFile};
    k.list = std::string(kFile) + "\r\n";
    TakeSnapshot();
    k.files[kBeside] = 0;
    k.contents[kBeside] = "log";
    k.changeTime[kBeside] = 5;
    auto reads = [&] {
        return std::count(k.log.begin(), k.log.end(), std::string("CreateFileW ") + kBeside);
    };
    k.log.clear();
    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(reads(), 1);
    k.log.clear();
    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(reads(), 0) << "found no image, unchanged since";
    k.contents[kBeside] = FakeImage();
    k.changeTime[kBeside] = 6;
    k.log.clear();
    EXPECT_EQ(ProcessFileList(), 1);  // fenced: left alone
    EXPECT_EQ(reads(), 1);
    k.refuseOpen.clear();
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(kFile), 1u);
    UseHandleCalls(false);
}

// The directory's names are read once a pass, not once an entry.
TEST_F(SnapshotTest, ADirectoryIsReadOnceAtTheSnapshotAndOnceAPass) {
    UseHandleCalls(true);
    std::string list;
    for (int i = 0; i < 5; i++) {
        std::string f = "C:\\App\\f" + std::to_string(i);
        k.files[f] = 0;
        list += f + "\r\n";
    }
    k.refuseOpen = {"C:\\App\\f4"};
    k.list = list;
    // The opens to read its names: its removal's open (tried once a pass,
    // refused, 145) is no read.
    auto opens = [&] {
        int n = 0;
        for (const std::string &line : k.log)
            n += (line == "CreateFileW C:\\App") - (line == "RemoveOpenDirectory C:\\App");
        k.log.clear();
        return n;
    };
    TakeSnapshot();
    EXPECT_EQ(opens(), 1);
    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(opens(), 1);
    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(opens(), 1);
    UseHandleCalls(false);
}

// 1,000 lines, each in a directory of its own that is gone, and one file
// that is there: the reads the record makes anyway tell the absent ones,
// with no call of their own (once, each took a refused open and a look by
// path). A name the listing cannot give (an 8.3 name) is still looked at
// by its path, and the free file goes at the first pass.
TEST_F(SnapshotTest, LinesInDirectoriesThatAreGoneCostNoCallEach) {
    UseHandleCalls(true);
    k.files[kFile] = 0;
    k.aliases["C:\\App\\OTHER~1.DLL"] = kOther;
    std::string list = std::string(kFile) + "\r\nC:\\App\\OTHER~1.DLL\r\n";
    for (int i = 0; i < 1000; i++) list += "C:\\App\\gone" + std::to_string(i) + "\\f.dll\r\n";
    k.list = list;
    k.log.clear();
    TakeSnapshot();
    size_t calls = 0;
    for (const std::string &line : k.log)
        calls += line.rfind("CreateFileW ", 0) == 0 || line.rfind("GetFileAttributesExW ", 0) == 0;
    EXPECT_LE(calls, 4u) << "the directory's open, the 8.3 name's look";
    EXPECT_TRUE(IsEntryInRecord(Wide("C:\\App\\gone7\\f.dll").c_str()));
    EXPECT_TRUE(IsEntryDone(Wide("C:\\App\\gone7\\f.dll").c_str())) << "absent at the start";
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(kFile), 0u);
    EXPECT_EQ(k.files.count(kOther), 0u) << "by its 8.3 name, as before";
    UseHandleCalls(false);
}

// An install tree of 50 empty directories beside two held files: each
// pass's fence check reads an empty one again only once its write time has
// moved (a name made in it), and an image written into one still fences the
// tree: the listed file the new install left stays. On a volume not known
// to move directory times, every one is read at every pass.
TEST_F(SnapshotTest, EmptyDirectoriesAreReadAgainOnlyOnceTheirTimeMoves) {
    const std::string same = "C:\\App\\same.dll";
    for (const char *system : {"NTFS", "FAT32"}) {
        SCOPED_TRACE(system);
        SetUp();
        UseHandleCalls(true);
        k.fileSystem = system;
        k.files[kFile] = 0;
        k.files[same] = 0;
        for (int i = 0; i < 50; i++) k.dirs.insert("C:\\App\\e" + std::to_string(i));
        k.refuseOpen = {kFile, same};
        k.list = std::string(kFile) + "\r\n" + same + "\r\n";
        auto emptyReads = [&] {
            size_t n = 0;
            for (const std::string &line : k.log)
                n += line.rfind("CreateFileW C:\\App\\e", 0) == 0 && line.find('\\', 20) == std::string::npos;
            k.log.clear();
            return n;
        };
        const bool moves = std::string(system) == "NTFS";
        TakeSnapshot();
        EXPECT_EQ(emptyReads(), 50u) << "the record reads each once";
        for (int pass = 1; pass <= 2; pass++) {
            EXPECT_EQ(ProcessFileList(), 0);
            EXPECT_EQ(emptyReads(), moves ? 0u : 50u) << "pass " << pass;
        }
        k.files["C:\\App\\e7\\new.dll"] = 0;
        k.contents["C:\\App\\e7\\new.dll"] = FakeImage();
        k.lastWrite["C:\\App\\e7\\new.dll"] = kBeforeTheRun;
        k.refuseOpen = {kFile};
        EXPECT_EQ(ProcessFileList(), 1) << "the held one is the new install's too";
        if (moves) EXPECT_EQ(emptyReads(), 1u) << "the one a name was made in";
        EXPECT_EQ(k.files.count(same), 1u) << "fenced: the new install's";
        UseHandleCalls(false);
    }
}

// A tree of 2,000 empty directories beside a held file, each look at a
// directory's attributes costing 1 ms: the fence's check at the next pass
// reads none of them again, and still gives the thread back within each
// slice. Once, it looked at all of them in one go (2 s without an answer).
TEST_F(SnapshotTest, ACheckThatReadsNoEmptyDirectoryStillRunsInSlices) {
    UseHandleCalls(true);
    uint64_t clock = 0;
    k.clock = &clock;
    k.files[kListPath] = 0;
    k.files[kFile] = 0;
    k.refuseOpen = {kFile};
    RememberRunFiles(Wide(kListPath).c_str());
    for (int i = 0; i < 2000; i++) k.dirs.insert("C:\\App\\e" + std::to_string(i));
    k.list = std::string(kFile) + "\r\n";
    TakeSnapshot();
    k.msPerLook = 1;
    for (int pass = 1; pass <= 2; pass++) {
        SCOPED_TRACE(pass);
        StartFileListPass();
        int slices = 0, verdict;
        do {
            const uint64_t start = clock;
            verdict = ContinueListWalk();
            slices++;
            EXPECT_LE(clock - start, LIST_SLICE_MS + 3) << "slice " << slices;
        } while (verdict == VERDICT_SLICE_ENDED && slices < 1000);
        EXPECT_EQ(verdict, 0) << "the held file";
        EXPECT_GT(slices, 50);
    }
    k.clock = nullptr;
    UseHandleCalls(false);
}

INSTANTIATE_TEST_SUITE_P(Entries, SnapshotTest, ::testing::ValuesIn(kCases), CaseName());

// Where the list's volume keeps change times, the record names the listed
// entries, is signalled, and walks the install tree afterwards, while an
// installer may write: a name there written since the moment is read for
// an image. A listed file is judged as a pass finds it. On a volume without
// change times all of it comes before the signal.
TEST_F(SnapshotTest, ARecordWalkedAfterItsMomentJudgesByIt) {
    const struct {
        const char *name;
        const char *fileSystem;
        std::function<void(FakeKernel32 &)> sinceTheMoment;  // before the walk
        bool deleted;
    } rows[] = {
        {"there before, unchanged", "NTFS", [](FakeKernel32 &k) { k.changeTime[kFile] = 50; }, true},
        {"there before, written by its program since", "NTFS",
         [](FakeKernel32 &k) { k.changeTime[kFile] = k.lastWrite[kFile] = kDuringTheRun; }, true},
        {"there before, rewritten in place with its source's time", "NTFS",
         [](FakeKernel32 &k) {
             k.changeTime[kFile] = kDuringTheRun;
             k.lastWrite[kFile] = kBeforeTheRun;
         },
         false},
        // In a subdirectory, which only the tree's walk reads.
        {"an image written in its tree after the moment", "NTFS",
         [](FakeKernel32 &k) {
             k.changeTime[kFile] = 50;
             k.dirs.insert("C:\\App\\bin");
             k.files["C:\\App\\bin\\new.dll"] = 0;
             k.contents["C:\\App\\bin\\new.dll"] = FakeImage();
             k.changeTime["C:\\App\\bin\\new.dll"] = kDuringTheRun;
             k.lastWrite["C:\\App\\bin\\new.dll"] = kBeforeTheRun;
         },
         false},
        {"an old image in its tree, unchanged", "NTFS",
         [](FakeKernel32 &k) {
             k.changeTime[kFile] = 50;
             k.dirs.insert("C:\\App\\bin");
             k.files["C:\\App\\bin\\old.dll"] = 0;
             k.contents["C:\\App\\bin\\old.dll"] = FakeImage();
             k.changeTime["C:\\App\\bin\\old.dll"] = 40;
             k.lastWrite["C:\\App\\bin\\old.dll"] = kLongBefore;
         },
         true},
        {"a volume without change times: written while the walk came first", "FAT32",
         [](FakeKernel32 &k) { k.lastWrite[kFile] = kDuringTheRun; }, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        UseHandleCalls(true);
        k.fileSystem = row.fileSystem;
        k.files[kListPath] = 0;
        k.files[kFile] = 0;
        RememberRunFiles(Wide(kListPath).c_str());
        k.list = std::string(kFile) + "\r\n";
        row.sinceTheMoment(k);
        TakeSnapshot();
        EXPECT_EQ(ProcessFileList(), 1);
        EXPECT_EQ(k.files.count(kFile) == 0, row.deleted);
        UseHandleCalls(false);
    }
}

// The one answer to "is this still the file the run saw?", from what was
// seen and what is there now, each read by its handle (a volume and a size
// known) or by a directory's read (neither volume nor, on some volumes, a
// change time).
TEST(SeenFileRule, WhatBecameOfASeenFile) {
    const uint64_t kMoment = kRunStart - TIME_GRAIN;
    const DWORD kVolume = 0x1234;
    struct Row {
        const char *name;
        FileState seen;
        uint64_t seenAt;  // the moment it was seen against: 0 for none
        FileState now;
        SinceSeen since;
    };
    const Row rows[] = {
        {"nothing changed", {0, kLongBefore, 7, 50, 10, kVolume}, 0, {0, kLongBefore, 7, 50, 10, kVolume},
         SinceSeen::Same},
        {"only its attributes, as the run clears read-only", {1, kLongBefore, 7, 50, 10, kVolume}, 0,
         {0, kLongBefore, 7, 50, 10, kVolume}, SinceSeen::Same},
        {"another ID", {0, kLongBefore, 7, 50, 10, kVolume}, 0, {0, kLongBefore, 8, 50, 10, kVolume},
         SinceSeen::Another},
        {"the same ID on another volume", {0, kLongBefore, 7, 50, 10, kVolume}, 0,
         {0, kLongBefore, 7, 50, 10, 0x5678}, SinceSeen::Another},
        {"a volume not read at the record", {0, kLongBefore, 7, 50, 10, 0}, 0, {0, kLongBefore, 7, 50, 10, kVolume},
         SinceSeen::Same},
        {"its change time moved, its last write of before", {0, kLongBefore, 7, 50, 10, kVolume}, 0,
         {0, kLongBefore, 7, kDuringTheRun, 10, kVolume}, SinceSeen::SetBack},
        {"its change time moved with a write now", {0, kLongBefore, 7, 50, 10, kVolume}, 0,
         {0, kDuringTheRun, 7, kDuringTheRun, 12, kVolume}, SinceSeen::Written},
        {"no change time, its size moved, its time put back", {0, kLongBefore, 7, 0, 10, kVolume}, 0,
         {0, kLongBefore, 7, 0, 11, kVolume}, SinceSeen::SetBack},
        {"no change time, a size not read", {0, kLongBefore, 7, 0, SIZE_UNKNOWN, kVolume}, 0,
         {0, kLongBefore, 7, 0, 11, kVolume}, SinceSeen::Same},
        {"no change time, written now", {0, kLongBefore, 7, 0, 10, kVolume}, 0, {0, kWithinTheGrain, 7, 0, 10, kVolume},
         SinceSeen::Written},
        {"being written when it was seen, nothing since", {0, kDuringTheRun, 7, kDuringTheRun, 10, kVolume},
         kRunStart, {0, kDuringTheRun, 7, kDuringTheRun, 10, kVolume}, SinceSeen::Written},
        {"being written when seen, set back since", {0, kDuringTheRun, 7, kDuringTheRun, 10, kVolume}, kRunStart,
         {0, kBeforeTheRun, 7, kDuringTheRun, 10, kVolume}, SinceSeen::SetBack},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SeenFile seen;
        SeeFile(&row.seen, row.seenAt, &seen);
        EXPECT_EQ(WhatBecameOf(&seen, &row.now, kMoment), row.since);
    }
}

// A file in a drive's root is recorded as there, by the root's read, and
// goes as anywhere else, in either form of its path; the root stays.
TEST_F(SnapshotTest, AFileInADrivesRootIsRecordedAndDeleted) {
    UseHandleCalls(true);
    k.dirs.insert("C:\\");
    k.files["C:\\ro1.txt"] = FILE_ATTRIBUTE_READONLY;
    k.files["C:\\ro2.txt"] = 0;
    k.list = "C:\\ro1.txt\r\n\\\\?\\C:\\ro2.txt\r\n";
    TakeSnapshot();
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count("C:\\ro1.txt"), 0u);
    EXPECT_EQ(k.files.count("C:\\ro2.txt"), 0u);
    EXPECT_EQ(k.dirs.count("C:\\"), 1u);
    UseHandleCalls(false);
}

// A line the installer appended after the record: what is there now may
// already be a new install's, so it is left, and the log says why.
TEST_F(SnapshotTest, ALineAddedAfterTheRecordIsLeftAlone) {
    UseHandleCalls(true);
    k.files[kFile] = 0;
    k.list = "";
    TakeSnapshot();
    k.list = std::string(kFile) + "\r\n";
    k.dirs.insert("C:\\Temp");
    ASSERT_EQ(OpenRunLog(Wide("C:\\Temp\\run.log").c_str(), Wide("").c_str()), 1);
    EXPECT_EQ(ProcessFileList(), 1);
    CloseRunLog();
    EXPECT_EQ(k.files.count(kFile), 1u);
    EXPECT_NE(k.contents["C:\\Temp\\run.log"].find(std::string("left alone, not in the record taken at the start: ") +
                                                     kFile),
              std::string::npos);
    UseHandleCalls(false);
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
    EXPECT_EQ(std::count(read.begin(), read.end(), kFile), 1) << "the entry, by its path";
    EXPECT_EQ(std::count(read.begin(), read.end(), kListPath), 0) << "the list is the run's own";
}

// Whatever name a line gives a file, it is one record: an 8.3 name leads to
// its long name's, whose file ID and fence then hold.
TEST_F(SnapshotTest, AFileNamedByIts83NameIsTheRecordOfItsLongName) {
    const std::string shortName = "C:\\App\\APPLIC~1.EXE";
    const std::string longName = "C:\\App\\application.exe";
    UseHandleCalls(true);
    k.aliases[shortName] = longName;

    // Replaced with a fresh file under its long name: another file.
    k.files[longName] = 0;
    k.lastWrite[longName] = kLongBefore;
    k.list = shortName + "\r\n";
    TakeSnapshot();
    k.fileIds[longName] = {9, 0, 2};
    k.lastWrite[longName] = kDuringTheRun;
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(longName), 1u) << "a new install's file, renamed over it";

    // Deleted by its 8.3 name, back under its long name: the directory is fenced.
    SetUp();
    UseHandleCalls(true);
    k.aliases[shortName] = longName;
    k.files[longName] = 0;
    k.files[kFile] = 0;
    k.refuseOpen = {kFile};
    k.list = shortName + "\r\n" + kFile + "\r\n";
    TakeSnapshot();
    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(k.files.count(longName), 0u);
    k.files[longName] = 0;  // the new version's, written in place
    k.contents[longName] = FakeImage();
    k.refuseOpen.clear();
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(longName), 1u);
    EXPECT_EQ(k.files.count(kFile), 1u) << "its directory is a new install's now";
    UseHandleCalls(false);
}

// A directory written with an 8.3 name is the directory of its long name.
TEST_F(SnapshotTest, ADirectoryNamedByIts83NameIsFencedAsItsLongName) {
    UseHandleCalls(true);
    k.dirs = {"C:\\Program Files", "C:\\Program Files\\App"};
    k.aliases["C:\\PROGRA~1"] = "C:\\Program Files";
    const std::string held = "C:\\Program Files\\App\\app.exe";
    const std::string other = "C:\\Program Files\\App\\app.dll";
    k.files[held] = 0;
    k.files[other] = 0;
    k.refuseOpen = {held};
    k.list = "C:\\PROGRA~1\\App\\app.dll\r\n" + held + "\r\n";
    TakeSnapshot();
    EXPECT_EQ(ProcessFileList(), 0);
    EXPECT_EQ(k.files.count(other), 0u);
    k.files[other] = 0;  // back: a new install's
    k.contents[other] = FakeImage();
    k.refuseOpen.clear();
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(held), 1u);
    UseHandleCalls(false);
}

// Far more names than the tables first hold: the snapshot grows, and a new
// install's file is still left alone, past where the fixed tables stopped
// (65,536 names, 8,192 directories).
TEST_F(SnapshotTest, ATableNeverFillsSoTheSafetyStaysOn) {
    UseHandleCalls(true);
    k.namesPerRead = 400;
    // 70,000 absent lines, then the file a new install replaces.
    std::string list;
    for (int i = 0; i < 70000; i++) list += "C:\\App\\gone" + std::to_string(i) + "\r\n";
    k.files[kFile] = 0;
    k.list = list + kFile + "\r\n";
    TakeSnapshot();
    k.fileIds[kFile] = {9, 0, 2};
    k.lastWrite[kFile] = kDuringTheRun;
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(kFile), 1u);

    // One file in each of 16,385 directories, the last one fenced by a new image.
    SetUp();
    UseHandleCalls(true);
    list.clear();
    for (int i = 0; i < 16385; i++) {
        std::string dir = "C:\\D" + std::to_string(i);
        k.dirs.insert(dir);
        k.files[dir + "\\f"] = 0;
        list += dir + "\\f\r\n";
    }
    k.list = list;
    TakeSnapshot();
    k.files["C:\\D16384\\new.dll"] = 0;
    k.contents["C:\\D16384\\new.dll"] = FakeImage();
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count("C:\\D16384\\f"), 1u) << "a new install writes there";
    EXPECT_EQ(k.files.count("C:\\D16383\\f"), 0u);
    EXPECT_EQ(k.files.size(), 3u);  // kOther, and the fenced directory's two
    EXPECT_EQ(k.dirs.size(), 2u);   // C:\App and the fenced one
    UseHandleCalls(false);
}

// When memory for the records cannot be had, nothing unrecorded is deleted.
TEST_F(SnapshotTest, WithoutMemoryForItsRecordAnEntryIsLeftAlone) {
    UseHandleCalls(true);
    BeginSnapshot();  // gives back what an earlier snapshot kept
    k.files[kFile] = 0;
    k.list = std::string(kFile) + "\r\n";
    k.heapLeft = 0;
    TakeSnapshot();
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(kFile), 1u);

    // Room for the directory's record and a first table of names, too little
    // for all of a directory of 300 names: its entries are left alone.
    SetUp();
    UseHandleCalls(true);
    BeginSnapshot();
    for (int i = 0; i < 300; i++) k.files["C:\\App\\n" + std::to_string(i)] = 0;
    k.files[kFile] = 0;
    k.list = std::string(kFile) + "\r\n";
    k.heapLeft = 256 * 48 + 256 * 16;
    TakeSnapshot();
    k.dirs.insert("C:\\Temp");
    k.heapLeft = SIZE_MAX;  // the log's own records, from here on
    ASSERT_EQ(OpenRunLog(Wide("C:\\Temp\\run.log").c_str(), Wide("").c_str()), 1);
    EXPECT_EQ(ProcessFileList(), 1);
    CloseRunLog();
    EXPECT_EQ(k.files.count(kFile), 1u);
    // Left for the reason it is: no new install wrote there.
    const std::string &log = k.contents["C:\\Temp\\run.log"];
    EXPECT_NE(log.find(std::string("left alone, no memory to record what the run saw of it: ") + kFile),
              std::string::npos) << log;
    EXPECT_EQ(log.find("a new install"), std::string::npos) << log;
    UseHandleCalls(false);
}

// A second snapshot in the same process (a second run) starts afresh.
TEST_F(SnapshotTest, ASnapshotForgetsTheOneBefore) {
    UseHandleCalls(true);
    k.list = std::string(kFile) + "\r\n";
    TakeSnapshot();  // absent then
    k.files[kFile] = 0;
    TakeSnapshot();  // there now
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(k.files.count(kFile), 0u);
    UseHandleCalls(false);
}

}  // namespace

// Entry removal's decisions, and what each leaves on the disk, against the
// recording fake with the handle calls of every system the exe loads on.
// What the real file system does is proven under Wine (tests/win).
#include "cleanup/cleanup.h"
#include "fake_kernel32.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace unloadrx;

namespace {

using Log = std::vector<std::string>;

class EntryTest : public ::testing::Test {
protected:
    void SetUp() override { Start("C:\\work"); }

    // A new run whose start-up directory is cwd.
    void Start(const std::string &cwd) {
        RemoveEmptiedDirectory();  // whatever an earlier case left to try
        ResetFakeKernel();
        k.handleCalls = true;
        LoadFileCalls();
        k.cwd = cwd;
        RememberStartDirectory();
        BeginSnapshot();
        k.log.clear();
    }

    // The entry recorded as the run's start records it, its calls not told.
    static int Delete(const std::string &path) {
        FakeKernel32 &fake = g_fakeKernel;
        const size_t told = fake.log.size();
        RecordEntry(Wide(path).c_str());
        fake.log.resize(told);
        return DeleteListedFile(Wide(path).c_str());
    }
    // One entry and the end of its pass, which tries the directory it emptied.
    // As a pass ends: names that stay bring it back.
    static int DeleteAndFinish(const std::string &path) {
        int verdict = Delete(path);
        RemoveEmptiedDirectory();
        return NamesStayedSinceLastAsked() ? 0 : verdict;
    }

    // The one file a deletion asked for: opened by exactly this name to be
    // deleted, and gone.
    bool DeletedAs(const std::string &path) const {
        const Log opens = Calls("CreateFileW");
        return std::count(opens.begin(), opens.end(), path) > 0 && !k.files.count(path) &&
               (!Calls("DispositionEx").empty() || !Calls("Disposition").empty());
    }

    // The calls of one kind, with their arguments.
    Log Calls(const std::string &kind) const {
        Log calls;
        for (const std::string &line : k.log)
            if (line.rfind(kind + " ", 0) == 0) calls.push_back(line.substr(kind.size() + 1));
        return calls;
    }
    // Each try to remove a directory, by its path or through one open.
    Log DirectoryRemovals() const {
        Log calls;
        for (const std::string &line : k.log)
            for (const std::string kind : {"RemoveDirectoryW ", "RemoveOpenDirectory "})
                if (line.rfind(kind, 0) == 0) calls.push_back(line.substr(kind.size()));
        return calls;
    }

    // The looks at a file's name by path: a directory's own (a link before
    // its removal) are none.
    Log LooksAtNames(const Names &dirs) const {
        Log looks;
        for (const std::string &path : Calls("GetFileAttributesW"))
            if (!dirs.count(path)) looks.push_back(path);
        return looks;
    }

    FakeKernel32 &k = g_fakeKernel;
};

// Faults: the directory removed before the pass is done with it, the parent
// removed with it, the current directory moved when it is elsewhere, a
// directory made again after its removal taken as the run's.
TEST_F(EntryTest, DeletesFileAndRemovesItsDirectoryOnlyOnceThePassIsDoneWithItAndOnlyOnce) {
    k.files["C:\\app\\bin\\tool.exe"] = FILE_ATTRIBUTE_READONLY | 0x20;
    k.dirs = {"C:\\app", "C:\\app\\bin"};
    EXPECT_EQ(Delete("C:\\app\\bin\\tool.exe"), 1);
    EXPECT_TRUE(DeletedAs("C:\\app\\bin\\tool.exe"));
    EXPECT_EQ(k.dirs, (Names{"C:\\app", "C:\\app\\bin"})) << "not before the pass is done with it";
    RemoveEmptiedDirectory();
    EXPECT_EQ(k.cwd, "C:\\work") << "the current directory is not in it";
    EXPECT_TRUE(k.files.empty());
    EXPECT_EQ(k.dirs, (Names{"C:\\app"}));  // never the parent
    k.dirs.insert("C:\\app\\bin");  // made again: a new install's
    RemoveEmptiedDirectory();
    EXPECT_EQ(k.dirs, (Names{"C:\\app", "C:\\app\\bin"}));
}

// The next entry in the same directory comes before the removal; one in
// another directory makes the one before it go.
TEST_F(EntryTest, DirectoryIsTriedAfterTheLastDeletionInItNotAfterEachOne) {
    for (const char *f : {"C:\\a\\1", "C:\\a\\2", "C:\\b\\1", "C:\\a\\3"}) k.files[f] = 0;
    k.dirs = {"C:\\a", "C:\\b"};
    for (const char *f : {"C:\\a\\1", "C:\\a\\2", "C:\\b\\1", "C:\\a\\3"}) EXPECT_EQ(Delete(f), 1);
    RemoveEmptiedDirectory();
    EXPECT_EQ(DirectoryRemovals(), (Log{"C:\\a", "C:\\b", "C:\\a"}));
    EXPECT_TRUE(k.dirs.empty());
}

// Faults: a directory a line names deleted or removed as if it were the
// file, the directory of an absent file removed, the current directory moved.
TEST_F(EntryTest, AbsentFileOrADirectoryIsDoneAndNothingElseIsTouched) {
    k.dirs = {"C:\\app", "C:\\app\\adir"};
    for (const char *path : {"C:\\app\\gone.txt", "C:\\app\\adir"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(DeleteAndFinish(path), 1);
        EXPECT_EQ(k.dirs, (Names{"C:\\app", "C:\\app\\adir"}));
        EXPECT_EQ(k.cwd, "C:\\work");
    }
}

// Fault: the attributes of a file that is not read-only written (its
// change time moves, as another program would see). Seen where the deletion
// is refused after them, and the file stays.
TEST_F(EntryTest, AttributesAreWrittenOnlyToClearReadOnly) {
    k.build = 17134;  // before Windows deletes a read-only file as it is
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "deleted");
        Start("C:\\work");
        k.files["C:\\a\\plain.txt"] = 0x20;
        k.files["C:\\a\\ro.txt"] = FILE_ATTRIBUTE_READONLY | 0x02 /* hidden */;
        k.changeTime["C:\\a\\plain.txt"] = 5;
        if (refused) k.failCalls = {"DispositionEx", "Disposition"};
        EXPECT_EQ(Delete("C:\\a\\plain.txt"), refused ? 0 : 1);
        EXPECT_EQ(Delete("C:\\a\\ro.txt"), refused ? 0 : 1);
        if (refused) {
            EXPECT_EQ(k.files["C:\\a\\plain.txt"], 0x20u);
            EXPECT_EQ(k.changeTime["C:\\a\\plain.txt"], 5u) << "its attributes written";
            EXPECT_EQ(k.files["C:\\a\\ro.txt"], static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | 0x02));
        } else {
            EXPECT_TRUE(k.files.empty());
        }
    }
}

TEST_F(EntryTest, RefusedDeletionFailsWithReadOnlyClearedAndLeavesNoDirectoryToTry) {
    k.files["C:\\app\\run.exe"] = FILE_ATTRIBUTE_READONLY;
    k.refuseDelete = {"C:\\app\\run.exe"};
    k.dirs = {"C:\\app"};
    EXPECT_EQ(DeleteAndFinish("C:\\app\\run.exe"), 0);
    EXPECT_EQ(k.files["C:\\app\\run.exe"], static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) << "its bit as it was";
    EXPECT_EQ(DirectoryRemovals(), Log{});
    EXPECT_EQ(k.cwd, "C:\\work");
}

struct DirCase {
    const char *path;
    const char *file;     // the full path every call uses
    const char *dirPart;  // removed once empty
    const char *root;     // or the root it is in, which stays
};

// A 32-bit run on 64-bit Windows: System32 is SysWOW64 to it, and its paths
// say so, but for the subdirectories the system does not redirect and the
// native System32 named as Sysnative.
TEST_F(EntryTest, SystemPathsOfA32BitRunNameWhatTheRedirectionGivesIt) {
    const std::pair<const char *, const char *> cases[] = {
        {"C:\\windows\\system32\\x.dll", "C:\\windows\\SysWOW64\\x.dll"},
        {"C:\\WINDOWS\\System32\\x.dll", "C:\\windows\\SysWOW64\\x.dll"},
        {"\\\\?\\C:\\windows\\system32\\x.dll", "\\\\?\\C:\\windows\\SysWOW64\\x.dll"},
        {"C:\\windows\\system32", "C:\\windows\\SysWOW64"},
        {"C:\\windows\\system32\\drivers\\etc\\hosts", "C:\\windows\\system32\\drivers\\etc\\hosts"},
        {"C:\\windows\\system32\\drivers\\x.sys", "C:\\windows\\SysWOW64\\drivers\\x.sys"},
        {"C:\\windows\\system32\\DriverStore\\x.inf", "C:\\windows\\system32\\DriverStore\\x.inf"},
        {"C:\\windows\\system32\\spool\\x", "C:\\windows\\system32\\spool\\x"},
        {"C:\\windows\\system32\\catroot2x\\y", "C:\\windows\\SysWOW64\\catroot2x\\y"},
        {"C:\\windows\\Sysnative\\x.dll", "C:\\windows\\Sysnative\\x.dll"},
        {"C:\\windows\\system32x\\a", "C:\\windows\\system32x\\a"},
    };
    WCHAR full[LONG_PATH_BUFFER];
    for (bool wow64 : {true, false}) {
        k.wow64 = wow64;
        RememberStartDirectory();
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.first) + (wow64 ? " (WOW64)" : ""));
            ASSERT_EQ(MakeFullPath(Wide(c.first).c_str(), full), 1);
            EXPECT_EQ(Narrow(full), wow64 ? c.second : c.first);
        }
    }
}

TEST_F(EntryTest, DirectoryPartIsCutFromTheFullPathAtItsLastBackslash) {
    const DirCase cases[] = {
        {"C:\\a\\b\\c.txt", "C:\\a\\b\\c.txt", "C:\\a\\b", nullptr},
        {"C:\\root.txt", "C:\\root.txt", nullptr, "C:\\"},  // a drive's root: never removed
        {"\\\\srv\\share\\f.dll", "\\\\srv\\share\\f.dll", nullptr, "\\\\srv\\share"},  // a share's root
        {"C:/fwd/slash.txt", "C:\\fwd\\slash.txt", "C:\\fwd", nullptr},
        {"C:\\app/sub/a.txt", "C:\\app\\sub\\a.txt", "C:\\app\\sub", nullptr},
        {"C:\\a\\..\\b\\f. ", "C:\\b\\f", "C:\\b", nullptr},
    };
    for (const DirCase &c : cases) {
        SCOPED_TRACE(c.path);
        Start("C:\\work");
        k.files[c.file] = 0;
        k.dirs = {c.dirPart ? c.dirPart : c.root};
        EXPECT_EQ(DeleteAndFinish(c.path), 1);
        EXPECT_TRUE(DeletedAs(c.file)) << c.file;
        EXPECT_EQ(k.cwd, "C:\\work");
        EXPECT_EQ(k.dirs, c.dirPart ? Names{} : Names{c.root});
    }
}

struct ExactDirCase {
    const char *path;
    const char *dirPart;  // what its removal names
    const char *parent;   // where a current directory in it moves to first
    const char *cwd;      // the run started in it, as the system shows it
};

// A plain-form call drops the trailing blanks and dots of a last name: "dir "
// would name the unrelated "dir" beside it.
TEST_F(EntryTest, DirectoryWhoseLastNameEndsInABlankOrADotIsNamedInTheLongForm) {
    const ExactDirCase cases[] = {
        {"C:\\sp\\dir \\f.txt", "\\\\?\\C:\\sp\\dir ", "\\\\?\\C:\\sp", "C:\\sp\\dir "},
        {"C:\\sp\\dir  \\f.txt", "\\\\?\\C:\\sp\\dir  ", "\\\\?\\C:\\sp", "C:\\sp\\dir  \\deeper"},
        {"C:\\sp\\dir. \\f.txt", "\\\\?\\C:\\sp\\dir. ", "\\\\?\\C:\\sp", "c:\\SP\\DIR. "},
        // A plain line's "dir." is "dir" (Windows drops the one dot a name
        // ends in); only the long form names "dir." itself.
        {"\\\\?\\C:\\sp\\dir.\\f.txt", "\\\\?\\C:\\sp\\dir.", "\\\\?\\C:\\sp", "C:\\sp\\dir."},
        {"C:\\dir \\f.txt", "\\\\?\\C:\\dir ", "\\\\?\\C:\\", "C:\\dir "},  // the root keeps its backslash
        {"\\\\srv\\share\\dir \\f", "\\\\?\\UNC\\srv\\share\\dir ", "\\\\?\\UNC\\srv\\share",
         "\\\\srv\\share\\dir "},
        // Written in the long form: used as it stands, and left without "..".
        {"\\\\?\\C:\\a\\b\\f", "\\\\?\\C:\\a\\b", "\\\\?\\C:\\a", "C:\\a\\b"},
    };
    for (const ExactDirCase &c : cases) {
        SCOPED_TRACE(c.path);
        Start("C:\\work");
        const std::string file = c.path;  // already the full path
        k.files[file] = 0;
        k.dirs = {c.dirPart, c.parent, "C:\\sp\\dir", "\\\\srv\\share\\dir"};
        k.cwd = c.cwd;
        EXPECT_EQ(DeleteAndFinish(c.path), 1);
        EXPECT_TRUE(DeletedAs(file)) << file;
        EXPECT_EQ(k.cwd, c.parent) << "left for the parent, named as the removal names it";
        EXPECT_EQ(k.dirs, (Names{c.parent, "C:\\sp\\dir", "\\\\srv\\share\\dir"}));
    }
}

struct LeaveCase {
    const char *cwd;
    const char *after;  // the current directory once the run is done there
};

// A run started inside the install directory must still remove it: only then
// does the current directory move, to the emptied directory's parent.
TEST_F(EntryTest, CurrentDirectoryMovesOutOnlyWhenItIsInTheEmptiedDirectory) {
    const LeaveCase cases[] = {
        {"C:\\app\\bin", "C:\\app"},
        {"C:\\app\\bin\\sub", "C:\\app"},
        {"c:\\APP\\BIN", "C:\\app"},  // the file system ignores case
        {"C:\\app\\binary", "C:\\app\\binary"},  // a name that only begins the same
        {"C:\\app", "C:\\app"},
        {"D:\\elsewhere", "D:\\elsewhere"},
    };
    for (const LeaveCase &c : cases) {
        SCOPED_TRACE(c.cwd);
        Start(c.cwd);
        k.files["C:\\app\\bin\\f"] = 0;
        k.dirs = {"C:\\app", "C:\\app\\bin"};
        EXPECT_EQ(DeleteAndFinish("C:\\app\\bin\\f"), 1);
        EXPECT_EQ(k.cwd, c.after);
        EXPECT_EQ(k.dirs, (Names{"C:\\app"}));
    }
}

TEST_F(EntryTest, RemovalIsStillTriedWhenTheCurrentDirectoryCannotBeRead) {
    k.files["C:\\app\\f"] = 0;
    k.dirs = {"C:\\app"};
    k.failGetCurrentDirectory = true;
    EXPECT_EQ(DeleteAndFinish("C:\\app\\f"), 1);
    EXPECT_EQ(k.cwd, "C:\\work");
    EXPECT_TRUE(k.dirs.empty());
}

struct EnvCase {
    const char *newDir;
    const char *name;   // the drive's entry; nullptr: none is written
    const char *value;
};

TEST_F(EntryTest, DriveEntryFollowsEachSuccessfulDirectoryChange) {
    const EnvCase cases[] = {
        {"D:\\games\\x", "=D:", "D:\\games"},
        {"e:\\lower\\x", "=E:", "e:\\lower"},  // the name's letter in upper case
        {"\\\\srv\\share\\d\\x", nullptr, nullptr},  // UNC: no drive to record
    };
    for (const EnvCase &c : cases) {
        SCOPED_TRACE(c.newDir);
        std::string dir = c.newDir;
        Start(dir);  // the run started in the directory it empties
        std::string file = dir + "\\f";
        k.files[file] = 0;
        k.dirs = {dir, dir.substr(0, dir.rfind('\\'))};
        EXPECT_EQ(DeleteAndFinish(file), 1);
        const std::map<std::string, std::string> entries =
            c.name ? std::map<std::string, std::string>{{c.name, c.value}} : std::map<std::string, std::string>{};
        EXPECT_EQ(k.env, entries);
    }
}

TEST_F(EntryTest, NoDriveEntryWhenTheDirectoryChangeCannotBeReadBack) {
    Start("C:\\d");
    k.files["C:\\d\\f"] = 0;
    k.dirs = {"C:\\d", "C:\\"};
    k.failGetCurrentDirectoryAtCall = k.getCurrentDirectoryCalls + 1;  // the read-back
    EXPECT_EQ(DeleteAndFinish("C:\\d\\f"), 1);
    EXPECT_EQ(k.cwd, "C:\\");
    EXPECT_TRUE(k.env.empty());
}

struct ResolveCase {
    const char *startDir;
    const char *path;
    const char *full;
};

TEST_F(EntryTest, RelativePathsResolveAgainstTheStartUpDirectoryWhateverEarlierEntriesDid) {
    const ResolveCase cases[] = {
        {"C:\\inst", "notes.txt", "C:\\inst\\notes.txt"},
        {"C:\\inst", "sub\\..\\n.txt", "C:\\inst\\n.txt"},
        {"C:\\inst", "\\top.txt", "C:\\top.txt"},            // the start-up drive's root
        {"C:\\inst", "C:rel.txt", "C:\\inst\\rel.txt"},      // the start-up drive
        {"C:\\inst", "D:rel.txt", "D:\\games\\rel.txt"},     // what D: meant at start-up
        {"C:\\inst", "E:rel.txt", "E:\\rel.txt"},            // a drive never changed: its root
        {"C:\\", "x.txt", "C:\\x.txt"},
        {"\\\\srv\\share\\dir", "x.txt", "\\\\srv\\share\\dir\\x.txt"},
        {"\\\\srv\\share\\dir", "\\x.txt", "\\\\srv\\share\\x.txt"},
    };
    for (const ResolveCase &c : cases) {
        SCOPED_TRACE(std::string(c.startDir) + " + " + c.path);
        ResetFakeKernel();
        k.cwd = c.startDir;
        k.driveDirs['D'] = "D:\\games";
        RememberStartDirectory();
        // The current directory has moved since start-up.
        k.cwd = "D:\\games\\deep";
        k.driveDirs['D'] = "D:\\games\\deep";  // as the system now sees D:

        k.files[c.full] = 0;
        k.log.clear();
        EXPECT_EQ(Delete(c.path), 1);
        EXPECT_TRUE(DeletedAs(c.full)) << c.full;
    }
}

TEST_F(EntryTest, RelativePathWithoutAStartUpDirectoryTouchesNothing) {
    ResetFakeKernel();
    k.failGetCurrentDirectory = true;
    RememberStartDirectory();
    k.failGetCurrentDirectory = false;
    k.log.clear();
    EXPECT_EQ(Delete("notes.txt"), 1);
    EXPECT_EQ(Delete("\\notes.txt"), 1);
    EXPECT_TRUE(k.log.empty());
}

TEST_F(EntryTest, FullPathOfMaxPathOrMoreUsesTheLongFormInEveryCall) {
    const std::string dir = "C:\\" + std::string(240, 'd');
    const std::string unc = "\\\\srv\\s\\" + std::string(240, 'u');
    struct {
        std::string path, used, dirPart;
    } cases[] = {
        {dir + "\\" + std::string(15, 'f'), dir + "\\" + std::string(15, 'f'), dir},  // 259
        {dir + "\\" + std::string(16, 'f'), "\\\\?\\" + dir + "\\" + std::string(16, 'f'),
         "\\\\?\\" + dir},
        {unc + "\\" + std::string(20, 'f'), "\\\\?\\UNC\\" + unc.substr(2) + "\\" +
         std::string(20, 'f'), "\\\\?\\UNC\\" + unc.substr(2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.size());
        Start("C:\\work");
        k.files[c.used] = 0;
        k.dirs = {c.dirPart};
        EXPECT_EQ(DeleteAndFinish(c.path), 1);
        EXPECT_TRUE(DeletedAs(c.used)) << c.used;
        const Log opens = Calls("CreateFileW");
        for (const std::string &open : opens)  // the file and its directory, in the form that names them
            EXPECT_TRUE(open == c.used || open == c.dirPart) << open;
        EXPECT_EQ(DirectoryRemovals(), Log{c.dirPart});
    }
}

// A directory is made current only to leave one being removed, and never one
// longer than the current directory can hold (Wine takes it and overruns).
TEST_F(EntryTest, ParentTooLongToBeCurrentIsNeverMadeCurrent) {
    // "\\?\C:\" and 254 units: a parent of 261 units in the exact form, which
    // a name ending in a blank needs.
    const std::string parent = "C:\\" + std::string(254, 'p');
    const std::string dir = parent + "\\d ";
    Start("C:\\work");
    k.cwd = dir;
    k.files["\\\\?\\" + dir + "\\f"] = 0;  // 263 units: the long form
    k.dirs = {"\\\\?\\" + dir, "\\\\?\\" + parent};
    EXPECT_EQ(DeleteAndFinish(dir + "\\f"), 1);
    EXPECT_EQ(k.cwd, dir) << "never made current";
    EXPECT_EQ(k.dirs.count("\\\\?\\" + dir), 1u) << "the run's own current directory stays";
}

// A run started in a directory whose name ends in a blank: its parent can be
// named only in the exact \\?\ form, and the current directory holds 258
// units at most. At 259 the run cannot step out, so the directory it was
// started in stays (its removal is refused while it is current); a shorter
// parent is made current and the directory goes.
TEST_F(EntryTest, AStartDirectoryWhoseExactParentIsTooLongToBeCurrentStays) {
    for (size_t units : {258u, 259u}) {
        SCOPED_TRACE(units);
        const std::string parent = "\\\\?\\C:\\" + std::string(units - 7, 'p');
        ASSERT_EQ(parent.size(), units);
        const std::string dir = parent + "\\d ";
        Start("C:\\work");
        k.cwd = dir.substr(4);  // the plain form, as the system keeps it
        k.files[dir + "\\f"] = 0;
        k.dirs = {dir, parent};
        EXPECT_EQ(DeleteAndFinish(dir + "\\f"), 1);
        const bool stepsOut = units <= 258;
        EXPECT_EQ(k.cwd, stepsOut ? parent : dir.substr(4));
        EXPECT_EQ(k.dirs.count(dir), stepsOut ? 0u : 1u);
    }
}

TEST_F(EntryTest, LongFormPathIsUsedAsWritten) {
    const std::string path = "\\\\?\\C:\\a\\..\\b\\trailing. ";
    k.files[path] = 0;
    k.files["C:\\b\\trailing"] = 0;  // what the plain form would name
    EXPECT_EQ(Delete(path), 1);
    EXPECT_TRUE(DeletedAs(path)) << path;
    EXPECT_EQ(k.files.count("C:\\b\\trailing"), 1u);
}

TEST_F(EntryTest, DeviceIsNoFileAndIsDoneAtOnce) {
    for (const char *path : {"C:\\dir\\NUL", "C:\\dir\\COM1", "C:\\dir\\nul.txt", "\\\\.\\COM1",
                             "\\\\.\\pipe\\x", "\\\\.\\C:", "\\\\.\\C:\\a\\..\\..\\x"}) {
        SCOPED_TRACE(path);
        k.log.clear();
        EXPECT_EQ(Delete(path), 1);
        EXPECT_EQ(Calls("GetFullPathNameW").size(), 1u);
        EXPECT_EQ(k.log.size(), 1u);  // not even its attributes
    }
}

// A drive path in the device namespace names a file, the one of its long form.
TEST_F(EntryTest, DrivePathInTheDeviceNamespaceIsAFile) {
    struct {
        const char *path, *used, *dirPart;
    } cases[] = {
        {"\\\\.\\C:\\dir\\a.txt", "\\\\?\\C:\\dir\\a.txt", "\\\\?\\C:\\dir"},
        {"\\\\.\\c:\\x\\..\\dir/a.txt", "\\\\?\\c:\\dir\\a.txt", "\\\\?\\c:\\dir"},
        {"//./C:/dir/a.txt", "\\\\?\\C:\\dir\\a.txt", "\\\\?\\C:\\dir"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Start("C:\\work");
        k.files[c.used] = 0;
        k.dirs = {c.dirPart};
        EXPECT_EQ(DeleteAndFinish(c.path), 1);
        EXPECT_TRUE(DeletedAs(c.used)) << c.used;
        EXPECT_TRUE(k.dirs.empty());
        EXPECT_TRUE(k.files.empty());
    }
}

TEST_F(EntryTest, PathTooLongToAddressTouchesNothing) {
    for (size_t extra : {size_t{32767 - 8}, size_t{40000}}) {
        SCOPED_TRACE(extra);
        k.log.clear();
        EXPECT_EQ(Delete("C:\\" + std::string(extra, 'z') + "\\f"), 1);
        EXPECT_TRUE(Calls("CreateFileW").empty());
    }
    const std::string fits = "C:\\" + std::string(32767 - 9, 'z') + "\\f";
    k.files["\\\\?\\" + fits] = 0;
    EXPECT_EQ(Delete(fits), 1);  // just fits
    EXPECT_TRUE(DeletedAs("\\\\?\\" + fits));
    Start("C:\\" + std::string(200, 'w'));
    EXPECT_EQ(Delete(std::string(32767 - 100, 'r')), 1);  // too long once joined
    EXPECT_TRUE(k.log.empty());
}

// With the handle calls: one handle from the check to the deletion, and what
// a failure of each call leaves: the file gone, or there as it was, its
// read-only bit and all.
struct HandleCase {
    const char *name;
    std::set<std::string> fail;  // the fake's call names that fail
    bool refuseOpen;             // another program holds it without delete sharing
    int verdict;
    bool gone;
    DWORD left;  // the attributes of the file where it stays
    DWORD attributes = FILE_ATTRIBUTE_READONLY | 0x20;
    DWORD error = ERROR_ACCESS_DENIED;  // what the failing calls give
    bool notDisk = false;               // it opens as a device or a pipe
    // Windows 10 1803 by default: before the flag that deletes a read-only
    // file as it is (1809, build 17763).
    DWORD build = 17134;
};

const DWORD kIgnoresReadOnly = 17763;

const HandleCase kHandleCases[] = {
    {"every call succeeds", {}, false, 1, true, 0},
    {"open refused: a sharing violation", {}, true, 0, false, 33},
    {"attributes not read", {"GetBasic"}, false, 0, false, 33},
    // Without the ID the snapshot saw, the file is asked whether it is a disk's.
    {"no file ID: the write time decides", {"QueryId"}, false, 1, true, 0},
    {"read-only not cleared", {"SetBasic"}, false, 0, false, 33},
    // Deleted as its handle closes.
    {"no POSIX deletion: deleted at the close", {"DispositionEx"}, false, 1, true, 0},
    // Left as it was: the bit back, and the change that made noted as the run's.
    {"deletion refused: the read-only bit put back", {"DispositionEx", "Disposition"}, false, 0, false, 33},
    {"1809 and later: a read-only file deleted as it is", {}, false, 1, true,
     0,
     FILE_ATTRIBUTE_READONLY | 0x20, ERROR_ACCESS_DENIED, false, kIgnoresReadOnly},
    {"1809 and later, a volume without POSIX deletion: cleared, deleted at the close", {"DispositionEx"}, false,
     1, true,
     0,
     FILE_ATTRIBUTE_READONLY | 0x20, ERROR_INVALID_PARAMETER, false, kIgnoresReadOnly},
    {"1809 and later, refused: the bit put back", {"DispositionEx", "Disposition"}, false, 0, false,
     33,
     FILE_ATTRIBUTE_READONLY | 0x20, ERROR_SHARING_VIOLATION, false, kIgnoresReadOnly},
    // 0 would leave the attributes as they are, read-only and all.
    {"read-only its only attribute: cleared to normal", {}, false, 1, true,
     0,
     FILE_ATTRIBUTE_READONLY},
    // What names no file is done at once, never retried.
    {"opens as a device", {}, false, 1, false, 33,
     FILE_ATTRIBUTE_READONLY | 0x20, ERROR_ACCESS_DENIED, true},
    {"attributes make no sense for it", {"GetBasic"}, false, 1, false,
     32, 0x20, ERROR_INVALID_PARAMETER},
    {"deletion makes no sense for it", {"DispositionEx", "Disposition"}, false, 1, false,
     32,
     0x20, ERROR_INVALID_FUNCTION},
};

void PrintTo(const HandleCase &c, std::ostream *os) { *os << c.name; }

class HandleTest : public EntryTest, public ::testing::WithParamInterface<HandleCase> {
protected:
    void SetUp() override {
        EntryTest::SetUp();
        k.handleCalls = true;
        LoadFileCalls();
        k.files[kPath] = FILE_ATTRIBUTE_READONLY | 0x20;
        k.dirs = {"C:\\app"};
        RecordEntry(Wide(kPath).c_str());
        k.log.clear();
    }
    void TearDown() override {
        k.handleCalls = false;
        LoadFileCalls();
    }
    static constexpr const char *kPath = "C:\\app\\a.dll";
};

TEST_P(HandleTest, EachFailureLeavesTheFileGoneOrAsItWas) {
    const HandleCase &c = GetParam();
    k.failCalls = c.fail;
    k.failError = c.error;
    k.files[kPath] = c.attributes;
    k.build = c.build;
    LoadFileCalls();
    if (c.refuseOpen) k.refuseOpen = {kPath};
    if (c.notDisk) k.notDisk = {kPath};
    EXPECT_EQ(DeleteAndFinish(kPath), c.verdict);
    EXPECT_EQ(k.files.count(kPath) == 0, c.gone);
    if (!c.gone) EXPECT_EQ(k.files[kPath], c.left) << "its attributes";
    EXPECT_EQ(k.dirs.empty(), c.gone);  // the directory goes with its last file
    EXPECT_TRUE(k.openHandles.empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, HandleTest, ::testing::ValuesIn(kHandleCases), CaseName());

// Only the file the snapshot read from a disk's directory, by its ID, is
// spared the question whether it is a disk's: another file under the name,
// and every file of a directory that is no disk's, are asked it.
TEST_F(HandleTest, WhatTheSnapshotDidNotSeeByItsIdIsAskedWhetherItIsOnADisk) {
    struct {
        const char *name;
        bool dirNotDisk;
        bool gone;
    } const cases[] = {
        {"another file under the name", false, false},
        // Recorded by its attributes alone; the file itself answers that it is.
        {"a directory that is no disk's", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Start("C:\\work");
        k.handleCalls = true;
        LoadFileCalls();
        k.files[kPath] = 0x20;
        k.dirs = {"C:\\app"};
        if (c.dirNotDisk) k.notDisk = {"C:\\app"};
        RecordEntry(Wide(kPath).c_str());
        if (!c.dirNotDisk) k.fileIds[kPath] = {0x1234, 0x77, 0x88};  // an installer's copy
        k.log.clear();
        DeleteAndFinish(kPath);
        EXPECT_EQ(Calls("GetFileType"), Log{kPath});
        EXPECT_EQ(k.files.count(kPath) == 0, c.gone);
        EXPECT_TRUE(k.openHandles.empty());
    }
}

// Held with delete sharing where the name stays until the holder lets go
// (no POSIX deletion): waited for, then its directory goes.
TEST_F(HandleTest, ANameThatStaysAfterItsDeletionIsWaitedForAndItsDirectoryGoes) {
    k.failCalls = {"DispositionEx"};
    k.pendingNames = {kPath};
    EXPECT_EQ(DeleteAndFinish(kPath), 0);
    EXPECT_EQ(k.files.count(kPath), 1u);
    EXPECT_EQ(k.dirs.size(), 1u);
    k.files.erase(kPath);  // the holder closed its handle
    EXPECT_EQ(DeleteAndFinish(kPath), 1);
    EXPECT_TRUE(k.dirs.empty());
    EXPECT_EQ(DeleteAndFinish(kPath), 1);  // told once
    // The first removal, refused, is what tells that the name stays.
    EXPECT_EQ(DirectoryRemovals(), (Log{"C:\\app", "C:\\app"}));
    EXPECT_EQ(LooksAtNames({"C:\\app"}), Log{}) << "a look at each gone name";
}

// A file the run deleted whose name stayed (held with delete sharing) is
// never deleted again, whatever ID the name shows: once the holder lets go,
// another program makes a new file there at once, and the volume gives it
// the old file's ID; or it makes a directory there. Either is another's and
// stays, and the directory is no directory line.
TEST_F(HandleTest, WhatIsMadeAtANameTheRunDeletedIsNeverItsToRemove) {
    for (bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "a directory made there" : "a file made there");
        SetUp();
        k.changeTime[kPath] = 500;
        BeginSnapshot();
        RecordEntry(Wide(kPath).c_str());
        k.failCalls = {"DispositionEx"};
        k.pendingNames = {kPath};
        EXPECT_EQ(DeleteAndFinish(kPath), 0) << "its name stays";
        EXPECT_EQ(DeleteAndFinish(kPath), 0) << "still the file it deleted";
        EXPECT_EQ(Calls("DispositionEx").size(), 1u) << "deleted once";
        k.pendingNames.clear();
        if (directory) {
            k.files.erase(kPath);
            k.dirs.insert(kPath);
        } else {
            k.changeTime[kPath] = 900;  // a new file with the old ID
        }
        k.log.clear();
        EXPECT_EQ(DeleteAndFinish(kPath), 1) << "done: it is not the run's";
        EXPECT_EQ(DeleteAndFinish(kPath), 1);
        BeginListedDirectoryTries();
        RemoveListedDirectories();
        EXPECT_EQ(Calls("DispositionEx"), Log{});
        const Log removals = DirectoryRemovals();
        EXPECT_EQ(std::count(removals.begin(), removals.end(), kPath), 0) << "no directory line";
        EXPECT_EQ(directory ? k.dirs.count(kPath) : k.files.count(kPath), 1u);
        EXPECT_EQ(k.dirs.count("C:\\app"), 1u) << "nor its directory";
        ForgetListedDirectories();
    }
}

// A directory at a listed name where the run saw a file is another's: never
// removed as a directory line.
TEST_F(HandleTest, ADirectoryWhereTheRunSawAFileIsNoDirectoryLine) {
    k.files.erase(kPath);
    k.dirs.insert(kPath);
    EXPECT_EQ(DeleteAndFinish(kPath), 1);
    BeginListedDirectoryTries();
    RemoveListedDirectories();
    EXPECT_EQ(k.dirs.count(kPath), 1u);
    EXPECT_EQ(DirectoryRemovals(), Log{});
    ForgetListedDirectories();
}

// Twenty files of one directory deleted at the close, one of them held with
// delete sharing, listed by its 8.3 name: no gone name is looked at, the
// directory is read once, when its removal fails, and the name that stays,
// however it was listed, brings the pass back; the next pass finds it gone
// and the directory goes.
TEST_F(HandleTest, NamesThatStayAreToldByOneReadOfTheirDirectory) {
    k.failCalls = {"DispositionEx"};
    k.files.erase(kPath);
    std::vector<std::string> files;
    for (int i = 0; i < 20; i++) {
        files.push_back("C:\\app\\f" + std::to_string(i) + ".dll");
        k.files[files.back()] = 0x20;
    }
    k.aliases["C:\\app\\F7~1.DLL"] = "C:\\app\\f7.dll";
    files[7] = "C:\\app\\F7~1.DLL";
    k.pendingNames = {"C:\\app\\f7.dll"};
    BeginSnapshot();  // a record of the directory as it is now
    for (const std::string &f : files) RecordEntry(Wide(f).c_str());
    k.log.clear();
    int verdict = 1;
    for (const std::string &f : files) verdict &= Delete(f);
    EXPECT_EQ(verdict, 1) << "each deletion was done";
    EXPECT_EQ(LooksAtNames({"C:\\app"}), Log{}) << "a look at each gone name";
    k.log.clear();
    RemoveEmptiedDirectory();
    EXPECT_EQ(NamesStayedSinceLastAsked(), 1);
    // One read: ".", ".." and the name left, two a call, then the end.
    EXPECT_EQ(Calls("ReadNames"), (Log{"C:\\app", "C:\\app", "C:\\app"}));
    EXPECT_EQ(LooksAtNames({"C:\\app"}), Log{});
    EXPECT_EQ(k.dirs.size(), 1u);

    k.pendingNames.clear();
    k.files.erase("C:\\app\\f7.dll");  // the holder let go
    k.log.clear();
    for (const std::string &f : files) EXPECT_EQ(Delete(f), 1) << f;
    RemoveEmptiedDirectory();
    EXPECT_EQ(NamesStayedSinceLastAsked(), 0);
    EXPECT_TRUE(k.dirs.empty());
}

// A system that does not know POSIX deletion says so once; the next files
// are deleted without asking again. A file system that refuses it does not
// stop the next file from asking.
TEST_F(HandleTest, POSIXDeletionIsAskedForUntilTheSystemSaysItHasNone) {
    const std::string other = "C:\\app\\b.dll";
    k.files[other] = 0x20;
    BeginSnapshot();  // a record of the directory as it is now
    RecordEntry(Wide(kPath).c_str());
    RecordEntry(Wide(other).c_str());
    k.failCalls = {"DispositionEx"};
    EXPECT_EQ(Delete(kPath), 1);
    EXPECT_EQ(Delete(other), 1);
    EXPECT_EQ(Calls("DispositionEx").size(), 2u);  // refused, not unknown

    // ERROR_INVALID_PARAMETER: from a system before Windows 10 1607 (as Wine
    // says it is), the class is unknown; from a later one, the volume (FAT)
    // refused it, and the next file on another volume still asks.
    for (DWORD build : {7601u, 19045u}) {
        SCOPED_TRACE(build);
        k.build = build;
        LoadFileCalls();
        k.files[kPath] = 0x20;
        k.files[other] = 0x20;
        BeginSnapshot();
        RecordEntry(Wide(kPath).c_str());
        RecordEntry(Wide(other).c_str());
        k.failError = ERROR_INVALID_PARAMETER;
        k.log.clear();
        EXPECT_EQ(Delete(kPath), 1);
        EXPECT_EQ(Delete(other), 1);
        EXPECT_EQ(Calls("DispositionEx").size(), build == 7601u ? 1u : 2u);
        EXPECT_EQ(Calls("Disposition").size(), 2u);
        EXPECT_TRUE(k.files.empty());
    }
}

}  // namespace

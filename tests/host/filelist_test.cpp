// The list pass over a scripted list file, with entry removal recorded: what
// reaches entry removal, in which order, and the pass verdict.
#include "cleanup/cleanup.h"
#include "fake_kernel32.h"
#include "run_parts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace unloadrx;

namespace {

std::vector<std::string> g_entries;
std::set<std::string> g_refused;

}  // namespace

int g_directoryRemovals;
namespace unloadrx::fence {
int NamesStayedSinceLastAsked(void) { return 0; }
Walk ContinueClosingRead(void) { return Walk::Done; }
void AbandonClosingRead(void) {}
}  // namespace unloadrx::fence
namespace unloadrx::actions {
void AbandonCopyUnderWay(void) {}
}  // namespace unloadrx::actions
namespace unloadrx::pass {
void RemoveEmptiedDirectory(void) { g_directoryRemovals++; }
void MoveListOutOfItsDirectory(void) {}
}  // namespace unloadrx::pass
namespace unloadrx::actions {
void HandListedFileOver(LPCWSTR, int) {}
int TakeHandedLine(WCHAR *, LPCWSTR, int) { return 1; }
void FinishHandedDirectory(int) {}
void BeginListedDirectoryTries(void) {}
int RemoveListedDirectories(void) { return 1; }
}  // namespace unloadrx::actions
namespace unloadrx::fsio {
void RememberListDirectory(LPCWSTR) {}
}  // namespace unloadrx::fsio
namespace unloadrx::actions {
void ForgetListedDirectories(void) {}
int IsMovedOut(LPCWSTR) { return 0; }
int IsMovedFileGone(LPCWSTR) { return 1; }
int MoveListOut(LPCWSTR, LPCWSTR, const FileIdentity *, LPWSTR) { return 0; }
void RememberHoldingPlace(LPCWSTR, DWORD) {}
}  // namespace unloadrx::actions

uint64_t g_clock;
uint64_t g_msPerEntry;  // what each entry takes of the clock, when it is set

std::vector<std::string> g_recorded;
namespace unloadrx::fence {
Walk RecordEntry(LPCWSTR pszPath) {
    g_clock += g_msPerEntry;
    g_recorded.push_back(Narrow(pszPath));
    return Walk::Done;
}
void BeginSnapshot(void) { g_recorded.push_back("(begin)"); }
int RecordAfterItsMoment(LPCWSTR) { return 0; }
void BeginTreesAfterTheSignal(void) {}
Walk RecordEntryTree(LPCWSTR) { return Walk::Done; }

void BeginPassChecks(void) {}
}  // namespace unloadrx::fence
namespace unloadrx::path {
unsigned long long HashFullPath(LPCWSTR) { return 1; }
}  // namespace unloadrx::path

std::vector<std::string> g_runFilesDeleted;
namespace unloadrx::pass {
int DeleteRunFile(LPCWSTR pszPath) {
    g_runFilesDeleted.push_back(Narrow(pszPath));
    return 1;
}

int DeleteListedFile(LPCWSTR pszPath) {
    std::string path = Narrow(pszPath);
    EXPECT_FALSE(path.empty());
    g_clock += g_msPerEntry;
    g_entries.push_back(path);
    return g_refused.count(path) ? 0 : 1;
}
}  // namespace unloadrx::pass

namespace {

// The units linked here; entry removal, the snapshot and the actions are faked.
class LinkedParts : public ::testing::Environment {
public:
    void SetUp() override { UseListPassParts(); }
};
const ::testing::Environment *const g_linkedParts = ::testing::AddGlobalTestEnvironment(new LinkedParts);

using Entries = std::vector<std::string>;

const char kListPath[] = "C:\\Program Files\\App\\uninstall.lst";

class FileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeKernel();
        g_entries.clear();
        g_refused.clear();
        g_directoryRemovals = 0;
        g_clock = 0;
        g_msPerEntry = 0;
        g_recorded.clear();
        g_runFilesDeleted.clear();
        g_fakeKernel.cwd = "C:\\Setup";
        g_fakeKernel.exePath = "C:\\Users\\u\\AppData\\Local\\Temp\\UnloadRX.exe";
        RememberStartDirectory();
        RememberRunFiles(Wide(kListPath).c_str());
        g_fakeKernel.log.clear();
        g_hListFile = FakeListHandle();
    }

    static int Pass(const std::string &list) {
        g_fakeKernel.list = list;
        return ProcessFileList();
    }
};

TEST_F(FileListTest, EveryUsableLineReachesEntryRemovalInOrder) {
    // CR LF, LF, CR, an over-long line, a path with NUL padding, and a line
    // whose NUL more follows (no path at all, so it never reaches removal).
    std::string list = "C:\\a\\one.txt\r\nC:\\b\\two.dll\n\nthree\r" + std::string(300, 'x') +
                       "\nC:\\d.txt" + std::string(2, '\0') + "\nC:\\e.txt" +
                       std::string("\0junk", 5);
    EXPECT_EQ(Pass(list), 1);
    EXPECT_EQ(g_entries, (Entries{"C:\\a\\one.txt", "C:\\b\\two.dll", "three", "C:\\d.txt"}));
    // Read in blocks: the list, then the end of the file.
    EXPECT_EQ(g_fakeKernel.readSizes, (std::vector<DWORD>{65536, 65536}));
}

// Entries that take 7 ms each: the pass and the snapshot go in slices of
// about 20 ms, and the slices together reach every entry once, in order,
// with the verdict of the whole.
TEST_F(FileListTest, SlicesReachEveryEntryOnceInOrder) {
    std::string list;
    Entries all;
    for (int i = 0; i < 50; i++) {
        all.push_back("C:\\app\\f" + std::to_string(i) + ".txt");
        list += all.back() + "\r\n";
    }
    g_fakeKernel.list = list;
    g_fakeKernel.clock = &g_clock;
    g_msPerEntry = 7;
    g_refused = {all[10]};
    for (int snapshot = 0; snapshot < 2; snapshot++) {
        SCOPED_TRACE(snapshot ? "the snapshot" : "a pass");
        if (snapshot)
            StartSnapshot();
        else
            StartFileListPass();
        int slices = 0, verdict;
        do {
            uint64_t start = g_clock;
            verdict = ContinueListWalk();
            slices++;
            EXPECT_LE(g_clock - start, LIST_SLICE_MS + g_msPerEntry) << "slice " << slices;
        } while (verdict == VERDICT_SLICE_ENDED && slices < 100);
        EXPECT_EQ(verdict, snapshot ? 1 : 0);
        EXPECT_GE(slices, 50 * 7 / 21);
        Entries &reached = snapshot ? g_recorded : g_entries;
        if (snapshot) reached.erase(reached.begin());  // "(begin)"
        EXPECT_EQ(reached, all);
    }
}

TEST_F(FileListTest, FailedEntryGivesVerdictZeroAndLaterEntriesAreStillTried) {
    g_refused = {"C:\\app\\locked.exe"};
    EXPECT_EQ(Pass("C:\\app\\locked.exe\r\nC:\\app\\readme.txt\r\n"), 0);
    EXPECT_EQ(g_entries, (Entries{"C:\\app\\locked.exe", "C:\\app\\readme.txt"}));
}

TEST_F(FileListTest, EveryPassRewindsAndDecidesTheEncodingAgain) {
    EXPECT_EQ(Pass("\xEF\xBB\xBF" "a\nb\n"), 1);
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(g_entries, (Entries{"a", "b", "a", "b"}));  // the mark never joins a path
    Entries seeks;
    for (const std::string &line : g_fakeKernel.log)
        if (line.rfind("SetFilePointer", 0) == 0) seeks.push_back(line);
    EXPECT_EQ(seeks, (Entries{"SetFilePointer 0", "SetFilePointer 0"}));
}

TEST_F(FileListTest, FailedRewindGivesVerdictZeroWithoutReading) {
    g_fakeKernel.failSeek = true;
    g_fakeKernel.listPos = 2;  // where a previous pass left it
    EXPECT_EQ(Pass("a\nb\n"), 0);
    EXPECT_TRUE(g_entries.empty());
    EXPECT_EQ(g_fakeKernel.readCalls, 0);
}

struct ReadFailureCase {
    int failAtCall;
    Entries entries;
};

TEST_F(FileListTest, FailedReadEndsThePassWithVerdictZeroAndDropsThePartLine) {
    // Reads: a(0) \n(1) b(2) c(3) \n(4) d(5) EOF(6).
    const ReadFailureCase cases[] = {
        {0, {}},          // the very first read, while looking for a mark
        {1, {}},          // on the line end of a complete-looking line
        {3, {"a"}},       // mid-line: "b" alone must not be taken for "bc"
        {6, {"a", "bc"}}, // where the end of the file was due
    };
    for (const ReadFailureCase &c : cases) {
        SCOPED_TRACE(c.failAtCall);
        g_entries.clear();
        g_fakeKernel.readCalls = 0;
        g_fakeKernel.readChunk = 1;  // a byte a call, so that a call is a place in the list
        g_fakeKernel.failReadAtCall = c.failAtCall;
        EXPECT_EQ(Pass("a\nbc\nd"), 0);
        EXPECT_EQ(g_entries, c.entries);
        EXPECT_EQ(g_fakeKernel.readCalls, c.failAtCall + 1);
    }
}

// Passes are repeatable, so one that would run past the run's end stops there.
TEST_F(FileListTest, DeadlineStopsThePassBetweenEntriesAndTheListIsNotCountedRead) {
    std::string list;
    for (int i = 0; i < 100; i++) list += "C:\\a\\f" + std::to_string(i) + ".txt\r\n";
    g_fakeKernel.readChunk = 1;
    g_fakeKernel.msPerByte = 1;  // about 15 ms a line
    SetPassDeadline(200);
    EXPECT_EQ(Pass(list), 0);
    EXPECT_GT(g_entries.size(), 5u);
    EXPECT_LT(g_entries.size(), 20u);
    EXPECT_EQ(IsListRead(), 0);

    ClearPassDeadline();  // no deadline: the whole list, and it counts as read
    g_entries.clear();
    EXPECT_EQ(Pass(list), 1);
    EXPECT_EQ(g_entries.size(), 100u);
    EXPECT_EQ(IsListRead(), 1);
}

// The snapshot reads the list as a pass does and hands every usable entry on,
// but the run's own files; it deletes nothing and does not count as a read.
TEST_F(FileListTest, SnapshotRecordsEveryUsableEntryAndDeletesNothing) {
    g_fakeKernel.list = std::string("C:\\a\\one.txt\r\n\r\n") + kListPath + "\r\n" +
                        std::string(300, 'x') + "\nrel.txt\n";
    TakeSnapshot();
    EXPECT_EQ(g_recorded, (Entries{"(begin)", "C:\\a\\one.txt", "rel.txt"}));
    EXPECT_TRUE(g_entries.empty());
    EXPECT_EQ(g_directoryRemovals, 0);
    EXPECT_EQ(IsListRead(), 0);
}

// The last directory a pass emptied is tried at its end, however it ended.
TEST_F(FileListTest, EveryPassEndsWithTheRemovalOfTheDirectoryItEmptiedLast) {
    EXPECT_EQ(Pass("C:\\a\\x.txt\n"), 1);
    EXPECT_EQ(g_directoryRemovals, 1);
    g_fakeKernel.readCalls = 0;
    g_fakeKernel.readChunk = 1;
    g_fakeKernel.failReadAtCall = 3;
    EXPECT_EQ(Pass("C:\\a\\x.txt\n"), 0);
    EXPECT_EQ(g_directoryRemovals, 2);
    g_fakeKernel.failSeek = true;
    EXPECT_EQ(Pass("C:\\a\\x.txt\n"), 0);
    EXPECT_EQ(g_directoryRemovals, 3);
}

TEST_F(FileListTest, PassThatFailsToReadToTheEndLeavesTheListUnread) {
    g_fakeKernel.readChunk = 1;
    g_fakeKernel.failReadAtCall = 3;
    EXPECT_EQ(Pass("a\nbc\nd"), 0);
    EXPECT_EQ(IsListRead(), 0);
}

TEST_F(FileListTest, TheListItselfAndThisExeAreDoneAtOnceInAnyForm) {
    const char *own[] = {
        "C:\\Program Files\\App\\uninstall.lst",
        "c:\\program files\\APP\\Uninstall.LST",           // the file system ignores case
        "C:/Program Files/App/./uninstall.lst",            // the same once normalised
        "\\\\?\\C:\\Program Files\\App\\uninstall.lst",    // the long form of it
        "C:\\Users\\u\\AppData\\Local\\Temp\\UnloadRX.exe",
        "..\\Users\\u\\AppData\\Local\\Temp\\unloadrx.exe",  // relative to the start-up directory
    };
    for (const char *path : own) {
        SCOPED_TRACE(path);
        g_entries.clear();
        EXPECT_EQ(Pass(std::string(path) + "\r\nC:\\Program Files\\App\\other.txt"), 1);
        EXPECT_EQ(g_entries, (Entries{"C:\\Program Files\\App\\other.txt"}));
    }
}

TEST_F(FileListTest, AListOnAShareIsKnownInItsLongFormToo) {
    RememberRunFiles(Wide("\\\\srv\\share\\app\\u.lst").c_str());
    for (const char *path : {"\\\\?\\UNC\\srv\\share\\app\\u.lst", "//srv/share/app/U.LST"}) {
        SCOPED_TRACE(path);
        g_entries.clear();
        EXPECT_EQ(Pass(std::string(path) + "\n\\\\srv\\share\\app\\u.dll"), 1);
        EXPECT_EQ(g_entries, (Entries{"\\\\srv\\share\\app\\u.dll"}));
    }
}

// The list and the exe under other names (an 8.3 name, a hard link): the same
// file, so done at once when their deletion is refused, not retried for 153 s.
TEST_F(FileListTest, TheListOrTheExeUnderAnotherNameIsDoneOnceRefused) {
    const std::string shortList = "C:\\PROGRA~1\\App\\UNINST~1.LST";
    const std::string linkedExe = "C:\\Temp\\helper-link.exe";
    g_fakeKernel.files = {{kListPath, 0}, {shortList, 0}, {g_fakeKernel.exePath, 0}, {linkedExe, 0},
                          {"C:\\app\\held.dll", 0}};
    g_fakeKernel.fileIds[kListPath] = g_fakeKernel.fileIds[shortList] = {7, 0, 42};
    g_fakeKernel.fileIds[g_fakeKernel.exePath] = g_fakeKernel.fileIds[linkedExe] = {7, 1, 43};
    RememberRunFiles(Wide(kListPath).c_str());
    g_refused = {shortList, linkedExe, "C:\\app\\held.dll"};
    EXPECT_EQ(Pass(shortList + "\r\n" + linkedExe + "\r\n"), 1);
    EXPECT_EQ(g_entries, (Entries{shortList, linkedExe}));
    EXPECT_EQ(Pass(shortList + "\r\nC:\\app\\held.dll\r\n"), 0);  // another held file is retried
    EXPECT_TRUE(g_fakeKernel.openHandles.empty());
}

// At shut-down the list goes only if it is still the file that was opened,
// and with it the other names of it that entries gave.
TEST_F(FileListTest, TheListGoesAtShutDownWithItsOtherNamesAndNotANamesake) {
    const std::string linkedList = "C:\\Temp\\uninstall-link.lst";
    const std::string namesake = "C:\\Temp\\uninstall-copy.lst";
    g_fakeKernel.files = {{kListPath, 0}, {linkedList, 0}, {namesake, 0}};
    g_fakeKernel.fileIds[kListPath] = g_fakeKernel.fileIds[linkedList] = {7, 0, 42};
    g_fakeKernel.fileIds[namesake] = {7, 0, 44};
    RememberRunFiles(Wide(kListPath).c_str());
    g_refused = {linkedList, namesake};
    EXPECT_EQ(Pass(linkedList + "\r\n" + linkedList + "\r\n"), 1);
    DeleteRunList();
    EXPECT_EQ(g_runFilesDeleted, (Entries{kListPath, linkedList}));  // once each
    EXPECT_EQ(g_directoryRemovals, 2);  // the pass's, then the list's directory

    // Replaced by another file since it was opened: that one is another's.
    g_runFilesDeleted.clear();
    g_fakeKernel.fileIds[kListPath] = {7, 0, 45};
    DeleteRunList();
    EXPECT_EQ(g_runFilesDeleted, (Entries{linkedList}));
    EXPECT_TRUE(g_fakeKernel.openHandles.empty());
}

// A volume that gives no file index tells no file from another.
TEST_F(FileListTest, NoFileIndexIsNoIdentity) {
    const std::string other = "C:\\app\\held.dll";
    g_fakeKernel.files = {{kListPath, 0}, {other, 0}};
    g_fakeKernel.fileIds[kListPath] = g_fakeKernel.fileIds[other] = {7, 0, 0};
    RememberRunFiles(Wide(kListPath).c_str());
    g_refused = {other};
    EXPECT_EQ(Pass(other + "\r\n"), 0);
}

TEST_F(FileListTest, ANamesakeInAnotherDirectoryIsNoRunFile) {
    EXPECT_EQ(Pass("C:\\Program Files\\App\\sub\\uninstall.lst\nC:\\Temp\\UnloadRX.exe"), 1);
    EXPECT_EQ(g_entries,
              (Entries{"C:\\Program Files\\App\\sub\\uninstall.lst", "C:\\Temp\\UnloadRX.exe"}));
}

}  // namespace

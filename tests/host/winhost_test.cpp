// The Windows host behind the seam: the window procedure's message table, the
// retry schedule of whole runs on a virtual clock, start-up and shut-down.
#include "cleanup/cleanup.h"
#include "fake_kernel32.h"
#include "fake_user32.h"
#include "run_parts.h"
#include "winhost/winhost.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <string>
#include <vector>

using namespace unloadrx;

// The clean-up logic, scripted: each pass takes passMs of virtual time, in
// slices, and returns the next verdict (the last one repeats); the snapshot
// takes snapshotMs. A pass that would run past the deadline stops there with
// verdict 0, the list not read to its end.
namespace {

struct FakeCleanup {
    std::vector<int> verdicts{0};
    uint64_t passMs = 0;
    uint64_t snapshotMs = 0;
    int recordAtItsMoment = 0;  // the record is its moment: signalled before its trees' walk
    uint64_t treesMs = 0;       // that walk
    std::vector<uint64_t> passTimes;  // when each pass started
    std::vector<std::string> deleted;  // the list path at each DeleteRunList call
    bool listOpenAtDelete = false;
    std::vector<std::string> runFiles;  // RememberRunFiles calls
    int snapshots = 0;                  // StartSnapshot calls
    int fileCallLoads = 0;              // LoadFileCalls calls
    // The walk under way: 0 none, 1 the snapshot, 2 a pass; its time left.
    int walk = 0;
    uint64_t walkLeft = 0;
    int verdict = 0;
    std::vector<uint64_t> slices;  // when each slice started
    size_t moveListAtPass = 0;     // the pass (from 1) that moves the list out; 0: none
    std::u16string movedList;      // its name since
};
FakeCleanup g_cleanup;

}  // namespace

HANDLE g_hListFile = INVALID_HANDLE_VALUE;
namespace {
DWORD g_fakeDeadline = 0;  // the run's deadline on the fake's clock, 0 for none
int g_fakeListRead = 0;
}  // namespace
namespace unloadrx::base {
void SetPassDeadline(DWORD dwTick) { g_fakeDeadline = dwTick != 0 ? dwTick : 1; }
void ClearPassDeadline(void) { g_fakeDeadline = 0; }
DWORD GetPassDeadline(void) { return g_fakeDeadline; }
void TakeRunMoment(void) { g_fakeUser.log.push_back("moment"); }
}  // namespace unloadrx::base
namespace unloadrx::pass {
int IsListRead(void) { return g_fakeListRead; }
}  // namespace unloadrx::pass

namespace unloadrx::base {
int PassTimeIsUp(void) { return g_fakeDeadline != 0 && g_fakeUser.now >= g_fakeDeadline; }
int SliceIsOver(void) { return 0; }  // the fake's walks take their time at once
}  // namespace unloadrx::base
namespace unloadrx::actions {
void HandKeptDirectoriesOver(int) {}
LPCWSTR GetMovedListPath(void) {
    return g_cleanup.movedList.empty() ? nullptr : reinterpret_cast<LPCWSTR>(g_cleanup.movedList.c_str());
}
}  // namespace unloadrx::actions
namespace unloadrx::pass {
void HandLeftOver(int) { g_fakeUser.log.push_back("hand-over @" + std::to_string(g_fakeUser.now)); }
}  // namespace unloadrx::pass
namespace unloadrx::base {
void BeginShutDownTime(DWORD dwMs) {
    g_fakeDeadline = static_cast<DWORD>(g_fakeUser.now + dwMs) | 1;
}
}  // namespace unloadrx::base

namespace unloadrx::pass {
// The parts of the units linked here; the rest of the clean-up is scripted.
Run *MakeRun(void) {
    if (g_fakeKernel.noPages) return nullptr;
    Run &run = RunParts();
    path::UseFullPathPart(&run.fullPath);
    fsio::UseHoldersPart(&run.holders);
    log::UseRunLogPart(&run.runLog);
    actions::UseLogonPart(&run.logon);
    return &run;
}
}  // namespace unloadrx::pass
namespace {
// For the rows that call the window procedure with no WinMain before them.
class LinkedParts : public ::testing::Environment {
public:
    void SetUp() override { unloadrx::pass::MakeRun(); }
};
const ::testing::Environment *const g_linkedParts = ::testing::AddGlobalTestEnvironment(new LinkedParts);
}  // namespace
namespace unloadrx::pass {
void StartFileListPass(void) {
    FakeCleanup &c = g_cleanup;
    EXPECT_NE(g_hListFile, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(PassTimeIsUp()) << "a pass started after the deadline";
    EXPECT_EQ(c.walk, 0) << "a pass started while a walk went on";
    size_t n = c.passTimes.size();
    c.passTimes.push_back(g_fakeUser.now);
    g_fakeUser.log.push_back("pass @" + std::to_string(g_fakeUser.now));
    c.verdict = c.verdicts[n < c.verdicts.size() ? n : c.verdicts.size() - 1];
    c.walk = 2;
    c.walkLeft = c.passMs;
}

int StartSnapshot(void) {
    EXPECT_NE(g_hListFile, INVALID_HANDLE_VALUE);
    g_fakeUser.log.push_back("snapshot @" + std::to_string(g_fakeUser.now));
    g_cleanup.snapshots++;
    g_cleanup.walk = 1;
    g_cleanup.walkLeft = g_cleanup.snapshotMs;
    return g_cleanup.recordAtItsMoment;
}

void StartTreesAfterTheSignal(void) {
    EXPECT_TRUE(g_cleanup.recordAtItsMoment) << "the trees walked after the signal only where it may come first";
    g_fakeUser.log.push_back("trees @" + std::to_string(g_fakeUser.now));
    g_cleanup.walk = 1;
    g_cleanup.walkLeft = g_cleanup.treesMs;
}

int ContinueListWalk(void) {
    FakeCleanup &c = g_cleanup;
    EXPECT_NE(c.walk, 0) << "a slice with no walk under way";
    c.slices.push_back(g_fakeUser.now);
    uint64_t step = std::min<uint64_t>(c.walkLeft, LIST_SLICE_MS);
    g_fakeUser.now += step;
    c.walkLeft -= step;
    if (PassTimeIsUp()) {
        g_fakeUser.now = std::max<uint64_t>(g_fakeUser.now - step, g_fakeDeadline);
        c.walk = 0;
        return 0;
    }
    if (c.walkLeft > 0) return VERDICT_SLICE_ENDED;
    int walk = c.walk;
    c.walk = 0;
    if (walk == 1) return 1;
    g_fakeListRead = 1;
    if (c.moveListAtPass == c.passTimes.size()) c.movedList = Wide("C:\\Temp\\UnloadRX-held-1\\uninstall.lst");
    return c.verdict;
}

void DeleteRunList(void) {
    g_cleanup.deleted.push_back(Narrow(g_szListPath));
    g_cleanup.listOpenAtDelete = !g_fakeKernel.openHandles.empty();
}
}  // namespace unloadrx::pass

namespace unloadrx::fsio {
void LoadFileCalls(void) { g_cleanup.fileCallLoads++; }
// The logon's run, which these rows never start, is the clean-up's.
int HaveFileCalls(void) { return 0; }
int ReadOpenFile(HANDLE, FileState *) { return 0; }
unsigned long long FileTimeValue(const FILETIME *pTime) {
    return static_cast<unsigned long long>(pTime->dwHighDateTime) << 32 | pTime->dwLowDateTime;
}
}  // namespace unloadrx::fsio
namespace unloadrx::pass {
void LogWhatIsLeft(void) {}
}  // namespace unloadrx::pass
namespace unloadrx::actions {
void FinishMovedFiles(void) {}
}  // namespace unloadrx::actions
namespace unloadrx::path {
unsigned long long HashFullPath(LPCWSTR) { return 1; }
}  // namespace unloadrx::path

namespace unloadrx::pass {
void RememberRunFiles(LPCWSTR pszListPath) {
    g_cleanup.runFiles.push_back(Narrow(pszListPath));
    g_fakeUser.log.push_back("run files");  // the kept folders are found here
}
}  // namespace unloadrx::pass

namespace {

using Log = std::vector<std::string>;

HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(0x400000);
const char kListPath[] = "C:\\Program Files\\App\\uninstall.lst";

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeKernel();
        ResetFakeUser();
        g_cleanup = FakeCleanup();
        g_hListFile = INVALID_HANDLE_VALUE;
        g_hWnd = nullptr;
        g_nTicks = 0;
        g_dwTimerDue = 0;
        g_bOwnCommand = 0;
        g_bCommandWaiting = 0;
        g_fakeDeadline = 0;
        g_fakeListRead = 0;
        g_fakeKernel.files[kListPath] = 0;
        g_fakeKernel.clock = &g_fakeUser.now;
    }

    // Runs WinMain with the argument text args after the program's name; the
    // ANSI text the runtime hands over is not what counts.
    static int Run(const std::string &args = "\"C:\\Program Files\\App\\uninstall.lst\"") {
        g_fakeKernel.commandLine = "\"C:\\Temp\\UnloadRX.exe\" " + args;
        std::string ansi = "C:\\not\\this.lst";
        return WinMain(kInstance, nullptr, &ansi[0], 5 /* SW_SHOW, ignored */);
    }

    // The close of the run: the time the window got WM_CLOSE's default processing.
    static uint64_t ClosedAt() {
        for (const std::string &line : g_fakeUser.log)
            if (line.rfind("DefWindowProcA 0x10 ", 0) == 0)
                return std::stoull(line.substr(line.find('@') + 1));
        ADD_FAILURE() << "the window was never closed";
        return 0;
    }
};

// ---- The message table ------------------------------------------------------

struct MessageCase {
    const char *name;
    UINT message;
    WPARAM wParam;
    int ticksBefore;
    int verdict;  // of the pass, if one runs
    std::set<int> failPosts;
    std::set<int> failSetTimers;
    Log calls;
    int ticksAfter;
    bool own = false;        // the window's own command 100 is in the queue: its pass is due
    bool waiting = false;    // a command from outside already waits for its pass
    DWORD timerDue = 0;      // when timer 1 is due (the clock stands at 0)
};

const MessageCase kMessageCases[] = {
    {"timer of another identifier", WM_TIMER, 2, 0, 1, {}, {}, {}, 0},
    {"first tick", WM_TIMER, 1, 0, 1, {}, {},
     {"KillTimer 0x9900 1", "PostMessageA 0x9900 0x111 100 0"}, 1},
    {"fiftieth tick", WM_TIMER, 1, 49, 1, {}, {},
     {"KillTimer 0x9900 1", "PostMessageA 0x9900 0x111 100 0"}, 50},
    {"fifty-first tick closes without a pass", WM_TIMER, 1, 50, 1, {}, {},
     {"PostMessageA 0x9900 0x10 0 0"}, 51},
    {"a tick after that closes again", WM_TIMER, 1, 51, 1, {}, {},
     {"PostMessageA 0x9900 0x10 0 0"}, 52},
    // Another program can post WM_TIMER 1 and WM_COMMAND 100 too.
    {"timer before ours is due keeps the schedule", WM_TIMER, 1, 3, 1, {}, {},
     {"SetTimer 0x9900 1 2000"}, 3, false, false, 2000},
    {"command from outside brings the pass forward", WM_COMMAND, 100, 3, 1, {}, {},
     {"SetTimer 0x9900 1 250"}, 3, false, false, 3000},
    {"command while another waits shares its pass", WM_COMMAND, 100, 3, 1, {}, {}, {}, 3, false,
     true, 200},
    {"command when the tick comes sooner waits for it", WM_COMMAND, 100, 3, 1, {}, {}, {}, 3,
     false, false, 100},
    {"tick for a waiting command is no retry tick", WM_TIMER, 1, 50, 1, {}, {},
     {"KillTimer 0x9900 1", "PostMessageA 0x9900 0x111 100 0"}, 50, false, true},
    // Another program's WM_TIMER 1 that comes after ours posted the command.
    {"tick while the pass is due counts nothing", WM_TIMER, 1, 7, 1, {}, {}, {}, 7, true},
    {"pass that leaves nothing closes", WM_COMMAND, 100, 3, 1, {}, {},
     {"pass", "PostMessageA 0x9900 0x10 0 0"}, 3, true},
    {"pass that leaves something re-arms", WM_COMMAND, 100, 3, 0, {}, {},
     {"pass", "SetTimer 0x9900 1 3000"}, 3, true},
    {"command with a notification code", WM_COMMAND, 0x10064, 3, 1, {}, {},
     {"DefWindowProcA 0x111 65636"}, 3},
    {"other command", WM_COMMAND, 101, 3, 1, {}, {}, {"DefWindowProcA 0x111 101"}, 3},
    {"destroy", WM_DESTROY, 0, 3, 1, {}, {}, {"PostQuitMessage 0"}, 3},
    {"close gets default processing", WM_CLOSE, 0, 3, 1, {}, {},
     {"DefWindowProcA 0x10 0", "PostQuitMessage 0"}, 3},
    {"any other message", 0x000F /* WM_PAINT */, 0, 3, 1, {}, {}, {"DefWindowProcA 0xf 0"}, 3},
    // A full queue or a lost timer must never leave the run waiting for good.
    {"failed post of the command re-arms", WM_TIMER, 1, 0, 1, {0}, {},
     {"KillTimer 0x9900 1", "PostMessageA 0x9900 0x111 100 0", "SetTimer 0x9900 1 3000"}, 1},
    {"failed re-arm closes", WM_COMMAND, 100, 3, 0, {}, {0},
     {"pass", "SetTimer 0x9900 1 3000", "PostMessageA 0x9900 0x10 0 0"}, 3, true},
    {"failed close re-arms", WM_COMMAND, 100, 3, 1, {0}, {},
     {"pass", "PostMessageA 0x9900 0x10 0 0", "SetTimer 0x9900 1 3000"}, 3, true},
};

// Names the case instead of dumping its bytes.
void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

class MessageTableTest : public HostTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTableTest, ActsOnTheWindowItWasCalledFor) {
    const MessageCase &c = GetParam();
    HWND const other = reinterpret_cast<HWND>(0x9900);  // not g_hWnd
    g_fakeUser.window = other;
    g_fakeUser.registered.lpfnWndProc = UnloadWndProc;
    g_fakeUser.defWindowProcResult = 0x5A5A;
    g_fakeUser.failPostCalls = c.failPosts;
    g_fakeUser.failSetTimerCalls = c.failSetTimers;
    g_hWnd = reinterpret_cast<HWND>(0x7700);
    g_hListFile = FakeListHandle();
    g_cleanup.verdicts = {c.verdict};
    g_nTicks = c.ticksBefore;
    g_bOwnCommand = c.own;
    g_bCommandWaiting = c.waiting;
    g_dwTimerDue = c.timerDue;

    LRESULT result = UnloadWndProc(other, c.message, c.wParam, 0);

    Log calls;
    for (const std::string &line : g_fakeUser.log) calls.push_back(line.substr(0, line.find(" @")));
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(g_nTicks, c.ticksAfter);
    bool toDefault = !c.calls.empty() && c.calls[0].rfind("DefWindowProcA", 0) == 0 &&
                     c.message != WM_CLOSE;
    EXPECT_EQ(result, toDefault ? 0x5A5A : 0);
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageTableTest, ::testing::ValuesIn(kMessageCases), CaseName());

// ---- Whole runs on the virtual clock -----------------------------------------

TEST_F(HostTest, EveryPassFailingMakesFiftyPassesAndEndsWhenTheRunsTimeIsUp) {
    g_cleanup.verdicts = {0};
    g_cleanup.passMs = 7;
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(g_cleanup.passTimes.size(), 50u);
    for (size_t k = 0; k < 50; k++)  // each wait starts when the pass before ended
        EXPECT_EQ(g_cleanup.passTimes[k], 3000 * (k + 1) + 7 * k) << "pass " << k + 1;
    // The 51st tick would come at 153,350; the run's time is up at 153,000.
    EXPECT_EQ(g_nTicks, 50);
    EXPECT_EQ(ClosedAt(), 51u * 3000);
    EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
    EXPECT_FALSE(g_cleanup.listOpenAtDelete);
}

TEST_F(HostTest, PassesThatTakeNoTimeEndAtTheFiftyFirstTick) {
    g_cleanup.verdicts = {0};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.passTimes.size(), 50u);
    EXPECT_EQ(ClosedAt(), 51u * 3000);
}

TEST_F(HostTest, FirstPassLeavingNothingEndsTheRunAfterOneInterval) {
    g_cleanup.verdicts = {1};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{3000}));
    EXPECT_EQ(ClosedAt(), 3000u);
    EXPECT_EQ(g_nTicks, 1);
    EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
    EXPECT_FALSE(g_cleanup.listOpenAtDelete);
    EXPECT_EQ(g_cleanup.snapshots, 1);  // at start-up, before any pass
    EXPECT_EQ(g_cleanup.fileCallLoads, 1);
    EXPECT_LT(std::find(g_fakeUser.log.begin(), g_fakeUser.log.end(), "snapshot @0"),
              std::find(g_fakeUser.log.begin(), g_fakeUser.log.end(), "pass @3000"));
    // The record's moment before any other start-up work: the class, the
    // window, the list, the kept folders, the snapshot.
    ASSERT_FALSE(g_fakeUser.log.empty());
    EXPECT_EQ(g_fakeUser.log.front(), "moment");
    EXPECT_LT(std::find(g_fakeUser.log.begin(), g_fakeUser.log.end(), "moment"),
              std::find(g_fakeUser.log.begin(), g_fakeUser.log.end(), "run files"));
}

TEST_F(HostTest, NextTickComesAnIntervalAfterTheEndOfAFailedPass) {
    g_cleanup.verdicts = {0, 0, 1};
    g_cleanup.passMs = 500;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{3000, 6500, 10000}));
    EXPECT_EQ(ClosedAt(), 10500u);
}

// A list so long that a pass takes 10 s: passes are cut at the deadline, and
// the run ends there, not 50 passes later.
TEST_F(HostTest, LongPassesStopAtTheDeadlineAndTheRunEndsThere) {
    g_cleanup.verdicts = {0};
    g_cleanup.passMs = 10000;
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(g_cleanup.passTimes.size(), 12u);  // 3 s, then every 13 s
    EXPECT_EQ(g_cleanup.passTimes.back(), 3000u + 11 * 13000);
    EXPECT_EQ(ClosedAt(), 153000u);
    EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));  // earlier passes read it whole
}

TEST_F(HostTest, ListNoPassCouldReadToItsEndIsKept) {
    g_cleanup.passMs = 200 * 1000;  // longer than the whole run
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{3000}));
    EXPECT_EQ(ClosedAt(), 153000u);
    EXPECT_TRUE(g_cleanup.deleted.empty());
}

TEST_F(HostTest, CommandFromOutsideRunsAPassSoonAndItsReArmReplacesTheTimer) {
    ScheduleMessage(1000, WM_COMMAND, 100, 0);
    g_cleanup.verdicts = {0, 1};
    EXPECT_EQ(Run(), 0);
    // The pass at 1250 re-armed timer 1, so the first tick is due at 4250, not 3000.
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{1250, 4250}));
    EXPECT_EQ(g_nTicks, 1);
}

// An installer that posts one command per file it frees.
TEST_F(HostTest, BurstOfCommandsIsOnePassAndDoesNotEndTheRun) {
    for (int i = 0; i < 60; i++) ScheduleMessage(1000, WM_COMMAND, 100, 0);
    g_cleanup.verdicts = {0, 0, 1};  // the file is held until 6 s
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{1250, 4250, 7250}));
    EXPECT_EQ(ClosedAt(), 7250u);
}

struct CommandsCase {
    const char *name;
    uint64_t every;  // ms between commands from outside, for 200 s
    size_t fewestPasses, mostPasses;
};

// Commands keep passes coming, and none makes the run end before its time or
// go on after it.
TEST_F(HostTest, CommandsFromOutsideNeitherShortenNorProlongTheRun) {
    const CommandsCase cases[] = {
        {"every second", 1000, 152, 152},  // 1.25 s, 2.25 s ... 152.25 s
        {"every 2 s", 2000, 76, 76},       // 2.25 s ... 152.25 s
        // 15,300 commands: never more than a pass each 250 ms.
        {"every 10 ms", 10, 500, 153000 / 250},
    };
    for (const CommandsCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (uint64_t at = c.every; at <= 200 * 1000; at += c.every)
            ScheduleMessage(at, WM_COMMAND, 100, 0);
        g_cleanup.verdicts = {0};
        EXPECT_EQ(Run(), 0);
        EXPECT_GE(g_cleanup.passTimes.size(), c.fewestPasses);
        EXPECT_LE(g_cleanup.passTimes.size(), c.mostPasses);
        EXPECT_LT(g_cleanup.passTimes.back(), 153000u);
        EXPECT_EQ(ClosedAt(), 153000u);
        EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
    }
}

TEST_F(HostTest, TimersPostedFromOutsideChangeNothing) {
    for (uint64_t at : {1000, 1000, 1000, 2999, 3500, 3500})
        ScheduleMessage(at, WM_TIMER, 1, 0);
    g_cleanup.verdicts = {0, 1};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{3000, 6000}));
    EXPECT_EQ(g_nTicks, 2);
}

// Four programs posting 20,000 WM_TIMER 1 each over 25 s, some at the very
// moment of a tick: only the timer's own tick counts, once a pass.
TEST_F(HostTest, AFloodOfTimersFromOutsideCountsNoPass) {
    for (uint64_t i = 0; i < 80000; i++) ScheduleMessage(1000 + i * 25000 / 80000, WM_TIMER, 1, 0);
    g_cleanup.verdicts = {0, 0, 0, 0, 0, 0, 0, 0, 1};  // the file is let go at 25 s
    EXPECT_EQ(Run(), 0);
    std::vector<uint64_t> expected;
    for (uint64_t at = 3000; at <= 27000; at += 3000) expected.push_back(at);
    EXPECT_EQ(g_cleanup.passTimes, expected);
    EXPECT_EQ(g_nTicks, 9);
    EXPECT_EQ(ClosedAt(), 27000u);
}

// Programs posting any message without pause hold back the timer's ticks and
// the quit message: the passes and the end come on time all the same.
TEST_F(HostTest, AFloodOfMessagesNeitherStarvesThePassesNorKeepsTheRun) {
    struct FloodCase {
        const char *name;
        UINT message;
        std::vector<int> verdicts;
        size_t passes;
        uint64_t closedBy;
    };
    const FloodCase cases[] = {
        {"WM_NULL, something left all run", 0x0000, {0}, 50, 153000 + 50},
        {"WM_NULL, the third pass leaves nothing", 0x0000, {0, 0, 1}, 3, 9000 + 3},
        {"WM_TIMER 1", WM_TIMER, {0}, 50, 153000 + 50},
    };
    for (const FloodCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_fakeUser.flood.message = c.message;
        g_fakeUser.flood.until = 500 * 1000;
        g_cleanup.verdicts = c.verdicts;
        EXPECT_EQ(Run(), 0);
        ASSERT_EQ(g_cleanup.passTimes.size(), c.passes);
        for (size_t i = 0; i < c.passes; i++) {  // each at most a message late
            EXPECT_LE(g_cleanup.passTimes[i], 3000 * (i + 1) + i + 1) << "pass " << i + 1;
            if (i > 0)  // and none early
                EXPECT_GE(g_cleanup.passTimes[i] - g_cleanup.passTimes[i - 1], 3000u) << "pass " << i + 1;
        }
        EXPECT_LE(ClosedAt(), c.closedBy);
        EXPECT_LT(g_fakeUser.now, c.closedBy + 10) << "the loop ended with the window";
        EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
    }
}

// A snapshot or a pass that takes seconds runs in slices: a message from
// outside, one every 100 ms, is answered within a slice, the first pass
// waits for the snapshot, the next comes 3 s after a pass ends, and a pass
// the deadline cuts ends the run on time.
TEST_F(HostTest, LongWorkGivesTheWindowBackBetweenSlices) {
    struct WorkCase {
        const char *name;
        uint64_t snapshotMs, passMs;
        std::vector<int> verdicts;
        std::vector<uint64_t> passTimes;
        uint64_t closedBy;
    };
    const WorkCase cases[] = {
        {"a snapshot of 10 s", 10000, 0, {0, 1}, {10000, 13000}, 13000},
        {"passes of 5 s", 0, 5000, {0, 1}, {3000, 11000}, 16000},
        {"a pass the deadline cuts", 0, 400000, {0}, {3000}, 153000},
    };
    for (const WorkCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_cleanup.snapshotMs = c.snapshotMs;
        g_cleanup.passMs = c.passMs;
        g_cleanup.verdicts = c.verdicts;
        const uint64_t kEvery = 100, kUntil = 20000;
        for (uint64_t at = 50; at < kUntil; at += kEvery) ScheduleMessage(at, 0x0000, 0, 0);  // WM_NULL
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(g_cleanup.passTimes, c.passTimes);
        EXPECT_LE(ClosedAt(), c.closedBy + 1);
        // The ith WM_NULL the window handled is the ith sent.
        uint64_t at = 50, longest = 0;
        for (const std::string &line : g_fakeUser.log) {
            if (line.rfind("DefWindowProcA 0x0 ", 0) != 0) continue;
            longest = std::max<uint64_t>(longest, std::stoull(line.substr(line.find('@') + 1)) - at);
            at += kEvery;
        }
        EXPECT_GE(at, std::min(kUntil, ClosedAt()) - kEvery) << "messages the window never answered";
        EXPECT_LE(longest, LIST_SLICE_MS) << "the longest wait for an answer";
    }
}

// Programs sending a message without pause (SendNotifyMessage): GetMessage
// hands each to the window and returns nothing else while they go on, no
// tick, no command of ours. The passes still come every 3 s, a pass that
// leaves nothing ends the run, and the run ends on time.
TEST_F(HostTest, SentMessagesNeitherStarveThePassesNorKeepTheRun) {
    struct SentCase {
        const char *name;
        UINT message;
        WPARAM wParam;
        std::vector<int> verdicts;
    };
    const SentCase cases[] = {
        {"WM_NULL, something left all run", 0x0000, 0, {0}},
        {"WM_TIMER 1, something left all run", WM_TIMER, 1, {0}},
        {"WM_NULL, the third pass leaves nothing", 0x0000, 0, {0, 0, 1}},
        {"WM_COMMAND 100, the third pass leaves nothing", WM_COMMAND, CMD_PROCESS_LIST, {0, 0, 1}},
    };
    for (const SentCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_fakeUser.flood = {};
        g_fakeUser.flood.message = c.message;
        g_fakeUser.flood.wParam = c.wParam;
        g_fakeUser.flood.from = 1000;
        g_fakeUser.flood.until = 500 * 1000;
        g_fakeUser.flood.sent = true;
        g_cleanup.verdicts = c.verdicts;
        EXPECT_EQ(Run(), 0);
        const std::vector<uint64_t> &passes = g_cleanup.passTimes;
        ASSERT_GE(passes.size(), c.verdicts.size() == 1 ? 45u : 3u);
        EXPECT_LE(passes[0], 3000u + 300);
        for (size_t i = 1; i < passes.size(); i++) {
            if (c.message != WM_COMMAND) EXPECT_GE(passes[i] - passes[i - 1], 3000u) << "pass " << i + 1;
            EXPECT_LE(passes[i] - passes[i - 1], 3000u + 300) << "pass " << i + 1;
        }
        EXPECT_LE(ClosedAt(), c.verdicts.size() == 1 ? 153000u + 300 : passes.back() + 300);
        EXPECT_LT(g_fakeUser.now, ClosedAt() + 310) << "the loop ended with the window";
        EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
    }
}

// Others post faster than the window takes their messages: a second of
// them lies ahead of each message it posts. Neither its passes nor its close
// wait behind them, so the passes come on time and the run ends on time.
TEST_F(HostTest, MessagesOfOursBehindAFloodDoNotWaitForIt) {
    g_fakeUser.flood.message = 0x0000;
    g_fakeUser.flood.until = 500 * 1000;
    g_fakeUser.flood.ahead = 1000;
    g_cleanup.verdicts = {0, 1};
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(g_cleanup.passTimes.size(), 2u);
    const uint64_t lastPass = g_cleanup.passTimes.back();
    EXPECT_LE(ClosedAt(), lastPass + 300) << "a second of messages ahead of its close";
    EXPECT_LT(g_fakeUser.now, lastPass + 310);

    SetUp();
    g_fakeUser.flood.message = 0x0000;
    g_fakeUser.flood.until = 500 * 1000;
    g_fakeUser.flood.ahead = 1000;
    g_cleanup.verdicts = {0};
    EXPECT_EQ(Run(), 0);
    ASSERT_GE(g_cleanup.passTimes.size(), 45u);
    EXPECT_LE(g_cleanup.passTimes[0], 3000u + 300);
    // A command of ours that came after its pass is no command from outside:
    // taken for one, it would bring every pass forward to 1.25 s.
    for (size_t i = 1; i < g_cleanup.passTimes.size(); i++) {
        EXPECT_LE(g_cleanup.passTimes[i] - g_cleanup.passTimes[i - 1], 3000u + 300) << "pass " << i + 1;
        EXPECT_GE(g_cleanup.passTimes[i] - g_cleanup.passTimes[i - 1], 3000u) << "pass " << i + 1;
    }
    EXPECT_LE(ClosedAt(), 153000u + 300);
    EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
}

TEST_F(HostTest, MessagesFromOutsideThatAreNotOursChangeNothing) {
    ScheduleMessage(500, WM_TIMER, 2, 0);
    ScheduleMessage(600, WM_COMMAND, 0x10064, 0);
    g_cleanup.verdicts = {1};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{3000}));
    EXPECT_EQ(g_nTicks, 1);
}

struct CloseCase {
    const char *name;
    uint64_t closeAt;
    Log deleted;
};

TEST_F(HostTest, CloseFromOutsideEndsTheRunAndDeletesTheListOnlyOnceAPassReadIt) {
    const CloseCase cases[] = {
        {"before the first pass", 1200, {}},
        {"after it", 4000, {kListPath}},
    };
    for (const CloseCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ScheduleMessage(c.closeAt, WM_CLOSE, 0, 0);
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(ClosedAt(), c.closeAt);
        EXPECT_EQ(g_cleanup.deleted, c.deleted);
    }
}

TEST_F(HostTest, QuitFromOutsideEndsTheLoopWithItsOwnCode) {
    ScheduleMessage(3100, WM_QUIT, 7, 0);
    EXPECT_EQ(Run(), 7);
    EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
}

TEST_F(HostTest, FailedRearmEndsTheRunAsWhenThePassesAreSpent) {
    g_fakeUser.failSetTimerCalls = {2};  // start-up, pass 1's re-arm, then pass 2's
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{3000, 6000}));
    EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
}

TEST_F(HostTest, BrokenMessageQueueEndsTheRunInsteadOfSpinning) {
    g_fakeUser.failGetMessage = true;
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(g_cleanup.deleted.empty());  // no pass read the list
}

TEST_F(HostTest, RelativeListPathIsMadeFullAtStartUp) {
    g_fakeKernel.cwd = "C:\\setup";
    g_fakeKernel.files["C:\\setup\\sub\\u.lst"] = 0;
    g_cleanup.verdicts = {1};
    EXPECT_EQ(Run("sub\\u.lst"), 0);
    EXPECT_EQ(g_cleanup.runFiles, (Log{"C:\\setup\\sub\\u.lst"}));
    EXPECT_EQ(g_cleanup.deleted, (Log{"C:\\setup\\sub\\u.lst"}));
}

TEST_F(HostTest, LongListPathIsOpenedAndDeletedWhole) {
    const std::string dir = "C:\\" + std::string(250, 'd');
    const std::string list = dir + "\\user.cfg.lst";
    g_fakeKernel.files["\\\\?\\" + list] = 0;
    g_cleanup.verdicts = {1};
    EXPECT_EQ(Run("\"" + list + "\""), 0);
    EXPECT_EQ(g_cleanup.deleted, (Log{"\\\\?\\" + list}));
}

TEST_F(HostTest, ListHeldAtStartUpIsOpenedAtTheFirstTickItIsFree) {
    g_fakeKernel.heldLists = {kListPath};
    g_fakeKernel.heldOpens = 2;  // at start-up and at the first tick
    g_cleanup.verdicts = {1};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{6000}));
    EXPECT_EQ(g_nTicks, 2);
    // Taken once the list could be opened, right before that pass.
    EXPECT_EQ(g_cleanup.snapshots, 1);
    EXPECT_NE(std::find(g_fakeUser.log.begin(), g_fakeUser.log.end(), "snapshot @6000"),
              g_fakeUser.log.end());
    EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
    EXPECT_FALSE(g_cleanup.listOpenAtDelete);
}

// The uninstaller that started the run waits for the window's title: the
// list's path as the command line gave it (not made full), set once the
// snapshot is whole, never before, unless the record is its moment (its
// volume keeps change times): then at once, before the snapshot's walk. A
// list held at start-up is recorded late, and the title comes then.
TEST_F(HostTest, TheWindowTakesTheListsPathAsItsTitleOnceTheSnapshotIsTaken) {
    struct {
        const char *name;
        std::string args;
        int heldOpens;
        uint64_t titledAt;
        int atItsMoment = 0;
    } cases[] = {
        {"quoted", std::string("\"") + kListPath + "\"", 0, 400},
        {"unquoted, after the log switch", std::string("/LOG=\"C:\\Temp\\x.log\" ") + kListPath, 0, 400},
        {"held at start-up", std::string("\"") + kListPath + "\"", 2, 6400},
        // The entries named in 400 ms, the trees walked in 5 s after the
        // signal: the first pass waits for them.
        {"the record its moment", std::string("\"") + kListPath + "\"", 0, 400, 1},
        {"held at start-up, the record its moment", std::string("\"") + kListPath + "\"", 2, 6400, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_cleanup.recordAtItsMoment = c.atItsMoment;
        g_cleanup.treesMs = 5000;
        g_cleanup.snapshotMs = 400;
        g_cleanup.verdicts = {1};
        if (c.heldOpens > 0) {
            g_fakeKernel.heldLists = {kListPath};
            g_fakeKernel.heldOpens = c.heldOpens;
        }
        EXPECT_EQ(Run(c.args), 0);
        EXPECT_EQ(g_fakeUser.title, kListPath);
        EXPECT_EQ(g_fakeUser.titledAt, c.titledAt);
        ASSERT_FALSE(g_cleanup.passTimes.empty());
        if (c.atItsMoment) EXPECT_GE(g_cleanup.passTimes[0], c.titledAt + 5000) << "after the trees' walk";
    }
    // The list moved out of its directory at pass 1: a later uninstall may
    // write a new list at the old name, whose run alone may bear it.
    SetUp();
    g_cleanup.verdicts = {0, 1};
    g_cleanup.moveListAtPass = 1;
    EXPECT_EQ(Run(std::string("\"") + kListPath + "\""), 0);
    EXPECT_EQ(g_fakeUser.title, "C:\\Temp\\UnloadRX-held-1\\uninstall.lst");
    // A list named relative to the start-up directory keeps its text.
    SetUp();
    g_fakeKernel.cwd = "C:\\Program Files\\App";
    g_cleanup.verdicts = {1};
    EXPECT_EQ(Run("uninstall.lst"), 0);
    EXPECT_EQ(g_fakeUser.title, "uninstall.lst");
    // No title can be set: the run goes on all the same.
    SetUp();
    g_fakeUser.failSetTitle = true;
    g_cleanup.verdicts = {1};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
}

// The session may end at any moment: a query is answered at once with TRUE,
// an end that does not come (FALSE) changes nothing, and the end does the
// run's own end at once, the restart handed what is held, and no pass
// after it.
TEST_F(HostTest, TheSessionsEndEndsTheRunAtOnce) {
    g_cleanup.verdicts = {0};
    ScheduleMessage(4000, WM_QUERYENDSESSION, 0, 0);
    ScheduleMessage(4500, WM_ENDSESSION, FALSE, 0);
    ScheduleMessage(7500, WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{3000, 6000})) << "none after the end";
    EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
    EXPECT_EQ(std::count(g_fakeUser.log.begin(), g_fakeUser.log.end(), "hand-over @7500"), 1);
    EXPECT_EQ(UnloadWndProc(g_fakeUser.window, WM_QUERYENDSESSION, 0, 0), TRUE);
}

// Held for good, the list is never read: it stays as the record of what is left.
TEST_F(HostTest, ListHeldForTheWholeRunSpendsTheRunAndIsKept) {
    g_fakeKernel.heldLists = {kListPath};
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(g_cleanup.passTimes.empty());
    EXPECT_EQ(g_nTicks, 50);
    EXPECT_EQ(ClosedAt(), 51u * 3000);
    EXPECT_TRUE(g_cleanup.deleted.empty());
}

TEST_F(HostTest, ListGoneWhileHeldEndsTheRunAtThatTick) {
    g_fakeKernel.heldLists = {kListPath};
    g_fakeKernel.heldOpens = 1;
    g_fakeKernel.files.clear();  // the installer deleted it after all
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(g_cleanup.passTimes.empty());
    EXPECT_EQ(ClosedAt(), 3000u);
}

// ---- Start-up ---------------------------------------------------------------

struct HardeningCase {
    const char *name;
    bool noKernel32;
    std::set<std::string> absent;
    BOOL mitigationResult, dllDirectoriesResult;
    Log calls;
};

TEST_F(HostTest, ElevatedRunIsHardenedBeforeAnyFileCallAndNothingElseDependsOnIt) {
    const Log both = {
        "GetModuleHandleW kernel32.dll",
        "GetProcAddress SetProcessMitigationPolicy",
        "SetProcessMitigationPolicy 16,flags=1,size=4",  // EnforceRedirectionTrust
        "GetProcAddress SetDefaultDllDirectories",
        "SetDefaultDllDirectories 2048",                 // LOAD_LIBRARY_SEARCH_SYSTEM32
    };
    const HardeningCase cases[] = {
        {"both there and taken", false, {}, TRUE, TRUE, both},
        {"both refused", false, {}, FALSE, FALSE, both},
        {"no RedirectionGuard on this system", false, {"SetProcessMitigationPolicy"}, TRUE, TRUE,
         {both[0], both[1], both[3], both[4]}},
        {"no SetDefaultDllDirectories either", false,
         {"SetProcessMitigationPolicy", "SetDefaultDllDirectories"}, TRUE, TRUE,
         {both[0], both[1], both[3]}},
        {"no kernel32 handle", true, {}, TRUE, TRUE, {both[0]}},
    };
    for (const HardeningCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_fakeKernel.noKernel32 = c.noKernel32;
        g_fakeKernel.absentProcs = c.absent;
        g_fakeKernel.mitigationResult = c.mitigationResult;
        g_fakeKernel.dllDirectoriesResult = c.dllDirectoriesResult;
        g_cleanup.verdicts = {0, 1};

        EXPECT_EQ(Run(), 0);
        const Log &log = g_fakeKernel.log;
        ASSERT_GE(log.size(), c.calls.size());
        EXPECT_EQ(Log(log.begin(), log.begin() + static_cast<long>(c.calls.size())), c.calls);
        // The run itself is the same whatever the system had.
        EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{3000, 6000}));
        EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
    }
}


struct StartupFailure {
    const char *name;
    std::string args;
    bool failRegister, failCreate, failFirstTimer;
    bool listOpened;  // and closed again
};

TEST_F(HostTest, EveryStartUpFailureReturnsZeroBeforeAnyTimerOrDeletion) {
    const std::string list = "\"C:\\Program Files\\App\\uninstall.lst\"";
    const StartupFailure cases[] = {
        {"class cannot be registered", list, true, false, false, false},
        {"window cannot be created", list, false, true, false, false},
        {"empty argument text", "", false, false, false, false},
        {"lone double quote", "\"", false, false, false, false},
        {"no closing quote", "\"C:\\Program Files\\App\\uninstall.lst", false, false, false,
         false},
        {"text after the closing quote", list + " /S", false, false, false, false},
        {"missing list", "C:\\nowhere\\list.txt", false, false, false, false},
        {"list names a device", "C:\\Program Files\\App\\NUL", false, false, false, false},
        {"list is a pipe", "C:\\pipe.lst", false, false, false, true},
        {"list path too long to address", "C:\\" + std::string(32800, 'x'), false, false,
         false, false},
        {"first timer cannot be armed", list, false, false, true, true},
    };
    for (const StartupFailure &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_fakeKernel.files["C:\\pipe.lst"] = 0;
        g_fakeKernel.notDisk = {"C:\\pipe.lst"};
        g_fakeUser.failRegister = c.failRegister;
        g_fakeUser.failCreate = c.failCreate;
        if (c.failFirstTimer) g_fakeUser.failSetTimerCalls = {0};

        EXPECT_EQ(Run(c.args), 0);
        EXPECT_TRUE(g_cleanup.passTimes.empty());
        EXPECT_TRUE(g_cleanup.deleted.empty());
        EXPECT_TRUE(g_fakeUser.timers.empty());
        EXPECT_TRUE(g_fakeKernel.openHandles.empty());  // nothing left open
        bool opened = false;
        for (const std::string &line : g_fakeKernel.log)
            opened = opened || line.rfind("CloseHandle ", 0) == 0;
        EXPECT_EQ(opened, c.listOpened);
    }
}

// ---- The class and the window ------------------------------------------------

TEST_F(HostTest, ClassIsRegisteredAsSpecified) {
    ASSERT_NE(RegisterUnloadClass(kInstance), 0);
    const WNDCLASSA &wc = g_fakeUser.registered;
    EXPECT_EQ(wc.style, 0u);
    EXPECT_EQ(wc.lpfnWndProc, &UnloadWndProc);
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 0);
    EXPECT_EQ(wc.hInstance, kInstance);
    EXPECT_EQ(wc.hIcon, nullptr);
    EXPECT_EQ(wc.hCursor, reinterpret_cast<HCURSOR>(0xC0C0));
    EXPECT_EQ(wc.hbrBackground, nullptr);
    EXPECT_EQ(wc.lpszMenuName, nullptr);
    EXPECT_EQ(g_fakeUser.registeredName, "UnloadRXClass");
    EXPECT_EQ(g_fakeUser.log[0], "LoadCursorA 0x0 0x7f00 @0");  // no instance, IDC_ARROW
}

struct ScreenCase {
    int width, height, x, y;
};

TEST_F(HostTest, WindowIsAHiddenPopupCentredOnTheScreen) {
    const ScreenCase cases[] = {
        {1024, 768, 312, 344},
        {1919, 1079, 759, 499},
        {399, 79, 0, 0},  // -1 / 2 truncates toward zero
        {0, 0, -200, -40},
    };
    for (const ScreenCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ResetFakeUser();
        g_fakeUser.screenWidth = c.width;
        g_fakeUser.screenHeight = c.height;
        ASSERT_EQ(CreateUnloadWindow(kInstance), 1);
        const FakeUser32::Created &w = g_fakeUser.created;
        EXPECT_EQ(g_hWnd, g_fakeUser.window);
        EXPECT_EQ(w.exStyle, 0u);
        EXPECT_EQ(w.className, "UnloadRXClass");
        EXPECT_TRUE(w.titleIsNull);
        EXPECT_EQ(w.style, 0x80400000u);  // WS_POPUP | WS_DLGFRAME, not WS_VISIBLE
        EXPECT_EQ(w.x, c.x);
        EXPECT_EQ(w.y, c.y);
        EXPECT_EQ(w.width, 400);
        EXPECT_EQ(w.height, 80);
        EXPECT_EQ(w.parent, nullptr);
        EXPECT_EQ(w.menu, nullptr);
        EXPECT_EQ(w.instance, kInstance);
        EXPECT_EQ(w.param, nullptr);
    }
    g_fakeUser.failCreate = true;
    EXPECT_EQ(CreateUnloadWindow(kInstance), 0);
    EXPECT_EQ(g_hWnd, nullptr);
}

// ---- The argument text --------------------------------------------------------

struct SkipCase {
    const char *commandLine;
    const char *args;
};

// What the runtime's start-up hands WinMain for each command line (measured
// under Wine by win.cmdline_win_test, which runs the same table for real).
TEST(ListPathTest, SkipsTheProgramNameAsTheRuntimeDoes) {
    const SkipCase cases[] = {
        {"UnloadRX.exe \"C:\\a b\\l.lst\"", "\"C:\\a b\\l.lst\""},
        {"\"C:\\Program Files\\UnloadRX.exe\"   \t x", "x"},
        {"\"a b\"c d", "d"},  // quotes only toggle: the name goes on to a blank
        {"a\"b c\"d e", "e"},
        {"prog\targs", "args"},
        {"\"prog", ""},
        {"prog", ""},
        {"\"prog\"x y", "y"},
        {"p\x01x y", "x y"},  // 0x01 is a blank too
        {"prog   ", ""},
        {"", ""},
    };
    for (const SkipCase &c : cases) {
        SCOPED_TRACE(c.commandLine);
        std::u16string line = Wide(c.commandLine);
        EXPECT_EQ(Narrow(SkipProgramName(line.c_str())), c.args);
    }
}

struct ArgCase {
    const char *name;
    std::string args;
    std::string path;  // "" when the text is no path
};

std::string Text(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += static_cast<char>('a' + i % 26);
    return s;
}

TEST(ListPathTest, TakesTheListPathWholeOrNotAtAll) {
    const ArgCase cases[] = {
        {"empty", "", ""},
        {"quoted with blanks", "\"C:\\My Apps\\un list.txt\"", "C:\\My Apps\\un list.txt"},
        {"quoted and blanks after it", "\"C:\\a.txt\" \t ", "C:\\a.txt"},
        {"unquoted with blanks and trailing blanks", "C:\\My Apps\\list.txt  ",
         "C:\\My Apps\\list.txt  "},
        {"quoted followed by more text", "\"C:\\a.txt\" more", ""},
        {"quoted followed by a quote", "\"C:\\a.txt\"\"", ""},
        {"no closing quote", "\"C:\\a.txt", ""},
        {"lone quote", "\"", ""},
        {"two quotes", "\"\"", ""},
        {"non-ASCII", "\"C:\\Программы\\表\\l.lst\"", "C:\\Программы\\表\\l.lst"},
        {"quoted of 259", "\"" + Text(259) + "\"", Text(259)},
        {"quoted of 260", "\"" + Text(260) + "\"", Text(260)},
        {"quoted of 261", "\"" + Text(261) + "\"", Text(261)},
        {"unquoted of 400", Text(400), Text(400)},
        {"quoted of 32767", "\"" + Text(32767) + "\"", Text(32767)},
        {"quoted of 32768", "\"" + Text(32768) + "\"", ""},
        {"unquoted of 32767", Text(32767), Text(32767)},
        {"unquoted of 32768", Text(32768), ""},
    };
    static WCHAR path[LONG_PATH_BUFFER + 8];
    for (const ArgCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (WCHAR &unit : path) unit = u'#';
        std::u16string args = Wide(c.args);
        int ok = GetListPath(args.c_str(), path);
        EXPECT_EQ(ok, c.path.empty() ? 0 : 1);
        if (ok) EXPECT_EQ(Narrow(path), c.path);
        EXPECT_EQ(path[LONG_PATH_BUFFER], u'#');  // nothing written past the buffer
    }
}

}  // namespace

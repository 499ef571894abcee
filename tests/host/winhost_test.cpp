// The Windows host behind the seam: the window procedure's message table, the
// retry schedule of whole runs on a virtual clock, start-up and shut-down.
#include "cleanup/cleanup.h"
#include "fake_kernel32.h"
#include "fake_user32.h"
#include "winhost/winhost.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

// The clean-up logic, scripted: each pass takes passMs of virtual time and
// returns the next verdict (the last one repeats).
namespace {

struct FakeCleanup {
    std::vector<int> verdicts{0};
    uint64_t passMs = 0;
    std::vector<uint64_t> passTimes;  // when each pass started
    std::vector<std::string> deleted;  // DeleteListedFile calls
    bool listOpenAtDelete = false;
};
FakeCleanup g_cleanup;

}  // namespace

HANDLE g_hListFile = INVALID_HANDLE_VALUE;

int ProcessFileList(void) {
    FakeCleanup &c = g_cleanup;
    EXPECT_NE(g_hListFile, INVALID_HANDLE_VALUE);
    size_t n = c.passTimes.size();
    c.passTimes.push_back(g_fakeUser.now);
    g_fakeUser.log.push_back("pass @" + std::to_string(g_fakeUser.now));
    g_fakeUser.now += c.passMs;
    return c.verdicts[n < c.verdicts.size() ? n : c.verdicts.size() - 1];
}

int DeleteListedFile(LPCSTR pszPath) {
    g_cleanup.deleted.push_back(pszPath);
    g_cleanup.listOpenAtDelete = g_fakeKernel.openHandles.count(g_hListFile) > 0;
    return 1;
}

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
        g_fakeKernel.files[kListPath] = 0;
    }

    static int Run(const char *args = "\"C:\\Program Files\\App\\uninstall.lst\"") {
        std::string text = args;
        return WinMain(kInstance, nullptr, &text[0], 5 /* SW_SHOW, ignored */);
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
    {"pass that leaves nothing closes", WM_COMMAND, 100, 3, 1, {}, {},
     {"pass", "PostMessageA 0x9900 0x10 0 0"}, 3},
    {"pass that leaves something re-arms", WM_COMMAND, 100, 3, 0, {}, {},
     {"pass", "SetTimer 0x9900 1 3000"}, 3},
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
     {"pass", "SetTimer 0x9900 1 3000", "PostMessageA 0x9900 0x10 0 0"}, 3},
    {"failed close re-arms", WM_COMMAND, 100, 3, 1, {0}, {},
     {"pass", "PostMessageA 0x9900 0x10 0 0", "SetTimer 0x9900 1 3000"}, 3},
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

TEST_F(HostTest, EveryPassFailingMakesFiftyPassesAndEndsAtTheFiftyFirstTick) {
    g_cleanup.verdicts = {0};
    g_cleanup.passMs = 7;
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(g_cleanup.passTimes.size(), 50u);
    for (size_t k = 0; k < 50; k++)  // each wait starts when the pass before ended
        EXPECT_EQ(g_cleanup.passTimes[k], 3000 * (k + 1) + 7 * k) << "pass " << k + 1;
    EXPECT_EQ(g_nTicks, 51);
    EXPECT_EQ(ClosedAt(), 51u * 3000 + 50 * 7);
    EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
    EXPECT_FALSE(g_cleanup.listOpenAtDelete);
}

TEST_F(HostTest, FirstPassLeavingNothingEndsTheRunAfterOneInterval) {
    g_cleanup.verdicts = {1};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{3000}));
    EXPECT_EQ(ClosedAt(), 3000u);
    EXPECT_EQ(g_nTicks, 1);
    EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
    EXPECT_FALSE(g_cleanup.listOpenAtDelete);
}

TEST_F(HostTest, NextTickComesAnIntervalAfterTheEndOfAFailedPass) {
    g_cleanup.verdicts = {0, 0, 1};
    g_cleanup.passMs = 500;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{3000, 6500, 10000}));
    EXPECT_EQ(ClosedAt(), 10500u);
}

TEST_F(HostTest, CommandFromOutsideRunsAPassAtOnceAndItsReArmReplacesTheTimer) {
    ScheduleMessage(1000, WM_COMMAND, 100, 0);
    g_cleanup.verdicts = {0, 1};
    EXPECT_EQ(Run(), 0);
    // The pass at 1000 re-armed timer 1, so the first tick is due at 4000, not 3000.
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{1000, 4000}));
}

TEST_F(HostTest, MessagesFromOutsideThatAreNotOursChangeNothing) {
    ScheduleMessage(500, WM_TIMER, 2, 0);
    ScheduleMessage(600, WM_COMMAND, 0x10064, 0);
    g_cleanup.verdicts = {1};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(g_cleanup.passTimes, (std::vector<uint64_t>{3000}));
    EXPECT_EQ(g_nTicks, 1);
}

TEST_F(HostTest, CloseFromOutsideEndsTheRunEarlyAndStillDeletesTheList) {
    ScheduleMessage(1200, WM_CLOSE, 0, 0);
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(g_cleanup.passTimes.empty());
    EXPECT_EQ(ClosedAt(), 1200u);
    EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
}

TEST_F(HostTest, QuitFromOutsideEndsTheLoopWithItsOwnCode) {
    ScheduleMessage(100, WM_QUIT, 7, 0);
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
    EXPECT_EQ(g_cleanup.deleted, (Log{kListPath}));
}

TEST_F(HostTest, RelativeListPathIsMadeFullAtStartUp) {
    g_fakeKernel.cwd = "C:\\setup";
    g_fakeKernel.files["C:\\setup\\sub\\u.lst"] = 0;
    g_cleanup.verdicts = {1};
    EXPECT_EQ(Run("sub\\u.lst"), 0);
    EXPECT_EQ(g_cleanup.deleted, (Log{"C:\\setup\\sub\\u.lst"}));
}

// ---- Start-up ---------------------------------------------------------------

struct StartupFailure {
    const char *name;
    const char *args;
    bool failRegister, failCreate, failFirstTimer;
    bool listOpened;  // and closed again
};

TEST_F(HostTest, EveryStartUpFailureReturnsZeroBeforeAnyTimerOrDeletion) {
    const std::string tooDeep = "C:\\" + std::string(250, 'd');
    const StartupFailure cases[] = {
        {"class cannot be registered", "\"C:\\Program Files\\App\\uninstall.lst\"", true, false,
         false, false},
        {"window cannot be created", "\"C:\\Program Files\\App\\uninstall.lst\"", false, true,
         false, false},
        {"empty argument text", "", false, false, false, false},
        {"lone double quote", "\"", false, false, false, false},
        {"missing list", "C:\\nowhere\\list.txt", false, false, false, false},
        {"list path too long once made full", "a-relative-name-that-overflows.lst", false, false,
         false, false},
        {"first timer cannot be armed", "\"C:\\Program Files\\App\\uninstall.lst\"", false, false,
         true, true},
    };
    for (const StartupFailure &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_fakeKernel.cwd = tooDeep;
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
            opened = opened || line == std::string("CloseHandle ") + kListPath;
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

struct ArgCase {
    const char *name;
    std::string args;
    std::string path;
};

std::string Text(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += static_cast<char>('a' + i % 26);
    return s;
}

TEST(ListPathTest, CutsTheArgumentTextByItsRules) {
    const ArgCase cases[] = {
        {"empty", "", ""},
        {"quoted with blanks", "\"C:\\My Apps\\un list.txt\"", "C:\\My Apps\\un list.txt"},
        {"unquoted with blanks and trailing blanks", "C:\\My Apps\\list.txt  ",
         "C:\\My Apps\\list.txt  "},
        {"quoted followed by more text", "\"C:\\a.txt\" more", "C:\\a.txt\" mor"},
        {"unquoted of 259 bytes", Text(259), Text(259)},
        {"unquoted of 260 bytes", Text(260), Text(259)},
        {"unquoted over 260 bytes", Text(400), Text(259)},
        {"quoted of exactly 260 bytes", "\"" + Text(258) + "\"", Text(258)},
        {"quoted of 261 bytes", "\"" + Text(259) + "\"", Text(257)},
        {"quoted and long", "\"" + Text(1000), Text(257)},
        {"two quotes", "\"\"", ""},
        {"lone quote", "\"", ""},
    };
    for (const ArgCase &c : cases) {
        SCOPED_TRACE(c.name);
        char path[MAX_PATH + 8];
        std::memset(path, '#', sizeof path);
        GetListPath(c.args.c_str(), path);
        EXPECT_EQ(std::string(path), c.path);
        EXPECT_EQ(path[MAX_PATH], '#');  // nothing written past the buffer
    }
}

}  // namespace

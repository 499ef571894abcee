// Whole runs with /LOG=: the host and the clean-up logic together on the
// recording fakes, the log's text compared line for line, its times from the
// virtual clock.
#include "cleanup/cleanup.h"
#include "cleanup/log/runlog.h"
#include "fake_kernel32.h"
#include "fake_user32.h"
#include "winhost/winhost.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace unloadrx;

namespace {

using Lines = std::vector<std::string>;

// A made-up address serves as the instance handle. The constants after it are the paths shared by
// the fakes' set-up and the expected lines, so changing one changes both sides of the comparison.
HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(0x400000);
const char kDir[] = "C:\\App";
const char kList[] = "C:\\App\\uninstall.lst";
const char kApp[] = "C:\\App\\app.exe";
const char kDll[] = "C:\\App\\app.dll";
const char kLog[] = "C:\\Temp\\unloadrx.log";
const char kCommand[] = "\"C:\\Temp\\UnloadRX.exe\" /LOG=\"C:\\Temp\\unloadrx.log\" \"C:\\App\\uninstall.lst\"";

class RunLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeKernel();
        ResetFakeUser();
        g_hListFile = INVALID_HANDLE_VALUE;
        g_hWnd = nullptr;
        g_nTicks = 0;
        g_dwTimerDue = 0;
        g_bOwnCommand = 0;
        g_bCommandWaiting = 0;
        ClearPassDeadline();
        FakeKernel32 &k = g_fakeKernel;
        k.clock = &g_fakeUser.now;
        k.handleCalls = true;
        k.cwd = "C:\\Temp";
        k.dirs = {"C:\\Temp", kDir};
        k.exePath = "C:\\Temp\\UnloadRX.exe";
        k.files[k.exePath] = 0;
        k.files[kList] = 0;
        k.listFile = kList;
        k.files[kApp] = 0;
        k.files[kDll] = 0;
        k.list = std::string(kApp) + "\r\n" + kDll + "\r\n";
        k.commandLine = kCommand;
    }

    static int Run() {
        // The argument handed to WinMain is deliberately not the real command line. The paths are
        // in the kernel fake's commandLine, so a run that took its arguments from here would find
        // neither the log nor the list.
        std::string ansi = "ignored";
        return WinMain(kInstance, nullptr, &ansi[0], 5);
    }

    // The log's lines after its byte order mark, as written, one WriteFile each.
    // n listed files, stem0 and on; every refuseEvery-th of them held
    // without delete sharing.
    static void ListFiles(int n, const std::string &stem, int refuseEvery = 1) {
        FakeKernel32 &k = g_fakeKernel;
        k.list.clear();
        for (int i = 0; i < n; i++) {
            std::string f = stem + std::to_string(i);
            k.files[f] = 0;
            if (i % refuseEvery == 0) k.refuseOpen.insert(f);
            k.list += f + "\r\n";
        }
    }
    static Lines LogLines(const std::string &path = kLog) {
        Lines lines;
        const std::vector<std::string> &writes = g_fakeKernel.writes[path];
        for (size_t i = 0; i < writes.size(); i++) {
            if (i == 0 && writes[i] == "\xEF\xBB\xBF") continue;
            std::string line = writes[i];
            EXPECT_GE(line.size(), 2u);
            EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << "one line per write: " << line;
            lines.push_back(line.substr(0, line.size() - 2));
        }
        return lines;
    }
};

// One line of the expected log: the run starts at 10:00:00.000 on the fake clock.
std::string At(uint64_t ms, const std::string &text) {
    // The stamp takes 24 characters and the closing zero, so 32 is enough for the times used here.
    char stamp[32];
    // For 153000 ms this gives 2 minutes, 33 seconds and 0 ms: "2026-12-21 10:02:33.000 ". The
    // hour is fixed text, so ms has to stay below 3,600,000.
    std::snprintf(stamp, sizeof stamp, "2026-12-21 10:%02u:%02u.%03u ",
                  static_cast<unsigned>(ms / 60000), static_cast<unsigned>(ms / 1000 % 60),
                  static_cast<unsigned>(ms % 1000));
    return stamp + text;
}

// The lines expected at the top of a new log, before anything about the list. They are all stamped
// 0 because start-up takes no time on the virtual clock. The command line is logged as given, so a
// case with its own command must pass it here too.
Lines Header(const std::string &command = kCommand) {
    return {At(0, "UnloadRX 1.0.0 started"), At(0, "command line: " + command),
            At(0, "Windows 10.0.19045"),     At(0, "elevated: yes"), At(0, "administrator: yes"),
            At(0, "current directory: C:\\Temp")};
}

const char kRecording[] = "recording: what is there now is the old install";
const char kRecorded[] = "recorded: the window's title is the list's path";

Lines Opened(const std::string &encoding = "ANSI (the system code page)", int usable = 2,
             int skipped = 0) {
    // The fake's volume keeps change times: the record is signalled once the
    // entries are named, and the trees are walked after it.
    return {At(0, std::string("list: ") + kList), At(0, "the list is open"), At(0, kRecording),
            At(0, "list encoding: " + encoding + "; " + std::to_string(usable) +
                      " usable lines, " + std::to_string(skipped) + " skipped"),
            At(0, kRecorded), At(0, "the record's walk is done")};
}

// Puts the stages of a run end to end. Taking an initializer list lets a case mix the helpers'
// results with lines written out in braces.
Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The case table below uses this string while it is being built, before main. Objects in one
// source file are initialised in the order they are defined, so it has to stay above kRunCases.
const std::string kHeld = std::string("refused: ") + kApp + ": 32 ERROR_SHARING_VIOLATION";

// The passes of a run whose app.exe stays held: pass 1 tells it, the rest
// count it.
Lines HeldPasses(int last, const std::string &holders) {
    // Passes come 3000 ms apart, so pass n is at 3000 * n. At pass 1 app.dll goes and app.exe is
    // refused, and that refusal alone carries the holders text.
    Lines lines = {At(3000, "pass 1 (timer)"), At(3000, "  " + kHeld + holders),
                   At(3000, std::string("  deleted: ") + kDll),
                   At(3000, "  directory kept: C:\\App: 145 ERROR_DIR_NOT_EMPTY"),
                   At(3000, "pass 1 done: 1 deleted, 1 refused, 0 unchanged; retried at the next pass")};
    // From pass 2 on, the same error for the same file counts as refused and as unchanged, and its
    // line is not written again. A pass then takes two lines, so last = 50 gives 5 + 2 * 49 = 103
    // lines. With last = 1 the loop adds nothing.
    for (int n = 2; n <= last; n++) {
        lines.push_back(At(3000u * n, "pass " + std::to_string(n) + " (timer)"));
        lines.push_back(At(3000u * n, "pass " + std::to_string(n) +
                                          " done: 0 deleted, 1 refused, 1 unchanged; retried at "
                                          "the next pass"));
    }
    return lines;
}

// The pass at ms that deletes app.exe, the last entry left; the list still
// keeps its directory then.
Lines AppGoesAt(int pass, uint64_t ms) {
    // The directory's kept line is expected again here, although pass 1 wrote the same one. It is
    // not among the counted repeats either: a file held over passes 1 and 2 ends with a count of
    // 1, which is its own refusal at pass 2.
    const std::string n = std::to_string(pass);
    return {At(ms, "pass " + n + " (timer)"), At(ms, std::string("  deleted: ") + kApp),
            At(ms, "  directory kept: C:\\App: 145 ERROR_DIR_NOT_EMPTY"),
            At(ms, "pass " + n + " done: 1 deleted, 0 refused, 0 unchanged; nothing to retry")};
}

// The first pass deleting both entries.
Lines BothGoAtTheFirstPass() {
    return {At(3000, "pass 1 (timer)"), At(3000, std::string("  deleted: ") + kApp),
            At(3000, std::string("  deleted: ") + kDll),
            At(3000, "  directory kept: C:\\App: 145 ERROR_DIR_NOT_EMPTY"),
            At(3000, "pass 1 done: 2 deleted, 0 refused, 0 unchanged; nothing to retry")};
}

// The end of a run whose last pass left nothing: the list and its directory go.
Lines EveryEntryDone(uint64_t ms, int repeats) {
    // The list must go before its directory, which is not empty until then. The repeats line is
    // expected even when the count is 0.
    return {At(ms, "run ended: every entry is done"),
            At(ms, std::to_string(repeats) +
                       " outcomes were the same as at the pass before and not written again"),
            At(ms, std::string("  deleted: ") + kList), At(ms, "  directory removed: C:\\App"),
            At(ms, "the run ends; exit code 0")};
}

// The end of a run that left app.exe held: the list goes, its directory stays.
Lines AppLeft(uint64_t ms, const std::string &why, int repeats) {
    // One number serves both lines because app.exe is the only entry that repeats: 50 passes give
    // 49 repeats, a single pass gives 0. A run whose time is up ends at 153000, one interval after
    // pass 50 at 150000. Files left behind do not change the exit code.
    return {At(ms, "run ended: " + why),
            At(ms, std::string("left: ") + kApp + ": 32 ERROR_SHARING_VIOLATION, at pass 1 and " +
                       std::to_string(repeats) + " passes more"),
            At(ms, std::to_string(repeats) +
                       " outcomes were the same as at the pass before and not written again"),
            At(ms, std::string("  deleted: ") + kList),
            At(ms, "  directory kept: C:\\App: 145 ERROR_DIR_NOT_EMPTY"),
            At(ms, "the run ends; exit code 0")};
}

// One row of the table. setUp runs after the fixture's own SetUp, so it states only the difference
// from a plain run. command has a default, which lets a row leave it out.
struct RunCase {
    const char *name;
    std::function<void(FakeKernel32 &)> setUp;
    Lines expected;
    std::string command = kCommand;
};

// The switch is there but no list follows it. The log can therefore be opened, and the failure is
// told in it.
const std::string kNoSwitchCommand = "\"C:\\Temp\\UnloadRX.exe\" /LOG=\"C:\\Temp\\unloadrx.log\"";

const RunCase kRunCases[] = {
    {"a typical run: everything goes at the first pass",
     [](FakeKernel32 &) {},
     Join({Header(), Opened(), BothGoAtTheFirstPass(), EveryEntryDone(3000, 0)})},
    {"a held file, its holder named, let go before the third pass",
     [](FakeKernel32 &k) {
         // Held until 8000, the file is refused at 3000 and 6000 and deleted at 9000: two held
         // passes, the third deleting it, and one repeat counted.
         k.heldUntil[kApp] = 8000;
         k.holders[kApp] = {{"demo.exe", 1234}, {"helper.exe", 99}};
     },
     Join({Header(), Opened(), HeldPasses(2, "; held by demo.exe (1234), helper.exe (99)"),
           AppGoesAt(3, 9000), EveryEntryDone(9000, 1)})},
    {"held for good: 50 passes spent, the repeats counted",
     [](FakeKernel32 &k) { k.refuseOpen = {kApp}; },
     Join({Header(), Opened(), HeldPasses(50, "; no program holding it was found"),
           AppLeft(153000, "the run's time is up, something is left", 49)})},
    {"a new install writes beside a held file",
     [](FakeKernel32 &k) {
         k.heldUntil[kApp] = 5000;
         k.appearAt.emplace(4000, "C:\\App\\new.dll");
         k.contents["C:\\App\\new.dll"] = FakeImage();
         k.restartManager = false;
     },
     Join({Header(), Opened(),
           HeldPasses(1, "; which program holds it cannot be told here (no Restart Manager)"),
           {At(6000, "pass 2 (timer)"),
            At(6000, "  a new install writes in this tree: a new image since the record: C:\\App\\new.dll"),
            At(6000, std::string("  left alone, a new install writes in its tree: ") + kApp),
            At(6000, "pass 2 done: 0 deleted, 0 refused, 0 unchanged; nothing to retry"),
            At(6000, "run ended: every entry is done"),
            At(6000, "0 outcomes were the same as at the pass before and not written again"),
            At(6000, std::string("  deleted: ") + kList),
            At(6000, "  directory kept: C:\\App: a new install writes in its tree"),
            At(6000, "the run ends; exit code 0")}})},
    {"a name that stays three passes: deleted once, told once, its going told by the pass",
     [](FakeKernel32 &k) {
         k.failCalls = {"DispositionEx"};  // no POSIX deletion
         k.pendingUntil[kApp] = 9500;
         k.lastWrite[kApp] = k.changeTime[kApp] = 500;
     },
     Join({Header(), Opened(),
           {At(3000, "pass 1 (timer)"), At(3000, std::string("  deleted: ") + kApp),
            At(3000, std::string("  deleted: ") + kDll),
            At(3000, "  directory kept: C:\\App: 145 ERROR_DIR_NOT_EMPTY"),
            At(3000, std::string("  deleted, but its name stays while another program holds it: ") + kApp),
            At(3000, "pass 1 done: 2 deleted, 1 refused, 0 unchanged; retried at the next pass"),
            At(6000, "pass 2 (timer)"), At(6000, "  directory kept: C:\\App: 145 ERROR_DIR_NOT_EMPTY"),
            At(6000, "pass 2 done: 0 deleted, 1 refused, 1 unchanged; retried at the next pass"),
            At(9000, "pass 3 (timer)"), At(9000, "  directory kept: C:\\App: 145 ERROR_DIR_NOT_EMPTY"),
            At(9000, "pass 3 done: 0 deleted, 1 refused, 1 unchanged; retried at the next pass"),
            At(12000, "pass 4 (timer)"), At(12000, "  directory kept: C:\\App: 145 ERROR_DIR_NOT_EMPTY"),
            At(12000, "pass 4 done: 0 deleted, 0 refused, 0 unchanged; nothing to retry")},
           EveryEntryDone(12000, 2)})},
    {"no Restart Manager",
     [](FakeKernel32 &k) {
         // Refused at 3000 and free by 6000, so there is one refusal and no repeat to count.
         k.heldUntil[kApp] = 4000;
         k.restartManager = false;
     },
     Join({Header(), Opened(),
           HeldPasses(1, "; which program holds it cannot be told here (no Restart Manager)"),
           AppGoesAt(2, 6000), EveryEntryDone(6000, 0)})},
    {"the Restart Manager failing",
     [](FakeKernel32 &k) {
         k.heldUntil[kApp] = 4000;
         // The error is told with its number and name, here 5 ERROR_ACCESS_DENIED. This wording
         // differs from the one for a system without a Restart Manager.
         k.restartManagerError = 5;
     },
     Join({Header(), Opened(),
           HeldPasses(1, "; the Restart Manager could not tell who holds it: 5 ERROR_ACCESS_DENIED"),
           AppGoesAt(2, 6000), EveryEntryDone(6000, 0)})},
    {"closed from outside after the first pass",
     [](FakeKernel32 &k) {
         k.refuseOpen = {kApp};
         // The close arrives between pass 1 at 3000 and pass 2 at 6000. The run ends at 4000
         // without waiting for the next pass, and app.exe is reported left after pass 1 with 0
         // more.
         ScheduleMessage(4000, WM_CLOSE, 0, 0);
     },
     Join({Header(), Opened(), HeldPasses(1, "; no program holding it was found"),
           AppLeft(4000, "closed from outside", 0)})},
    {"skipped lines: too long, not valid UTF-8, cut short",
     [](FakeKernel32 &k) {
         k.list = "\xEF\xBB\xBF" + std::string(kApp) + "\r\nC:\\App\\" + std::string(40000, 'x') +
                  "\r\nC:\\App\\bad\xFF.dll\r\n" + kDll + "\r\nC:\\App\\cut\xE3\x82";
     },
     Join({Header(),
           {At(0, std::string("list: ") + kList), At(0, "the list is open"), At(0, kRecording),
            At(0, "list line 2 skipped: too long"),
            At(0, "list line 3 skipped: not valid in its encoding"),
            At(0, "list line 5 skipped: cut short by the end of the list"),
            At(0, "list encoding: UTF-8; 2 usable lines, 3 skipped"), At(0, kRecorded),
            At(0, "the record's walk is done")},
           BothGoAtTheFirstPass(), EveryEntryDone(3000, 0)})},
    // Without change times only a walk before the signal tells what was there.
    {"a volume without change times: the record walked before its signal",
     [](FakeKernel32 &k) { k.fileSystem = "FAT32"; },
     Join({Header(),
           {At(0, std::string("list: ") + kList), At(0, "the list is open"), At(0, kRecording),
            At(0, "list encoding: ANSI (the system code page); 2 usable lines, 0 skipped"), At(0, kRecorded)},
           BothGoAtTheFirstPass(), EveryEntryDone(3000, 0)})},
    {"start-up failure: no list after the switch", [](FakeKernel32 &) {},
     Join({Header(kNoSwitchCommand),
           {At(0, "start-up failed: the command line names no list"),
            At(0, "the run ends; exit code 0")}}),
     kNoSwitchCommand},
    {"start-up failure: the list cannot be opened",
     [](FakeKernel32 &k) { k.files.erase(kList); },
     Join({Header(),
           {At(0, std::string("list: ") + kList),
            At(0, "the list cannot be opened: 2 ERROR_FILE_NOT_FOUND"),
            At(0, "start-up failed: the list cannot be read"), At(0, "the run ends; exit code 0")}})},
    {"start-up failure: the list is a pipe",
     [](FakeKernel32 &k) { k.notDisk = {kList}; },
     Join({Header(),
           {At(0, std::string("list: ") + kList), At(0, "the list is no file on a disk"),
            At(0, "start-up failed: the list cannot be read"), At(0, "the run ends; exit code 0")}})},
    {"start-up failure: no window class",
     [](FakeKernel32 &) { g_fakeUser.failRegister = true; },
     Join({Header(),
           {At(0, "start-up failed: the window class cannot be registered"),
            At(0, "the run ends; exit code 0")}})},
    {"start-up failure: no timer",
     [](FakeKernel32 &) { g_fakeUser.failSetTimerCalls = {0}; },
     Join({Header(), {At(0, std::string("list: ") + kList), At(0, "the list is open"),
                      At(0, "start-up failed: no timer can be had"),
                      At(0, "the run ends; exit code 0")}})},
};

// GoogleTest finds this by argument lookup and uses it to show the parameter. Without it a failing
// case would be shown as the raw bytes of the struct.
void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

// RunLogTest is already a ::testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class RunLogTableTest : public RunLogTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunLogTableTest, TheLogTellsTheRunLineForLine) {
    const RunCase &c = GetParam();
    // The command goes in before the row's setUp, which may still change anything on the fake.
    g_fakeKernel.commandLine = c.command;
    c.setUp(g_fakeKernel);
    EXPECT_EQ(Run(), 0);
    const Lines lines = LogLines();
    EXPECT_EQ(lines, c.expected);
    // GoogleTest shortens long containers in its messages, and a run of 50 passes is over 100
    // lines. The whole log is printed here so that the differing line can be found.
    if (lines != c.expected)
        for (const std::string &line : lines) std::printf("%s\n", line.c_str());
    // LogLines passes over the mark in silence, so its presence is checked on the raw writes. at()
    // throws when nothing was written, which also fails the test.
    EXPECT_EQ(g_fakeKernel.writes[kLog].at(0), "\xEF\xBB\xBF");  // a new log begins with the mark
}

INSTANTIATE_TEST_SUITE_P(Runs, RunLogTableTest, ::testing::ValuesIn(kRunCases), CaseName());

// A log that cannot be opened, or must not be written to, leaves the run as
// it is without one: the same calls on the list's files, the same result.
struct UnopenedCase {
    const char *name;
    std::function<void(FakeKernel32 &)> setUp;
};

// The first two rows make opening the log fail. The others describe what stands at its path:
// something not on a disk, a file with two links, or a reparse point. The result must be the same
// for them all.
const UnopenedCase kUnopenedCases[] = {
    {"its directory is missing", [](FakeKernel32 &k) { k.dirs.erase("C:\\Temp"); }},
    {"refused", [](FakeKernel32 &k) { k.refuseCreate = {kLog}; }},
    {"not a file on a disk", [](FakeKernel32 &k) { k.notDisk = {kLog}; }},
    {"a link: a second name of another file", [](FakeKernel32 &k) { k.links[kLog] = 2; }},
    {"a reparse point", [](FakeKernel32 &k) { k.files[kLog] = FILE_ATTRIBUTE_REPARSE_POINT; }},
};

void PrintTo(const UnopenedCase &c, std::ostream *os) { *os << c.name; }

class UnopenedLogTest : public RunLogTest, public ::testing::WithParamInterface<UnopenedCase> {
protected:
    // The calls that touched the App directory, in order.
    static Lines AppCalls() {
        // g_fakeKernel.log is the fake's record of calls, not the run's log. Keeping the lines
        // that name C:\App drops the attempts on the log itself in C:\Temp, which are the one
        // difference the two runs may have.
        Lines calls;
        for (const std::string &line : g_fakeKernel.log)
            if (line.find("C:\\App") != std::string::npos) calls.push_back(line);
        return calls;
    }
};

TEST_P(UnopenedLogTest, TheRunGoesOnAsWithoutALog) {
    // Held until 5000, app.exe is refused at 3000 and deleted at 6000, so the comparison covers a
    // refusal and a second pass.
    g_fakeKernel.heldUntil[kApp] = 5000;
    g_fakeKernel.commandLine = "\"C:\\Temp\\UnloadRX.exe\" \"C:\\App\\uninstall.lst\"";
    EXPECT_EQ(Run(), 0);
    const Lines without = AppCalls();
    // Both results of the first run have to be copied out before SetUp below resets the fakes.
    const uint64_t endedAt = g_fakeUser.now;
    EXPECT_TRUE(g_fakeKernel.writes.empty());

    // The second run needs the same fresh start as the first, globals included. The reset also
    // clears heldUntil, so the hold is set again.
    SetUp();
    g_fakeKernel.heldUntil[kApp] = 5000;
    GetParam().setUp(g_fakeKernel);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(AppCalls(), without);
    EXPECT_EQ(g_fakeUser.now, endedAt);
    EXPECT_TRUE(g_fakeKernel.writes.empty());
    // The directory is gone, so the run did its work to the end. Two runs that both did nothing
    // would also have matched.
    EXPECT_TRUE(g_fakeKernel.dirs.count(kDir) == 0);
}

INSTANTIATE_TEST_SUITE_P(Logs, UnopenedLogTest, ::testing::ValuesIn(kUnopenedCases), CaseName());

// Several runs can share one log: a log already there is appended to, no
// second byte order mark; and a run without the switch writes nothing.
TEST_F(RunLogTest, AnExistingLogIsAppendedTo) {
    g_fakeKernel.files[kLog] = 0;
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows. Unsplit, \xBF would swallow the 2026 of the date.
    g_fakeKernel.contents[kLog] = "\xEF\xBB\xBF" "2026-12-20 09:00:00.000 UnloadRX 1.0.0 started\r\n";
    EXPECT_EQ(Run(), 0);
    // The raw writes are used because LogLines would drop a second mark unseen.
    const std::vector<std::string> &writes = g_fakeKernel.writes[kLog];
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], At(0, "UnloadRX 1.0.0 started") + "\r\n");
    // rfind gives the last place the mark occurs. Position 0 therefore means that it is there
    // once, at the start.
    EXPECT_EQ(g_fakeKernel.contents[kLog].rfind("\xEF\xBB\xBF"), 0u);
}

// The log kept in the directory it cleans keeps that directory: said where
// the directory stays.
TEST_F(RunLogTest, ALogInTheDirectoryItCleansSaysItKeepsIt) {
    const std::string log = "C:\\App\\unloadrx.log";
    g_fakeKernel.commandLine = "\"C:\\Temp\\UnloadRX.exe\" /log=" + log + " \"C:\\App\\uninstall.lst\"";
    g_fakeKernel.list += log + "\r\n";  // listed too: the run's own, never deleted
    EXPECT_EQ(Run(), 0);
    const Lines lines = LogLines(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        At(3000, "  the run's own file (the list, the log or UnloadRX.exe), left: " + log)),
              lines.end());
    // The last line is always the exit code, so the directory's line is the one before it. The
    // added words name the log as the reason this directory cannot be emptied.
    EXPECT_EQ(lines[lines.size() - 2],
              At(3000, "  directory kept: C:\\App: 145 ERROR_DIR_NOT_EMPTY; this log is in it"));
    EXPECT_EQ(g_fakeKernel.files.count(log), 1u);
    for (const std::string &line : lines)  // the log is no refusal, and keeps no pass going
        EXPECT_EQ(line.find("refused: " + log), std::string::npos) << line;
    // The list has three entries, but the run's own log counts as neither deleted, refused nor
    // unchanged. With nothing to retry, the run ends at pass 1.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        At(3000, "pass 1 done: 2 deleted, 0 refused, 0 unchanged; nothing to retry")),
              lines.end());
}

// A listed directory that a file of the user's keeps, over the passes a
// held file takes and at shut-down: its kept line is written once.
TEST_F(RunLogTest, AListedDirectoryKeptOverManyPassesIsToldOnce) {
    FakeKernel32 &k = g_fakeKernel;
    k.dirs.insert("C:\\App\\data");
    // This file is not listed, so the run may not delete it and the listed directory around it
    // cannot be removed.
    k.files["C:\\App\\data\\user.cfg"] = 0;
    k.list += "C:\\App\\data\\\r\n";
    // Gives three passes, at 3000, 6000 and 9000, and so several chances to tell the kept
    // directory again.
    k.heldUntil[kApp] = 8000;
    EXPECT_EQ(Run(), 0);
    int kept = 0, passes = 0;
    for (const std::string &line : LogLines()) {
        // A found text adds 1, otherwise 0. The line for C:\App itself does not match, since a
        // colon follows its name where this text goes on with \data.
        kept += line.find("directory kept: C:\\App\\data") != std::string::npos;
        passes += line.find(" (timer)") != std::string::npos;
    }
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(k.dirs.count("C:\\App\\data"), 1u);
    EXPECT_EQ(k.files.count(kApp), 0u);
}

// Entries held for all 50 passes: each refusal is written once, with the
// passes' own lines, the end's account and the counted repeats. (The size for
// 10,000 entries is measured on the real system by bench/run.)
TEST_F(RunLogTest, ALockedListWritesEachRefusalOnce) {
    FakeKernel32 &k = g_fakeKernel;
    ListFiles(1000, "C:\\App\\f");
    k.restartManager = false;
    EXPECT_EQ(Run(), 0);
    const Lines lines = LogLines();
    size_t refusals = 0, left = 0;
    for (const std::string &line : lines) {
        refusals += line.find("  refused: ") != std::string::npos;
        left += line.find(" left: C:\\App\\f") != std::string::npos;
    }
    EXPECT_EQ(refusals, 1000u);
    EXPECT_EQ(left, 1000u);
    EXPECT_LT(lines.size(), 2000u + 200u);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        At(153000, "49000 outcomes were the same as at the pass before and not written again")),
              lines.end());
}

// The log is never the list, under whatever name, and never keeps a listed
// file from going; a log path cut at a blank makes no stray file.
struct WrongLogCase {
    const char *name;
    std::string command;
    std::function<void(FakeKernel32 &)> setUp;
    const char *strayFile;  // must not be made ("" for none)
};

// An alias gives a second name for a file, so comparing the text of two paths cannot show that the
// log is the list. In the last row the unquoted value ends at the blank, which leaves C:\my as the
// log. Adding "C:" as a directory gives that path a parent, so that a stray file could be made
// there.
const WrongLogCase kWrongLogCases[] = {
    {"the list by its own name",
     "\"C:\\Temp\\UnloadRX.exe\" /LOG=\"C:\\App\\uninstall.lst\" \"C:\\App\\uninstall.lst\"",
     [](FakeKernel32 &) {}, ""},
    {"the list by its 8.3 name",
     "\"C:\\Temp\\UnloadRX.exe\" /LOG=C:\\App\\UNINST~1.LST \"C:\\App\\uninstall.lst\"",
     [](FakeKernel32 &k) { k.aliases["C:\\App\\UNINST~1.LST"] = kList; }, ""},
    {"a listed file by its 8.3 name",
     "\"C:\\Temp\\UnloadRX.exe\" /LOG=C:\\App\\APPLOG~1.TXT \"C:\\App\\uninstall.lst\"",
     [](FakeKernel32 &k) {
         // The log here is a listed file that already exists. It is accepted as the log, and so
         // has to survive the run although the list names it.
         k.files["C:\\App\\applog.txt"] = 0;
         k.aliases["C:\\App\\APPLOG~1.TXT"] = "C:\\App\\applog.txt";
         k.list += "C:\\App\\applog.txt\r\n";
     },
     ""},
    {"unquoted and cut at a blank",
     "\"C:\\Temp\\UnloadRX.exe\" /LOG=C:\\my logs\\x.log \"C:\\App\\uninstall.lst\"",
     [](FakeKernel32 &k) { k.dirs.insert("C:"); }, "C:\\my"},
};

void PrintTo(const WrongLogCase &c, std::ostream *os) { *os << c.name; }

class WrongLogTest : public RunLogTest, public ::testing::WithParamInterface<WrongLogCase> {};

TEST_P(WrongLogTest, TheRunGoesOnAsWithoutItAndTheListIsUntouched) {
    const WrongLogCase &c = GetParam();
    FakeKernel32 &k = g_fakeKernel;
    k.commandLine = c.command;
    c.setUp(k);
    // True just for the row that adds applog.txt to the list, the one case here whose log is
    // really written.
    const bool listed = k.list.find("applog") != std::string::npos;
    const uint64_t startedAt = g_fakeUser.now;
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(k.writes[kList].empty()) << "nothing is written to the list";
    // In the cut row the rest of the command line starts with logs\x.log and is not the list's
    // path. The list is not worked through, so the checks on deleted files below do not apply.
    if (c.strayFile[0] != 0) {
        EXPECT_EQ(k.files.count(c.strayFile), 0u) << "no stray file";
        // Each entry is checked instead of the map being empty, because looking up kList above has
        // already added one.
        for (const auto &written : k.writes) EXPECT_TRUE(written.second.empty()) << written.first;
        return;
    }
    EXPECT_EQ(k.files.count(kList), 0u) << "the list is deleted at the end";
    EXPECT_EQ(k.files.count(kApp), 0u);
    // One pass is enough: a log that is the list, or a listed file, must not count as a refusal
    // that calls for another pass.
    EXPECT_EQ(g_fakeUser.now - startedAt, 3000u) << "done at the first pass";
    if (listed) {
        EXPECT_EQ(k.files.count("C:\\App\\applog.txt"), 1u) << "the log is the caller's";
        EXPECT_FALSE(LogLines("C:\\App\\applog.txt").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Logs, WrongLogTest, ::testing::ValuesIn(kWrongLogCases), CaseName());

// 1,000 refused files and a Restart Manager that takes 200 ms a look-up: the
// look-ups keep to their budget (one begun only while the slice lasts, 2 s
// of them a pass), the rest are told as not looked up, the window answers
// within 250 ms all along, and the run ends on time.
TEST_F(RunLogTest, HolderLookUpsKeepTheBound) {
    FakeKernel32 &k = g_fakeKernel;
    ListFiles(1000, "C:\\App\\f");
    k.msPerRmCall = 200;
    const uint64_t kEvery = 100, kUntil = 150000;
    for (uint64_t at = 50; at < kUntil; at += kEvery) ScheduleMessage(at, 0x0000, 0, 0);  // WM_NULL
    EXPECT_EQ(Run(), 0);
    size_t looked = 0, notLooked = 0;
    for (const std::string &line : LogLines()) {
        looked += line.find("; no program holding it was found") != std::string::npos;
        notLooked += line.find("; holders not looked up: no time") != std::string::npos;
    }
    EXPECT_EQ(looked + notLooked, 1000u) << "every refusal told once";
    EXPECT_GT(looked, 0u);
    EXPECT_GT(notLooked, 0u);
    EXPECT_LE(looked, 50u * 11) << "at most 2 s of them a pass";
    uint64_t at = 50, longest = 0;
    for (const std::string &line : g_fakeUser.log) {
        if (line.rfind("DefWindowProcA 0x0 ", 0) != 0) continue;
        longest = std::max<uint64_t>(longest, std::stoull(line.substr(line.find('@') + 1)) - at);
        at += kEvery;
    }
    EXPECT_LE(longest, 250u) << "the longest wait for an answer";
    EXPECT_LE(g_fakeUser.now, 153000u + 2 * SHUT_DOWN_TIME_MS);
}

// Past the 65,536 entries a table once held: every entry is told, and the run
// ends; closed after the first pass, every one left is said to be left.
TEST_F(RunLogTest, EveryEntryOfAListPastTheOldTablesIsTold) {
    FakeKernel32 &k = g_fakeKernel;
    const int n = 70000;
    ListFiles(n, "C:\\App\\f", 2);
    k.restartManager = false;
    k.namesPerRead = 400;
    ScheduleMessage(4000, WM_CLOSE, 0, 0);
    EXPECT_EQ(Run(), 0);
    size_t deleted = 0, refused = 0, left = 0;
    for (const std::string &line : LogLines()) {
        deleted += line.find("  deleted: C:\\App\\f") != std::string::npos;
        refused += line.find("  refused: C:\\App\\f") != std::string::npos;
        left += line.find(" left: C:\\App\\f") != std::string::npos;
    }
    EXPECT_EQ(deleted, n / 2u);
    EXPECT_EQ(refused, n / 2u);
    EXPECT_EQ(left, n / 2u);
}

// A directory the run removed while another program has it open (an
// Explorer window): its name stays until that lets go, and the directory
// cannot be opened meanwhile. That is no new install: the held file beside
// it goes at the next pass, and nothing of the log blames one.
TEST_F(RunLogTest, ARemovedDirectoryWhoseNameStaysIsNoNewInstall) {
    FakeKernel32 &k = g_fakeKernel;
    k.dirs.insert("C:\\App\\sub");
    k.files["C:\\App\\sub\\x.dll"] = 0;
    k.list += "C:\\App\\sub\\x.dll\r\n";
    k.heldUntil[kApp] = 5000;
    k.pendingUntil["C:\\App\\sub"] = 6500;
    EXPECT_EQ(Run(), 0);
    const Lines lines = LogLines();
    for (const std::string &line : lines) EXPECT_EQ(line.find("new install"), std::string::npos) << line;
    EXPECT_EQ(k.files.count(kApp), 0u);
    EXPECT_EQ(k.files.count("C:\\App\\sub\\x.dll"), 0u);
}

// A log with no memory for its records writes every outcome at every pass,
// and still tells what is left.
TEST_F(RunLogTest, ALogWithoutMemoryForItsRecordsLosesNothing) {
    FakeKernel32 &k = g_fakeKernel;
    k.refuseOpen = {kApp};
    k.restartManager = false;
    ScheduleMessage(7000, WM_CLOSE, 0, 0);
    // Enough for the kept folders' table and the snapshot's first tables
    // (names, directories, trees) and its walk's queue, none for the log's;
    // what an earlier run kept is given back first.
    BeginSnapshot();
    CloseRunLog();
    k.heapLeft = 256 * 8 + 256 * 72 + 256 * 24 + 256 * 16 + 4096;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(k.heapLeft, 0u) << "the snapshot took it all";
    EXPECT_EQ(k.heapLeft, 0u);
    const Lines lines = LogLines();
    size_t refusals = 0, left = 0;
    for (const std::string &line : lines) {
        refusals += line.find("  refused: C:\\App\\app.exe") != std::string::npos;
        left += line.find("left, as far as can be told: C:\\App\\app.exe") != std::string::npos;
    }
    EXPECT_EQ(refusals, 2u) << "once a pass";
    EXPECT_EQ(left, 1u);
}

// Without the memory for its state the run ends at once with code 0, before
// it has a window, a log or a look at any file.
TEST_F(RunLogTest, WithoutMemoryForItsStateTheRunEndsAtOnceTouchingNothing) {
    FakeKernel32 &k = g_fakeKernel;
    k.noPages = true;
    const auto files = k.files;
    EXPECT_EQ(Run(), 0);
    k.noPages = false;
    EXPECT_TRUE(k.log.empty()) << k.log.front();
    EXPECT_TRUE(g_fakeUser.log.empty()) << g_fakeUser.log.front();
    EXPECT_TRUE(k.writes.empty());
    EXPECT_EQ(k.files, files);
    EXPECT_EQ(g_hWnd, nullptr);
}

// Started 4 s before GetTickCount wraps: the deadline and the timer hold.
TEST_F(RunLogTest, ARunAcrossTheTickCountWrapEndsOnTime) {
    // 4096 ms before a 32-bit count returns to 0. Pass 1 comes before the wrap and pass 2 after
    // it. The fake's own clock has 64 bits and runs on, so the end can be checked as start +
    // 153000.
    const uint64_t start = 0xFFFFF000u;
    g_fakeUser.now = start;
    // An absolute time on the fake clock, so it has to move along with the later start.
    g_fakeUser.giveUpAt = start + 3600 * 1000;
    g_fakeKernel.refuseOpen = {kApp};
    EXPECT_EQ(Run(), 0);
    size_t passes = 0;
    for (const std::string &line : LogLines()) passes += line.find(" (timer)") != std::string::npos;
    EXPECT_EQ(passes, 50u);
    EXPECT_EQ(g_fakeUser.now, start + 153000);
    EXPECT_EQ(g_fakeKernel.files.count(kList), 0u);
}

// One block of the list, but every entry's open takes a second: the pass
// stops at the deadline between two lines, and the run ends there.
TEST_F(RunLogTest, SlowEntriesStopThePassAtTheDeadline) {
    FakeKernel32 &k = g_fakeKernel;
    ListFiles(400, "C:\\App\\s");
    ASSERT_LT(k.list.size(), 65536u);
    k.msPerOpen = 1000;
    k.restartManager = false;
    EXPECT_EQ(Run(), 0);
    EXPECT_GE(g_fakeUser.now, 153000u);
    EXPECT_LE(g_fakeUser.now, 153000u + 1000u) << "at most one entry past the deadline";
    EXPECT_EQ(k.files.count(kList), 1u) << "no pass read it to its end: kept";
}

// 400 listed empty directories, nothing held, but each removal takes a
// second: the deadline cuts the pass's tries of them. The run ends on time
// and does not call itself done. Once, the cut tries counted as a whole
// pass: "nothing to retry", "every entry is done", with most of the
// directories still there.
TEST_F(RunLogTest, ListedDirectoriesTheDeadlineCutsLeaveThePassUndone) {
    FakeKernel32 &k = g_fakeKernel;
    k.list.clear();
    for (int i = 0; i < 400; i++) {
        std::string d = std::string(kDir) + "\\d" + std::to_string(i);
        k.dirs.insert(d);
        k.list += d + "\\\r\n";
    }
    k.msPerRemoveDirectory = 1000;
    k.restartManager = false;
    EXPECT_EQ(Run(), 0);
    EXPECT_LE(g_fakeUser.now, 153000u + 1000u + SHUT_DOWN_TIME_MS + 1000u)
        << "one removal past the deadline, and the run's end";
    size_t left = 0;
    for (int i = 0; i < 400; i++) left += k.dirs.count(std::string(kDir) + "\\d" + std::to_string(i));
    EXPECT_GT(left, 200u);
    for (const std::string &line : LogLines()) {
        EXPECT_EQ(line.find("every entry is done"), std::string::npos) << line;
        EXPECT_EQ(line.find("nothing to retry"), std::string::npos) << line;
    }
}

// The session ends while 10, 1,000 or 10,000 held entries are left (each
// costing 1 ms to look at): the run's end takes at most about 2 s, the log
// says why it ended, and the held files the run saw go at the restart.
TEST_F(RunLogTest, TheSessionsEndTakesAtMostTwoSeconds) {
    for (int n : {10, 1000, 10000}) {
        SCOPED_TRACE(n);
        SetUp();
        FakeKernel32 &k = g_fakeKernel;
        ListFiles(n, "C:\\App\\f");
        k.restartManager = false;
        k.msPerFullPath = 1;
        const uint64_t endsAt = 3000u + static_cast<uint64_t>(n) + 500;  // after the snapshot
        ScheduleMessage(endsAt, WM_ENDSESSION, TRUE, 0);
        EXPECT_EQ(Run(), 0);
        EXPECT_LE(g_fakeUser.now - endsAt, 2000u) << "the time the end took";
        size_t ended = 0;
        for (const std::string &line : LogLines()) ended += line.find("run ended: the session ends") != std::string::npos;
        EXPECT_EQ(ended, 1u);
        EXPECT_FALSE(k.atRestart.empty());
        EXPECT_EQ(k.atRestart.front(), "C:\\App\\f0");
        EXPECT_EQ(k.atRestart.back(), "C:\\App") << "the directory after its files";
    }
}

// The install directory is another program's current one, and the list is
// its last name: within one pass it is tried as the directory a move
// emptied, again with the list moved out, and again as a listed one. Its
// refusal is told once, as a refused entry's is; a later pass that finds
// the same says nothing new.
TEST_F(RunLogTest, ADirectoryKeptForTheSameReasonIsToldOnceAPass) {
    FakeKernel32 &k = g_fakeKernel;
    k.files.erase(kDll);
    k.images = {kApp};
    k.currentDirOfAnother[kDir] = UINT64_MAX;
    k.list = std::string(kApp) + "\r\n" + kDir + "\\\r\n";
    ScheduleMessage(7000, WM_CLOSE, 0, 0);  // after pass 2
    EXPECT_EQ(Run(), 0);
    size_t kept = 0, passes = 0;
    for (const std::string &line : LogLines()) {
        kept += line.find(std::string("directory kept: ") + kDir + ": 32") != std::string::npos;
        passes += line.find(" done: ") != std::string::npos;
    }
    EXPECT_EQ(passes, 2u);
    EXPECT_EQ(kept, 1u) << "not once for each try";
}

// The fence's line says what it saw of the image it took for a new
// install's: a new name, a name the run took, another file, a write, or a
// change time that moved alone (an installer that could not write a file
// in use may still touch it). Each keeps the held file.
TEST_F(RunLogTest, TheFencesLineSaysWhatItSawOfTheImage) {
    const char kTool[] = "C:\\App\\tool.exe";
    const struct {
        const char *name;
        std::function<void(FakeKernel32 &)> doing;
        std::string seen;
    } rows[] = {
        {"a new name", [](FakeKernel32 &k) { k.files["C:\\App\\new.dll"] = 0;
                                             k.contents["C:\\App\\new.dll"] = FakeImage(); },
         "a new image since the record: C:\\App\\new.dll"},
        {"a name the run deleted", [](FakeKernel32 &k) { k.files[kDll] = 0; k.contents[kDll] = FakeImage(); },
         std::string("an image at a name the run took: ") + kDll},
        {"another file at a name of the record",
         [](FakeKernel32 &k) { k.fileIds["C:\\App\\tool.exe"] = {0x1234, 0, 77}; },
         "another image at a name of the record: C:\\App\\tool.exe"},
        {"written, its time put back", [](FakeKernel32 &k) {
             k.contents["C:\\App\\tool.exe"] = FakeImage() + "v2";
             k.changeTime["C:\\App\\tool.exe"] = 900;
         },
         "an image of the record, written since: C:\\App\\tool.exe"},
        {"its change time alone", [](FakeKernel32 &k) { k.changeTime["C:\\App\\tool.exe"] = 900; },
         "an image of the record whose change time moved, its last write and size as they were: "
         "C:\\App\\tool.exe"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        FakeKernel32 &k = g_fakeKernel;
        k.restartManager = false;
        k.heldUntil[kApp] = 5000;
        k.files[kTool] = 0;
        k.contents[kTool] = FakeImage();
        k.lastWrite[kTool] = k.changeTime[kTool] = 500;
        k.atTime.emplace(4000, row.doing);
        EXPECT_EQ(Run(), 0);
        const Lines lines = LogLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), At(6000, "  a new install writes in this tree: " + row.seen)),
                  lines.end());
        EXPECT_EQ(k.files.count(kApp), 1u) << "fenced";
    }
}

// How the session ends decides where an administrator's held file goes by
// its name: a restart or a shut-down hands it to the restart; a log-off (or
// the restart manager's close) to the next logon, with its mark, since the
// user may log on again and reinstall before any restart.
TEST_F(RunLogTest, ALogOffHandsWhatIsLeftToTheNextLogonNeverToTheRestart) {
    const struct {
        const char *name;
        LPARAM how;
        bool toTheRestart;
    } kEnds[] = {
        {"a restart or a shut-down", 0, true},
        {"a log-off", static_cast<LPARAM>(ENDSESSION_LOGOFF), false},
        {"the restart manager's close", static_cast<LPARAM>(ENDSESSION_CLOSEAPP), false},
    };
    for (const auto &end : kEnds) {
        SCOPED_TRACE(end.name);
        SetUp();
        FakeKernel32 &k = g_fakeKernel;
        ASSERT_EQ(k.administrator, 1);
        k.refuseOpen = {kApp};
        k.restartManager = false;
        ScheduleMessage(7000, WM_QUERYENDSESSION, 0, end.how);
        ScheduleMessage(7100, WM_ENDSESSION, TRUE, end.how);
        EXPECT_EQ(Run(), 0);
        const bool named = std::find(k.atRestart.begin(), k.atRestart.end(), kApp) != k.atRestart.end();
        EXPECT_EQ(named, end.toTheRestart);
        EXPECT_EQ(k.runOnce.size(), end.toTheRestart ? 0u : 1u);
        size_t forTheLogon = 0;
        for (const std::string &line : LogLines())
            forTheLogon += line.find(std::string("for the next logon: ") + kApp) != std::string::npos;
        EXPECT_EQ(forTheLogon, end.toTheRestart ? 0u : 1u);
        EXPECT_EQ(k.files.count(kApp), 1u);
    }
}

// A standard user's run whose log has a path too long for the logon's
// command in its first form: the command is the exe and /LOGON=, and the
// logon's run finds its list beside its exe and its log in the list's first
// line, deletes what was handed to it, and writes to the same log. A switch
// that could name another directory starts nothing.
TEST_F(RunLogTest, ALogonRunByItsSwitchFindsItsListAndItsLog) {
    FakeKernel32 &k = g_fakeKernel;
    const std::string logDir = "C:\\Temp\\" + std::string(200, 'l');
    const std::string log = logDir + "\\unloadrx.log";
    const std::string hold = "C:\\Temp\\UnloadRX-held-4242";
    const std::string logonList = hold + "\\UnloadRX-logon.lst";
    const std::string command = "\"C:\\Temp\\UnloadRX.exe\" /LOGON=4242";
    k.dirs.insert(logDir);
    k.administrator = 0;
    k.images = {kApp};
    k.restartManager = false;
    k.commandLine = "\"C:\\Temp\\UnloadRX.exe\" /LOG=\"" + log + "\" \"" + kList + "\"";
    ScheduleMessage(7000, WM_CLOSE, 0, 0);
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(k.runOnce.size(), 1u);
    EXPECT_EQ(k.runOnce.begin()->second, command);
    EXPECT_EQ(k.files.count(kApp), 0u) << "moved out";
    const std::string moved = hold + "\\1-app.exe";
    ASSERT_EQ(k.files.count(moved), 1u);
    const size_t firstRun = LogLines(log).size();

    // The logon: the program has ended.
    for (const char *args : {"/LOGON=..\\..\\App", "/LOGON=4242 \"C:\\App\\x.lst\"", "/LOGON="}) {
        SCOPED_TRACE(args);
        ResetFakeUser();
        g_bOwnCommand = 0;
        ClearPassDeadline();
        k.commandLine = std::string("\"C:\\Temp\\UnloadRX.exe\" ") + args;
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(k.files.count(moved), 1u) << "nothing started";
        EXPECT_EQ(LogLines(log).size(), firstRun);
    }
    ResetFakeUser();
    g_bOwnCommand = 0;
    ClearPassDeadline();
    k.images.clear();
    k.commandLine = command;
    k.listFile = logonList;
    k.list = k.contents[logonList];
    k.runOnce.clear();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(k.files.count(moved), 0u);
    EXPECT_EQ(k.dirs.count(hold), 0u) << "the holding directory goes with its list";
    const Lines lines = LogLines(log);
    ASSERT_GT(lines.size(), firstRun);
    EXPECT_NE(lines[firstRun + 1].find("command line: " + command), std::string::npos) << lines[firstRun + 1];
    EXPECT_NE(std::find(lines.begin(), lines.end(), At(3000, "  deleted: " + moved)), lines.end());
    for (const std::string &line : lines) EXPECT_EQ(line.find("kept: not a name"), std::string::npos) << line;
}

// So many entries left that their account outlasts shut-down's time: the
// log says it was cut short, after the left: lines it could write.
TEST_F(RunLogTest, AnAccountOfWhatIsLeftCutByTimeSaysSo) {
    FakeKernel32 &k = g_fakeKernel;
    ListFiles(2000, "C:\\App\\s");
    k.restartManager = false;
    // 8 s for each walk of 2,000 (two full paths a line): the record's two
    // (its entries, then their tree), the pass, and the account.
    k.msPerFullPath = 2;
    ScheduleMessage(25000, WM_CLOSE, 0, 0);  // after pass 1
    EXPECT_EQ(Run(), 0);
    size_t left = 0, cut = 0;
    for (const std::string &line : LogLines()) {
        left += line.find(" left: C:\\App\\s") != std::string::npos;
        cut += line.find("the account of what is left was cut short by shut-down's time") != std::string::npos;
    }
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, 2000u);
    EXPECT_EQ(cut, 1u);
}

// The switch before the list path: what each form gives.
struct SwitchCase {
    // valid is what GetLogSwitch returns, log the path it splits off and rest what remains for the
    // list path. For rows with valid 0 the rest is not compared.
    const char *name;
    const char *args;
    int valid;
    const char *log;
    const char *rest;
};

// A value in quotes has to be followed by a blank or the end. In the row without a closing quote,
// the quote that opens the list path ends the value, and the text right after it makes the switch
// malformed. Text that is not the switch at all is valid, with no log, and is handed on whole.
const SwitchCase kSwitchCases[] = {
    {"no switch", "\"C:\\a.lst\"", 1, "", "\"C:\\a.lst\""},
    {"quoted", "/LOG=\"C:\\my logs\\u.log\" \"C:\\a.lst\"", 1, "C:\\my logs\\u.log", "\"C:\\a.lst\""},
    {"unquoted, to the first blank", "/LOG=C:\\u.log C:\\a.lst", 1, "C:\\u.log", "C:\\a.lst"},
    {"any case", "/log=C:\\u.log \"C:\\a.lst\"", 1, "C:\\u.log", "\"C:\\a.lst\""},
    {"mixed case", "/Log=\"u.log\" a.lst", 1, "u.log", "a.lst"},
    {"empty: no log", "/LOG= \"C:\\a.lst\"", 1, "", "\"C:\\a.lst\""},
    {"empty quotes: no log", "/LOG=\"\" \"C:\\a.lst\"", 1, "", "\"C:\\a.lst\""},
    {"no list after it", "/LOG=\"C:\\u.log\"", 1, "C:\\u.log", ""},
    {"several blanks after it", "/LOG=C:\\u.log \t  \"C:\\a.lst\"", 1, "C:\\u.log", "\"C:\\a.lst\""},
    {"a second switch is left for the list path", "/LOG=a.log /LOG=b.log \"C:\\a.lst\"", 1, "a.log",
     "/LOG=b.log \"C:\\a.lst\""},
    {"no closing quote", "/LOG=\"C:\\u.log \"C:\\a.lst", 0, "", "/LOG=\"C:\\u.log \"C:\\a.lst"},
    {"text right after the quote", "/LOG=\"C:\\u.log\"x \"C:\\a.lst\"", 0, "", ""},
    {"not the switch: no colon form", "/LOG:C:\\u.log \"C:\\a.lst\"", 1, "", "/LOG:C:\\u.log \"C:\\a.lst\""},
    {"not the switch: a blank inside", "/LOG =u.log a.lst", 1, "", "/LOG =u.log a.lst"},
};

void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.name; }

class LogSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(LogSwitchTest, SplitsTheLogPathOffTheFront) {
    const SwitchCase &c = GetParam();
    const std::u16string args = Wide(c.args);
    // The function writes into this buffer, so it is made to full size first. The comparison goes
    // through c_str() and stops at the first zero instead of taking in the whole buffer.
    std::u16string log(LONG_PATH_BUFFER, u'\0');
    LPCWSTR rest = nullptr;
    EXPECT_EQ(GetLogSwitch(args.c_str(), &log[0], &rest), c.valid);
    EXPECT_EQ(Narrow(log.c_str()), c.log);
    // After a malformed switch nothing is assumed about rest, which may still be null here.
    if (c.valid) {
        EXPECT_EQ(Narrow(rest), c.rest);
    }
}

TEST(LogSwitchLimitTest, ALogPathTooLongForAnyFileIsMalformed) {
    std::u16string log(LONG_PATH_BUFFER, u'\0');
    LPCWSTR rest = nullptr;
    // 32,767 characters are accepted and one more is refused. The accepted path is quoted and the
    // refused one is not, so both forms are read at this length.
    const std::u16string fits = Wide("/LOG=\"" + std::string(32767, 'a') + "\" x");
    const std::u16string over = Wide("/LOG=" + std::string(32768, 'a') + " x");
    EXPECT_EQ(GetLogSwitch(fits.c_str(), &log[0], &rest), 1);
    EXPECT_EQ(Narrow(rest), "x");
    EXPECT_EQ(GetLogSwitch(over.c_str(), &log[0], &rest), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, LogSwitchTest, ::testing::ValuesIn(kSwitchCases), CaseName());

}  // namespace

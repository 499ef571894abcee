// The next logon's run, over the recording fake: the RunOnce value a run
// registers (its name, its command line, whatever the helper's names), what
// a standard user's run hands to it at the session's end, and what the
// logon's run takes from its list: only what its run handed over.
#include "cleanup/cleanup.h"
#include "fake_kernel32.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <map>
#include <string>
#include <vector>

using namespace unloadrx;

namespace {

const char kTemp[] = "C:\\Users\\me\\AppData\\Local\\Temp";
const char kValueName[] = "UnloadRX-4242-0000000000000000";

std::string Utf16(const std::u16string &text) {
    return std::string(reinterpret_cast<const char *>(text.data()), text.size() * 2);
}

// A UTF-16 list with its mark, one line per path.
std::string LogonList(const std::vector<std::string> &lines) {
    std::u16string text = u"\uFEFF";
    for (const std::string &line : lines) text += Wide(line) + u"\r\n";
    return Utf16(text);
}

FakeKernel32 &FreshMachine() {
    ResetFakeKernel();
    FakeKernel32 &k = g_fakeKernel;
    k.handleCalls = true;
    k.dirs = {"C:\\", "C:\\App", "C:\\Users\\me\\AppData\\Local", kTemp, "C:\\mine", "C:\\mine\\sub"};
    k.cwd = kTemp;
    k.administrator = 0;
    return k;
}

// A file's mark as the hand-over writes it: volume 0x1234, its index, its
// change time and last write, and the moment of the hand-over.
std::string FileMark(uint64_t index, uint64_t change, uint64_t lastWrite, uint64_t moment, uint64_t size = 0) {
    char digits[96];
    std::snprintf(digits, sizeof digits, "|00001234%016llX%016llX%016llX%016llX%016llX",
                  static_cast<unsigned long long>(index), static_cast<unsigned long long>(change),
                  static_cast<unsigned long long>(lastWrite), static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(moment));
    return digits;
}
const uint64_t kSecond = 10000000;
const uint64_t kHandedAt = 100000 * kSecond;  // the session's end

// A run's start on the list at pszList, as WinMain makes it.
void StartRun(const std::string &list) {
    LoadFileCalls();
    RememberStartDirectory();
    g_hListFile = FakeListHandle();
    RememberRunFiles(Wide(list).c_str());
    TakeSnapshot();
}

// Its end; bSessionEnds as WM_ENDSESSION ends it.
void EndRun(bool sessionEnds) {
    if (sessionEnds) HandLeftOver(0);
    g_hListFile = INVALID_HANDLE_VALUE;
    DeleteRunList();
    HandKeptDirectoriesOver(0);
    FinishMovedFiles();
}

int PassesUntilDone(int most) {
    for (int pass = 1; pass <= most; pass++)
        if (ProcessFileList()) return pass;
    return 0;
}

// The helper's directory, named as an installer names it, in a profile's
// Temp; no volume here keeps 8.3 names. The value holds 260 characters.
struct CommandCase {
    const char *name;
    int tempLength;        // of the profile's Temp (0: kTemp)
    int helperNameLength;  // of the name after "UnloadRX-"
    const char *command;   // the value's command line, with <H> for the helper's directory; "" for no value
};

const CommandCase kCommandCases[] = {
    {"a short name: as it is, with the log", 0, 5,
     "\"<H>\\UnloadRX.exe\" /LOG=\"<H>\\UnloadRX.log\" \"<H>\\UnloadRX-held-4242\\UnloadRX-logon.lst\""},
    {"260 characters: as it is", 0, 21,
     "\"<H>\\UnloadRX.exe\" /LOG=\"<H>\\UnloadRX.log\" \"<H>\\UnloadRX-held-4242\\UnloadRX-logon.lst\""},
    {"263 characters: the exe and its switch", 0, 22, "\"<H>\\UnloadRX.exe\" /LOGON=4242"},
    {"a long name: the exe and its switch", 0, 156, "\"<H>\\UnloadRX.exe\" /LOGON=4242"},
    // As the includes cut the name for it: the helper's path within 220.
    {"a Temp of 200 characters: the exe and its switch", 200, 10, "\"<H>\\UnloadRX.exe\" /LOGON=4242"},
    {"an exe path too long even for the switch: no value", 0, 220, ""},
};

void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class LogonCommandTest : public ::testing::TestWithParam<CommandCase> {};

// The command fits the value whenever the exe's path leaves room for it,
// whatever the log's and the list's paths; a command too long for it sets
// no value and leaves no list.
TEST_P(LogonCommandTest, TheCommandFitsTheValueWheneverItCan) {
    const CommandCase &c = GetParam();
    FakeKernel32 &k = FreshMachine();
    std::string temp = kTemp;
    if (c.tempLength > 0) {
        temp = "C:\\Users\\" + std::string(static_cast<size_t>(c.tempLength) - 28, 'u') + "\\AppData\\Local\\Temp";
        ASSERT_EQ(temp.size(), static_cast<size_t>(c.tempLength));
        k.dirs.insert(temp);
    }
    const std::string helper = temp + "\\UnloadRX-" + std::string(static_cast<size_t>(c.helperNameLength), 'A');
    const std::string hold = helper + "\\UnloadRX-held-4242";
    k.dirs.insert(helper);
    k.dirs.insert(hold);
    k.files[helper + "\\UnloadRX.exe"] = 0;
    k.files[helper + "\\UnloadRX.log"] = 0;
    const int begun = BeginLogonRun(Wide(hold).c_str(), Wide(helper + "\\UnloadRX.exe").c_str(),
                                    Wide(helper + "\\UnloadRX.log").c_str());
    std::string command = c.command;
    for (size_t at; (at = command.find("<H>")) != std::string::npos;) command.replace(at, 3, helper);
    if (command.empty()) {
        EXPECT_EQ(begun, 0);
        EXPECT_TRUE(k.runOnce.empty());
        EXPECT_EQ(k.files.count(hold + "\\UnloadRX-logon.lst"), 0u) << "no list for a logon that never runs";
    } else {
        EXPECT_EQ(begun, 1);
        EXPECT_LE(command.size(), 260u);
        EXPECT_EQ(k.runOnce, (std::map<std::string, std::string>{{kValueName, command}}));
    }
    EndLogonRun(1);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogonCommandTest, ::testing::ValuesIn(kCommandCases), CaseName());

// A value of another run's, even of the same name (a process ID used
// again at the same moment), is never replaced.
TEST(LogonValue, AnotherRunsValueIsNeverReplaced) {
    FakeKernel32 &k = FreshMachine();
    const std::string hold = std::string(kTemp) + "\\UnloadRX-held-4242";
    k.dirs.insert(hold);
    k.runOnce[kValueName] = "an earlier run's";
    k.runOnce[std::string(kValueName) + "-1"] = "another earlier run's";
    EXPECT_EQ(BeginLogonRun(Wide(hold).c_str(), Wide("C:\\Tools\\UnloadRX.exe").c_str(), Wide("").c_str()), 1);
    EXPECT_EQ(k.runOnce[kValueName], "an earlier run's");
    EXPECT_EQ(k.runOnce[std::string(kValueName) + "-1"], "another earlier run's");
    EXPECT_EQ(k.runOnce.count(std::string(kValueName) + "-2"), 1u);
    EndLogonRun(0);
    EXPECT_EQ(k.runOnce.size(), 2u) << "only its own value is taken back";
    k.systemTime = 0x01DB5A2B3C4D5E6FULL;
    EXPECT_EQ(BeginLogonRun(Wide(hold).c_str(), Wide("C:\\Tools\\UnloadRX.exe").c_str(), Wide("").c_str()), 1);
    EXPECT_EQ(k.runOnce.count("UnloadRX-4242-01DB5A2B3C4D5E6F"), 1u) << "named after the moment too";
    EndLogonRun(1);
}

// The logon's run deletes only what its run handed over: the moved names
// in its own holding directory, and a marked file or directory that is
// still what its mark says. Lines added to its list, a name below the
// holding directory, a file written since (a size that moved tells it
// where the volume keeps no change time) or a mark that does not read
// leave what they name alone. It knows its list by the long name.
TEST(LogonRun, TakesOnlyWhatItsRunHandedOver) {
    FakeKernel32 &k = FreshMachine();
    const std::string hold = std::string(kTemp) + "\\UnloadRX-held-77";
    const std::string list = hold + "\\UnloadRX-logon.lst";
    k.dirs.insert(hold);
    k.dirs.insert(hold + "\\sub");
    k.dirs.insert("C:\\App\\bin");
    k.exePath = std::string(kTemp) + "\\UnloadRX.exe";
    for (const std::string &file : {hold + "\\1-app.exe", hold + "\\sub\\2-x.dll", std::string("C:\\mine\\keep.txt"),
                                    std::string("C:\\App\\bin\\data.dll"), std::string("C:\\App\\cfg.dll"),
                                    std::string("C:\\App\\odd.dll"), std::string("C:\\App\\grown.dll"), list,
                                    k.exePath})
        k.files[file] = 0;
    k.fileIds["C:\\App\\grown.dll"] = {0x1234, 0, 505};
    k.lastWrite["C:\\App\\grown.dll"] = 900;  // its time put back after a write
    k.contents["C:\\App\\grown.dll"] = "written";
    k.fileIds["C:\\App\\bin\\data.dll"] = {0x1234, 0, 501};
    k.lastWrite["C:\\App\\bin\\data.dll"] = 900;
    k.fileIds["C:\\App\\bin"] = {0x1234, 0, 502};
    k.fileIds["C:\\App\\cfg.dll"] = {0x1234, 0, 503};
    k.lastWrite["C:\\App\\cfg.dll"] = 901;  // written since with a time of before: its mark says 900
    k.listFile = list;
    k.list = LogonList({
        hold + "\\1-app.exe",
        "C:\\mine\\keep.txt",
        "C:\\mine\\sub\\",
        hold + "\\sub\\2-x.dll",
        "C:\\App\\bin\\data.dll" + FileMark(501, 0, 900, kHandedAt).replace(20, 1, " "),
        "C:\\App\\bin\\data.dll" + FileMark(501, 0, 900, kHandedAt),
        "C:\\App\\bin\\|0000123400000000000001F6",
        "C:\\App\\cfg.dll" + FileMark(503, 0, 900, kHandedAt),
        "C:\\App\\odd.dll|12",
        "C:\\App\\gone.dll" + FileMark(504, 0, 900, kHandedAt),
        "C:\\App\\grown.dll" + FileMark(505, 0, 900, kHandedAt, 2),
    });
    // By its short name, as a command that did not fit otherwise gives it.
    k.aliases[std::string(kTemp) + "\\UNLOAD~1"] = hold;
    StartRun(std::string(kTemp) + "\\UNLOAD~1\\UnloadRX-logon.lst");
    EXPECT_EQ(PassesUntilDone(3), 1);
    EndRun(false);
    EXPECT_EQ(k.files.count(hold + "\\1-app.exe"), 0u);
    EXPECT_EQ(k.files.count("C:\\App\\bin\\data.dll"), 0u);
    EXPECT_EQ(k.dirs.count("C:\\App\\bin"), 0u) << "the handed directory, emptied";
    EXPECT_EQ(k.files.count("C:\\mine\\keep.txt"), 1u);
    EXPECT_EQ(k.dirs.count("C:\\mine\\sub"), 1u);
    EXPECT_EQ(k.files.count(hold + "\\sub\\2-x.dll"), 1u);
    EXPECT_EQ(k.files.count("C:\\App\\cfg.dll"), 1u);
    EXPECT_EQ(k.files.count("C:\\App\\odd.dll"), 1u);
    EXPECT_EQ(k.files.count(list), 0u);
    // An ordinary list with the same lines is no logon's: it trusts them.
    k.files[hold + "\\u.lst"] = 0;
    k.listFile = hold + "\\u.lst";
    k.list = LogonList({"C:\\mine\\keep.txt"});
    StartRun(hold + "\\u.lst");
    EXPECT_EQ(PassesUntilDone(3), 1);
    EndRun(false);
    EXPECT_EQ(k.files.count("C:\\mine\\keep.txt"), 0u);
}

// A standard user's session ends while a listed file is held without
// sharing and the install directory is another program's current one:
// both are handed to the next logon, marked with what they are, and the
// logon's run deletes them if the file is still the run's, as a pass
// tells it: untouched, or written since by its program; not a repair in
// place (its change time moved, its last write its source's) nor another
// file at the name.
struct LogonCase {
    const char *name;
    std::function<void(FakeKernel32 &, const std::string &)> meanwhile;
    bool kept;
};
const LogonCase kLogonCases[] = {
    {"nothing written since", [](FakeKernel32 &, const std::string &) {}, false},
    {"written since by its program",
     [](FakeKernel32 &k, const std::string &held) {
         k.changeTime[held] = kHandedAt + 5 * kSecond;
         k.lastWrite[held] = kHandedAt + 5 * kSecond;
     },
     false},
    {"repaired in place, its source's time",
     [](FakeKernel32 &k, const std::string &held) { k.changeTime[held] = kHandedAt + 5 * kSecond; }, true},
    {"rewritten with an older time",
     [](FakeKernel32 &k, const std::string &held) {
         k.changeTime[held] = kHandedAt + 5 * kSecond;
         k.lastWrite[held] = 901;
     },
     true},
    {"another file at its name",
     [](FakeKernel32 &k, const std::string &held) { k.fileIds[held] = {0x1234, 0, 777}; }, true},
};
void PrintTo(const LogonCase &c, std::ostream *os) { *os << c.name; }
class LogonHandOverTest : public ::testing::TestWithParam<LogonCase> {};

TEST_P(LogonHandOverTest, WhatTheSessionsEndHandedOverGoesAtTheLogonIfStillTheRuns) {
    const LogonCase &c = GetParam();
    FakeKernel32 &k = FreshMachine();
    const std::string list = "C:\\App\\u.lst";
    const std::string held = "C:\\App\\data.dll";
    k.systemTime = kHandedAt;
    k.exePath = std::string(kTemp) + "\\UnloadRX.exe";
    k.files = {{list, 0}, {held, 0}, {k.exePath, 0}};
    k.lastWrite[held] = 900;
    k.changeTime[held] = 950;
    k.refuseOpen = {held};
    k.currentDirOfAnother["C:\\App"] = ~0ULL;
    k.listFile = list;
    k.list = held + "\r\n";
    StartRun(list);
    EXPECT_EQ(ProcessFileList(), 0);
    EndRun(true);
    ASSERT_EQ(k.runOnce.size(), 1u);
    const std::string hold = std::string(kTemp) + "\\UnloadRX-held-4242";
    const std::string logonList = hold + "\\UnloadRX-logon.lst";
    EXPECT_EQ(k.runOnce.begin()->second, "\"" + k.exePath + "\" \"" + logonList + "\"");
    const std::string contents = k.contents[logonList];
    EXPECT_NE(contents.find(Utf16(Wide(held + "|"))), std::string::npos) << "the file, marked";
    EXPECT_NE(contents.find(Utf16(Wide("C:\\App\\|"))), std::string::npos) << "its directory, marked";
    EXPECT_EQ(k.files.count(list), 0u);
    EXPECT_TRUE(k.atRestart.empty()) << "a standard user's restart deletes nothing";

    // The logon: the program is gone, and so is its hold.
    k.refuseOpen.clear();
    k.currentDirOfAnother.clear();
    k.systemTime = kHandedAt + 60 * kSecond;
    c.meanwhile(k, held);
    k.listFile = logonList;
    k.list = contents;
    StartRun(logonList);
    EXPECT_EQ(PassesUntilDone(3), 1);
    EndRun(false);
    EXPECT_EQ(k.files.count(held), c.kept ? 1u : 0u);
    EXPECT_EQ(k.dirs.count("C:\\App"), c.kept ? 1u : 0u);
    EXPECT_EQ(k.dirs.count(hold), 0u) << "the holding directory goes with its list";
    RememberRunFiles(Wide("").c_str());
}
INSTANTIATE_TEST_SUITE_P(Marks, LogonHandOverTest, ::testing::ValuesIn(kLogonCases), CaseName());

}  // namespace

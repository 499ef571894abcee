// The list pass, over a scripted list file, with entry removal recorded.
#include "cleanup/cleanup.h"
#include "fake_kernel32.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_entries;
std::set<std::string> g_refused;

}  // namespace

int DeleteListedFile(LPCSTR pszPath) {
    size_t length = std::strlen(pszPath);
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, size_t{MAX_PATH});
    g_entries.push_back(pszPath);
    return g_refused.count(pszPath) ? 0 : 1;
}

namespace {

using Entries = std::vector<std::string>;

class FileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeKernel();
        g_entries.clear();
        g_refused.clear();
        g_hListFile = FakeListHandle();
    }

    static int Pass(const std::string &list) {
        g_fakeKernel.list = list;
        return ProcessFileList();
    }
};

struct LineCase {
    const char *name;
    std::string list;
    Entries entries;
};

std::string Bytes(size_t n, char c) { return std::string(n, c); }

const LineCase kLineCases[] = {
    {"empty file", "", {}},
    {"only line ends", "\r\n\n\r\r\r\n\n", {}},
    {"crlf", "C:\\a\\one.txt\r\nC:\\b\\two.dll\r\n", {"C:\\a\\one.txt", "C:\\b\\two.dll"}},
    {"lf", "C:\\a\\one.txt\nC:\\b\\two.dll\n", {"C:\\a\\one.txt", "C:\\b\\two.dll"}},
    {"cr", "C:\\a\\one.txt\rC:\\b\\two.dll\r", {"C:\\a\\one.txt", "C:\\b\\two.dll"}},
    {"mixed line ends", "a\r\nb\rc\nd\n\re", {"a", "b", "c", "d", "e"}},
    {"last line without line end", "a\nb", {"a", "b"}},
    {"blanks and tabs belong to the path", " a \n\t\n   \n", {" a ", "\t", "   "}},
    {"nul mid-line ends the path", std::string("ab\0cd\nx", 7), {"ab", "x"}},
    {"line starting with nul is empty", std::string("\0abc\ny", 6), {"y"}},
    {"259 bytes are taken", Bytes(259, 'p') + "\nz", {Bytes(259, 'p'), "z"}},
    {"260 bytes are skipped whole", Bytes(260, 'p') + "\nz", {"z"}},
    {"over-long line without line end", "a\n" + Bytes(5000, 'q'), {"a"}},
    {"bytes after a nul count to the length",
     std::string("ab\0", 3) + Bytes(300, 'r') + "\nz", {"z"}},
};

// Names the case instead of dumping its bytes.
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class LineCaseTest : public FileListTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineCaseTest, HandsEachNonEmptyLineToEntryRemovalInOrder) {
    const LineCase &c = GetParam();
    EXPECT_EQ(Pass(c.list), 1);
    EXPECT_EQ(g_entries, c.entries);
    // One read call per byte, and one more that finds the end of the file.
    EXPECT_EQ(g_fakeKernel.readCalls, static_cast<int>(c.list.size()) + 1);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineCaseTest, ::testing::ValuesIn(kLineCases), CaseName());

TEST_F(FileListTest, FailedEntryGivesVerdictZeroAndLaterEntriesAreStillTried) {
    g_refused = {"C:\\app\\locked.exe"};
    EXPECT_EQ(Pass("C:\\app\\locked.exe\r\nC:\\app\\readme.txt\r\n"), 0);
    EXPECT_EQ(g_entries, (Entries{"C:\\app\\locked.exe", "C:\\app\\readme.txt"}));
}

TEST_F(FileListTest, EveryPassRewindsAndReadsTheWholeListAgain) {
    EXPECT_EQ(Pass("a\nb\n"), 1);
    EXPECT_EQ(ProcessFileList(), 1);
    EXPECT_EQ(g_entries, (Entries{"a", "b", "a", "b"}));
    EXPECT_EQ(g_fakeKernel.log, (Entries{"SetFilePointer 0", "SetFilePointer 0"}));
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
        {0, {}},          // the very first read
        {1, {}},          // on the line end of a complete-looking line
        {3, {"a"}},       // mid-line: "b" alone must not be taken for "bc"
        {6, {"a", "bc"}}, // where the end of the file was due
    };
    for (const ReadFailureCase &c : cases) {
        SCOPED_TRACE(c.failAtCall);
        ResetFakeKernel();
        g_entries.clear();
        g_fakeKernel.failReadAtCall = c.failAtCall;
        EXPECT_EQ(Pass("a\nbc\nd"), 0);
        EXPECT_EQ(g_entries, c.entries);
        EXPECT_EQ(g_fakeKernel.readCalls, c.failAtCall + 1);
    }
}

}  // namespace

// The decoder that turns the list's bytes into lines, over a scripted list
// file: each encoding, its byte order mark, its invalid forms and its limits.
#include "cleanup/cleanup.h"
#include "cleanup/pass/listline.h"
#include "fake_kernel32.h"
#include "run_parts.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace unloadrx;

// Feeds the list decoder bytes held by the fake kernel and compares the lines, the encoding and
// the reasons for skipping with what a table row or test expects. The order is the same
// throughout: reset the fake, point g_hListFile at its list handle, load the bytes, call
// BeginListRead once, then ReadListLine for as long as it returns LINE_EOL. The list handle and
// PassTimeIsUp are defined here, so the tests choose both the input and the moment the deadline
// falls. Decode collects the text of the lines, Faults their numbers and reasons, and both read
// through the one buffer g_line.
HANDLE g_hListFile = INVALID_HANDLE_VALUE;

// The pass's deadline, as the decoder sees it: up once this many reads are done.
static int g_timeUpAfterReads = -1;  // ReadFile calls
namespace unloadrx::base {
int PassTimeIsUp(void) {
    return g_timeUpAfterReads >= 0 && g_fakeKernel.readCalls >= g_timeUpAfterReads;
}
}  // namespace unloadrx::base

namespace {

class ListLinePart : public ::testing::Environment {
public:
    void SetUp() override { UseListLinePart(&RunParts().listLine); }
};
const ::testing::Environment *const g_listLinePart = ::testing::AddGlobalTestEnvironment(new ListLinePart);

using Lines = std::vector<std::string>;
using namespace std::string_literals;

// One unit more than the longest line, for the NUL that ends it. Each ReadListLine writes here
// again, so a line has to be copied out before the next call.
WCHAR g_line[MAX_UNICODE_LINE + 1];

// Every line the decoder reads, in UTF-8: "skip" for one to be skipped whole;
// empty lines are left out. A ReadFile gives at most chunk bytes (0: all).
Lines Decode(const std::string &bytes, ListEncoding *encoding = nullptr, size_t chunk = 0) {
    ResetFakeKernel();
    g_hListFile = FakeListHandle();
    g_fakeKernel.list = bytes;
    g_fakeKernel.readChunk = chunk;
    ListReader reader;
    if (!BeginListRead(&reader)) return {"read failed"};
    if (encoding) *encoding = reader.encoding;
    Lines lines;
    LineEnd end;
    do {
        int usable = -1;
        end = ReadListLine(&reader, g_line, &usable);
        if (end == LineEnd::ReadFailed) return {"read failed"};
        if (!usable)
            lines.push_back("skip");
        else if (g_line[0] != 0)
            lines.push_back(Narrow(g_line));
    } while (end == LineEnd::Eol);
    return lines;
}

// Writes each unit as two bytes without adding a mark, so a row can also hold UTF-16 that lacks
// one. 'C' (0x0043) becomes 43 00 in little endian and 00 43 in big endian. Units are not checked
// or paired, which lets lone surrogates and NUL units through to the decoder.
std::string Utf16(const std::u16string &text, bool bigEndian) {
    std::string bytes;
    for (char16_t unit : text) {
        char lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>(unit >> 8);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}
std::string Le(const std::u16string &text) { return "\xFF\xFE" + Utf16(text, false); }
std::string Be(const std::u16string &text) { return "\xFE\xFF" + Utf16(text, true); }
// Only puts the mark in front. The text is taken as the bytes it is, so malformed sequences reach
// the decoder unchanged.
std::string Utf8(const std::string &text) { return "\xEF\xBB\xBF" + text; }
// Built with a length, because a plain literal "\0" turned into a std::string would end at its
// first NUL and be empty.
std::string Nul() { return std::string(1, '\0'); }
std::string Bytes(size_t n, char c) { return std::string(n, c); }

// One list and what must come of it. The bytes are the whole file, mark included; the lines are in
// the form Decode returns, with "skip" for an unusable line and nothing for an empty one.
struct DecodeCase {
    const char *name;
    std::string bytes;
    ListEncoding encoding;
    Lines lines;
};

const DecodeCase kCases[] = {
    // No mark: the ANSI code page, line by line (the fake's is Latin-1).
    {"ansi as before", "C:\\a\\one.txt\r\nC:\\b\\two.dll\n", ListEncoding::Ansi,
     {"C:\\a\\one.txt", "C:\\b\\two.dll"}},
    {"ansi bytes through the code page", "C:\\\xE9t\xE9.txt", ListEncoding::Ansi, {"C:\\été.txt"}},
    {"ansi mixed line ends", "a\r\nb\rc\nd\n\re", ListEncoding::Ansi, {"a", "b", "c", "d", "e"}},
    {"ansi blanks belong to the path", " a \n\t\n", ListEncoding::Ansi, {" a ", "\t"}},
    {"ansi nul ends the path", "ab" + Nul() + Nul() + "\n" + Nul() + "\ny", ListEncoding::Ansi,
     {"ab", "y"}},
    // More than NULs after a NUL: no path. Read as ANSI, a UTF-16 LE list
    // without its mark gave "C" from every line.
    {"ansi nul followed by more is no path", "ab" + Nul() + "cd\n" + Nul() + "x\ny", ListEncoding::Ansi,
     {"skip", "skip", "y"}},
    {"utf-16 le without its mark is no ansi path", Utf16(u"C:\\a\r\nC:\\b\r\n", false),
     ListEncoding::Ansi, {"skip", "skip"}},
    {"ansi 259 bytes are taken", Bytes(259, 'p') + "\nz", ListEncoding::Ansi, {Bytes(259, 'p'), "z"}},
    {"ansi 260 bytes are skipped", Bytes(260, 'p') + "\nz", ListEncoding::Ansi, {"skip", "z"}},
    {"ansi padding after a nul does not count", "C:\\a.txt" + Nul() + Bytes(400, '\0') + "\nz",
     ListEncoding::Ansi, {"C:\\a.txt", "z"}},
    {"ansi over-long without line end", "a\n" + Bytes(5000, 'q'), ListEncoding::Ansi, {"a", "skip"}},
    // Bytes that begin like a mark and are not one belong to the first line.
    {"half a utf-8 mark", "\xEF\xBBx\ny", ListEncoding::Ansi, {"ï»x", "y"}},
    {"utf-8 mark cut by a line end", "\xEF\ny", ListEncoding::Ansi, {"ï", "y"}},
    {"utf-8 mark cut by the end", "\xEF\xBB", ListEncoding::Ansi, {"ï»"}},
    {"ff without fe", "\xFF" "a", ListEncoding::Ansi, {"ÿa"}},
    {"fe without ff", "\xFE\xFE", ListEncoding::Ansi, {"þþ"}},
    {"ff alone", "\xFF", ListEncoding::Ansi, {"ÿ"}},

    // UTF-8 with its mark.
    {"utf-8 mark is no part of the first path", Utf8("C:\\a.txt\r\nC:\\b.txt"), ListEncoding::Utf8,
     {"C:\\a.txt", "C:\\b.txt"}},
    {"utf-8 mark alone", Utf8(""), ListEncoding::Utf8, {}},
    {"utf-8 names outside any code page", Utf8("C:\\j3\\ab表.txt\nC:\\Ωμέγα\\ü\n"), ListEncoding::Utf8,
     {"C:\\j3\\ab表.txt", "C:\\Ωμέγα\\ü"}},
    {"utf-8 four bytes become a surrogate pair", Utf8("C:\\\xF0\x9F\x98\x80.txt"), ListEncoding::Utf8,
     {"C:\\\xF0\x9F\x98\x80.txt"}},
    {"utf-8 largest code point", Utf8("a\xF4\x8F\xBF\xBF"), ListEncoding::Utf8, {"a\xF4\x8F\xBF\xBF"}},
    {"utf-8 stray continuation byte", Utf8("C:\\a\x80.txt\nok"), ListEncoding::Utf8, {"skip", "ok"}},
    {"utf-8 overlong two bytes", Utf8("C:\\a\xC0\xAF.txt\nok"), ListEncoding::Utf8, {"skip", "ok"}},
    {"utf-8 overlong three bytes", Utf8("C:\\a\xE0\x80\xAF.txt\nok"), ListEncoding::Utf8, {"skip", "ok"}},
    {"utf-8 overlong four bytes", Utf8("C:\\\xF0\x80\x80\xAF\nok"), ListEncoding::Utf8, {"skip", "ok"}},
    {"utf-8 encoded high surrogate", Utf8("C:\\\xED\xA0\x80\nok"), ListEncoding::Utf8, {"skip", "ok"}},
    {"utf-8 encoded low surrogate", Utf8("C:\\\xED\xBF\xBF\nok"), ListEncoding::Utf8, {"skip", "ok"}},
    {"utf-8 past U+10FFFF", Utf8("C:\\\xF4\x90\x80\x80\nok"), ListEncoding::Utf8, {"skip", "ok"}},
    {"utf-8 lead byte F5", Utf8("C:\\\xF5\x80\x80\x80\nok"), ListEncoding::Utf8, {"skip", "ok"}},
    {"utf-8 lead byte FF", Utf8("C:\\\xFF\nok"), ListEncoding::Utf8, {"skip", "ok"}},
    {"utf-8 sequence cut by a line end", Utf8("C:\\a\xE8\x80\r\nok"), ListEncoding::Utf8, {"skip", "ok"}},
    {"utf-8 sequence cut by the end", Utf8("ok\nC:\\a\xE8\x80"), ListEncoding::Utf8, {"ok", "skip"}},
    {"utf-8 sequence cut by ascii", Utf8("C:\\a\xE8" "b\nok"), ListEncoding::Utf8, {"skip", "ok"}},
    {"utf-8 sequence cut by a nul", Utf8("C:\\a\xE8" + Nul() + "\nok"), ListEncoding::Utf8,
     {"skip", "ok"}},
    {"utf-8 bytes after a nul make no path", Utf8("ok" + Nul() + "\xFF\xC0\nz"), ListEncoding::Utf8,
     {"skip", "z"}},
    {"utf-8 32767 units are taken", Utf8(Bytes(32767, 'p') + "\nz"), ListEncoding::Utf8,
     {Bytes(32767, 'p'), "z"}},
    {"utf-8 32768 units are skipped", Utf8(Bytes(32768, 'p') + "\nz"), ListEncoding::Utf8, {"skip", "z"}},
    {"utf-8 pair past the limit", Utf8(Bytes(32766, 'p') + "\xF0\x9F\x98\x80\nz"), ListEncoding::Utf8,
     {"skip", "z"}},
    {"utf-8 padding after a nul does not count",
     Utf8("C:\\a" + Nul() + Bytes(40000, '\0') + "\nz"), ListEncoding::Utf8, {"C:\\a", "z"}},
    {"utf-8 text after a nul makes no path", Utf8("C:\\a" + Nul() + Bytes(40000, 'x') + "\nz"),
     ListEncoding::Utf8, {"skip", "z"}},
    // Each bound the fuzzer alone had caught.
    {"utf-8 three bytes below the least", Utf8("C:\\\xE0\x82\x80\nok"), ListEncoding::Utf8, {"skip", "ok"}},
    {"utf-8 three bytes just below the least", Utf8("C:\\\xE0\x9F\xBF\nok"), ListEncoding::Utf8,
     {"skip", "ok"}},
    {"utf-8 three bytes at the least", Utf8("C:\\\xE0\xA0\x80"), ListEncoding::Utf8, {"C:\\\xE0\xA0\x80"}},
    {"utf-8 lead byte where a continuation is due", Utf8("C:\\\xE8\xC3\xA9\nok"), ListEncoding::Utf8,
     {"skip", "ok"}},
    {"utf-8 first supplementary character", Utf8("C:\\\xF0\x90\x80\x80"), ListEncoding::Utf8,
     {"C:\\\xF0\x90\x80\x80"}},

    // UTF-16, little and big endian.
    {"utf-16 le mark is no part of the first path", Le(u"C:\\a.txt\r\nC:\\b.txt"), ListEncoding::Utf16Le,
     {"C:\\a.txt", "C:\\b.txt"}},
    {"utf-16 be", Be(u"C:\\a.txt\r\nC:\\b.txt"), ListEncoding::Utf16Be, {"C:\\a.txt", "C:\\b.txt"}},
    {"utf-16 le mark alone", Le(u""), ListEncoding::Utf16Le, {}},
    {"utf-16 names outside any code page", Le(u"C:\\j3\\ab表.txt\n"), ListEncoding::Utf16Le,
     {"C:\\j3\\ab表.txt"}},
    {"utf-16 every line end", Le(u"a\r\nb\rc\nd"), ListEncoding::Utf16Le, {"a", "b", "c", "d"}},
    {"utf-16 line-end bytes inside a unit", Le(u"a\u0A0Db\u0D0Ac"), ListEncoding::Utf16Le,
     {"a\u0A0Db\u0D0Ac"}},
    {"utf-16 lone surrogates as they are", Le(u"x\xD800y\xDC00"), ListEncoding::Utf16Le,
     {"x\xED\xA0\x80y\xED\xB0\x80"}},
    {"utf-16 nul unit ends the path", Le(u"ab\0\0\nz"s), ListEncoding::Utf16Le, {"ab", "z"}},
    {"utf-16 units after a nul make no path", Le(u"ab\0cd\nz"s), ListEncoding::Utf16Le, {"skip", "z"}},
    {"utf-16 half a unit at the end", Le(u"ok\nC:\\a") + "b", ListEncoding::Utf16Le, {"ok", "skip"}},
    {"utf-16 half a nul unit after a nul", Le(u"ok\0"s) + Nul(), ListEncoding::Utf16Le, {"ok"}},
    {"utf-16 half a unit after a nul", Le(u"ok\0"s) + "b", ListEncoding::Utf16Le, {"skip"}},
    {"utf-16 32767 units are taken", Le(std::u16string(32767, u'p') + u"\nz"), ListEncoding::Utf16Le,
     {Bytes(32767, 'p'), "z"}},
    {"utf-16 32768 units are skipped", Le(std::u16string(32768, u'p') + u"\nz"), ListEncoding::Utf16Le,
     {"skip", "z"}},
    {"utf-16 be 32768 units are skipped", Be(std::u16string(32768, u'p') + u"\nz"),
     ListEncoding::Utf16Be, {"skip", "z"}},
};

// GoogleTest finds this by the argument's type and prints the row's name in place of the raw bytes
// of the struct.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, TurnsListBytesIntoLines) {
    const DecodeCase &c = GetParam();
    ListEncoding encoding = ListEncoding::Ansi;
    EXPECT_EQ(Decode(c.bytes, &encoding), c.lines);
    EXPECT_EQ(encoding, c.encoding);
    // A block at a time: what the list holds, then the end of the file (which
    // a line end right at the end may ask for twice).
    const int blocks = static_cast<int>(c.bytes.size() / 65536) + 1;
    EXPECT_GE(g_fakeKernel.readCalls, blocks);
    EXPECT_LE(g_fakeKernel.readCalls, blocks + 2);
    for (DWORD size : g_fakeKernel.readSizes) EXPECT_EQ(size, 65536u);
    // Short reads, a byte or three at a time, cut the list anywhere: the same lines.
    EXPECT_EQ(Decode(c.bytes, nullptr, 1), c.lines);
    EXPECT_EQ(Decode(c.bytes, nullptr, 3), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Lists, DecodeTest, ::testing::ValuesIn(kCases), CaseName());

// With one byte per read, calls 0, 1 and 2 each fetch one byte of the UTF-8 mark. A failure at any
// of them must fail the start, not pass off the bytes read so far as an ANSI list.
TEST(DecodeFailures, FailedReadWhileLookingForTheMarkFailsTheStart) {
    for (int failAt : {0, 1, 2}) {
        SCOPED_TRACE(failAt);
        ResetFakeKernel();
        g_hListFile = FakeListHandle();
        g_fakeKernel.list = Utf8("C:\\a");
        g_fakeKernel.readChunk = 1;
        g_fakeKernel.failReadAtCall = failAt;
        ListReader reader;
        EXPECT_EQ(BeginListRead(&reader), 0);
    }
}

TEST(DecodeFailures, FailedReadInsideALineOfEachEncoding) {
    for (const std::string &bytes : {std::string("C:\\a"), Utf8("C:\\a"), Le(u"C:\\a")}) {
        ResetFakeKernel();
        g_hListFile = FakeListHandle();
        g_fakeKernel.list = bytes;
        g_fakeKernel.readChunk = 1;
        g_fakeKernel.failReadAtCall = static_cast<int>(bytes.size()) - 1;
        ListReader reader;
        ASSERT_EQ(BeginListRead(&reader), 1);
        int usable;
        EXPECT_EQ(ReadListLine(&reader, g_line, &usable), LineEnd::ReadFailed);
    }
}

// One line can be a whole huge list: the deadline is looked at inside it too,
// with every block, and stops the line as a failed read does.
TEST(DecodeFailures, DeadlineStopsAHugeLineOfEachEncoding) {
    for (const std::string &bytes : {Bytes(300000, 'a'), Utf8(Bytes(300000, 'a')),
                                     Le(std::u16string(150000, u'a'))}) {
        ResetFakeKernel();
        g_hListFile = FakeListHandle();
        g_fakeKernel.list = bytes;
        g_timeUpAfterReads = 2;
        ListReader reader;
        ASSERT_EQ(BeginListRead(&reader), 1);
        int usable;
        EXPECT_EQ(ReadListLine(&reader, g_line, &usable), LineEnd::ReadFailed);
        EXPECT_EQ(g_fakeKernel.readCalls, 2);  // not the five blocks of the list
        g_timeUpAfterReads = -1;
    }
}

TEST(DecodeFailures, AnsiLineTheCodePageCannotConvertIsSkipped) {
    ResetFakeKernel();
    g_hListFile = FakeListHandle();
    g_fakeKernel.list = "C:\\a.txt\n";
    g_fakeKernel.failConvert = true;
    ListReader reader;
    ASSERT_EQ(BeginListRead(&reader), 1);
    int usable = -1;
    EXPECT_EQ(ReadListLine(&reader, g_line, &usable), LineEnd::Eol);
    EXPECT_EQ(usable, 0);
    EXPECT_EQ(g_fakeKernel.log, (std::vector<std::string>{"MultiByteToWideChar 8"}));
}

}  // namespace

namespace {

// Why each skipped line was skipped, and the line numbers an editor shows
// (a CR LF ends one line), as the log reports them: "N:reason" per line
// that is skipped or not empty.
std::vector<std::string> Faults(const std::string &bytes) {
    static const char *const kFaults[] = {"fine", "too long", "invalid", "cut", "not a path"};
    ResetFakeKernel();
    g_hListFile = FakeListHandle();
    g_fakeKernel.list = bytes;
    ListReader reader;
    if (!BeginListRead(&reader)) return {"read failed"};
    std::vector<std::string> out;
    LineEnd end;
    do {
        int usable = -1;
        end = ReadListLine(&reader, g_line, &usable);
        if (end == LineEnd::ReadFailed) return {"read failed"};
        if (!usable || g_line[0] != 0)
            out.push_back(std::to_string(reader.dwLine) + ":" + kFaults[static_cast<int>(reader.fault)]);
    } while (end == LineEnd::Eol);
    return out;
}

// A list and its expected entries, each "N:reason" with N counted from 1.
struct FaultCase {
    const char *name;
    std::string bytes;
    std::vector<std::string> faults;
};

// In the first row the fifth line is empty, so "4:fine" is followed by "6:fine". The same
// unfinished character, E3 82, is "invalid" when a line end follows and "cut" when the list ends
// there. A line over its limit is "too long" even if the list ends without a line end. The s
// suffix keeps the NUL bytes inside a literal, which would otherwise end it.
const FaultCase kFaultCases[] = {
    {"CR LF, LF and CR each end one line", "a\r\nb\nc\rd\r\n\r\ne", {"1:fine", "2:fine", "3:fine", "4:fine", "6:fine"}},
    {"ANSI over its limit", "a\r\n" + std::string(300, 'x') + "\r\nb", {"1:fine", "2:too long", "3:fine"}},
    {"ANSI text after a NUL", "a\r\nb"s + '\0' + "c\r\n", {"1:fine", "2:not a path"}},
    {"UTF-8 not valid", "\xEF\xBB\xBF" "a\r\nb\xFF\r\nc", {"1:fine", "2:invalid", "3:fine"}},
    {"UTF-8 ending inside a character before the line end", "\xEF\xBB\xBF" "a\xE3\x82\r\nb", {"1:invalid", "2:fine"}},
    {"UTF-8 cut by the end of the list", "\xEF\xBB\xBF" "a\r\nb\xE3\x82", {"1:fine", "2:cut"}},
    {"UTF-8 over its limit", "\xEF\xBB\xBF" + std::string(40000, 'x'), {"1:too long"}},
    {"UTF-16 cut in half a unit", "\xFF\xFE" "a\0\r\0\n\0b"s, {"1:fine", "2:cut"}},
    {"UTF-16 text after a NUL", "\xFF\xFE" "a\0\0\0b\0\r\0\n\0c\0"s, {"1:not a path", "2:fine"}},
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

// Compares the whole list of entries, so a wrong number, a wrong reason and a missing or extra
// line all fail.
TEST_P(FaultTest, TellsWhyALineIsSkippedAndItsNumber) {
    EXPECT_EQ(Faults(GetParam().bytes), GetParam().faults);
}

INSTANTIATE_TEST_SUITE_P(Lines, FaultTest, ::testing::ValuesIn(kFaultCases), CaseName());

}  // namespace

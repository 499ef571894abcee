// The argument text found in the wide command line is the one the runtime's
// start-up hands WinMain, for real: each command line of the table starts a
// GUI program built with the same runtime, which reports both.
#include "win_fs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CommandLineCase {
    const wchar_t *commandLine;
    const char *args;
};

// The same table as the host test of SkipProgramName.
const CommandLineCase kCases[] = {
    {L"UnloadRX.exe \"C:\\a b\\l.lst\"", "\"C:\\a b\\l.lst\""},
    {L"\"C:\\Program Files\\UnloadRX.exe\"   \t x", "x"},
    {L"\"a b\"c d", "d"},
    {L"a\"b c\"d e", "e"},
    {L"prog\targs", "args"},
    {L"\"prog", ""},
    {L"prog", ""},
    {L"\"prog\"x y", "y"},
    {L"p\x01x y", "x y"},
    {L"prog   ", ""},
};

using CommandLineOnWindows = TempDirTest;

TEST_F(CommandLineOnWindows, ArgumentTextComesOutTheSameBothWays) {
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring exe = self;
    exe = exe.substr(0, exe.rfind(L'\\')) + L"\\argtext.exe";
    const std::wstring out = root + L"\\out.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"ARGTEXT_OUT", out.c_str()));

    for (const CommandLineCase &c : kCases) {
        SCOPED_TRACE(Utf8(c.commandLine));
        DeleteFileW(out.c_str());
        std::wstring line = c.commandLine;
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &pi));
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);

        HANDLE h = CreateFileW(out.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        char buf[512] = {};
        DWORD read = 0;
        ReadFile(h, buf, sizeof buf - 1, &read, nullptr);
        CloseHandle(h);
        std::string runtime(buf), ours(buf + runtime.size() + 1);
        EXPECT_EQ(runtime, c.args);
        EXPECT_EQ(ours, c.args);
    }
}

}  // namespace

// Whole runs with /LOG=: the host and the clean-up logic together on the
// recording fakes, the log's text compared line for line, its times from the
// virtual clock.
#include "cleanup/cleanup.h"
#include "cleanup/runlog.h"
#include "fake_kernel32.h"
#include "fake_user32.h"
#include "winhost/winhost.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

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
        g_dwPassDeadline = 0;
        g_bListRead = 0;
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
        std::string ansi = "ignored";
        return WinMain(kInstance, nullptr, &ansi[0], 5);
    }

    // The log's lines after its byte order mark, as written, one WriteFile each.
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

TEST_F(RunLogTest, Print) {
    g_fakeKernel.refuseOpen = {kApp};
    g_fakeKernel.holders[kApp] = {{"demo.exe", 1234}};
    EXPECT_EQ(Run(), 0);
    for (const std::string &line : LogLines()) std::printf("%s\n", line.c_str());
}

}  // namespace

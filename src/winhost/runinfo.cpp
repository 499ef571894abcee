#include "cleanup/base/procs.h"
#include "cleanup/cleanup.h"
#include "cleanup/log/runlog.h"
#include "version.h"
#include "winhost/winhost.h"

#include <string.h>

using namespace unloadrx;

/* The system's own version: GetVersionEx tells what the manifest allows. */
typedef BOOL(WINAPI *OPENPROCESSTOKEN)(HANDLE, DWORD, HANDLE *);
typedef BOOL(WINAPI *GETTOKENINFORMATION)(HANDLE, int, LPVOID, DWORD, DWORD *);

constexpr int TOKEN_ELEVATION_CLASS = 20; /* TokenElevation */
constexpr DWORD TOKEN_QUERY_ACCESS = 0x0008;

static void LogWindowsVersion(void)
{
    OSVERSIONINFOW info;

    LogBegin();
    LogText("Windows ");
    if (!ReadWindowsVersion(&info)) {
        LogText("version cannot be told");
    } else {
        LogNumber(info.dwMajorVersion);
        LogText(".");
        LogNumber(info.dwMinorVersion);
        LogText(".");
        LogNumber(info.dwBuildNumber);
    }
    LogFinish();
}

/* 1 elevated, 0 not, -1 cannot be told (before Vista, or ADVAPI32 missing). */
static int IsElevated(void)
{
    OPENPROCESSTOKEN pfnOpen;
    GETTOKENINFORMATION pfnGet;
    HMODULE hModule;
    HANDLE hToken;
    DWORD dwElevated = 0;
    DWORD dwLength = 0;
    int nElevated = -1;

    hModule = LoadSystemLibrary("advapi32.dll");
    if (hModule == NULL)
        return -1;
    pfnOpen = FindProc<OPENPROCESSTOKEN>(hModule, "OpenProcessToken");
    pfnGet = FindProc<GETTOKENINFORMATION>(hModule, "GetTokenInformation");
    if (pfnOpen != NULL && pfnGet != NULL && pfnOpen(GetCurrentProcess(), TOKEN_QUERY_ACCESS, &hToken)) {
        UniqueHandle token(hToken);

        if (pfnGet(token.Get(), TOKEN_ELEVATION_CLASS, &dwElevated, sizeof dwElevated, &dwLength))
            nElevated = dwElevated != 0;
    }
    return nElevated;
}

void LogRunStart(LPCWSTR pszCommandLine)
{
    static const char *const apszElevated[] = {"elevated: cannot be told", "elevated: no",
                                               "elevated: yes"};
    static const char *const apszAdministrator[] = {"administrator: cannot be told", "administrator: no",
                                                   "administrator: yes"};
    WCHAR szCurrent[MAX_PATH + 1];
    DWORD dwLength;

    if (!IsLogging())
        return;
    LogLine("UnloadRX " UNLOADRX_VERSION_TEXT " started");
    LogBegin();
    LogText("command line: ");
    LogPath(pszCommandLine);
    LogFinish();
    LogWindowsVersion();
    LogLine(apszElevated[IsElevated() + 1]);
    /* What decides whether the next restart may delete for the run. */
    LogLine(apszAdministrator[IsAdministrator() + 1]);
    LogBegin();
    LogText("current directory: ");
    dwLength = GetCurrentDirectoryW(MAX_PATH + 1, szCurrent);
    if (dwLength == 0 || dwLength > MAX_PATH)
        LogText("cannot be told");
    else
        LogPath(szCurrent);
    LogFinish();
}

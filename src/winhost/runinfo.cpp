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

/* Unknown before Vista, or without ADVAPI32. */
enum class Elevation { No = 0, Yes = 1, Unknown = 2 }; /* the order of the log's texts */
static Elevation IsElevated(void)
{
    OPENPROCESSTOKEN pfnOpen;
    GETTOKENINFORMATION pfnGet;
    HMODULE hModule;
    HANDLE hToken;
    DWORD dwElevated = 0;
    DWORD dwLength = 0;
    Elevation elevated = Elevation::Unknown;

    hModule = LoadSystemLibrary("advapi32.dll");
    if (hModule == NULL)
        return Elevation::Unknown;
    pfnOpen = FindProc<OPENPROCESSTOKEN>(hModule, "OpenProcessToken");
    pfnGet = FindProc<GETTOKENINFORMATION>(hModule, "GetTokenInformation");
    if (pfnOpen != NULL && pfnGet != NULL && pfnOpen(GetCurrentProcess(), TOKEN_QUERY_ACCESS, &hToken)) {
        UniqueHandle token(hToken);

        if (pfnGet(token.Get(), TOKEN_ELEVATION_CLASS, &dwElevated, sizeof dwElevated, &dwLength))
            elevated = dwElevated != 0 ? Elevation::Yes : Elevation::No;
    }
    return elevated;
}

void LogRunStart(LPCWSTR pszCommandLine)
{
    static const char *const apszElevated[] = {"elevated: no", "elevated: yes", "elevated: cannot be told"};
    static const char *const apszAdministrator[] = {"administrator: no", "administrator: yes",
                                                   "administrator: cannot be told"};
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
    LogLine(apszElevated[static_cast<int>(IsElevated())]);
    /* What decides whether the next restart may delete for the run. */
    LogLine(apszAdministrator[static_cast<int>(IsAdministrator())]);
    LogBegin();
    LogText("current directory: ");
    dwLength = GetCurrentDirectoryW(MAX_PATH + 1, szCurrent);
    if (dwLength == 0 || dwLength > MAX_PATH)
        LogText("cannot be told");
    else
        LogPath(szCurrent);
    LogFinish();
}

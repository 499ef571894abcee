#include "cleanup/fsio/holders.h"
#include "cleanup/base/procs.h"

namespace unloadrx::fsio {
using namespace unloadrx::base;

/* The Restart Manager (Vista and later), asked only when a deletion was
   refused and a log tells it; loaded from the system directory alone. */
typedef DWORD(WINAPI *RMSTARTSESSION)(DWORD *, DWORD, WCHAR *);
typedef DWORD(WINAPI *RMREGISTERRESOURCES)(DWORD, UINT, LPCWSTR *, UINT, RM_UNIQUE_PROCESS *,
                                           UINT, LPCWSTR *);
typedef DWORD(WINAPI *RMGETLIST)(DWORD, UINT *, UINT *, RM_PROCESS_INFO *, DWORD *);
typedef DWORD(WINAPI *RMENDSESSION)(DWORD);

static int s_bLoaded;
static RMSTARTSESSION s_pfnStartSession;
static RMREGISTERRESOURCES s_pfnRegisterResources;
static RMGETLIST s_pfnGetList;
static RMENDSESSION s_pfnEndSession;

constexpr int HOLDERS_TOLD = 8;
static RM_PROCESS_INFO s_aHolders[HOLDERS_TOLD];

HMODULE LoadSystemLibrary(const char *pszName)
{
    WCHAR szPath[MAX_PATH + SYSTEM_LIBRARY_NAME_UNITS];
    UINT uLength = GetSystemDirectoryW(szPath, MAX_PATH);

    if (uLength == 0 || uLength >= MAX_PATH)
        return NULL;
    szPath[uLength++] = '\\';
    for (; *pszName != 0; pszName++) {
        if (uLength >= sizeof szPath / sizeof szPath[0] - 1)
            return NULL;
        szPath[uLength++] = (WCHAR)*pszName;
    }
    szPath[uLength] = 0;
    return LoadLibraryW(szPath);
}

static void LoadRestartManager(void)
{
    HMODULE hModule;

    s_bLoaded = 1;
    hModule = LoadSystemLibrary("rstrtmgr.dll");
    if (hModule == NULL)
        return;
    s_pfnStartSession = FindProc<RMSTARTSESSION>(hModule, "RmStartSession");
    s_pfnRegisterResources =
        FindProc<RMREGISTERRESOURCES>(hModule, "RmRegisterResources");
    s_pfnGetList = FindProc<RMGETLIST>(hModule, "RmGetList");
    s_pfnEndSession = FindProc<RMENDSESSION>(hModule, "RmEndSession");
}

void ForgetRestartManager(void)
{
    s_bLoaded = 0;
    s_pfnStartSession = NULL;
    s_pfnRegisterResources = NULL;
    s_pfnGetList = NULL;
    s_pfnEndSession = NULL;
}

void FindHolders(LPCWSTR pszFull, Holders *pHolders)
{
    WCHAR szKey[CCH_RM_SESSION_KEY + 1];
    DWORD dwSession;
    DWORD dwReasons = 0;
    DWORD dwResult;
    UINT uNeeded = 0;
    UINT uCount = HOLDERS_TOLD;
    UINT i;

    pHolders->answer = HolderAnswer::NotTold;
    pHolders->dwError = 0;
    pHolders->uCount = 0;
    pHolders->pList = s_aHolders;
    if (!s_bLoaded)
        LoadRestartManager();
    if (s_pfnStartSession == NULL || s_pfnRegisterResources == NULL || s_pfnGetList == NULL ||
        s_pfnEndSession == NULL)
        return;
    szKey[0] = 0;
    dwResult = s_pfnStartSession(&dwSession, 0, szKey);
    if (dwResult == ERROR_SUCCESS) {
        dwResult = s_pfnRegisterResources(dwSession, 1, &pszFull, 0, NULL, 0, NULL);
        if (dwResult == ERROR_SUCCESS)
            dwResult = s_pfnGetList(dwSession, &uNeeded, &uCount, s_aHolders, &dwReasons);
        s_pfnEndSession(dwSession);
    }
    if (dwResult == ERROR_MORE_DATA) {
        pHolders->answer = HolderAnswer::TooMany;
        pHolders->uCount = uNeeded;
    } else if (dwResult != ERROR_SUCCESS) {
        pHolders->answer = HolderAnswer::Failed;
        pHolders->dwError = dwResult;
    } else {
        pHolders->answer = HolderAnswer::Listed;
        pHolders->uCount = uCount < HOLDERS_TOLD ? uCount : HOLDERS_TOLD;
        /* Every name ends within its field, whatever the system wrote. */
        for (i = 0; i < HOLDERS_TOLD; i++)
            s_aHolders[i].strAppName[CCH_RM_MAX_APP_NAME] = 0;
    }
}
}  // namespace unloadrx::fsio

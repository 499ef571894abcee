#include "cleanup/fsio/holders.h"
#include "cleanup/base/procs.h"

namespace unloadrx::fsio {
using namespace unloadrx::base;

/* This unit's part of the run's state, which the run gives it. */
static HoldersPart *s_run;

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

    s_run->bLoaded = 1;
    hModule = LoadSystemLibrary("rstrtmgr.dll");
    if (hModule == NULL)
        return;
    s_run->pfnStartSession = FindProc<RMSTARTSESSION>(hModule, "RmStartSession");
    s_run->pfnRegisterResources =
        FindProc<RMREGISTERRESOURCES>(hModule, "RmRegisterResources");
    s_run->pfnGetList = FindProc<RMGETLIST>(hModule, "RmGetList");
    s_run->pfnEndSession = FindProc<RMENDSESSION>(hModule, "RmEndSession");
}

void ForgetRestartManager(void)
{
    s_run->bLoaded = 0;
    s_run->pfnStartSession = NULL;
    s_run->pfnRegisterResources = NULL;
    s_run->pfnGetList = NULL;
    s_run->pfnEndSession = NULL;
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
    pHolders->pList = s_run->aHolders;
    if (!s_run->bLoaded)
        LoadRestartManager();
    if (s_run->pfnStartSession == NULL || s_run->pfnRegisterResources == NULL || s_run->pfnGetList == NULL ||
        s_run->pfnEndSession == NULL)
        return;
    szKey[0] = 0;
    dwResult = s_run->pfnStartSession(&dwSession, 0, szKey);
    if (dwResult == ERROR_SUCCESS) {
        dwResult = s_run->pfnRegisterResources(dwSession, 1, &pszFull, 0, NULL, 0, NULL);
        if (dwResult == ERROR_SUCCESS)
            dwResult = s_run->pfnGetList(dwSession, &uNeeded, &uCount, s_run->aHolders, &dwReasons);
        s_run->pfnEndSession(dwSession);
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
            s_run->aHolders[i].strAppName[CCH_RM_MAX_APP_NAME] = 0;
    }
}

void UseHoldersPart(HoldersPart *pPart)
{
    s_run = pPart;
}
}  // namespace unloadrx::fsio

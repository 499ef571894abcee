#include "cleanup/base/procs.h"

#include <string.h>

namespace unloadrx::base {

typedef LONG(WINAPI *RTLGETVERSION)(OSVERSIONINFOW *);

int ReadWindowsVersion(OSVERSIONINFOW *pVersion)
{
    static const WCHAR szNtdll[] = {'n', 't', 'd', 'l', 'l', '.', 'd', 'l', 'l', 0};
    HMODULE hNtdll = GetModuleHandleW(szNtdll);
    RTLGETVERSION pfnGetVersion = hNtdll != NULL ? FindProc<RTLGETVERSION>(hNtdll, "RtlGetVersion") : NULL;

    memset(pVersion, 0, sizeof *pVersion);
    pVersion->dwOSVersionInfoSize = sizeof *pVersion;
    return pfnGetVersion != NULL && pfnGetVersion(pVersion) == 0;
}
}  // namespace unloadrx::base

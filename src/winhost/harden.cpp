#include "cleanup/base/procs.h"
#include "winhost/winhost.h"

#include <string.h>

using namespace unloadrx;

/* Calls of newer systems, found at run time: the exe still starts where they
   are missing, and imports nothing more. */
typedef BOOL(WINAPI *SETPROCESSMITIGATIONPOLICY)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
typedef BOOL(WINAPI *SETDEFAULTDLLDIRECTORIES)(DWORD);

void HardenProcess(void)
{
    static const WCHAR szKernel32[] = {'k', 'e', 'r', 'n', 'e', 'l', '3', '2', '.', 'd', 'l', 'l', 0};
    HMODULE hKernel32 = GetModuleHandleW(szKernel32);
    SETPROCESSMITIGATIONPOLICY pfnSet;
    SETDEFAULTDLLDIRECTORIES pfnDirectories;

    if (hKernel32 == NULL)
        return;

    /* RedirectionGuard: run elevated, follow no junction that a
       non-administrator made (Windows 10 22H2 and 11; elsewhere it fails). */
    pfnSet = FindProc<SETPROCESSMITIGATIONPOLICY>(hKernel32, "SetProcessMitigationPolicy");
    if (pfnSet != NULL) {
        PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy;

        memset(&policy, 0, sizeof policy);
        policy.EnforceRedirectionTrust = 1;
        pfnSet(ProcessRedirectionTrustPolicy, &policy, sizeof policy);
    }

    /* A DLL that Windows or the runtime loads late comes from the system
       directory, never from beside the exe in a download folder. */
    pfnDirectories = FindProc<SETDEFAULTDLLDIRECTORIES>(hKernel32, "SetDefaultDllDirectories");
    if (pfnDirectories != NULL)
        pfnDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

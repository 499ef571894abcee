// restricted.exe PROGRAM [ARG...]: runs PROGRAM as Windows runs a standard
// user's programs, with the Administrators group for deny only, and waits
// for it; its exit code is PROGRAM's. Under Wine, where every program runs
// as administrator, this is how an installer meets a standard user.
#include <windows.h>

int wmain(int argc, wchar_t **) {
    if (argc < 2) return 2;
    // The command line after our own name, as it came.
    LPWSTR pszLine = GetCommandLineW();
    bool bQuoted = false;
    while (*pszLine != 0 && (bQuoted || (*pszLine != ' ' && *pszLine != '\t'))) {
        if (*pszLine == '"') bQuoted = !bQuoted;
        pszLine++;
    }
    while (*pszLine == ' ' || *pszLine == '\t') pszLine++;

    HANDLE hToken = nullptr, hRestricted = nullptr;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD cbSid = sizeof sid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &hToken) ||
        !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &cbSid))
        return 3;
    SID_AND_ATTRIBUTES disable = {sid, 0};
    if (!CreateRestrictedToken(hToken, 0, 1, &disable, 0, nullptr, 0, nullptr, &hRestricted))
        return 4;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessAsUserW(hRestricted, nullptr, pszLine, nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &si, &pi))
        return 5;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD dwExit = 1;
    GetExitCodeProcess(pi.hProcess, &dwExit);
    return static_cast<int>(dwExit);
}

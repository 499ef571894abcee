// restricted.exe PROGRAM [ARG...]: runs PROGRAM as Windows runs a standard
// user's programs, with the Administrators group for deny only, and waits
// for it; its exit code is PROGRAM's. Under Wine, where every program runs
// as administrator, this is how an installer meets a standard user.
// restricted.exe /logon: the shell's part at a logon, which Wine never plays
// for HKCU: each value of the user's RunOnce key is deleted, then its command
// line run that way, one after another; the exit code is how many ran.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

static HANDLE RestrictedToken() {
    HANDLE hToken = nullptr, hRestricted = nullptr;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD cbSid = sizeof sid;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &hToken) ||
        !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &cbSid))
        return nullptr;
    SID_AND_ATTRIBUTES disable = {sid, 0};
    if (!CreateRestrictedToken(hToken, 0, 1, &disable, 0, nullptr, 0, nullptr, &hRestricted))
        return nullptr;
    CloseHandle(hToken);
    return hRestricted;
}

// -1 when it cannot start; else its exit code.
static int RunRestricted(HANDLE hRestricted, std::wstring line) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessAsUserW(hRestricted, nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD dwExit = 1;
    GetExitCodeProcess(pi.hProcess, &dwExit);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(dwExit);
}

static int Logon(HANDLE hRestricted) {
    HKEY hKey;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, &hKey) != ERROR_SUCCESS)
        return 0;
    std::vector<std::pair<std::wstring, std::wstring>> values;
    for (DWORD i = 0;; i++) {
        wchar_t name[256];
        wchar_t data[2048] = {};
        DWORD cchName = 256, cbData = sizeof data - sizeof(wchar_t), type = 0;
        if (RegEnumValueW(hKey, i, name, &cchName, nullptr, &type, reinterpret_cast<BYTE *>(data),
                          &cbData) != ERROR_SUCCESS)
            break;
        if (type == REG_SZ) values.emplace_back(name, data);
    }
    int ran = 0;
    for (const auto &value : values) {
        RegDeleteValueW(hKey, value.first.c_str());  // before it runs, as the shell does
        if (RunRestricted(hRestricted, value.second) >= 0) ran++;
    }
    RegCloseKey(hKey);
    return ran;
}

int wmain(int argc, wchar_t **argv) {
    if (argc < 2) return 2;
    HANDLE hRestricted = RestrictedToken();
    if (hRestricted == nullptr) return 3;
    if (lstrcmpW(argv[1], L"/logon") == 0) return Logon(hRestricted);
    // The command line after our own name, as it came.
    LPWSTR pszLine = GetCommandLineW();
    bool bQuoted = false;
    while (*pszLine != 0 && (bQuoted || (*pszLine != ' ' && *pszLine != '\t'))) {
        if (*pszLine == '"') bQuoted = !bQuoted;
        pszLine++;
    }
    while (*pszLine == ' ' || *pszLine == '\t') pszLine++;
    int rc = RunRestricted(hRestricted, pszLine);
    return rc < 0 ? 5 : rc;
}

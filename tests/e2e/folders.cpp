// folders.exe: every known folder the shell's folder manager lists that has
// a path, made where it is missing, one a line in UTF-8 after "empty " or
// "full " (what it holds); then "short:" and the 8.3 form of the Documents
// folder. What a run must keep, asked the way a user's own programs ask.
// folders.exe /short PATH: PATH's 8.3 form, as GetShortPathNameW gives it.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

static bool IsEmptyDirectory(const wchar_t *path) {
    std::wstring pattern = std::wstring(path) + L"\\*";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool empty = true;
    do {
        if (lstrcmpW(data.cFileName, L".") != 0 && lstrcmpW(data.cFileName, L"..") != 0) empty = false;
    } while (empty && FindNextFileW(find, &data));
    FindClose(find);
    return empty;
}

static std::string Utf8(const wchar_t *text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
    if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
    return out;
}

int wmain(int argc, wchar_t **argv) {
    if (argc == 3 && lstrcmpW(argv[1], L"/short") == 0) {
        wchar_t shortPath[MAX_PATH];
        if (GetShortPathNameW(argv[2], shortPath, MAX_PATH) == 0) return 4;
        std::printf("%s\n", Utf8(shortPath).c_str());
        return 0;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    IKnownFolderManager *manager = nullptr;
    if (FAILED(CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKnownFolderManager,
                                reinterpret_cast<void **>(&manager))))
        return 2;
    KNOWNFOLDERID *ids = nullptr;
    UINT count = 0;
    if (FAILED(manager->GetFolderIds(&ids, &count))) return 3;
    for (UINT i = 0; i < count; i++) {
        PWSTR path = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(ids[i], KF_FLAG_CREATE, nullptr, &path)) && path != nullptr &&
            GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
            std::printf("%s %s\n", IsEmptyDirectory(path) ? "empty" : "full", Utf8(path).c_str());
        CoTaskMemFree(path);
    }
    CoTaskMemFree(ids);
    manager->Release();
    PWSTR documents = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents))) {
        wchar_t shortPath[MAX_PATH];
        if (GetShortPathNameW(documents, shortPath, MAX_PATH) > 0) std::printf("short:%s\n", Utf8(shortPath).c_str());
    }
    CoTaskMemFree(documents);
    CoUninitialize();
    return 0;
}

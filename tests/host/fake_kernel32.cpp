#include "fake_kernel32.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

FakeKernel32 g_fakeKernel;

static HANDLE const kListHandle = reinterpret_cast<HANDLE>(0x42);

HANDLE FakeListHandle() { return kListHandle; }

void ResetFakeKernel() {
    // The product's tables outlive a test: their blocks stay given out.
    std::map<void *, size_t> blocks = std::move(g_fakeKernel.heapBlocks);
    g_fakeKernel = FakeKernel32();
    g_fakeKernel.heapBlocks = std::move(blocks);
}

[[noreturn]] static void Die(const char *what);

static std::string OpenNameOf(HANDLE h, const char *call) {
    auto it = g_fakeKernel.openHandles.find(h);
    if (it == g_fakeKernel.openHandles.end()) Die(call);
    return it->second;
}

[[noreturn]] static void Die(const char *what) {
    std::fprintf(stderr, "fake: %s\n", what);
    std::abort();
}

std::string FakeImage(const std::string &tail) {
    std::string image = "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0", 4) + std::string("PE\0\0", 4);
    return image + tail;
}

std::string Narrow(const WCHAR *text) {
    std::string out;
    for (size_t i = 0; text[i] != 0; i++) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {  // a lone surrogate too, so that logs show it
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string Wide(const std::string &utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        int follow = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        uint32_t c = follow == 0 ? b : b & (0x3F >> follow);
        for (int k = 1; k <= follow; k++) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<size_t>(follow) + 1;
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

static char16_t FoldUnit(char16_t c);

// The next code point of UTF-8 text from i on, folded as a name compares.
static uint32_t NextFolded(const std::string &text, size_t &i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    int follow = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    uint32_t c = follow == 0 ? b : b & (0x3F >> follow);
    for (int k = 1; k <= follow && i + k < text.size(); k++)
        c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += static_cast<size_t>(follow) + 1;
    return c < 0x10000 ? FoldUnit(static_cast<char16_t>(c)) : c;
}

// A path in the long form names what its plain form names when that is
// already normal: \\?\C:\x is C:\x, \\?\UNC\srv\share is \\srv\share.
static std::string PlainForm(const std::string &path) {
    if (path.rfind("\\\\?\\UNC\\", 0) == 0) return "\\" + path.substr(7);
    if (path.rfind("\\\\?\\", 0) == 0 && path.size() >= 6 && path[5] == ':') return path.substr(4);
    return path;
}

// The first n code points of each compared; -1, 0 or 1.
static int CompareNames(const std::string &longA, const std::string &longB, size_t limitB = std::string::npos) {
    const std::string a = PlainForm(longA), b = PlainForm(longB);
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size() && j < limitB) {
        uint32_t ca = NextFolded(a, i), cb = NextFolded(b, j);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    const bool aEnded = i >= a.size(), bEnded = j >= b.size() || j >= limitB;
    return aEnded && bEnded ? 0 : aEnded ? -1 : bEnded ? 1 : 0;
}

// A file's ID made from its name: one for every case of the name.
static uint64_t NameHash(const std::string &longName) {
    const std::string name = PlainForm(longName);
    std::u32string folded;
    for (size_t i = 0; i < name.size();) folded += static_cast<char32_t>(NextFolded(name, i));
    return std::hash<std::u32string>()(folded);
}

bool NameLess::operator()(const std::string &a, const std::string &b) const { return CompareNames(a, b) < 0; }

bool SameName(const std::string &a, const std::string &b) { return CompareNames(a, b) == 0; }

bool StartsWithName(const std::string &longPath, const std::string &longPrefix) {
    const std::string path = PlainForm(longPath), prefix = PlainForm(longPrefix);
    return path.size() >= prefix.size() && CompareNames(path.substr(0, prefix.size()), prefix) == 0;
}

static void Log(const std::string &call, const std::string &arg) {
    g_fakeKernel.log.push_back(call + " " + arg);
}

static std::string Upper(std::string s) {
    for (char &ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

static bool IsDeviceName(const std::string &component) {
    std::string base = Upper(component.substr(0, component.find('.')));
    if (base == "NUL" || base == "CON" || base == "AUX" || base == "PRN") return true;
    return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

// What the system's normalisation does to a full path: slashes become
// backslashes, "." and ".." go, trailing dots and blanks of the last name go
// (a name on the way keeps them), and a device name is the device. In the
// device namespace (\\.\C:\...) the rest is normalised too, and ".." can
// climb out of the drive.
static std::string Normalise(std::string path) {
    for (char &ch : path)
        if (ch == '/') ch = '\\';
    if (path.rfind("\\\\?\\", 0) == 0) return path;
    size_t rootEnd;
    bool deviceSpace = path.rfind("\\\\.\\", 0) == 0;
    if (deviceSpace) {
        rootEnd = 4;
    } else if (path.rfind("\\\\", 0) == 0) {  // \\server\share\ .
        rootEnd = path.find('\\', path.find('\\', 2) + 1);
        if (rootEnd == std::string::npos) return path;
        rootEnd++;
    } else if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
               path[1] == ':' && path[2] == '\\') {
        rootEnd = 3;
    } else {
        Die("GetFullPathNameW of a path that is not absolute");
    }
    std::vector<std::string> parts;
    size_t pos = rootEnd;
    while (pos <= path.size()) {
        size_t next = path.find('\\', pos);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(pos, next - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (part != "." && !part.empty()) {
            // As Windows: the last name loses its trailing dots and blanks,
            // any other one the single dot it ends in.
            if (next == path.size())
                while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
            else if (part.size() > 1 && part.back() == '.' && part[part.size() - 2] != '.')
                part.pop_back();
            parts.push_back(part);
        }
        pos = next + 1;
    }
    if (!deviceSpace && !parts.empty() && IsDeviceName(parts.back())) return "\\\\.\\" + parts.back();
    std::string out = path.substr(0, rootEnd);
    for (size_t i = 0; i < parts.size(); i++) out += (i ? "\\" : "") + parts[i];
    if (!path.empty() && path.back() == '\\' && !parts.empty()) out += '\\';
    return out;
}

static DWORD CopyOut(const std::string &utf8, DWORD size, LPWSTR buffer) {
    std::u16string wide = Wide(utf8);
    if (wide.size() + 1 > size) return static_cast<DWORD>(wide.size() + 1);
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(wide.size());
}

// The path another name leads to: an alias of it or of a directory above it.
static std::string Resolve(std::string name) {
    // A trailing backslash names the same directory.
    if (name.size() > 3 && name.back() == '\\') name.pop_back();
    for (const auto &alias : g_fakeKernel.aliases)
        if (SameName(name, alias.first) || StartsWithName(name, alias.first + "\\")) {
            name = alias.second + name.substr(alias.first.size());
            break;
        }
    // A name below a junction is its target's; the junction itself is its own.
    for (const auto &link : g_fakeKernel.junctions)
        if (StartsWithName(name, link.first + "\\"))
            return link.second + name.substr(link.first.size());
    return name;
}

static DWORD DirectoryAttributes(const std::string &name) {
    const DWORD more = g_fakeKernel.dirAttributes.count(name) ? g_fakeKernel.dirAttributes[name] : 0;
    return more | (g_fakeKernel.junctions.count(name) ? FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT
                                                      : FILE_ATTRIBUTE_DIRECTORY);
}

static bool Fails(const char *call);

// Names whose deletion waited for a holder that has let go by now.
static void EndPendingDeletions() {
    FakeKernel32 &k = g_fakeKernel;
    for (auto it = k.deletePending.begin(); it != k.deletePending.end();) {
        if (k.clock && *k.clock >= k.pendingUntil[*it]) {
            k.files.erase(*it);
            k.dirs.erase(*it);
            it = k.deletePending.erase(it);
        } else {
            ++it;
        }
    }
}

// The kinds of access that share modes govern: an open for attributes
// only asks none, and is neither checked nor counted.
static DWORD SharedKinds(DWORD access) {
    DWORD kinds = 0;
    if (access & (GENERIC_READ | 0x1u /* FILE_READ_DATA */ | 0x20u /* FILE_EXECUTE */)) kinds |= FILE_SHARE_READ;
    if (access & (GENERIC_WRITE | 0x2u /* FILE_WRITE_DATA */ | FILE_APPEND_DATA)) kinds |= FILE_SHARE_WRITE;
    if (access & DELETE) kinds |= FILE_SHARE_DELETE;
    return kinds;
}

// As Windows checks a new open against every handle open on the file: what
// it asks each must share, and what each has it must share.
static bool SharingAllows(const std::string &name, DWORD access, DWORD share) {
    const FakeKernel32 &k = g_fakeKernel;
    const DWORD asked = SharedKinds(access);
    if (asked == 0) return true;
    for (const auto &open : k.sharing) {
        if (!SameName(open.second.name, name)) continue;
        const DWORD has = SharedKinds(open.second.access);
        if (has == 0) continue;
        if ((asked & ~open.second.share) != 0 || (has & ~share) != 0) return false;
    }
    return true;
}

// The open just made: what it asked and shares, for the opens after it.
static HANDLE Opened(HANDLE h, const std::string &name, DWORD access, DWORD share) {
    g_fakeKernel.sharing[h] = {name, access, share};
    return h;
}

static std::string DriveDirectory(char drive);

static DWORD WhyDirectoryOpensNot(const std::string &name);
static void TakeDirectoryAway(const std::string &name);

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                          DWORD disposition, DWORD flags, HANDLE) {
    FakeKernel32 &k = g_fakeKernel;
    std::string name = Narrow(lpFileName);
    Log("CreateFileW", name);
    // "C:" alone is no root: it is that drive's current directory.
    if (name.size() == 2 && name[1] == ':') name = DriveDirectory(name[0]);
    name = Resolve(name);
    // The last name a junction: followed, unless it is to be opened itself.
    if (k.junctions.count(name) && !(flags & FILE_FLAG_OPEN_REPARSE_POINT)) name = k.junctions[name];
    EndPendingDeletions();
    if (!SharingAllows(name, access, share)) {
        k.lastError = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    if (k.deletePending.count(name)) {
        k.lastError = ERROR_ACCESS_DENIED;  // STATUS_DELETE_PENDING
        return INVALID_HANDLE_VALUE;
    }
    while (k.clock && !k.appearAt.empty() && k.appearAt.begin()->first <= *k.clock) {
        k.files[k.appearAt.begin()->second] = 0;
        k.appearAt.erase(k.appearAt.begin());
    }
    while (k.clock && !k.atTime.empty() && k.atTime.begin()->first <= *k.clock) {
        const auto doing = k.atTime.begin()->second;
        k.atTime.erase(k.atTime.begin());
        doing(k);
    }
    if (access == FILE_APPEND_DATA) {
        std::string dir = name.substr(0, name.rfind('\\'));
        const DWORD createNew = 1;
        if (disposition == createNew && k.files.count(name)) {
            k.lastError = ERROR_FILE_EXISTS;
            return INVALID_HANDLE_VALUE;
        }
        if (k.refuseCreate.count(name) || (disposition != OPEN_ALWAYS && disposition != createNew) ||
            (!k.files.count(name) && !k.dirs.count(dir))) {
            k.lastError = k.refuseCreate.count(name) ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
        k.files.emplace(name, 0);
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(k.nextHandle++));
        k.openHandles[h] = name;
        k.appendHandles.insert(h);
        return Opened(h, name, access, share);
    }
    if (access == GENERIC_WRITE) {
        // A new file to write, as a copy is made: its own ID and change time.
        std::string dir = name.substr(0, name.rfind('\\'));
        if (disposition != CREATE_NEW) Die("CreateFileW for writing expects CREATE_NEW");
        if (k.files.count(name) || k.dirs.count(name)) {
            k.lastError = ERROR_FILE_EXISTS;
            return INVALID_HANDLE_VALUE;
        }
        if (Fails("CreateNew") || !k.dirs.count(dir)) {
            k.lastError = k.dirs.count(dir) ? k.failError : ERROR_PATH_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
        k.files[name] = FILE_ATTRIBUTE_NORMAL;
        k.contents[name].clear();
        k.changeTime[name] = (k.clock ? *k.clock : k.ticks) + 1;
        k.fileIds[name] = {0x1234, 0xC0, static_cast<DWORD>(NameHash(name)) | 1};
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(k.nextHandle++));
        k.openHandles[h] = name;
        k.writeHandles.insert(h);
        return Opened(h, name, access, share);
    }
    if ((flags & FILE_FLAG_BACKUP_SEMANTICS) && k.dirs.count(name)) {
        if (access & DELETE) {
            EndPendingDeletions();
            k.lastError = WhyDirectoryOpensNot(name);
            if (k.lastError != 0) return INVALID_HANDLE_VALUE;
        }
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(k.nextHandle++));
        k.openHandles[h] = name;
        return Opened(h, name, access, share);
    }
    if (k.dirs.count(name)) {
        k.lastError = ERROR_ACCESS_DENIED;  // a directory opens only as one
        return INVALID_HANDLE_VALUE;
    }
    const bool heldNow = k.heldUntil.count(name) && k.clock && *k.clock < k.heldUntil[name];
    if ((access & DELETE) && k.clock) *k.clock += k.msPerOpen;
    // A file open for appending (a log) shares no deletion.
    bool appending = false;
    for (const auto &open : k.openHandles) appending |= SameName(open.second, name) && k.appendHandles.count(open.first);
    if ((access & DELETE) && (k.refuseOpen.count(name) || k.refuseDelete.count(name) || heldNow || appending)) {
        k.lastError = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    // A mapped image refuses writing whatever the sharing; a file another
    // program holds without read sharing refuses reading.
    if (((access & FILE_WRITE_DATA) && k.images.count(name)) ||
        ((access & GENERIC_READ) && k.refuseRead.count(name))) {
        k.lastError = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    if (k.heldLists.count(name) && k.heldOpens-- > 0) {
        k.lastError = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    if (!k.files.count(name)) {
        k.lastError = 2;  // ERROR_FILE_NOT_FOUND
        return INVALID_HANDLE_VALUE;
    }
    if (SameName(name, k.listFile) && access == GENERIC_READ) {
        k.listPos = 0;
        return Opened(kListHandle, name, access, share);
    }
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(k.nextHandle++));
    k.openHandles[h] = name;
    return Opened(h, name, access, share);
}

DWORD WINAPI GetFileType(HANDLE hFile) {
    FakeKernel32 &k = g_fakeKernel;
    if (hFile == kListHandle) return k.notDisk.count(k.listFile) ? 0x0003u : FILE_TYPE_DISK;
    auto it = k.openHandles.find(hFile);
    if (it == k.openHandles.end()) Die("GetFileType of a handle that is not open");
    Log("GetFileType", it->second);
    return k.notDisk.count(it->second) ? 0x0003u /* FILE_TYPE_PIPE */ : FILE_TYPE_DISK;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    FakeKernel32 &k = g_fakeKernel;
    if (hObject == kListHandle) {
        k.sharing.erase(hObject);
        Log("CloseHandle", "list");
        return TRUE;
    }
    auto it = k.openHandles.find(hObject);
    if (it == k.openHandles.end()) Die("CloseHandle of a handle that is not open");
    Log("CloseHandle", it->second);
    if (k.deleteOnClose[hObject] && k.dirs.count(it->second))
        TakeDirectoryAway(it->second);
    else if (k.deleteOnClose[hObject] && k.pendingUntil.count(it->second) && k.clock &&
        *k.clock < k.pendingUntil[it->second])
        k.deletePending.insert(it->second);
    else if (k.deleteOnClose[hObject] && !k.pendingNames.count(it->second))
        k.files.erase(it->second);
    k.deleteOnClose.erase(hObject);
    k.directoryReads.erase(hObject);
    k.directoryNames.erase(hObject);
    k.appendHandles.erase(hObject);
    k.writeHandles.erase(hObject);
    k.readPositions.erase(hObject);
    k.sharing.erase(hObject);
    k.openHandles.erase(it);
    return TRUE;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION info) {
    FakeKernel32 &k = g_fakeKernel;
    auto it = k.openHandles.find(hFile);
    if (it == k.openHandles.end()) Die("GetFileInformationByHandle of a handle that is not open");
    Log("GetFileInformationByHandle", it->second);
    std::memset(info, 0, sizeof *info);
    if (k.files.count(it->second)) info->dwFileAttributes = k.files[it->second];
    else if (k.dirs.count(it->second)) info->dwFileAttributes = DirectoryAttributes(it->second);
    info->nFileSizeLow = k.contents.count(it->second) ? static_cast<DWORD>(k.contents[it->second].size()) : 0;
    info->nNumberOfLinks = k.links.count(it->second) ? k.links[it->second] : 1;
    if (k.lastWrite.count(it->second)) {
        info->ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(k.lastWrite[it->second]);
        info->ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(k.lastWrite[it->second] >> 32);
    }
    auto id = k.fileIds.find(it->second);
    if (id != k.fileIds.end()) {
        info->dwVolumeSerialNumber = id->second.at(0);
        info->nFileIndexHigh = id->second.at(1);
        info->nFileIndexLow = id->second.at(2);
    } else {  // the ID the handle calls give, split
        const uint64_t fileId = NameHash(it->second) | 1;
        info->dwVolumeSerialNumber = 0x1234;
        info->nFileIndexHigh = static_cast<DWORD>(fileId >> 32);
        info->nFileIndexLow = static_cast<DWORD>(fileId);
    }
    return TRUE;
}

void WINAPI GetSystemTimeAsFileTime(FILETIME *time) {
    time->dwLowDateTime = static_cast<DWORD>(g_fakeKernel.systemTime);
    time->dwHighDateTime = static_cast<DWORD>(g_fakeKernel.systemTime >> 32);
}

DWORD WINAPI GetLastError(void) { return g_fakeKernel.lastError; }
void WINAPI SetLastError(DWORD dwErrCode) { g_fakeKernel.lastError = dwErrCode; }

static HANDLE const kProcessHeap = reinterpret_cast<HANDLE>(0x50);

HANDLE WINAPI GetProcessHeap(void) { return kProcessHeap; }

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    FakeKernel32 &k = g_fakeKernel;
    if (hHeap != kProcessHeap || dwFlags != HEAP_ZERO_MEMORY || dwBytes == 0)
        Die("HeapAlloc expects the process heap, zeroed memory and a size");
    if (dwBytes > k.heapLeft) return nullptr;
    void *p = std::calloc(1, dwBytes);
    if (p == nullptr) return nullptr;
    k.heapBlocks[p] = dwBytes;
    if (k.heapLeft != SIZE_MAX) k.heapLeft -= dwBytes;
    return p;
}

LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
    FakeKernel32 &k = g_fakeKernel;
    if (lpAddress != nullptr || dwSize == 0 || flAllocationType != (MEM_RESERVE | MEM_COMMIT) ||
        flProtect != PAGE_READWRITE)
        Die("VirtualAlloc expects new committed pages to read and write");
    // What it gives stays given out, as a run's state lasts as long as its
    // process, whatever a test does to the fake.
    static std::vector<void *> *const pages = new std::vector<void *>;
    if (k.noPages) return nullptr;
    void *p = std::calloc(1, dwSize);
    if (p != nullptr) pages->push_back(p);
    return p;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD, LPVOID lpMem) {
    FakeKernel32 &k = g_fakeKernel;
    auto it = k.heapBlocks.find(lpMem);
    if (hHeap != kProcessHeap || it == k.heapBlocks.end()) Die("HeapFree of a block not given out");
    if (k.heapLeft != SIZE_MAX) k.heapLeft += it->second;
    k.heapBlocks.erase(it);
    std::free(lpMem);
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
    FakeKernel32 &k = g_fakeKernel;
    const std::string name = OpenNameOf(hFile, "WriteFile of a handle that is not open");
    std::string bytes(static_cast<const char *>(lpBuffer), nNumberOfBytesToWrite);
    if (k.writeHandles.count(hFile)) {
        // A copy's piece: timed, not kept as a write of its own.
        if (k.clock) *k.clock += k.msPerWrite;
        if (Fails("WriteFile")) return FALSE;
        k.contents[name] += bytes;
        *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
        return TRUE;
    }
    k.writes[name].push_back(bytes);
    k.contents[name] += bytes;
    *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
    return TRUE;
}

// The run's day, at 10:00 plus the virtual clock.
void WINAPI GetLocalTime(SYSTEMTIME *st) {
    const FakeKernel32 &k = g_fakeKernel;
    uint64_t ms = k.clock ? *k.clock : k.ticks;
    std::memset(st, 0, sizeof *st);
    st->wYear = 2026;
    st->wMonth = 12;
    st->wDay = 21;
    st->wHour = static_cast<WORD>(10 + ms / 3600000);
    st->wMinute = static_cast<WORD>(ms / 60000 % 60);
    st->wSecond = static_cast<WORD>(ms / 1000 % 60);
    st->wMilliseconds = static_cast<WORD>(ms % 1000);
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    const std::u16string dir = Wide("C:\\windows\\system32");
    if (dir.size() + 1 > uSize) return static_cast<UINT>(dir.size() + 1);
    std::memcpy(lpBuffer, dir.c_str(), (dir.size() + 1) * sizeof(WCHAR));
    return static_cast<UINT>(dir.size());
}

HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
    FakeKernel32 &k = g_fakeKernel;
    if (nNumberOfBytesToRead == 0) Die("ReadFile expects a count");
    if (hFile != kListHandle) {
        // Any other file: its contents from where the handle's reads reached.
        const std::string &data = k.contents[OpenNameOf(hFile, "ReadFile of a handle that is not open")];
        size_t &at = k.readPositions[hFile];
        size_t n = std::min<size_t>(nNumberOfBytesToRead, data.size() - std::min(at, data.size()));
        std::memcpy(lpBuffer, data.data() + at, n);
        at += n;
        *lpNumberOfBytesRead = static_cast<DWORD>(n);
        return TRUE;
    }
    k.readSizes.push_back(nNumberOfBytesToRead);
    if (k.readCalls++ == k.failReadAtCall) {
        *lpNumberOfBytesRead = 0;
        return FALSE;
    }
    size_t n = std::min<size_t>(nNumberOfBytesToRead, k.list.size() - std::min(k.listPos, k.list.size()));
    if (k.readChunk > 0) n = std::min(n, k.readChunk);
    std::memcpy(lpBuffer, k.list.data() + k.listPos, n);
    k.listPos += n;
    k.ticks += k.msPerByte * n;
    *lpNumberOfBytesRead = static_cast<DWORD>(n);
    return TRUE;
}

DWORD WINAPI GetTickCount(void) {
    const FakeKernel32 &k = g_fakeKernel;
    return static_cast<DWORD>(k.clock ? *k.clock : k.ticks);
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    FakeKernel32 &k = g_fakeKernel;
    Log("Sleep", std::to_string(dwMilliseconds));
    if (k.clock)
        *k.clock += dwMilliseconds;
    else
        k.ticks += dwMilliseconds;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    FakeKernel32 &k = g_fakeKernel;
    if (hFile != kListHandle || lDistanceToMove != 0 || lpDistanceToMoveHigh != nullptr ||
        dwMoveMethod != FILE_BEGIN)
        Die("SetFilePointer expects a rewind of the list");
    Log("SetFilePointer", "0");
    if (k.failSeek) return INVALID_SET_FILE_POINTER;
    k.listPos = 0;
    return 0;
}

// A single-byte code page: each byte is the code point of the same value.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                               int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
    if (CodePage != CP_ACP || dwFlags != 0 || cbMultiByte <= 0)
        Die("MultiByteToWideChar expects CP_ACP, no flags and a byte count");
    Log("MultiByteToWideChar", std::to_string(cbMultiByte));
    if (g_fakeKernel.failConvert || cbMultiByte > cchWideChar) return 0;
    for (int i = 0; i < cbMultiByte; i++)
        lpWideCharStr[i] = static_cast<unsigned char>(lpMultiByteStr[i]);
    return cbMultiByte;
}

// Upper case for ASCII, Latin-1, Greek and Cyrillic: enough letters to tell
// a fold that stops at ASCII.
// One unit in upper case, as both the invariant locale's mapping and the
// ordinal comparison fold it: ASCII, Latin-1, Greek and Cyrillic. Windows
// folds both by one table, so no key here disagrees with a comparison.
static char16_t FoldUnit(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
        (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
        return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    return c;
}

int WINAPI LCMapStringW(DWORD Locale, DWORD dwMapFlags, LPCWSTR lpSrcStr, int cchSrc,
                        LPWSTR lpDestStr, int cchDest) {
    if (Locale != LOCALE_INVARIANT || dwMapFlags != LCMAP_UPPERCASE || cchSrc <= 0 ||
        cchDest < cchSrc)
        Die("LCMapStringW expects the invariant locale's upper case and room");
    for (int i = 0; i < cchSrc; i++) lpDestStr[i] = FoldUnit(lpSrcStr[i]);
    return cchSrc;
}

DWORD WINAPI GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) {
    FakeKernel32 &k = g_fakeKernel;
    std::string name = Narrow(lpszShortPath);
    Log("GetLongPathNameW", name);
    std::string resolved = Resolve(name);
    if (!k.files.count(resolved) && !k.dirs.count(resolved)) {
        k.lastError = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    return CopyOut(resolved, cchBuffer, lpszLongPath);
}

// The short form of an alias whose long name leads the path; else the path.
DWORD WINAPI GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer) {
    FakeKernel32 &k = g_fakeKernel;
    std::string name = Narrow(lpszLongPath);
    Log("GetShortPathNameW", name);
    if (!k.files.count(name) && !k.dirs.count(name)) {
        k.lastError = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    // The alias of the deepest directory: every name up to it short.
    const std::pair<const std::string, std::string> *best = nullptr;
    for (const auto &alias : k.aliases)
        if ((SameName(name, alias.second) || StartsWithName(name, alias.second + "\\")) &&
            (best == nullptr || alias.second.size() > best->second.size()))
            best = &alias;
    if (best != nullptr) name = best->first + name.substr(best->second.size());
    return CopyOut(name, cchBuffer, lpszShortPath);
}

int WINAPI CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2,
                                int cchCount2, BOOL bIgnoreCase) {
    if (!bIgnoreCase) Die("CompareStringOrdinal expects to ignore case");
    // A count of -1 is the whole string; any other is that many units, NULs and all.
    auto take = [](LPCWSTR text, int count) {
        std::u16string units = count < 0 ? std::u16string(text) : std::u16string(text, count);
        for (char16_t &unit : units) unit = FoldUnit(unit);
        return units;
    };
    return take(lpString1, cchCount1) == take(lpString2, cchCount2) ? CSTR_EQUAL : 1;
}

LPWSTR WINAPI GetCommandLineW(void) {
    // The same buffer all run long, as the system's.
    static std::u16string line;
    if (line != Wide(g_fakeKernel.commandLine)) line = Wide(g_fakeKernel.commandLine);
    return &line[0];
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (hModule != nullptr) Die("GetModuleFileNameW expects this program's own module");
    DWORD n = CopyOut(g_fakeKernel.exePath, nSize, lpFilename);
    return n < nSize ? n : nSize;  // as Windows: the size when it was cut
}

// What "X:" names: that drive's current directory, else its root.
static std::string DriveDirectory(char letter) {
    FakeKernel32 &k = g_fakeKernel;
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (k.driveDirs.count(drive)) return k.driveDirs[drive];
    if (std::toupper(static_cast<unsigned char>(k.cwd[0])) == drive) return k.cwd;
    return std::string(1, drive) + ":\\";
}

DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR *) {
    FakeKernel32 &k = g_fakeKernel;
    std::string name = Narrow(lpFileName);
    Log("GetFullPathNameW", name);
    if (k.clock) *k.clock += k.msPerFullPath;
    if (name.size() == 2 && name[1] == ':') return CopyOut(DriveDirectory(name[0]), nBufferLength, lpBuffer);
    return CopyOut(Normalise(name), nBufferLength, lpBuffer);
}

static std::vector<std::string> NamesIn(const std::string &dir);

// What a directory's names add to its write time: another set of names,
// another time (under 1.6 s, so that an old directory stays old).
static uint64_t NamesStamp(const std::string &dir) {
    std::string all;
    for (const std::string &name : NamesIn(dir)) all += name + "\n";
    return (NameHash(all) & 0xFFFFFFu) + 1;
}

BOOL WINAPI GetVolumePathNameW(LPCWSTR lpszFileName, LPWSTR lpszVolumePathName, DWORD cchBufferLength) {
    std::string name = Narrow(lpszFileName);
    Log("GetVolumePathNameW", name);
    name = PlainForm(name);
    std::string root;
    if (name.size() >= 2 && name[1] == ':') {
        root = name.substr(0, 2) + "\\";
    } else if (name.rfind("\\\\", 0) == 0) {
        size_t share = name.find('\\', 2);
        size_t end = share == std::string::npos ? std::string::npos : name.find('\\', share + 1);
        root = (end == std::string::npos ? name : name.substr(0, end)) + "\\";
    } else {
        g_fakeKernel.lastError = 123;  // ERROR_INVALID_NAME
        return FALSE;
    }
    return CopyOut(root, cchBufferLength, lpszVolumePathName) < cchBufferLength;
}

BOOL WINAPI GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD,
                                  LPWSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
    FakeKernel32 &k = g_fakeKernel;
    Log("GetVolumeInformationW", Narrow(lpRootPathName));
    if (k.fileSystem.empty()) {
        k.lastError = 21;  // ERROR_NOT_READY
        return FALSE;
    }
    return CopyOut(k.fileSystem, nFileSystemNameSize, lpFileSystemNameBuffer) < nFileSystemNameSize;
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS level, LPVOID out) {
    FakeKernel32 &k = g_fakeKernel;
    std::string name = Narrow(lpFileName);
    Log("GetFileAttributesExW", name);
    if (k.clock) *k.clock += k.msPerLook;
    name = Resolve(name);
    if (level != GetFileExInfoStandard) Die("GetFileAttributesExW expects the standard level");
    auto *data = static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(out);
    std::memset(data, 0, sizeof *data);
    if (k.files.count(name)) {
        data->dwFileAttributes = k.files[name];
    } else if (k.dirs.count(name)) {
        data->dwFileAttributes = DirectoryAttributes(name);
    } else {
        k.lastError = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    uint64_t written = k.lastWrite.count(name) ? k.lastWrite[name] : 0;
    if (!k.files.count(name)) written += NamesStamp(name);
    data->ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(written);
    data->ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(written >> 32);
    data->nFileSizeLow = k.contents.count(name) ? static_cast<DWORD>(k.contents[name].size()) : 0;
    return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    FakeKernel32 &k = g_fakeKernel;
    std::string name = Narrow(lpFileName);
    Log("GetFileAttributesW", name);
    name = Resolve(name);
    EndPendingDeletions();
    if (k.dirs.count(name)) return DirectoryAttributes(name);
    auto it = k.files.find(name);
    if (it == k.files.end()) {
        k.lastError = 2;
        return INVALID_FILE_ATTRIBUTES;
    }
    return it->second;
}

BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    std::string name = Narrow(lpFileName);
    Log("SetFileAttributesW", name + "," + std::to_string(dwFileAttributes));
    auto it = g_fakeKernel.files.find(name);
    if (it == g_fakeKernel.files.end()) return FALSE;
    it->second = dwFileAttributes;
    // As on NTFS: a change of attributes moves the change time.
    if (g_fakeKernel.changeTime.count(name)) g_fakeKernel.changeTime[name] += 10;
    return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
    FakeKernel32 &k = g_fakeKernel;
    std::string name = Narrow(lpFileName);
    Log("DeleteFileW", name);
    if (k.refuseDelete.count(name) || !k.files.count(name)) return FALSE;
    k.files.erase(name);
    return TRUE;
}

static std::string ParentOf(const std::string &path) {
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos || cut <= 2) return path.substr(0, 2) + "\\";
    return path.substr(0, cut);
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName) {
    FakeKernel32 &k = g_fakeKernel;
    std::string name = Narrow(lpPathName);
    Log("SetCurrentDirectoryW", name);
    if (name == "..") {
        k.cwd = ParentOf(k.cwd);
        return TRUE;
    }
    if (!k.dirs.count(name)) return FALSE;
    k.cwd = name;
    return TRUE;
}

DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    FakeKernel32 &k = g_fakeKernel;
    Log("GetCurrentDirectoryW", std::to_string(nBufferLength));
    if (k.failGetCurrentDirectory || k.getCurrentDirectoryCalls++ == k.failGetCurrentDirectoryAtCall)
        return 0;
    return CopyOut(k.cwd, nBufferLength, lpBuffer);
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
    std::string name = Narrow(lpName), value = Narrow(lpValue);
    Log("SetEnvironmentVariableW", name + "," + value);
    g_fakeKernel.env[name] = value;
    return TRUE;
}

// Why the directory cannot be opened for its removal: a current
// directory's handle shares no deletion. 0 when it can.
static DWORD WhyDirectoryOpensNot(const std::string &name) {
    FakeKernel32 &k = g_fakeKernel;
    if (!k.dirs.count(name)) return ERROR_FILE_NOT_FOUND;
    if (k.deletePending.count(name)) return ERROR_ACCESS_DENIED;  // STATUS_DELETE_PENDING
    auto plain = [](const std::string &path) { return path.rfind("\\\\?\\", 0) == 0 ? path.substr(4) : path; };
    if (SameName(plain(k.cwd), plain(name))) return ERROR_SHARING_VIOLATION;  // the current directory, in either form
    // Another program's current directory, until it ends (for good without a clock).
    if (k.currentDirOfAnother.count(name) && (!k.clock || *k.clock < k.currentDirOfAnother[name]))
        return ERROR_SHARING_VIOLATION;
    return 0;
}

// Only an empty directory goes; a junction goes as a link, whatever its
// target holds.
static bool HoldsNames(const std::string &name) {
    FakeKernel32 &k = g_fakeKernel;
    if (k.junctions.count(name)) return false;
    auto file = k.files.lower_bound(name + "\\");
    if (file != k.files.end() && StartsWithName(file->first, name + "\\")) return true;
    auto dir = k.dirs.lower_bound(name + "\\");
    return dir != k.dirs.end() && StartsWithName(*dir, name + "\\");
}

// The directory's name goes, unless another program holds it open (an
// Explorer window, a change notification): then it stays until that lets
// go, as files' do.
static void TakeDirectoryAway(const std::string &name) {
    FakeKernel32 &k = g_fakeKernel;
    if (!k.junctions.erase(name) && k.pendingUntil.count(name) && k.clock && *k.clock < k.pendingUntil[name]) {
        k.deletePending.insert(name);
        return;
    }
    k.dirs.erase(name);
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
    FakeKernel32 &k = g_fakeKernel;
    std::string name = Narrow(lpPathName);
    Log("RemoveDirectoryW", name);
    if (k.clock) *k.clock += k.msPerRemoveDirectory;
    name = Resolve(name);
    EndPendingDeletions();
    k.lastError = WhyDirectoryOpensNot(name);
    if (k.lastError != 0) return FALSE;
    k.lastError = 145;  // ERROR_DIR_NOT_EMPTY
    if (HoldsNames(name)) return FALSE;
    TakeDirectoryAway(name);
    return TRUE;
}

DWORD WINAPI GetCurrentProcessId(void) { return g_fakeKernel.processId; }

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    FakeKernel32 &k = g_fakeKernel;
    std::string name = Narrow(lpPathName);
    Log("CreateDirectoryW", name);
    if (k.dirs.count(name) || k.files.count(name)) {
        k.lastError = ERROR_ALREADY_EXISTS;
        return FALSE;
    }
    if (!k.dirs.count(name.substr(0, name.rfind('\\')))) {
        k.lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    k.dirs.insert(name);
    return TRUE;
}

static uint64_t FakeFileId(const std::string &name);

// A file put under a new name in its directory, never over another.
static BOOL RenameWithin(const std::string &from, const std::string &to) {
    FakeKernel32 &k = g_fakeKernel;
    Log("MoveFileExW", from + ">" + to);
    if (Fails("MoveFile")) return FALSE;
    if (!k.files.count(from)) {
        k.lastError = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    if (k.files.count(to) || k.dirs.count(to)) {
        k.lastError = ERROR_ALREADY_EXISTS;
        return FALSE;
    }
    // Taken out before it is put in: a new name that differs only in case is the same key.
    const DWORD attributes = k.files[from];
    k.files.erase(from);
    k.files[to] = attributes;
    for (auto *times : {&k.lastWrite, &k.changeTime})
        if (times->count(from)) {
            const uint64_t time = (*times)[from] + (times == &k.changeTime ? 10 : 0);  // a rename moves it
            times->erase(from);
            (*times)[to] = time;
        }
    k.fileIds[to] = {0x1234, static_cast<DWORD>(FakeFileId(from) >> 32), static_cast<DWORD>(FakeFileId(from))};
    k.renames.push_back(from + ">" + to);
    return TRUE;
}

BOOL WINAPI GetFileTime(HANDLE hFile, FILETIME *, FILETIME *, FILETIME *lpLastWriteTime) {
    FakeKernel32 &k = g_fakeKernel;
    const std::string name = OpenNameOf(hFile, "GetFileTime of a handle that is not open");
    uint64_t written = k.lastWrite.count(name) ? k.lastWrite[name] : 0;
    if (lpLastWriteTime) {
        lpLastWriteTime->dwLowDateTime = static_cast<DWORD>(written);
        lpLastWriteTime->dwHighDateTime = static_cast<DWORD>(written >> 32);
    }
    return TRUE;
}

BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME *, const FILETIME *, const FILETIME *lpLastWriteTime) {
    FakeKernel32 &k = g_fakeKernel;
    const std::string name = OpenNameOf(hFile, "SetFileTime of a handle that is not open");
    Log("SetFileTime", name);
    if (lpLastWriteTime)
        k.lastWrite[name] = static_cast<uint64_t>(lpLastWriteTime->dwHighDateTime) << 32 | lpLastWriteTime->dwLowDateTime;
    return TRUE;
}

DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    const std::u16string path = Wide(g_fakeKernel.tempPath);
    if (path.size() + 1 > nBufferLength) return static_cast<DWORD>(path.size() + 1);
    std::memcpy(lpBuffer, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(path.size());
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    const std::u16string dir = Wide("C:\\windows");
    if (dir.size() + 1 > uSize) return static_cast<UINT>(dir.size() + 1);
    std::memcpy(lpBuffer, dir.c_str(), (dir.size() + 1) * sizeof(WCHAR));
    return static_cast<UINT>(dir.size());
}

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    auto it = g_fakeKernel.env.find(Narrow(lpName));
    if (it == g_fakeKernel.env.end()) {
        g_fakeKernel.lastError = 203;  // ERROR_ENVVAR_NOT_FOUND
        return 0;
    }
    const std::u16string value = Wide(it->second);
    if (value.size() + 1 > nSize) return static_cast<DWORD>(value.size() + 1);
    std::memcpy(lpBuffer, value.c_str(), (value.size() + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(value.size());
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    FakeKernel32 &k = g_fakeKernel;
    std::string name = Narrow(lpExistingFileName);
    if (lpNewFileName != nullptr && dwFlags == 0) return RenameWithin(name, Narrow(lpNewFileName));
    Log("MoveFileExW", name);
    if (lpNewFileName != nullptr || dwFlags != MOVEFILE_DELAY_UNTIL_REBOOT)
        Die("MoveFileExW expects a deletion at the restart, or a rename never over a file");
    if (k.administrator != 1 || k.failCalls.count("Schedule")) {
        k.lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    k.atRestart.push_back(name);
    return TRUE;
}

static HMODULE const kKernel32 = reinterpret_cast<HMODULE>(0x7B600000);
static HMODULE const kNtdll = reinterpret_cast<HMODULE>(0x7BC00000);
static HMODULE const kRstrtmgr = reinterpret_cast<HMODULE>(0x7C000000);
static HMODULE const kAdvapi32 = reinterpret_cast<HMODULE>(0x7C400000);
static HMODULE const kShell32 = reinterpret_cast<HMODULE>(0x7C800000);
static HMODULE const kOle32 = reinterpret_cast<HMODULE>(0x7CC00000);

// The known folders' paths, as the shell gives them: in memory to give back.
static LONG WINAPI FakeSHGetKnownFolderPath(const GUID *id, DWORD, HANDLE, LPWSTR *path) {
    *path = nullptr;
    auto it = g_fakeKernel.knownFolders.find(id->Data1);
    if (it == g_fakeKernel.knownFolders.end()) return static_cast<LONG>(0x80070002);  // not found
    std::u16string wide = Wide(it->second);
    *path = new WCHAR[wide.size() + 1];
    std::memcpy(*path, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return 0;
}

static void WINAPI FakeCoTaskMemFree(LPVOID p) { delete[] static_cast<WCHAR *>(p); }

// COM and the shell's known folder manager: it lists every known folder of
// the fake (those of registeredFolders too), each GUID by its first field.
static int g_comInits;
static LONG WINAPI FakeCoInitializeEx(LPVOID, DWORD) {
    g_comInits++;
    return 0;
}
static void WINAPI FakeCoUninitialize(void) {
    if (--g_comInits < 0) Die("CoUninitialize without CoInitializeEx");
}
struct FakeFolderManagerCalls {
    LONG(WINAPI *QueryInterface)(LPVOID, const GUID *, LPVOID *);
    DWORD(WINAPI *AddRef)(LPVOID);
    DWORD(WINAPI *Release)(LPVOID);
    LPVOID folderIdFromCsidl;
    LPVOID folderIdToCsidl;
    LONG(WINAPI *GetFolderIds)(LPVOID, GUID **, DWORD *);
};
struct FakeFolderManager {
    const FakeFolderManagerCalls *calls;
    int references;
};
static LONG WINAPI FakeManagerQuery(LPVOID, const GUID *, LPVOID *) { return static_cast<LONG>(0x80004002); }
static DWORD WINAPI FakeManagerAddRef(LPVOID self) {
    return static_cast<DWORD>(++static_cast<FakeFolderManager *>(self)->references);
}
static DWORD WINAPI FakeManagerRelease(LPVOID self) {
    auto *m = static_cast<FakeFolderManager *>(self);
    int left = --m->references;
    if (left == 0) delete m;
    return static_cast<DWORD>(left);
}
static LONG WINAPI FakeManagerGetFolderIds(LPVOID, GUID **ids, DWORD *count) {
    const auto &folders = g_fakeKernel.knownFolders;
    const size_t units = (folders.size() * sizeof(GUID) + sizeof(WCHAR) - 1) / sizeof(WCHAR) + 1;
    GUID *list = reinterpret_cast<GUID *>(new WCHAR[units]);
    size_t i = 0;
    for (const auto &folder : folders) {
        std::memset(&list[i], 0, sizeof(GUID));
        list[i++].Data1 = folder.first;
    }
    *ids = list;
    *count = static_cast<DWORD>(folders.size());
    return 0;
}
static const FakeFolderManagerCalls kFakeManagerCalls = {&FakeManagerQuery, &FakeManagerAddRef, &FakeManagerRelease,
                                                         nullptr, nullptr, &FakeManagerGetFolderIds};
static LONG WINAPI FakeCoCreateInstance(const GUID *clsid, LPVOID, DWORD, const GUID *iid, LPVOID *out) {
    *out = nullptr;
    if (g_comInits <= 0) Die("CoCreateInstance before CoInitializeEx");
    if (clsid->Data1 != 0x4df0c730 || iid->Data1 != 0x8be2d872) Die("CoCreateInstance of another class");
    if (!g_fakeKernel.folderManager) return static_cast<LONG>(0x80040154);  // not registered
    *out = new FakeFolderManager{&kFakeManagerCalls, 1};
    return 0;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    const std::string name = Narrow(lpLibFileName);
    Log("LoadLibraryW", name);
    if (name == "C:\\windows\\system32\\rstrtmgr.dll")
        return g_fakeKernel.restartManager ? kRstrtmgr : nullptr;
    if (name == "C:\\windows\\system32\\advapi32.dll")
        return g_fakeKernel.elevated >= 0 ? kAdvapi32 : nullptr;
    if (name == "C:\\windows\\system32\\shell32.dll") return g_fakeKernel.noShell ? nullptr : kShell32;
    if (name == "C:\\windows\\system32\\ole32.dll") return kOle32;
    Die("LoadLibraryW of a library that is not the system's");
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    std::string name = Narrow(lpModuleName);
    Log("GetModuleHandleW", name);
    if (Upper(name) == "NTDLL.DLL") return g_fakeKernel.handleCalls ? kNtdll : nullptr;
    return g_fakeKernel.noKernel32 || Upper(name) != "KERNEL32.DLL" ? nullptr : kKernel32;
}

static const std::string &OpenName(HANDLE h, const char *call) {
    auto it = g_fakeKernel.openHandles.find(h);
    if (it == g_fakeKernel.openHandles.end()) Die(call);
    return it->second;
}

static uint64_t FakeFileId(const std::string &name) {
    auto id = g_fakeKernel.fileIds.find(name);
    if (id != g_fakeKernel.fileIds.end())
        return static_cast<uint64_t>(id->second.at(1)) << 32 | id->second.at(2);
    return NameHash(name) | 1;
}

static bool Fails(const char *call) {
    if (!g_fakeKernel.failCalls.count(call)) return false;
    g_fakeKernel.lastError = g_fakeKernel.failError;
    return true;
}

// The names directly in dir, "." and ".." first, in name order.
static std::vector<std::string> NamesIn(const std::string &dir) {
    EndPendingDeletions();
    std::vector<std::string> names{".", ".."};
    std::string prefix = !dir.empty() && dir.back() == '\\' ? dir : dir + "\\";  // a root ends in one
    const size_t plainPrefix = PlainForm(prefix).size();
    auto add = [&](const std::string &longPath) {
        const std::string path = PlainForm(longPath);
        if (StartsWithName(path, prefix) && path.find('\\', plainPrefix) == std::string::npos)
            names.push_back(path.substr(plainPrefix));
    };
    // Both are sorted: what lies below dir comes together, from its prefix on.
    for (auto it = g_fakeKernel.files.lower_bound(prefix);
         it != g_fakeKernel.files.end() && StartsWithName(it->first, prefix); ++it)
        add(it->first);
    for (auto it = g_fakeKernel.dirs.lower_bound(prefix);
         it != g_fakeKernel.dirs.end() && StartsWithName(*it, prefix); ++it)
        add(*it);
    std::sort(names.begin() + 2, names.end());
    return names;
}

static BOOL WINAPI FakeGetFileInformationByHandleEx(HANDLE h, FILE_INFO_BY_HANDLE_CLASS level,
                                                    LPVOID out, DWORD size) {
    FakeKernel32 &k = g_fakeKernel;
    const std::string name = OpenName(h, "GetFileInformationByHandleEx of a handle that is not open");
    if (level == FileBasicInfo) {
        Log("GetBasic", name);
        if (Fails("GetBasic")) return FALSE;
        auto *basic = static_cast<FILE_BASIC_INFO *>(out);
        std::memset(basic, 0, size);
        basic->FileAttributes = k.files.count(name) ? k.files[name] : DirectoryAttributes(name);
        basic->LastWriteTime.QuadPart = static_cast<int64_t>(k.lastWrite[name]);
        basic->ChangeTime.QuadPart = static_cast<int64_t>(k.changeTime[name]);
        return TRUE;
    }
    if (level != FileIdBothDirectoryInfo && level != FileIdBothDirectoryRestartInfo)
        Die("GetFileInformationByHandleEx of another class");
    Log("ReadNames", name);
    if (k.clock) *k.clock += k.msPerNamesRead;
    if (Fails("ReadNames")) return FALSE;
    // The names as they were when the read began, as a directory handle gives them.
    std::vector<std::string> &names = k.directoryNames[h];
    size_t &next = k.directoryReads[h];
    if (level == FileIdBothDirectoryRestartInfo) {
        next = 0;
        names = NamesIn(name);
    }
    if (next >= names.size()) {
        k.lastError = ERROR_NO_MORE_FILES;
        return FALSE;
    }
    auto *bytes = static_cast<BYTE *>(out);
    std::memset(bytes, 0, size);
    size_t offset = 0;
    FILE_ID_BOTH_DIR_INFO *last = nullptr;
    for (int n = 0; n < k.namesPerRead && next < names.size(); n++, next++) {
        std::u16string wide = Wide(names[next]);
        size_t length = offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + wide.size() * sizeof(WCHAR);
        if (offset + length > size) Die("names past the buffer");
        auto *info = reinterpret_cast<FILE_ID_BOTH_DIR_INFO *>(bytes + offset);
        std::memset(info, 0, length);
        // A root's name ends in its backslash already.
        std::string path = (!name.empty() && name.back() == '\\' ? name : name + "\\") + names[next];
        info->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(WCHAR));
        for (const auto &alias : k.aliases) {
            if (!SameName(alias.second, path)) continue;
            std::u16string shortName = Wide(alias.first.substr(alias.first.rfind('\\') + 1));
            std::memcpy(info->ShortName, shortName.data(), shortName.size() * sizeof(WCHAR));
            info->ShortNameLength = static_cast<char>(shortName.size() * sizeof(WCHAR));
        }
        std::memcpy(info->FileName, wide.data(), wide.size() * sizeof(WCHAR));
        info->FileAttributes = k.files.count(path) ? k.files[path] : DirectoryAttributes(path);
        info->LastWriteTime.QuadPart = static_cast<int64_t>(k.lastWrite[path]);
        info->ChangeTime.QuadPart = static_cast<int64_t>(k.changeTime[path]);
        info->EndOfFile.QuadPart = k.contents.count(path) ? static_cast<int64_t>(k.contents[path].size()) : 0;
        info->FileId.QuadPart = static_cast<int64_t>(FakeFileId(path));
        if (last) last->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<BYTE *>(info) -
                                                            reinterpret_cast<BYTE *>(last));
        last = info;
        offset = (offset + length + 7) & ~static_cast<size_t>(7);
    }
    return TRUE;
}

static BOOL WINAPI FakeSetFileInformationByHandle(HANDLE h, FILE_INFO_BY_HANDLE_CLASS level,
                                                  LPVOID in, DWORD) {
    FakeKernel32 &k = g_fakeKernel;
    const std::string name = OpenName(h, "SetFileInformationByHandle of a handle that is not open");
    if (level == FileRenameInfo) {
        const auto *rename = static_cast<const FILE_RENAME_INFO *>(in);
        std::u16string target(rename->FileName, rename->FileNameLength / sizeof(WCHAR));
        std::string to = Narrow(target.c_str());
        Log("Rename", name + ">" + to);
        if (Fails("Rename")) return FALSE;
        if (to.rfind("\\??\\", 0) != 0) Die("a rename through a handle takes the NT form");
        to = to.substr(4);
        std::string dir = to.substr(0, to.rfind('\\'));
        if (!k.dirs.count(dir)) {
            k.lastError = ERROR_PATH_NOT_FOUND;
            return FALSE;
        }
        if (k.files.count(to) && !rename->ReplaceIfExists) {
            k.lastError = ERROR_ALREADY_EXISTS;
            return FALSE;
        }
        // Taken out before it is put in: a new name that differs only in case is the same key.
        const DWORD attributes = k.files[name];
        k.files.erase(name);
        k.files[to] = attributes;
        if (k.lastWrite.count(name)) {
            const uint64_t written = k.lastWrite[name];
            k.lastWrite.erase(name);
            k.lastWrite[to] = written;
        }
        // As on NTFS: a rename moves the change time.
        if (k.changeTime.count(name)) {
            const uint64_t changed = k.changeTime[name] + 10;
            k.changeTime.erase(name);
            k.changeTime[to] = changed;
        }
        k.fileIds[to] = {0x1234, static_cast<DWORD>(FakeFileId(name) >> 32), static_cast<DWORD>(FakeFileId(name))};
        if (k.images.erase(name)) k.images.insert(to);
        for (auto &open : k.openHandles)
            if (SameName(open.second, name)) open.second = to;
        k.renames.push_back(name + ">" + to);
        if (k.afterRename) k.afterRename(name);
        return TRUE;
    }
    if (level == FileBasicInfo) {
        const auto *basic = static_cast<const FILE_BASIC_INFO *>(in);
        Log("SetBasic", name + "," + std::to_string(basic->FileAttributes));
        if (Fails("SetBasic")) return FALSE;
        // 0 leaves the attributes as they are; NORMAL stands alone.
        if (basic->FileAttributes != 0) {
            k.files[name] = basic->FileAttributes == FILE_ATTRIBUTE_NORMAL ? 0 : basic->FileAttributes;
            // As on NTFS: a change of attributes moves the change time.
            if (k.changeTime.count(name)) k.changeTime[name] += 10;
        }
        return TRUE;
    }
    const bool ex = level == static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    if (!ex && level != FileDispositionInfo) Die("SetFileInformationByHandle of another class");
    // FileDispositionInfoEx takes its flags: delete (1) and POSIX semantics (2).
    const DWORD exFlags = ex ? *static_cast<const DWORD *>(in) : 0;
    if (k.dirs.count(name)) {
        Log("RemoveOpenDirectory", name);
        if (k.clock) *k.clock += k.msPerRemoveDirectory;
        if (ex) Die("a directory's removal takes FileDispositionInfo");
        if (Fails("RemoveOpenDirectory")) return FALSE;
        if (HoldsNames(name)) {
            k.lastError = 145;  // ERROR_DIR_NOT_EMPTY
            return FALSE;
        }
        k.deleteOnClose[h] = static_cast<const FILE_DISPOSITION_INFO *>(in)->DeleteFile != 0;
        return TRUE;
    }
    Log(ex ? "DispositionEx" : "Disposition", ex ? name + "," + std::to_string(exFlags) : name);
    if (Fails(ex ? "DispositionEx" : "Disposition")) return FALSE;
    if (ex && !(exFlags & 1)) return TRUE;  // asked not to delete
    // Ignoring the read-only bit (0x10) is known from Windows 10 1809 on.
    const bool ignoreReadOnly = ex && (exFlags & 0x10);
    if (ignoreReadOnly && k.build < 17763) {
        k.lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    if (((k.files[name] & FILE_ATTRIBUTE_READONLY) && !ignoreReadOnly) || k.images.count(name)) {
        k.lastError = ERROR_ACCESS_DENIED;  // and a running image cannot be deleted
        return FALSE;
    }
    if (ex && (exFlags & 2)) k.files.erase(name);  // POSIX deletion: the name goes at once, held or not
    else k.deleteOnClose[h] = ex || static_cast<const FILE_DISPOSITION_INFO *>(in)->DeleteFile != 0;
    return TRUE;
}

static LONG WINAPI FakeNtQueryInformationFile(HANDLE h, PVOID, PVOID out, DWORD size,
                                              int level) {
    const std::string name = OpenName(h, "NtQueryInformationFile of a handle that is not open");
    Log("QueryId", name);
    if (level != 6 || size != sizeof(LARGE_INTEGER)) Die("NtQueryInformationFile of another class");
    if (g_fakeKernel.failCalls.count("QueryId")) return static_cast<LONG>(0xC0000002);
    // A device or a pipe has no file ID.
    if (g_fakeKernel.notDisk.count(name)) return static_cast<LONG>(0xC000000D);
    static_cast<LARGE_INTEGER *>(out)->QuadPart = static_cast<int64_t>(FakeFileId(name));
    return 0;
}

static BOOL WINAPI FakeSetProcessMitigationPolicy(PROCESS_MITIGATION_POLICY policy, PVOID buffer,
                                                  SIZE_T length) {
    const auto *trust = static_cast<const PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY *>(buffer);
    Log("SetProcessMitigationPolicy", std::to_string(policy) + ",flags=" +
                                          std::to_string(trust->Flags) + ",size=" +
                                          std::to_string(length));
    return g_fakeKernel.mitigationResult;
}

static BOOL WINAPI FakeSetDefaultDllDirectories(DWORD flags) {
    Log("SetDefaultDllDirectories", std::to_string(flags));
    return g_fakeKernel.dllDirectoriesResult;
}

// The Restart Manager: one session at a time, the holders of the one file
// registered.
static std::string g_rmFile;
static DWORD WINAPI FakeRmStartSession(DWORD *session, DWORD, WCHAR *key) {
    *session = 7;
    key[0] = 0;
    return 0;
}
static DWORD WINAPI FakeRmRegisterResources(DWORD, UINT n, LPCWSTR *files, UINT,
                                            RM_UNIQUE_PROCESS *, UINT, LPCWSTR *) {
    if (n != 1) Die("RmRegisterResources of more than one file");
    g_rmFile = Narrow(files[0]);
    return 0;
}
static DWORD WINAPI FakeRmGetList(DWORD, UINT *needed, UINT *count, RM_PROCESS_INFO *info,
                                  DWORD *) {
    const FakeKernel32 &k = g_fakeKernel;
    if (k.clock) *k.clock += k.msPerRmCall;
    if (k.restartManagerError != 0) return k.restartManagerError;
    auto it = k.holders.find(g_rmFile);
    size_t n = it == k.holders.end() ? 0 : it->second.size();
    *needed = static_cast<UINT>(n);
    if (n > *count) return ERROR_MORE_DATA;
    for (size_t i = 0; i < n; i++) {
        std::memset(&info[i], 0, sizeof info[i]);
        info[i].Process.dwProcessId = it->second[i].second;
        std::u16string app = Wide(it->second[i].first);
        std::memcpy(info[i].strAppName, app.c_str(), (app.size() + 1) * sizeof(WCHAR));
    }
    *count = static_cast<UINT>(n);
    return 0;
}
static DWORD WINAPI FakeRmEndSession(DWORD) { return 0; }
static BOOL WINAPI FakeOpenProcessToken(HANDLE, DWORD, HANDLE *token) {
    *token = reinterpret_cast<HANDLE>(static_cast<intptr_t>(g_fakeKernel.nextHandle++));
    g_fakeKernel.openHandles[*token] = "token";
    return TRUE;
}
static BOOL WINAPI FakeGetTokenInformation(HANDLE, int type, LPVOID out, DWORD size, DWORD *length) {
    if (type != 20 || size != sizeof(DWORD)) Die("GetTokenInformation of another class");
    *static_cast<DWORD *>(out) = static_cast<DWORD>(g_fakeKernel.elevated);
    *length = sizeof(DWORD);
    return TRUE;
}
// Administrators membership, and the user's RunOnce key.
static BOOL WINAPI FakeAllocateAndInitializeSid(PVOID, BYTE count, DWORD a, DWORD b, DWORD, DWORD, DWORD,
                                                DWORD, DWORD, DWORD, PVOID *sid) {
    if (count != 2 || a != 32 || b != 544) Die("AllocateAndInitializeSid of another SID");
    *sid = new int(544);
    return TRUE;
}
static BOOL WINAPI FakeCheckTokenMembership(HANDLE token, PVOID sid, BOOL *member) {
    if (token != nullptr || *static_cast<int *>(sid) != 544) Die("CheckTokenMembership of another token");
    *member = g_fakeKernel.administrator == 1;
    return g_fakeKernel.administrator >= 0;
}
static PVOID WINAPI FakeFreeSid(PVOID sid) {
    delete static_cast<int *>(sid);
    return nullptr;
}
static HANDLE const kRunOnceKey = reinterpret_cast<HANDLE>(0x5EE);
static LONG WINAPI FakeRegCreateKeyExW(HANDLE root, LPCWSTR subKey, DWORD, LPWSTR, DWORD, DWORD, PVOID,
                                       HANDLE *key, DWORD *) {
    Log("RegCreateKeyExW", Narrow(subKey));
    if (reinterpret_cast<uintptr_t>(root) != static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(0x80000001u))) ||
        Narrow(subKey) != "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce")
        Die("RegCreateKeyExW of another key");
    *key = kRunOnceKey;
    return 0;
}
static LONG WINAPI FakeRegSetValueExW(HANDLE key, LPCWSTR name, DWORD, DWORD type, const BYTE *data, DWORD size) {
    if (key != kRunOnceKey || type != 1) Die("RegSetValueExW of another key or type");
    if (g_fakeKernel.failRegistry) return 5;
    const auto *text = reinterpret_cast<const WCHAR *>(data);
    if (size != (std::u16string(text).size() + 1) * sizeof(WCHAR)) Die("RegSetValueExW's size is not the text's");
    g_fakeKernel.runOnce[Narrow(name)] = Narrow(text);
    return 0;
}
static LONG WINAPI FakeRegQueryValueExW(HANDLE key, LPCWSTR name, DWORD *, DWORD *, BYTE *data, DWORD *) {
    if (key != kRunOnceKey || data != nullptr) Die("RegQueryValueExW of another key, or for its data");
    Log("RegQueryValueExW", Narrow(name));
    return g_fakeKernel.runOnce.count(Narrow(name)) ? 0 : 2;
}
static LONG WINAPI FakeRegDeleteValueW(HANDLE key, LPCWSTR name) {
    if (key != kRunOnceKey) Die("RegDeleteValueW of another key");
    Log("RegDeleteValueW", Narrow(name));
    return g_fakeKernel.runOnce.erase(Narrow(name)) ? 0 : 2;
}

static LONG WINAPI FakeRegCloseKey(HANDLE key) {
    if (key != kRunOnceKey) Die("RegCloseKey of a key that is not open");
    return 0;
}

static BOOL WINAPI FakeIsWow64Process(HANDLE, BOOL *wow64) {
    *wow64 = g_fakeKernel.wow64 ? TRUE : FALSE;
    return TRUE;
}
static UINT WINAPI FakeGetSystemWow64DirectoryW(LPWSTR buffer, UINT size) {
    if (!g_fakeKernel.wow64) return 0;
    return CopyOut("C:\\windows\\SysWOW64", size, buffer);
}

static LONG WINAPI FakeRtlGetVersion(OSVERSIONINFOW *info) {
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = g_fakeKernel.build;
    return 0;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    Log("GetProcAddress", lpProcName);
    using Any = void (*)(void);
    const std::string proc = lpProcName;
    if (hModule == kRstrtmgr) {
        if (proc == "RmStartSession") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeRmStartSession));
        if (proc == "RmRegisterResources") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeRmRegisterResources));
        if (proc == "RmGetList") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeRmGetList));
        if (proc == "RmEndSession") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeRmEndSession));
        return nullptr;
    }
    if (hModule == kAdvapi32) {
        if (proc == "OpenProcessToken") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeOpenProcessToken));
        if (proc == "GetTokenInformation") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeGetTokenInformation));
        if (proc == "AllocateAndInitializeSid") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeAllocateAndInitializeSid));
        if (proc == "CheckTokenMembership") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeCheckTokenMembership));
        if (proc == "FreeSid") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeFreeSid));
        if (proc == "RegCreateKeyExW") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeRegCreateKeyExW));
        if (proc == "RegSetValueExW") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeRegSetValueExW));
        if (proc == "RegCloseKey") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeRegCloseKey));
        if (proc == "RegQueryValueExW") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeRegQueryValueExW));
        if (proc == "RegDeleteValueW") return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeRegDeleteValueW));
        return nullptr;
    }
    if (hModule == kShell32 && proc == "SHGetKnownFolderPath")
        return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeSHGetKnownFolderPath));
    if (hModule == kOle32 && proc == "CoTaskMemFree")
        return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeCoTaskMemFree));
    if (hModule == kOle32 && proc == "CoInitializeEx")
        return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeCoInitializeEx));
    if (hModule == kOle32 && proc == "CoUninitialize")
        return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeCoUninitialize));
    if (hModule == kOle32 && proc == "CoCreateInstance")
        return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeCoCreateInstance));
    if (hModule == kNtdll && proc == "RtlGetVersion")
        return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeRtlGetVersion));
    if (hModule == kNtdll && std::strcmp(lpProcName, "NtQueryInformationFile") == 0 &&
        !g_fakeKernel.absentProcs.count(lpProcName))
        return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeNtQueryInformationFile));
    if (hModule != kKernel32) Die("GetProcAddress expects kernel32.dll");
    if (g_fakeKernel.absentProcs.count(lpProcName)) return nullptr;
    if (g_fakeKernel.handleCalls && std::strcmp(lpProcName, "GetFileInformationByHandleEx") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeGetFileInformationByHandleEx));
    if (g_fakeKernel.handleCalls && std::strcmp(lpProcName, "SetFileInformationByHandle") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeSetFileInformationByHandle));
    if (std::strcmp(lpProcName, "IsWow64Process") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeIsWow64Process));
    if (std::strcmp(lpProcName, "GetSystemWow64DirectoryW") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeGetSystemWow64DirectoryW));
    if (std::strcmp(lpProcName, "SetProcessMitigationPolicy") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeSetProcessMitigationPolicy));
    if (std::strcmp(lpProcName, "SetDefaultDllDirectories") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<Any>(&FakeSetDefaultDllDirectories));
    return nullptr;
}

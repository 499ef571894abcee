// bench_calls ROOT [N]: the share of each system call in a deleting pass,
// under the real API. N files (10,000 by default), 10 a directory, made
// afresh under ROOT for each of three rounds; each call of the sequence a
// pass makes for a file it deletes is timed on its own, beside the
// least-work peer's calls for the same files. Prints one table row per call
// (microseconds a file, share of its side's total), then the two totals,
// then the floor of any pass that deletes through one handle: the open, the
// disposition and the close with no look at the file, and with the one
// look that tells which file the handle holds (its ID).
#include <windows.h>

#include "clock.h"

#include <cstdio>
#include <cwchar>

namespace {

using QueryInformation = LONG(WINAPI *)(HANDLE, void *, void *, ULONG, ULONG);

double Microseconds() { return 1000.0 * Now(); }

enum Call {
    kFullPath, kOpen, kBasic, kIndex, kDisposition, kClose, kDirectoryRead, kKeptIndex, kRemove,
    kPeerAttributes, kPeerDelete, kPeerRemove, kCalls
};
const char *const kNames[kCalls] = {
    "GetFullPathNameW (the line's full path)",
    "CreateFileW for DELETE (one handle from the check to the deletion)",
    "GetFileInformationByHandleEx FileBasicInfo (attributes, times)",
    "NtQueryInformationFile FileInternalInformation (file ID)",
    "SetFileInformationByHandle FileDispositionInfo",
    "CloseHandle (Wine deletes here)",
    "the fence's read of the directory, once a directory a pass",
    "the kept-folder look by file ID, once a directory",
    "RemoveDirectoryW, once a directory",
    "peer: GetFileAttributesW",
    "peer: DeleteFileW",
    "peer: RemoveDirectoryW, once a directory",
};
double g_total[kCalls];

void MakeTree(const wchar_t *root, int n) {
    wchar_t path[512];
    for (int i = 0; i < n; i++) {
        if (i % 10 == 0) {
            std::swprintf(path, 512, L"%ls\\d%05d", root, i / 10);
            CreateDirectoryW(path, nullptr);
        }
        std::swprintf(path, 512, L"%ls\\d%05d\\f%05d.dat", root, i / 10, i % 10);
        HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(h, "x", 1, &written, nullptr);
        CloseHandle(h);
    }
}

// Times one call: the clock before, the call, the clock after.
template <class Fn>
void Time(Call call, Fn fn) {
    double start = Microseconds();
    fn();
    g_total[call] += Microseconds() - start;
}

void OurPass(const wchar_t *root, int n, QueryInformation query) {
    static DWORD names[16384];
    wchar_t path[512], full[512], dir[512];
    for (int i = 0; i < n; i++) {
        std::swprintf(dir, 512, L"%ls\\d%05d", root, i / 10);
        if (i % 10 == 0) {
            Time(kDirectoryRead, [&] {
                HANDLE h = CreateFileW(dir, FILE_LIST_DIRECTORY, 7, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr);
                GetFileType(h);
                GetFileInformationByHandleEx(h, FileIdBothDirectoryRestartInfo, names, sizeof names);
                GetFileInformationByHandleEx(h, FileIdBothDirectoryInfo, names, sizeof names);
                CloseHandle(h);
            });
        }
        std::swprintf(path, 512, L"%ls\\d%05d\\f%05d.dat", root, i / 10, i % 10);
        Time(kFullPath, [&] { GetFullPathNameW(path, 512, full, nullptr); });
        HANDLE h = INVALID_HANDLE_VALUE;
        Time(kOpen, [&] {
            h = CreateFileW(full, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        });
        FILE_BASIC_INFO basic;
        Time(kBasic, [&] { GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic); });
        UINT_PTR status[2];
        LARGE_INTEGER id;
        Time(kIndex, [&] { query(h, status, &id, sizeof id, 6 /* FileInternalInformation */); });
        FILE_DISPOSITION_INFO disposition = {TRUE};
        Time(kDisposition, [&] { SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition); });
        Time(kClose, [&] { CloseHandle(h); });
        if (i % 10 == 9) {
            Time(kKeptIndex, [&] {
                HANDLE hDir = CreateFileW(dir, FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
                query(hDir, status, &id, sizeof id, 6);
                CloseHandle(hDir);
            });
            Time(kRemove, [&] { RemoveDirectoryW(dir); });
        }
    }
}

// The deletion through one handle and nothing else, each directory removed
// after its last file; bLookAtId adds the file ID's query. Microseconds.
double FloorPass(const wchar_t *root, int n, QueryInformation query, bool bLookAtId) {
    wchar_t path[512], dir[512];
    const double start = Microseconds();
    for (int i = 0; i < n; i++) {
        std::swprintf(path, 512, L"%ls\\d%05d\\f%05d.dat", root, i / 10, i % 10);
        HANDLE h = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        UINT_PTR status[2];
        LARGE_INTEGER id;
        if (bLookAtId) query(h, status, &id, sizeof id, 6 /* FileInternalInformation */);
        FILE_DISPOSITION_INFO disposition = {TRUE};
        SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
        CloseHandle(h);
        if (i % 10 == 9) {
            std::swprintf(dir, 512, L"%ls\\d%05d", root, i / 10);
            RemoveDirectoryW(dir);
        }
    }
    return Microseconds() - start;
}

void PeerPass(const wchar_t *root, int n) {
    wchar_t path[512], dir[512];
    for (int i = 0; i < n; i++) {
        std::swprintf(path, 512, L"%ls\\d%05d\\f%05d.dat", root, i / 10, i % 10);
        Time(kPeerAttributes, [&] { GetFileAttributesW(path); });
        Time(kPeerDelete, [&] { DeleteFileW(path); });
        if (i % 10 == 9) {
            std::swprintf(dir, 512, L"%ls\\d%05d", root, i / 10);
            Time(kPeerRemove, [&] { RemoveDirectoryW(dir); });
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_calls ROOT [N]\n");
        return 2;
    }
    const int n = argc > 2 ? _wtoi(argv[2]) : 10000;
    auto query = reinterpret_cast<QueryInformation>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    if (n <= 0 || query == nullptr) return 2;
    const int rounds = 3;
    double floorNoLook = 0, floorId = 0;
    for (int round = 0; round < rounds; round++) {
        MakeTree(argv[1], n);
        OurPass(argv[1], n, query);
        MakeTree(argv[1], n);
        PeerPass(argv[1], n);
        MakeTree(argv[1], n);
        floorNoLook += FloorPass(argv[1], n, query, false);
        MakeTree(argv[1], n);
        floorId += FloorPass(argv[1], n, query, true);
    }
    double ours = 0, peer = 0;
    for (int c = 0; c < kCalls; c++) (c < kPeerAttributes ? ours : peer) += g_total[c];
    const double files = static_cast<double>(rounds) * n;
    std::printf("| call | us a file | share |\n|---|---:|---:|\n");
    for (int c = 0; c < kCalls; c++)
        std::printf("| %s | %.1f | %.0f %% |\n", kNames[c], g_total[c] / files,
                    100.0 * g_total[c] / (c < kPeerAttributes ? ours : peer));
    std::printf("ours_us_a_file %.1f\npeer_us_a_file %.1f\nours_over_peer %.2f\n", ours / files, peer / files,
                ours / peer);
    std::printf("floor_no_look_us_a_file %.1f\nfloor_no_look_over_peer %.2f\n", floorNoLook / files, floorNoLook / peer);
    std::printf("floor_id_only_us_a_file %.1f\nfloor_id_only_over_peer %.2f\n", floorId / files, floorId / peer);
    return 0;
}

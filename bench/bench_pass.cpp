// bench_pass ROOT [dirs]: times the snapshot and clean-up passes over N listed files (N = 100, 1000,
// 10000, in directories of 10 files each) against the same work done by a
// least-work peer and by a batch file under cmd, on identical trees made afresh
// under ROOT for every run.
// Prints one line per N with the medians; all times in milliseconds. Then the
// pass by the size of a directory (10, 100 and 1,000 files a directory, and
// 10,000 in one) beside DeleteFileW per line: with dirs, that table alone.
// bench_pass ROOT whole EXE: whole processes, EXE (UnloadRX.exe) over a list
// less its run over one line, against the peer as a process the same way
// (bench_pass LIST least).
#include "cleanup/cleanup.h"
#include "cleanup/log/runlog.h"

#include <windows.h>

#include "clock.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace unloadrx;

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void WriteText(const std::string &path, const std::string &text) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
}

// Makes ROOT\tree\dNNNNN\fNNNNN.dat for n files, perDir to a directory, and
// returns the list's text.
std::string MakeTree(const std::string &root, int n, int perDir = 10) {
    std::string tree = root + "\\tree";
    CreateDirectoryA(tree.c_str(), nullptr);
    std::string list;
    char name[64];
    for (int i = 0; i < n; i++) {
        std::snprintf(name, sizeof name, "\\d%05d", i / perDir);
        std::string dir = tree + name;
        if (i % perDir == 0) CreateDirectoryA(dir.c_str(), nullptr);
        std::snprintf(name, sizeof name, "\\f%05d.dat", i % perDir);
        WriteText(dir + name, "x");
        list += dir + name + "\r\n";
    }
    return list;
}

int CountLeft(const std::string &root) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((root + "\\tree\\*").c_str(), &data);
    int left = 0;
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        if (data.cFileName[0] != '.') left++;
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return left;
}

// Runs commandLine as a process of its own and waits for its end: its
// wall time, or -1 when it could not start.
double RunProcess(std::string commandLine) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    double start = Now();
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    double elapsed = Now() - start;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return elapsed;
}

double RunBatch(const std::string &batch) {
    return RunProcess("cmd.exe /c \"" + batch + "\"");
}

// The least work that does the same job: the whole list read at once, and per
// line (with look) the attributes read, the file deleted, and its directory
// removed when the next line names another one. No retries, no directory
// changes. Without look, less still: DeleteFileW alone.
double RunLeastWork(const std::string &listPath, bool look = true) {
    double start = Now();
    HANDLE h = CreateFileA(listPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD size = GetFileSize(h, nullptr), read = 0;
    std::string text(size, '\0');
    ReadFile(h, &text[0], size, &read, nullptr);
    CloseHandle(h);
    std::string dir;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = text.find_first_not_of("\r\n", end);
        if (pos == std::string::npos) pos = text.size();
        if (line.empty()) continue;
        std::string lineDir = line.substr(0, line.rfind('\\'));
        if (!dir.empty() && lineDir != dir) RemoveDirectoryA(dir.c_str());
        dir = lineDir;
        if (!look) {
            std::wstring wide(line.begin(), line.end());
            DeleteFileW(wide.c_str());
        } else if (GetFileAttributesA(line.c_str()) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileA(line.c_str());
        }
    }
    if (!dir.empty()) RemoveDirectoryA(dir.c_str());
    return Now() - start;
}

}  // namespace

// The list as the exe opens it, for the passes to read.
void OpenList(const std::string &listPath) {
    g_hListFile = CreateFileA(listPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The run's log at an ASCII full path.
void OpenLog(const std::string &logPath) {
    std::wstring wide(logPath.begin(), logPath.end());
    OpenRunLog(wide.c_str(), L"");
}

// One fresh run over n files: its snapshot and first pass, with the log open
// at logPath or without one ("").
double TimedPass(const std::string &root, const std::string &listPath, int n,
                 const std::string &logPath) {
    WriteText(listPath, MakeTree(root, n));
    if (!logPath.empty()) OpenLog(logPath);
    OpenList(listPath);
    TakeSnapshot();
    LogPassStart(0);
    double t0 = Now();
    ProcessFileList();
    double t1 = Now();
    CloseHandle(g_hListFile);
    CloseRunLog();
    return t1 - t0;
}

// The log of a run whose n files all stay held for its 50 passes: its size.
void LockedRunLog(const std::string &root, const std::string &listPath, int n) {
    const std::string logPath = root + "\\locked.log";
    WriteText(listPath, MakeTree(root, n));
    std::vector<HANDLE> held;
    char name[64];
    for (int i = 0; i < n; i++) {
        std::snprintf(name, sizeof name, "\\tree\\d%05d\\f%05d.dat", i / 10, i % 10);
        held.push_back(CreateFileA((root + name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    OpenLog(logPath);
    OpenList(listPath);
    TakeSnapshot();
    double t0 = Now();
    for (int pass = 0; pass < 50; pass++) {
        LogPassStart(0);
        ProcessFileList();
    }
    double t1 = Now();
    LogWhatIsLeft();
    CloseHandle(g_hListFile);
    CloseRunLog();
    for (HANDLE h : held) CloseHandle(h);
    WIN32_FILE_ATTRIBUTE_DATA data;
    GetFileAttributesExA(logPath.c_str(), GetFileExInfoStandard, &data);
    std::printf("locked_run N=%d passes=50 log_bytes=%lu passes_ms=%.0f\n", n,
                static_cast<unsigned long>(data.nFileSizeLow), t1 - t0);
    DeleteFileA(logPath.c_str());
    ClearPassDeadline();  // the account of what was left set one
    OpenList(listPath);
    ProcessFileList();  // the tree goes, now that nothing holds it
    CloseHandle(g_hListFile);
}

// The pass by the size of a directory, against DeleteFileW per line; the
// whole of a run's work (its snapshot with its pass) too. 1 when something
// was left.
int PassesByDirectorySize(const std::string &root, const std::string &listPath) {
    std::printf("%6s %8s %5s %12s %12s %12s %10s %14s\n", "N", "per_dir", "runs", "pass_ms",
                "snapshot_ms", "delete_ms", "pass/del", "(snap+pass)/del");
    const int sizes[][2] = {{1000, 10}, {1000, 100}, {1000, 1000}, {10000, 10000}};
    for (const auto &size : sizes) {
        const int n = size[0], perDir = size[1], runs = n == 10000 ? 3 : 5;
        std::vector<double> pass, snapshot, del, whole;
        for (int r = 0; r < runs; r++) {
            WriteText(listPath, MakeTree(root, n, perDir));
            OpenList(listPath);
            double ts = Now();
            TakeSnapshot();
            double t0 = Now();
            int verdict = ProcessFileList();
            double t1 = Now();
            CloseHandle(g_hListFile);
            if (verdict != 1 || CountLeft(root) != 0) {
                std::fprintf(stderr, "pass over %d files, %d a directory, left something\n", n, perDir);
                return 1;
            }
            pass.push_back(t1 - t0);
            snapshot.push_back(t0 - ts);
            whole.push_back(t1 - ts);
            MakeTree(root, n, perDir);
            del.push_back(RunLeastWork(listPath, false));
            if (CountLeft(root) != 0) {
                std::fprintf(stderr, "DeleteFileW per line left something at %d a directory\n", perDir);
                return 1;
            }
        }
        std::printf("%6d %8d %5d %12.1f %12.1f %12.1f %10.3f %14.3f\n", n, perDir, runs, Median(pass),
                    Median(snapshot), Median(del), Median(pass) / Median(del),
                    Median(whole) / Median(del));
        std::fflush(stdout);
    }

    return 0;
}

// Whole processes: UnloadRX.exe over a list, less its run over a one-line
// list (its start, its timer, its end), against the least-work peer as a
// process the same way. 1 when something was left.
int WholeRuns(const std::string &root, const std::string &listPath, const std::string &exe) {
    // Wine closes a desktop about a second after its last window goes, and
    // the next window waits some 140 ms for a new one; whether a run paid that
    // depended on how long the run before it took. Our own window keeps the
    // desktop open, so that every run of the exe starts the same way.
    HWND hDesktopKeeper = CreateWindowExA(0, "STATIC", "bench_pass", 0, 0, 0, 0, 0, nullptr, nullptr,
                                          nullptr, nullptr);
    if (hDesktopKeeper == nullptr) {
        std::fprintf(stderr, "no window to keep the desktop open: %lu\n", GetLastError());
        return 1;
    }
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    const std::string quoted = "\"" + listPath + "\"";
    const std::string runCommand = "\"" + exe + "\" " + quoted;
    const std::string leastCommand = "\"" + std::string(self) + "\" " + quoted + " least";
    std::printf("%6s %8s %5s %12s %12s %12s %12s %10s\n", "N", "per_dir", "runs", "run_ms", "run1_ms",
                "least_ms", "least1_ms", "ratio");
    const int sizes[][2] = {{1000, 10}, {1000, 1000}, {10000, 10}};
    for (const auto &size : sizes) {
        const int n = size[0], perDir = size[1], runs = 5;
        std::vector<double> run, run1, least, least1;
        for (int r = 0; r < runs; r++) {
            WriteText(listPath, MakeTree(root, n, perDir));
            run.push_back(RunProcess(runCommand));
            WriteText(listPath, MakeTree(root, 1, 1));
            run1.push_back(RunProcess(runCommand));
            WriteText(listPath, MakeTree(root, n, perDir));
            least.push_back(RunProcess(leastCommand));
            WriteText(listPath, MakeTree(root, 1, 1));
            least1.push_back(RunProcess(leastCommand));
            if (CountLeft(root) != 0) {
                std::fprintf(stderr, "a whole run over %d files, %d a directory, left something\n", n, perDir);
                return 1;
            }
        }
        const double ours = Median(run) - Median(run1), peer = Median(least) - Median(least1);
        std::printf("%6d %8d %5d %12.1f %12.1f %12.1f %12.1f %10.3f\n", n, perDir, runs, Median(run),
                    Median(run1), Median(least), Median(least1), ours / peer);
        std::fflush(stdout);
    }
    DestroyWindow(hDesktopKeeper);
    return 0;
}

// The record beside the least-work pass over the same list: 1,000 and
// 100,000 files, 10 a directory, and 1,000,000 lines of files that are gone,
// 10 a directory (a tree of a million files takes most of an hour to make
// under Wine). 1 when something was left.
int RecordBesidePeer(const std::string &root, const std::string &listPath) {
    std::printf("%8s %8s %12s %12s %12s\n", "lines", "present", "record_ms", "peer_ms", "record/peer");
    const int sizes[][2] = {{1000, 1}, {100000, 1}, {1000000, 0}};
    for (const auto &size : sizes) {
        const int n = size[0], runs = n == 1000 ? 5 : 1;
        const bool present = size[1] != 0;
        std::vector<double> record, peer;
        for (int r = 0; r < runs; r++) {
            std::string list;
            if (present) {
                list = MakeTree(root, n);
            } else {
                char name[64];
                for (int i = 0; i < n; i++) {
                    std::snprintf(name, sizeof name, "\\tree\\g%06d\\f%d.dat", i / 10, i % 10);
                    list += root + name + "\r\n";
                }
                CreateDirectoryA((root + "\\tree").c_str(), nullptr);
            }
            WriteText(listPath, list);
            OpenList(listPath);
            // As the exe takes it: the list's directory is the install tree.
            const std::wstring wideList(listPath.begin(), listPath.end());
            double t0 = Now();
            RememberRunFiles(wideList.c_str());
            TakeSnapshot();
            record.push_back(Now() - t0);
            CloseHandle(g_hListFile);
            peer.push_back(RunLeastWork(listPath));
            if (CountLeft(root) != 0) {
                std::fprintf(stderr, "the peer's pass over %d lines left something\n", n);
                return 1;
            }
        }
        std::printf("%8d %8s %12.1f %12.1f %12.3f\n", n, present ? "yes" : "no", Median(record), Median(peer),
                    Median(record) / Median(peer));
        std::fflush(stdout);
    }
    return 0;
}

int main(int argc, char **argv) {
    if (MakeRun() == nullptr) return 1;  // one run's state for every pass timed here
    const std::string mode = argc >= 3 ? argv[2] : "";
    if (argc == 3 && mode == "least") {  // the peer as a process: ROOT is the list
        RunLeastWork(argv[1], false);
        DeleteFileA(argv[1]);
        return 0;
    }
    if (argc != 2 && !(argc == 3 && (mode == "dirs" || mode == "record")) && !(argc == 4 && mode == "whole")) {
        std::fprintf(stderr, "usage: bench_pass ROOT [dirs | record | whole EXE] | bench_pass LIST least\n");
        return 2;
    }
    const std::string root = argv[1];
    LoadFileCalls();  // as the exe does: the handle calls where the system has them
    const std::string listPath = root + "\\list.txt";
    const std::string batch = root + "\\uninstall.bat";
    const std::string emptyBatch = root + "\\empty.bat";
    // The way installers did it: for each line, del and then rd of its directory.
    WriteText(batch,
              "@echo off\r\n"
              "for /f \"usebackq delims=\" %%F in (\"" + listPath + "\") do (\r\n"
              "  del /f /q \"%%F\" >nul 2>&1\r\n"
              "  rd \"%%~dpF\" >nul 2>&1\r\n"
              ")\r\n");
    WriteText(emptyBatch, "@echo off\r\n");

    if (mode == "dirs") return PassesByDirectorySize(root, listPath);  // that table alone
    if (mode == "whole") return WholeRuns(root, listPath, argv[3]);
    if (mode == "record") return RecordBesidePeer(root, listPath);

    std::vector<double> startup;
    for (int r = 0; r < 5; r++) startup.push_back(RunBatch(emptyBatch));
    std::printf("cmd_startup_ms %.1f\n", Median(startup));

    std::printf("%6s %5s %12s %12s %12s %12s %12s %14s %10s %10s\n", "N", "runs", "snapshot_ms",
                "pass_ms", "absent_ms", "peer_ms", "batch_ms", "entries_per_s", "ours/peer",
                "ours/batch");
    for (int n : {100, 1000, 10000}) {
        int runs = n == 10000 ? 3 : 5;
        std::vector<double> snapshot, pass, absent, peer, bat;
        for (int r = 0; r < runs; r++) {
            WriteText(listPath, MakeTree(root, n));
            OpenList(listPath);
            // Each run is a new one: its snapshot, then its passes.
            double ts = Now();
            TakeSnapshot();
            double t0 = Now();
            int verdict = ProcessFileList();
            double t1 = Now();
            int verdictAbsent = ProcessFileList();
            double t2 = Now();
            CloseHandle(g_hListFile);
            if (verdict != 1 || verdictAbsent != 1 || CountLeft(root) != 0) {
                std::fprintf(stderr, "pass over %d files left something behind\n", n);
                return 1;
            }
            snapshot.push_back(t0 - ts);
            pass.push_back(t1 - t0);
            absent.push_back(t2 - t1);

            MakeTree(root, n);
            peer.push_back(RunLeastWork(listPath));
            if (CountLeft(root) != 0) {
                std::fprintf(stderr, "the least-work peer left something behind at %d files\n", n);
                return 1;
            }

            MakeTree(root, n);
            bat.push_back(RunBatch(batch));
            if (CountLeft(root) != 0) {
                std::fprintf(stderr, "the batch file left something behind at %d files\n", n);
                return 1;
            }
        }
        double p = Median(pass);
        std::printf("%6d %5d %12.1f %12.1f %12.1f %12.1f %12.1f %14.0f %10.3f %10.3f\n", n, runs,
                    Median(snapshot), p, Median(absent), Median(peer), Median(bat), 1000.0 * n / p,
                    p / Median(peer), p / Median(bat));
        std::fflush(stdout);
    }

    if (PassesByDirectorySize(root, listPath) != 0) return 1;

    // What the log costs: a 1,000-entry pass with it and without, medians of 5.
    std::vector<double> without, with;
    for (int r = 0; r < 5; r++) {
        without.push_back(TimedPass(root, listPath, 1000, ""));
        with.push_back(TimedPass(root, listPath, 1000, root + "\\pass.log"));
        DeleteFileA((root + "\\pass.log").c_str());
    }
    std::printf("log_cost N=1000 pass_ms_without=%.1f pass_ms_with=%.1f ratio=%.3f\n",
                Median(without), Median(with), Median(with) / Median(without));
    LockedRunLog(root, listPath, 10000);
    return 0;
}

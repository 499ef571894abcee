// launch EXE ARGSFILE [ARGSFILE...]: starts EXE with the UTF-8 text of
// ARGSFILE as its argument text, exactly as it stands (an installer's
// CreateProcessW), once for each ARGSFILE, all at once; waits for them and
// exits with the highest exit code. 255 when it could not be started or
// did not end. Prints lifetime_ms=N, the milliseconds from its start to its
// end: what the run took, without the start of this program.
#include <windows.h>

#include <cstdio>
#include <string>

static const int kMostRuns = 4;

// The command line of EXE with the UTF-8 text of ARGSFILE, or empty when it
// cannot be read.
static std::wstring CommandLine(const char *exe, const char *argsFile) {
    std::string text;
    if (FILE *f = std::fopen(argsFile, "rb")) {
        int ch;
        while ((ch = std::fgetc(f)) != EOF) text += static_cast<char>(ch);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "launch: cannot read %s\n", argsFile);
        return std::wstring();
    }
    std::string utf8 = std::string("\"") + exe + "\"";
    if (!text.empty()) utf8 += " " + text;
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
    std::wstring commandLine(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &commandLine[0],
                        units);
    return commandLine;
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 2 + kMostRuns) {
        std::fprintf(stderr, "usage: launch EXE ARGSFILE [ARGSFILE...]\n");
        return 255;
    }
    std::wstring commandLines[kMostRuns];
    int runs = argc - 2;
    for (int i = 0; i < runs; i++) {
        commandLines[i] = CommandLine(argv[1], argv[2 + i]);
        if (commandLines[i].empty()) return 255;
    }
    std::wstring exe(commandLines[0].substr(1, commandLines[0].find(L'"', 1) - 1));

    // One after the other with nothing in between: runs that start at once.
    DWORD started = GetTickCount();
    PROCESS_INFORMATION pi[kMostRuns] = {};
    for (int i = 0; i < runs; i++) {
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        if (!CreateProcessW(exe.c_str(), &commandLines[i][0], nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &si, &pi[i])) {
            std::fprintf(stderr, "launch: CreateProcess failed, error %lu\n", GetLastError());
            return 255;
        }
    }
    DWORD worst = 0;
    for (int i = 0; i < runs; i++) {
        DWORD code = 255;
        if (WaitForSingleObject(pi[i].hProcess, 600 * 1000) == WAIT_OBJECT_0) {
            std::printf("lifetime_ms=%lu\n", GetTickCount() - started);
            GetExitCodeProcess(pi[i].hProcess, &code);
        } else
            std::fprintf(stderr, "launch: the program did not end within 600 s\n");
        if (code > worst) worst = code;
        CloseHandle(pi[i].hThread);
        CloseHandle(pi[i].hProcess);
    }
    return static_cast<int>(worst);
}

// launch EXE ARGSFILE: starts EXE with the UTF-8 text of ARGSFILE as its
// argument text, exactly as it stands (an installer's CreateProcessW), waits
// for it and exits with its exit code. 255 when it could not be started or
// did not end. Prints lifetime_ms=N, the milliseconds from its start to its
// end: what the run took, without the start of this program.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: launch EXE ARGSFILE\n");
        return 255;
    }
    std::string text;
    if (FILE *f = std::fopen(argv[2], "rb")) {
        int ch;
        while ((ch = std::fgetc(f)) != EOF) text += static_cast<char>(ch);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "launch: cannot read %s\n", argv[2]);
        return 255;
    }
    std::string utf8 = std::string("\"") + argv[1] + "\"";
    if (!text.empty()) utf8 += " " + text;
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
    std::wstring commandLine(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &commandLine[0],
                        units);
    std::wstring exe(commandLine.substr(1, commandLine.find(L'"', 1) - 1));

    DWORD started = GetTickCount();
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi)) {
        std::fprintf(stderr, "launch: CreateProcess failed, error %lu\n", GetLastError());
        return 255;
    }
    DWORD code = 255;
    if (WaitForSingleObject(pi.hProcess, 600 * 1000) == WAIT_OBJECT_0) {
        std::printf("lifetime_ms=%lu\n", GetTickCount() - started);
        GetExitCodeProcess(pi.hProcess, &code);
    } else
        std::fprintf(stderr, "launch: the program did not end within 600 s\n");
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

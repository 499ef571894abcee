// libFuzzer: arbitrary UTF-16 units as the command line. The argument text
// must be what a model of the runtime's rule gives, the list path what a model
// of the rules gives (whole or nothing), and the path buffer, exactly as big
// as the product declares it, must never be overrun.
#include "winhost/winhost.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The runtime: quotes toggle, and a blank (0x01 to 0x20) outside them ends
// the program name; the blanks after it go too.
static std::u16string ModelArgs(const std::u16string &line) {
    size_t i = 0;
    bool quoted = false;
    for (; i < line.size(); i++) {
        if (line[i] <= u' ' && !quoted) break;
        if (line[i] == u'"') quoted = !quoted;
    }
    while (i < line.size() && line[i] <= u' ') i++;
    return line.substr(i);
}

// "" for no path.
static std::u16string ModelPath(const std::u16string &args) {
    std::u16string path = args;
    if (!args.empty() && args[0] == u'"') {
        size_t close = args.find(u'"', 1);
        if (close == std::u16string::npos) return u"";
        for (size_t i = close + 1; i < args.size(); i++)
            if (args[i] > u' ') return u"";
        path = args.substr(1, close - 1);
    }
    return path.size() > 32767 ? u"" : path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::u16string line;
    for (size_t i = 0; i + 1 < size; i += 2) line += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    line = line.substr(0, line.find(u'\0'));  // the system hands over a C string

    LPCWSTR args = SkipProgramName(line.c_str());
    if (std::u16string(args) != ModelArgs(line)) std::abort();

    WCHAR *path = static_cast<WCHAR *>(std::malloc(unloadrx::LONG_PATH_BUFFER * sizeof(WCHAR)));
    int ok = GetListPath(args, path);
    std::u16string expected = ModelPath(args);
    if (ok != !expected.empty() || (ok && std::u16string(path) != expected)) std::abort();
    std::free(path);
    return 0;
}

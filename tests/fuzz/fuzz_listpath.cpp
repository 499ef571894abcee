// libFuzzer: arbitrary UTF-16 units as the command line. The argument text
// must be what a model of the runtime's rule gives, the list path what a model
// of the rules gives (whole or nothing), and the path buffer, exactly as big
// as the product declares it, must never be overrun; so too the logon
// switch's ID.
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

// The logon switch's ID: the text after /LOGON= (any case) up to the first
// blank, 1 to 32 units, with only blanks after it; "" for none.
static std::u16string ModelLogonId(const std::u16string &args) {
    static const std::u16string kSwitch = u"/LOGON=";
    if (args.size() < kSwitch.size()) return u"";
    for (size_t i = 0; i < kSwitch.size(); i++) {
        char16_t ch = args[i] >= u'a' && args[i] <= u'z' ? static_cast<char16_t>(args[i] - u'a' + u'A') : args[i];
        if (ch != kSwitch[i]) return u"";
    }
    size_t end = kSwitch.size();
    while (end < args.size() && args[end] > u' ') end++;
    for (size_t i = end; i < args.size(); i++)
        if (args[i] > u' ') return u"";
    std::u16string id = args.substr(kSwitch.size(), end - kSwitch.size());
    return id.size() > 32 ? u"" : id;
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

    // Exactly the buffer WinMain gives it.
    WCHAR *id = static_cast<WCHAR *>(std::malloc((LOGON_ID_UNITS + 1) * sizeof(WCHAR)));
    ok = GetLogonSwitch(args, id);
    expected = ModelLogonId(args);
    if (ok != !expected.empty() || std::u16string(id) != expected) std::abort();
    std::free(id);
    return 0;
}

// libFuzzer: arbitrary bytes as the argument text. The list path must be the
// bytes a small model of the cut rules gives, at most 259 of them, and the
// 260-byte buffer must never be overrun (the buffer is exactly that big).
#include "winhost/winhost.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

static std::string Model(const std::string &text) {
    size_t length = text.size();
    if (length > 260) length = 259;
    if (!text.empty() && text[0] == '"') return length < 2 ? "" : text.substr(1, length - 2);
    return text.substr(0, length < 259 ? length : 259);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));  // the runtime hands over a C string

    char *path = static_cast<char *>(std::malloc(MAX_PATH));
    GetListPath(text.c_str(), path);
    std::string got = path;
    std::free(path);
    if (got.size() > 259 || got != Model(text)) std::abort();
    return 0;
}

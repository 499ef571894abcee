/* Small owners of what the system hands out: each closes what it holds when
   it goes, so that no way out of a function forgets a handle. */
#ifndef UNLOADRX_OWNERS_H
#define UNLOADRX_OWNERS_H

#include "platform/platform.h"

namespace unloadrx::base {

/* A handle from CreateFileW and its kind: INVALID_HANDLE_VALUE (or NULL)
   holds nothing. Reset closes it where the close itself matters (a
   deletion takes effect there). */
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE hHandle) : m_hHandle(hHandle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;

    HANDLE Get() const { return m_hHandle; }
    bool IsValid() const { return m_hHandle != INVALID_HANDLE_VALUE && m_hHandle != NULL; }
    void Reset(HANDLE hHandle = INVALID_HANDLE_VALUE)
    {
        if (IsValid())
            CloseHandle(m_hHandle);
        m_hHandle = hHandle;
    }

private:
    HANDLE m_hHandle = INVALID_HANDLE_VALUE;
};
}  // namespace unloadrx::base
#endif

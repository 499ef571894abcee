/* Small owners of what the system hands out: each closes or frees what it
   holds when it goes, so that no way out of a function forgets a handle or
   a block. */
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
    /* Gives the handle to a caller that keeps it beyond this scope. */
    HANDLE Release()
    {
        HANDLE hHandle = m_hHandle;
        m_hHandle = INVALID_HANDLE_VALUE;
        return hHandle;
    }

private:
    HANDLE m_hHandle = INVALID_HANDLE_VALUE;
};

/* A zeroed block from the process heap; NULL when there was no memory. */
class UniqueBlock {
public:
    UniqueBlock() = default;
    ~UniqueBlock() { Reset(); }
    UniqueBlock(const UniqueBlock &) = delete;
    UniqueBlock &operator=(const UniqueBlock &) = delete;

    BYTE *Get() const { return m_pBlock; }
    /* A block of cbSize in place of what it held: false without memory. */
    bool Allocate(SIZE_T cbSize)
    {
        Reset();
        m_pBlock = static_cast<BYTE *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cbSize));
        return m_pBlock != NULL;
    }
    void Reset()
    {
        if (m_pBlock != NULL)
            HeapFree(GetProcessHeap(), 0, m_pBlock);
        m_pBlock = NULL;
    }

private:
    BYTE *m_pBlock = NULL;
};
}  // namespace unloadrx::base
#endif

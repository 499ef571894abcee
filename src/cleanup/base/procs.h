/* The calls of later systems, looked up at run time: the exe still starts
   where one is missing, and imports nothing more. */
#ifndef UNLOADRX_PROCS_H
#define UNLOADRX_PROCS_H

#include "platform/platform.h"

namespace unloadrx::base {

/* hModule's call pszName as the function type Fn, NULL where it is missing.
   GetProcAddress's type is cast through the one function type any other
   casts to, so that no compiler warns of a mismatch it cannot see. */
template <class Fn>
inline Fn FindProc(HMODULE hModule, const char *pszName)
{
    typedef void (*AnyProc)(void);

    return reinterpret_cast<Fn>(reinterpret_cast<AnyProc>(GetProcAddress(hModule, pszName)));
}

/* The system's own version, as ntdll's RtlGetVersion tells it
   (GetVersionEx tells what the manifest allows): 0 when it cannot be told. */
int ReadWindowsVersion(OSVERSIONINFOW *pVersion);
}  // namespace unloadrx::base
#endif

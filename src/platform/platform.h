/* The one header the product includes for the Win32 API. On Windows it is
   the real <windows.h>; elsewhere it is our own declarations of exactly what
   the product uses, so that tests can link their own definitions. */
#ifndef UNLOADRX_PLATFORM_H
#define UNLOADRX_PLATFORM_H

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <restartmanager.h> /* its structures only: the calls are found at run time */
#else
#include "hostwin32.h"
#endif

#endif

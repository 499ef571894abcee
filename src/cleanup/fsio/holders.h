/* Who holds a file (the Restart Manager), and the system's libraries loaded
   by their full path. */
#ifndef UNLOADRX_HOLDERS_H
#define UNLOADRX_HOLDERS_H

#include "platform/platform.h"

namespace unloadrx::fsio {

/* Loads pszName (ASCII, shorter than SYSTEM_LIBRARY_NAME_UNITS) from the
   system directory by its full path, never from anywhere else. */
constexpr int SYSTEM_LIBRARY_NAME_UNITS = 32;
HMODULE LoadSystemLibrary(const char *pszName);

/* Which programs hold the file at pszFull, as the Restart Manager tells it:
   their names and process IDs (at most 8), how many when
   there are more, or why it cannot be told. The list stays good until the
   next call. ForgetRestartManager: the next run in this process looks for
   it again. */
enum class HolderAnswer { NotTold, Listed, TooMany, Failed };
struct Holders {
    HolderAnswer answer;
    DWORD dwError;  /* HolderAnswer::Failed: the Restart Manager's */
    UINT uCount;    /* listed, or how many there are when too many */
    const RM_PROCESS_INFO *pList;
};
void FindHolders(LPCWSTR pszFull, Holders *pHolders);
void ForgetRestartManager(void);

/* The Restart Manager (Vista and later), asked only when a deletion was
   refused and a log tells it; loaded from the system directory alone. */
typedef DWORD(WINAPI *RMSTARTSESSION)(DWORD *, DWORD, WCHAR *);
typedef DWORD(WINAPI *RMREGISTERRESOURCES)(DWORD, UINT, LPCWSTR *, UINT, RM_UNIQUE_PROCESS *,
                                           UINT, LPCWSTR *);
typedef DWORD(WINAPI *RMGETLIST)(DWORD, UINT *, UINT *, RM_PROCESS_INFO *, DWORD *);
typedef DWORD(WINAPI *RMENDSESSION)(DWORD);

/* The holders a look-up names, at most. */
constexpr int HOLDERS_TOLD = 8;

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct HoldersPart {
    int bLoaded; /* the library was looked for, found or not */
    RMSTARTSESSION pfnStartSession;
    RMREGISTERRESOURCES pfnRegisterResources;
    RMGETLIST pfnGetList;
    RMENDSESSION pfnEndSession;
    RM_PROCESS_INFO aHolders[HOLDERS_TOLD];
};
void UseHoldersPart(HoldersPart *pPart);
}  // namespace unloadrx::fsio
#endif

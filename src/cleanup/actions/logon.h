/* The hand-over to the next logon: its run, its list and what it takes. */
#ifndef UNLOADRX_LOGON_H
#define UNLOADRX_LOGON_H

#include "platform/platform.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/base/widetext.h"
#include "cleanup/base/owners.h"
#include "cleanup/fsio/filehandle.h"

namespace unloadrx::actions {
using namespace unloadrx::path;
using namespace unloadrx::base;
using namespace unloadrx::fsio;

/* What is handed to the next logon, for a run that cannot have the next
   restart delete it. IsAdministrator: whether the token counts as one of
   the Administrators group (not for deny only).
   BeginLogonRun, at the first hand-over, makes the list UnloadRX-logon.lst
   in the holding directory pszHold and registers at once a RunOnce value of
   the user's own that runs pszExe (with /LOG= for pszLog, "" for none) on
   it: 0, and no list, when that cannot be. AddToLogonList writes a moved
   file's path into it as it moves; AddHandedToLogonList a listed file's
   (with what it is now, pFile) or directory's (NULL) that stays where it
   is, marked with what it is, so that the logon's run deletes it only if
   it is still the run's, as a pass would tell. EndLogonRun closes the list at the run's end and, when
   nothing is left for it (bNeeded 0, and nothing handed), takes the value
   and the list back. TakeHandedLine, in the logon's run, tells whether the
   line szLine may be handed on (1, the mark cut off) or is not one its run
   handed over (0, logged when bTell): only a moved name directly in
   pszListDir, the holding directory, or a marked one that is still what
   its mark says. */
enum class Membership { No = 0, Yes = 1, Unknown = 2 }; /* the order of the log's texts */
Membership IsAdministrator(void);

/* Where what outlives the run goes by its name: to the next restart, which
   only an administrator may ask and only a restart or a shut-down leaves
   safe (nothing can write there before it); after a log-off, whoever the
   user is, and for anyone else, to the next logon, which takes only what is
   still as it was handed. NoteSessionEnd tells how the session ends. */
enum class SessionEnd { NotYet, RestartOrShutDown, LogOff };
enum class HandOverTo { Restart, Logon };
void NoteSessionEnd(SessionEnd end);
HandOverTo WhereLeftOversGo(void);
int BeginLogonRun(LPCWSTR pszHold, LPCWSTR pszExe, LPCWSTR pszLog);
int AddToLogonList(LPCWSTR pszPath);
int AddHandedToLogonList(LPCWSTR pszPath, const FileIdentity *pIdentity, const FileState *pFile);
void EndLogonRun(int bNeeded);
int TakeHandedLine(WCHAR *szLine, LPCWSTR pszListDir, int bTell);

/* The RunOnce command is "EXE" /LOG="LOG" "LIST" where it fits, else
   "EXE" /LOGON=ID, which fits whatever the log's and the list's paths:
   ID is the holding directory's name after UnloadRX-held- (digits and
   dashes, IsLogonId), beside the exe, and the list's first line names the
   log. FindLogonRunFiles gives the logon's run its list (in szList) and
   log (in szLog, "" for none) from ID: 0 when ID is none. */
int IsLogonId(LPCWSTR pszId);
int FindLogonRunFiles(LPCWSTR pszId, WCHAR *szList, WCHAR *szLog);

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct LogonPart {
    /* The logon run this run sets up: its list, open while names are added,
       and the RunOnce value that starts it ("" until it is written). */
    WCHAR szLogonList[LONG_PATH_BUFFER];
    UniqueHandle logonList;
    DWORD dwHanded; /* lines of listed files and directories in it */
    WCHAR szValueName[LONG_PATH_BUFFER];
    WCHAR szCommand[LONG_PATH_BUFFER]; /* the RunOnce value's command */
    WCHAR szHandedPath[LONG_PATH_BUFFER]; /* a handed line: the path and its mark */
    WCHAR szFull[LONG_PATH_BUFFER];       /* a logon list's line made full */
    SessionEnd sessionEnd;
};
void UseLogonPart(LogonPart *pPart);
}  // namespace unloadrx::actions
#endif

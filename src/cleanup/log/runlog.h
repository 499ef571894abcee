/* The run's log: written only when the command line names one. Each line
   begins with the local time and goes out whole, in one WriteFile, as it
   happens, so that a run that is ended leaves what it wrote. */
#ifndef UNLOADRX_RUNLOG_H
#define UNLOADRX_RUNLOG_H

#include "platform/platform.h"
#include "cleanup/base/keptcodes.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/base/widetext.h"
#include "cleanup/base/owners.h"
#include "cleanup/path/hashtable.h"
#include "cleanup/fsio/filehandle.h"

namespace unloadrx::log {
using namespace unloadrx::base;
using namespace unloadrx::path;
using namespace unloadrx::fsio;


/* Opens pszFull (a full path) to append to, with a byte order mark when it
   is new. 0 when it cannot be opened, is no file on a disk, or is the list
   at pszList (a full path, or ""), under whatever name: the run goes on
   without a log, and nothing is written to the list. */
int OpenRunLog(LPCWSTR pszFull, LPCWSTR pszList);
/* 1 when pIdentity is the log's file. */
int IsRunLog(const FileIdentity *pIdentity);
/* At the very end: the log closed, and all it kept forgotten. */
void CloseRunLog(void);
int IsLogging(void);
/* The log's own full path; "" without a log. */
LPCWSTR GetRunLogPath(void);

/* One line, built piece by piece: LogBegin starts it with the time,
   LogFinish writes it. A line too long for the buffer is cut, never
   overrun. */
void LogBegin(void);
void LogText(const char *pszText); /* ASCII */
void LogPath(LPCWSTR pszText);
void LogNumber(DWORD dwNumber);
/* "32 ERROR_SHARING_VIOLATION" */
void LogError(DWORD dwError);
void LogFinish(void);
/* A whole line of ASCII text. */
void LogLine(const char *pszText);

/* What a pass did with one entry. */
enum class EntryOutcome {
    Deleted,
    Gone,           /* nothing there */
    AbsentAtStart,  /* nothing was there when the run started */
    NotAFile,       /* a device, a volume, what cannot be told */
    Directory,      /* a directory: removed once it is empty */
    NoFilePath,     /* a device, or a path too long to name a file */
    RunFile,        /* the list, the log or this exe */
    AnotherFile,    /* not the file the run started with */
    NewInstall,     /* a new install writes in its directory */
    NotRecorded,    /* no memory to record what the run saw */
    NotInRecord,    /* no record of it: a line added since the start */
    Refused,        /* with a Windows error */
    NameStays,      /* deleted, its name kept by a program holding it */
    MovedOut,       /* in use: moved into the holding directory */
    CopyLeft,       /* the same, a copy of it left in its place */
    NameWatched,    /* deleted before, its name told by its directory's read */
    NameGone,       /* that name gone: kept as its last outcome, no line */
    CopyGoesOn      /* the copy to leave goes on at the next slice */
};

/* A pass starts: the timer's, or brought forward by a command from outside. */
void LogPassStart(int bCommand);
/* The entry pszFull (a full path) and what the pass did with it. Per entry
   the first outcome and every change are written; the same refusal again is
   counted, and told at the end. */
void LogEntry(LPCWSTR pszFull, EntryOutcome outcome, DWORD dwError);
void LogPassEnd(int nVerdict);
/* At the end: one line for an entry still left, if it is one. */
void LogEntryLeft(LPCWSTR pszFull);
/* The counted repeats, once the entries left are told. */
void LogRepeats(void);

/* A listed file moved out of the way: from, to, and why it could not be
   deleted where it was. */
void LogMove(LPCWSTR pszFrom, LPCWSTR pszTo, DWORD dwRefusal);
/* A line of pszText (ASCII), pszPath and, when dwError is not 0, the error. */
void LogPathLine(const char *pszText, LPCWSTR pszPath, DWORD dwError);

/* A directory removal tried: removed, or kept and why. */
void LogDirectory(LPCWSTR pszDir, int bRemoved, DWORD dwError);

/* A line holds two paths and some text; in UTF-8 a unit takes up to 3 bytes. */
constexpr int LOG_LINE_UNITS = 2 * LONG_PATH_BUFFER + 512;

/* What this unit keeps for the run: a part of the run's one state record
   (pass/run.h), which the run gives it before anything else is called. */
struct RunLogPart {
    UniqueHandle log;
    WCHAR szLogPath[LONG_PATH_BUFFER];
    FileIdentity logIdentity;
    WCHAR szLine[LOG_LINE_UNITS];
    int nLine;
    char achUtf8[3 * LOG_LINE_UNITS];
    HashTable logged;
    int bLoggedIncomplete; /* some entry found no memory for its record */
    DWORD dwPass;
    DWORD dwPassDeleted;
    DWORD dwPassRefused;
    DWORD dwPassUnchanged;
    DWORD dwHoldersPassMs; /* the Restart Manager's time this pass */
    DWORD dwRepeats; /* of the whole run */
    int bInPass;     /* between a pass's start and its end */
};
void UseRunLogPart(RunLogPart *pPart);
}  // namespace unloadrx::log
#endif

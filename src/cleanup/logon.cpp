#include "cleanup/cleanup.h"
#include "cleanup/widetext.h"
#include "cleanup/runlog.h"

/* Moved files that outlive the run. Only an administrator may have the next
   restart delete them; anyone else hands them to the next logon: a list of
   them beside them, and one RunOnce value of the user's that starts
   UnloadRX on it, an ordinary run, which deletes them and the holding
   directory with its list. The calls are ADVAPI32's, found at run time. */

typedef BOOL(WINAPI *ALLOCATEANDINITIALIZESID)(PVOID, BYTE, DWORD, DWORD, DWORD, DWORD,
                                               DWORD, DWORD, DWORD, DWORD, PVOID *);
typedef BOOL(WINAPI *CHECKTOKENMEMBERSHIP)(HANDLE, PVOID, BOOL *);
typedef PVOID(WINAPI *FREESID)(PVOID);
typedef LONG(WINAPI *REGCREATEKEYEXW)(HANDLE, LPCWSTR, DWORD, LPWSTR, DWORD, DWORD, PVOID, HANDLE *,
                                      DWORD *);
typedef LONG(WINAPI *REGSETVALUEEXW)(HANDLE, LPCWSTR, DWORD, DWORD, const BYTE *, DWORD);
typedef LONG(WINAPI *REGCLOSEKEY)(HANDLE);
typedef LONG(WINAPI *REGDELETEVALUEW)(HANDLE, LPCWSTR);
typedef void (*ANYPROC)(void);

/* BUILTIN\Administrators: S-1-5-32-544. The authority is six bytes, its
   value in the last. */
#define SID_AUTHORITY_BYTES 6
static const BYTE NT_AUTHORITY_VALUE = 5;
static const DWORD BUILTIN_DOMAIN_RID = 32;
static const DWORD ADMINISTRATORS_RID = 544;

/* The most a RunOnce value's command line may hold. */
static const int RUN_ONCE_LIMIT = 260;
static const DWORD KEY_SET_VALUE_ACCESS = 0x0002;
static const DWORD REG_SZ_TYPE = 1;
static const DWORD CREATE_NEW_FILE = 1;
static const LONG HKEY_CURRENT_USER_VALUE = (LONG)0x80000001UL;

static const WCHAR s_szRunOnce[] = {'S', 'o', 'f', 't', 'w', 'a', 'r', 'e', '\\', 'M', 'i', 'c', 'r', 'o',
                                    's', 'o', 'f', 't', '\\', 'W', 'i', 'n', 'd', 'o', 'w', 's', '\\',
                                    'C', 'u', 'r', 'r', 'e', 'n', 't', 'V', 'e', 'r', 's', 'i', 'o', 'n',
                                    '\\', 'R', 'u', 'n', 'O', 'n', 'c', 'e', 0};

static WCHAR s_szLogonList[LONG_PATH_BUFFER];
static WCHAR s_szCommand[LONG_PATH_BUFFER];
static HANDLE s_hLogonList = INVALID_HANDLE_VALUE;
static const WCHAR s_szNoLog[] = {0};

static ANYPROC FindAdvapiCall(const char *pszName)
{
    HMODULE hModule = LoadSystemLibrary("advapi32.dll");

    return hModule != NULL ? reinterpret_cast<ANYPROC>(GetProcAddress(hModule, pszName)) : NULL;
}

int IsAdministrator(void)
{
    ALLOCATEANDINITIALIZESID pfnAllocate =
        reinterpret_cast<ALLOCATEANDINITIALIZESID>(FindAdvapiCall("AllocateAndInitializeSid"));
    CHECKTOKENMEMBERSHIP pfnCheck = reinterpret_cast<CHECKTOKENMEMBERSHIP>(FindAdvapiCall("CheckTokenMembership"));
    FREESID pfnFree = reinterpret_cast<FREESID>(FindAdvapiCall("FreeSid"));
    BYTE abAuthority[SID_AUTHORITY_BYTES] = {0, 0, 0, 0, 0, NT_AUTHORITY_VALUE};
    PVOID pSid = NULL;
    BOOL bMember = FALSE;
    int nAdministrator = -1;

    if (pfnAllocate == NULL || pfnCheck == NULL || pfnFree == NULL)
        return -1;
    if (!pfnAllocate(abAuthority, 2, BUILTIN_DOMAIN_RID, ADMINISTRATORS_RID, 0, 0, 0, 0, 0, 0,
                     &pSid))
        return -1;
    /* The token's own view: a group held for deny only, as a standard
       user's Administrators is, does not count. */
    if (pfnCheck(NULL, pSid, &bMember))
        nAdministrator = bMember != FALSE;
    pfnFree(pSid);
    return nAdministrator;
}



static int WriteUnits(LPCWSTR pszUnits, int nLength)
{
    DWORD cbWritten = 0;
    DWORD cb = (DWORD)(nLength * sizeof(WCHAR));

    return WriteFile(s_hLogonList, pszUnits, cb, &cbWritten, NULL) && cbWritten == cb;
}

static int BeginLogonList(LPCWSTR pszHold)
{
    static const WCHAR szName[] = {'\\', 'U', 'n', 'l', 'o', 'a', 'd', 'R', 'X', '-', 'l', 'o', 'g', 'o',
                                   'n', '.', 'l', 's', 't', 0};
    static const WCHAR szMark[] = {0xFEFF};

    s_szLogonList[0] = 0;
    if (!AppendText(s_szLogonList, pszHold) ||
        !AppendText(s_szLogonList, szName))
        return 0;
    /* A name of the run's own, in its own directory: never another file. */
    s_hLogonList = CreateFileW(s_szLogonList, FILE_APPEND_DATA, 0, NULL, CREATE_NEW_FILE,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    if (s_hLogonList == INVALID_HANDLE_VALUE)
        return 0;
    if (!WriteUnits(szMark, 1)) {
        CloseHandle(s_hLogonList);
        s_hLogonList = INVALID_HANDLE_VALUE;
        return 0;
    }
    return 1;
}

int AddToLogonList(LPCWSTR pszPath)
{
    static const WCHAR szLineEnd[] = {'\r', '\n'};

    return s_hLogonList != INVALID_HANDLE_VALUE && WriteUnits(pszPath, TextLength(pszPath)) &&
           WriteUnits(szLineEnd, 2);
}

/* "EXE" [/LOG="LOG"] "LIST" in s_szCommand: 0 when it does not fit. */
static int MakeLogonCommand(LPCWSTR pszExe, LPCWSTR pszLog)
{
    static const WCHAR szQuote[] = {'"', 0};
    static const WCHAR szLog[] = {' ', '/', 'L', 'O', 'G', '=', '"', 0};
    static const WCHAR szBetween[] = {'"', ' ', '"', 0};

    s_szCommand[0] = 0;
    return AppendText(s_szCommand, szQuote) && AppendText(s_szCommand, pszExe) &&
           (pszLog[0] == 0 || (AppendText(s_szCommand, szQuote) &&
                               AppendText(s_szCommand, szLog) &&
                               AppendText(s_szCommand, pszLog))) &&
           AppendText(s_szCommand, szBetween) &&
           AppendText(s_szCommand, s_szLogonList) &&
           AppendText(s_szCommand, szQuote);
}

/* The user's RunOnce key, open to set values; NULL when it cannot be. */
static HANDLE OpenRunOnceKey(void)
{
    REGCREATEKEYEXW pfnCreate = reinterpret_cast<REGCREATEKEYEXW>(FindAdvapiCall("RegCreateKeyExW"));
    HANDLE hCurrentUser = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(HKEY_CURRENT_USER_VALUE));
    HANDLE hKey = NULL;

    if (pfnCreate == NULL ||
        pfnCreate(hCurrentUser, s_szRunOnce, 0, NULL, 0, KEY_SET_VALUE_ACCESS, NULL, &hKey, NULL) != 0)
        return NULL;
    return hKey;
}

static void CloseRunOnceKey(HANDLE hKey)
{
    REGCLOSEKEY pfnClose = reinterpret_cast<REGCLOSEKEY>(FindAdvapiCall("RegCloseKey"));

    if (pfnClose != NULL)
        pfnClose(hKey);
}

/* The value under the user's RunOnce key, named pszName. */
static int SetRunOnceValue(LPCWSTR pszName)
{
    REGSETVALUEEXW pfnSet = reinterpret_cast<REGSETVALUEEXW>(FindAdvapiCall("RegSetValueExW"));
    HANDLE hKey;
    LONG lResult;

    if (pfnSet == NULL || (hKey = OpenRunOnceKey()) == NULL)
        return 0;
    lResult = pfnSet(hKey, pszName, 0, REG_SZ_TYPE, reinterpret_cast<const BYTE *>(s_szCommand),
                     (DWORD)((TextLength(s_szCommand) + 1) * sizeof(WCHAR)));
    CloseRunOnceKey(hKey);
    return lResult == 0;
}

/* The value named pszName under the user's RunOnce key, deleted. */
static void DeleteRunOnceValue(LPCWSTR pszName)
{
    REGDELETEVALUEW pfnDelete = reinterpret_cast<REGDELETEVALUEW>(FindAdvapiCall("RegDeleteValueW"));
    HANDLE hKey;

    if (pfnDelete == NULL || (hKey = OpenRunOnceKey()) == NULL)
        return;
    pfnDelete(hKey, pszName);
    CloseRunOnceKey(hKey);
}

int BeginLogonRun(LPCWSTR pszHold, LPCWSTR pszExe, LPCWSTR pszLog, LPCWSTR pszName)
{
    int nLength;

    if (!BeginLogonList(pszHold))
        return 0;
    /* Without the log, when the two do not fit the limit together. */
    if (!MakeLogonCommand(pszExe, pszLog) || TextLength(s_szCommand) > RUN_ONCE_LIMIT)
        MakeLogonCommand(pszExe, s_szNoLog);
    nLength = TextLength(s_szCommand);
    if (nLength == 0 || nLength > RUN_ONCE_LIMIT) {
        LogBegin();
        LogText("no run at the next logon: its command line would be ");
        LogNumber((DWORD)nLength);
        LogText(" characters, over the 260 a RunOnce value may hold; the files stay in the holding directory");
        LogFinish();
    } else if (!SetRunOnceValue(pszName)) {
        LogLine("no run at the next logon: the RunOnce value cannot be written; the files stay in the holding directory");
    } else {
        LogPathLine("the next logon runs: ", s_szCommand, 0);
        LogLine("  (if UnloadRX.exe is gone by then, the files stay in the holding directory)");
        return 1;
    }
    CloseHandle(s_hLogonList);
    s_hLogonList = INVALID_HANDLE_VALUE;
    DeleteFileW(s_szLogonList);
    return 0;
}

void EndLogonRun(int bNeeded, LPCWSTR pszName)
{
    if (s_hLogonList == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(s_hLogonList);
    s_hLogonList = INVALID_HANDLE_VALUE;
    if (bNeeded)
        return;
    /* Every moved file went: nothing is left for the logon to do. */
    DeleteRunOnceValue(pszName);
    DeleteFileW(s_szLogonList);
    LogLine("the next logon's run is taken back: nothing is left for it");
}

#include "cleanup/fsio/keptfolders.h"
#include "cleanup/base/widetext.h"
#include "cleanup/base/procs.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/path/pathkey.h"
#include "cleanup/path/hashtable.h"
#include "cleanup/fsio/holders.h"
#include "cleanup/fsio/filehandle.h"
#include "cleanup/base/owners.h"

namespace unloadrx::fsio {
using namespace unloadrx::base;
using namespace unloadrx::path;

/* Folders no run removes, whatever the list says and however empty they
   are: a volume's root in any form, and the folders the system and the user
   rely on, with every folder above one of them (C:\Users, AppData). They
   are known by the long form of their path, as the snapshot knows names,
   and by their volume and file ID, whatever path names them. */

struct KeptFolder {
    unsigned long long qwHash;
};

/* This unit's part of the run's state, which the run gives it. */
static KeptFoldersPart *s_run;

/* The directory open as hDir (by path: at pszDir itself, not where a link
   leads): its file ID (0: not read) and its key by volume and file ID (0:
   none). The volume's
   serial costs a read of the volume under Wine, a third of a removal: a
   check (not bWhole) asks for it only for an ID a kept folder has. */
static void ReadOpenDirectoryKeys(HANDLE hDir, int bWhole, unsigned long long *pqwIndex,
                                  unsigned long long *pqwKey)
{
    static const unsigned long long MIX = 0x9E3779B97F4A7C15ULL;
    static const int DWORD_BITS = 32;
    FileIdentity identity;

    *pqwIndex = ReadOpenFileIndex(hDir);
    *pqwKey = 0;
    if (bWhole || *pqwIndex == 0 || !s_run->bIndexesWhole || FindRecord(&s_run->keptIndexes, *pqwIndex) != NULL) {
        ReadOpenFileIdentity(hDir, &identity);
        if (identity.dwIndexHigh != 0 || identity.dwIndexLow != 0) {
            *pqwKey = (identity.dwVolume * MIX) ^
                      ((unsigned long long)identity.dwIndexHigh << DWORD_BITS | identity.dwIndexLow);
            if (*pqwKey == 0)
                *pqwKey = 1;
        }
    }
}

static void ReadDirectoryKeys(LPCWSTR pszDir, int bWhole, unsigned long long *pqwIndex,
                              unsigned long long *pqwKey)
{
    UniqueHandle dir(OpenToLookAt(pszDir));

    *pqwIndex = 0;
    *pqwKey = 0;
    if (dir.IsValid())
        ReadOpenDirectoryKeys(dir.Get(), bWhole, pqwIndex, pqwKey);
}

/* The shell's known folders: the user's profile and what it holds, the
   public and common ones, the system's. */
static const GUID s_aKnownFolders[] = {
    {0x5e6c858f, 0x0e22, 0x4760, {0x9a, 0xfe, 0xea, 0x33, 0x17, 0xb6, 0x71, 0x73}}, /* Profile */
    {0xb4bfcc3a, 0xdb2c, 0x424c, {0xb0, 0x29, 0x7f, 0xe9, 0x9a, 0x87, 0xc6, 0x41}}, /* Desktop */
    {0xfdd39ad0, 0x238f, 0x46af, {0xad, 0xb4, 0x6c, 0x85, 0x48, 0x03, 0x69, 0xc7}}, /* Documents */
    {0x374de290, 0x123f, 0x4565, {0x91, 0x64, 0x39, 0xc4, 0x92, 0x5e, 0x46, 0x7b}}, /* Downloads */
    {0x4bd8d571, 0x6d19, 0x48d3, {0xbe, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0e, 0x43}}, /* Music */
    {0x33e28130, 0x4e1e, 0x4676, {0x83, 0x5a, 0x98, 0x39, 0x5c, 0x3b, 0xc3, 0xbb}}, /* Pictures */
    {0x18989b1d, 0x99b5, 0x455b, {0x84, 0x1c, 0xab, 0x7c, 0x74, 0xe4, 0xdd, 0xfc}}, /* Videos */
    {0x1777f761, 0x68ad, 0x4d8a, {0x87, 0xbd, 0x30, 0xb7, 0x59, 0xfa, 0x33, 0xdd}}, /* Favorites */
    {0x3eb685db, 0x65f9, 0x4cf6, {0xa0, 0x3a, 0xe3, 0xef, 0x65, 0x72, 0x9f, 0x3d}}, /* RoamingAppData */
    {0xf1b32785, 0x6fba, 0x4fcf, {0x9d, 0x55, 0x7b, 0x8e, 0x7f, 0x15, 0x70, 0x91}}, /* LocalAppData */
    {0xa520a1a4, 0x1780, 0x4ff6, {0xbd, 0x18, 0x16, 0x73, 0x43, 0xc5, 0xaf, 0x16}}, /* LocalAppDataLow */
    {0x5cd7aee2, 0x2219, 0x4a67, {0xb8, 0x5d, 0x6c, 0x9c, 0xe1, 0x56, 0x60, 0xcb}}, /* UserProgramFiles */
    {0xbcbd3057, 0xca5c, 0x4622, {0xb4, 0x2d, 0xbc, 0x56, 0xdb, 0x0a, 0xe5, 0x16}}, /* UserProgramFilesCommon */
    {0x625b53c3, 0xab48, 0x4ec1, {0xba, 0x1f, 0xa1, 0xef, 0x41, 0x46, 0xfc, 0x19}}, /* StartMenu */
    {0xa77f5d77, 0x2e2b, 0x44c3, {0xa6, 0xa2, 0xab, 0xa6, 0x01, 0x05, 0x4a, 0x51}}, /* Programs */
    {0xb97d20bb, 0xf46a, 0x4c97, {0xba, 0x10, 0x5e, 0x36, 0x08, 0x43, 0x08, 0x54}}, /* Startup */
    {0x8983036c, 0x27c0, 0x404b, {0x8f, 0x08, 0x10, 0x2d, 0x10, 0xdc, 0xfd, 0x74}}, /* SendTo */
    {0xa63293e8, 0x664e, 0x48db, {0xa0, 0x79, 0xdf, 0x75, 0x9e, 0x05, 0x09, 0xf7}}, /* Templates */
    {0x62ab5d82, 0xfdc1, 0x4dc3, {0xa9, 0xdd, 0x07, 0x0d, 0x1d, 0x49, 0x5d, 0x97}}, /* ProgramData */
    {0xdfdf76a2, 0xc82a, 0x4d63, {0x90, 0x6a, 0x56, 0x44, 0xac, 0x45, 0x73, 0x85}}, /* Public */
    {0xc4aa340d, 0xf20f, 0x4863, {0xaf, 0xef, 0xf8, 0x7e, 0xf2, 0xe6, 0xba, 0x25}}, /* PublicDesktop */
    {0xed4824af, 0xdce4, 0x45a8, {0x81, 0xe2, 0xfc, 0x79, 0x65, 0x08, 0x36, 0x34}}, /* PublicDocuments */
    {0xa4115719, 0xd62e, 0x491d, {0xaa, 0x7c, 0xe7, 0x4b, 0x8b, 0xe3, 0xb0, 0x67}}, /* CommonStartMenu */
    {0x0139d44e, 0x6afe, 0x49f2, {0x86, 0x90, 0x3d, 0xaf, 0xca, 0xe6, 0xff, 0xb8}}, /* CommonPrograms */
    {0x82a5ea35, 0xd9cd, 0x47c5, {0x96, 0x29, 0xe1, 0x5d, 0x2f, 0x71, 0x4e, 0x6e}}, /* CommonStartup */
    {0xf38bf404, 0x1d43, 0x42f2, {0x93, 0x05, 0x67, 0xde, 0x0b, 0x28, 0xfc, 0x23}}, /* Windows */
    {0x1ac14e77, 0x02e7, 0x4e5d, {0xb7, 0x44, 0x2e, 0xb1, 0xae, 0x51, 0x98, 0xb7}}, /* System */
    {0xd65231b0, 0xb2f1, 0x4857, {0xa4, 0xce, 0xa8, 0xe7, 0xc6, 0xea, 0x7d, 0x27}}, /* SystemX86 */
    {0x905e63b6, 0xc1bf, 0x494e, {0xb2, 0x9c, 0x65, 0xb7, 0x32, 0xd3, 0xd2, 0x1a}}, /* ProgramFiles */
    {0x7c5a40ef, 0xa0fb, 0x4bfc, {0x87, 0x4a, 0xc0, 0xf2, 0xe0, 0xb9, 0xfa, 0x8e}}, /* ProgramFilesX86 */
    {0xf7f1ed05, 0x9f6d, 0x47a2, {0xaa, 0xae, 0x29, 0xd3, 0x17, 0xc6, 0xf0, 0x66}}, /* ProgramFilesCommon */
    {0xde974d24, 0xd9c6, 0x4d3e, {0xbf, 0x91, 0xf4, 0x45, 0x51, 0x20, 0xb9, 0x17}}, /* ProgramFilesCommonX86 */
    {0x0762d272, 0xc50a, 0x4bb0, {0xa3, 0x82, 0x69, 0x7d, 0xcd, 0x72, 0x9b, 0x80}}, /* UserProfiles */
    {0xfd228cb7, 0xae11, 0x4ae3, {0x86, 0x4c, 0x16, 0xf3, 0x91, 0x0a, 0xb8, 0xfe}}, /* Fonts */
};

/* The native Program Files of 64-bit Windows, which a 32-bit program's
   known folders do not give. */
static const char *const s_apszFolderVariables[] = {"ProgramW6432", "CommonProgramW6432"};

typedef LONG(WINAPI *SHGETKNOWNFOLDERPATH)(const GUID *, DWORD, HANDLE, LPWSTR *);
typedef void(WINAPI *COTASKMEMFREE)(LPVOID);
typedef LONG(WINAPI *COINITIALIZEEX)(LPVOID, DWORD);
typedef void(WINAPI *COUNINITIALIZE)(void);
typedef LONG(WINAPI *COCREATEINSTANCE)(const GUID *, LPVOID, DWORD, const GUID *, LPVOID *);

/* The shell's known folder manager: every folder the system knows, its own
   and those programs registered, not a list of ours. Only the first slots
   of its table of calls are used. */
struct KnownFolderManagerCalls {
    /* cppcheck-suppress unusedStructMember ; QueryInterface and AddRef, never called */
    LPVOID apBefore[2];
    DWORD(WINAPI *Release)(LPVOID);
    /* cppcheck-suppress unusedStructMember ; the CSIDL calls, never called */
    LPVOID apCsidl[2];
    LONG(WINAPI *GetFolderIds)(LPVOID, GUID **, DWORD *);
};
struct KnownFolderManager {
    const KnownFolderManagerCalls *pCalls;
};
static const GUID s_clsidKnownFolderManager = {0x4df0c730, 0xdf9d, 0x4ae3,
                                               {0x91, 0x53, 0xaa, 0x6b, 0x82, 0xe9, 0x79, 0x5a}};
static const GUID s_iidKnownFolderManager = {0x8be2d872, 0x86aa, 0x4d47, {0xb7, 0x76, 0x32, 0xcc, 0xa4, 0x0c, 0x70, 0x18}};
constexpr DWORD COINIT_APARTMENT = 0x2;
constexpr DWORD INPROC_SERVER = 0x1;
constexpr LONG CHANGED_MODE = (LONG)0x80010106UL; /* RPC_E_CHANGED_MODE: COM is the thread's already */

/* Not created or checked: only its path is wanted. */
constexpr DWORD KF_FLAG_DONT_VERIFY = 0x00004000;

/* The folder szFolder and every folder above it, without a trailing
   backslash; a root is kept whatever its form. szFolder is cut on the way up. */
static void KeepFolderAndParents(WCHAR *szFolder)
{
    int nLength = 0;

    while (szFolder[nLength] != 0)
        nLength++;
    while (nLength > 0 && szFolder[nLength - 1] == '\\')
        szFolder[--nLength] = 0;
    while (nLength > 0) {
        if (!IsVolumeRoot(szFolder)) {
            unsigned long long qwHash = HashDirectoryPath(szFolder);
            unsigned long long qwIndex;
            unsigned long long qwKey;

            /* Kept already, and so every folder above it: one open each. */
            if (FindRecord(&s_run->kept, qwHash) != NULL)
                return;
            ReadDirectoryKeys(szFolder, 1, &qwIndex, &qwKey);
            InsertRecord(&s_run->kept, qwHash);
            if (qwKey != 0)
                InsertRecord(&s_run->keptIds, qwKey);
            if ((qwIndex == 0 || InsertRecord(&s_run->keptIndexes, qwIndex) == NULL) && qwKey != 0)
                s_run->bIndexesWhole = 0;
        }
        while (nLength > 0 && szFolder[nLength - 1] != '\\')
            nLength--;
        if (nLength > 0)
            szFolder[--nLength] = 0;
    }
}

/* The folder of the known folder ID, and every folder above it. */
static void KeepKnownFolder(SHGETKNOWNFOLDERPATH pfnGetPath, COTASKMEMFREE pfnFree, const GUID *pId)
{
    LPWSTR pszPath = NULL;

    if (pfnGetPath(pId, KF_FLAG_DONT_VERIFY, NULL, &pszPath) >= 0 && pszPath != NULL) {
        int n;

        for (n = 0; n < LONG_PATH_BUFFER - 1 && pszPath[n] != 0; n++)
            s_run->szFolder[n] = pszPath[n];
        s_run->szFolder[n] = 0;
        KeepFolderAndParents(s_run->szFolder);
    }
    if (pszPath != NULL)
        pfnFree(pszPath);
}

/* Every known folder the system lists; virtual ones have no path. */
static void KeepEveryKnownFolder(HMODULE hOle, SHGETKNOWNFOLDERPATH pfnGetPath, COTASKMEMFREE pfnFree)
{
    COINITIALIZEEX pfnInit = FindProc<COINITIALIZEEX>(hOle, "CoInitializeEx");
    COUNINITIALIZE pfnUninit =
        FindProc<COUNINITIALIZE>(hOle, "CoUninitialize");
    COCREATEINSTANCE pfnCreate =
        FindProc<COCREATEINSTANCE>(hOle, "CoCreateInstance");
    KnownFolderManager *pManager = NULL;
    GUID *pIds = NULL;
    DWORD dwCount = 0;
    LONG lInit;

    if (pfnInit == NULL || pfnUninit == NULL || pfnCreate == NULL)
        return;
    lInit = pfnInit(NULL, COINIT_APARTMENT);
    if (lInit < 0 && lInit != CHANGED_MODE)
        return;
    if (pfnCreate(&s_clsidKnownFolderManager, NULL, INPROC_SERVER, &s_iidKnownFolderManager,
                  reinterpret_cast<LPVOID *>(&pManager)) >= 0 &&
        pManager != NULL) {
        if (pManager->pCalls->GetFolderIds(pManager, &pIds, &dwCount) >= 0 && pIds != NULL) {
            DWORD i;

            for (i = 0; i < dwCount; i++)
                KeepKnownFolder(pfnGetPath, pfnFree, &pIds[i]);
            pfnFree(pIds);
        }
        pManager->pCalls->Release(pManager);
    }
    if (lInit >= 0)
        pfnUninit();
}

static void KeepKnownFolders(void)
{
    HMODULE hShell = LoadSystemLibrary("shell32.dll");
    HMODULE hOle = LoadSystemLibrary("ole32.dll");
    SHGETKNOWNFOLDERPATH pfnGetPath = NULL;
    COTASKMEMFREE pfnFree = NULL;
    size_t i;

    if (hShell != NULL)
        pfnGetPath = FindProc<SHGETKNOWNFOLDERPATH>(hShell, "SHGetKnownFolderPath");
    if (hOle != NULL)
        pfnFree = FindProc<COTASKMEMFREE>(hOle, "CoTaskMemFree");
    /* Before Vista: the system's own folders below still count. */
    if (pfnGetPath == NULL || pfnFree == NULL)
        return;
    /* These whatever the manager gives, should it give nothing. */
    for (i = 0; i < sizeof s_aKnownFolders / sizeof s_aKnownFolders[0]; i++)
        KeepKnownFolder(pfnGetPath, pfnFree, &s_aKnownFolders[i]);
    KeepEveryKnownFolder(hOle, pfnGetPath, pfnFree);
}

void RememberKeptFolders(void)
{
    /* In the Windows directory: the system's Temp, and the native System32
       as a 32-bit program on 64-bit Windows names it. */
    static const WCHAR szTemp[] = {'\\', 'T', 'e', 'm', 'p', 0};
    static const WCHAR szSysnative[] = {'\\', 'S', 'y', 's', 'n', 'a', 't', 'i', 'v', 'e', 0};
    static const WCHAR *const apszBelowWindows[] = {szTemp, szSysnative};
    DWORD dwLength;
    size_t i;

    FreeHashTable(&s_run->kept);
    FreeHashTable(&s_run->keptIds);
    FreeHashTable(&s_run->keptIndexes);
    s_run->bIndexesWhole = 1;
    KeepKnownFolders();
    dwLength = GetTempPathW(MAX_PATH + 1, s_run->szFolder);
    if (dwLength > 0 && dwLength <= MAX_PATH)
        KeepFolderAndParents(s_run->szFolder);
    dwLength = GetWindowsDirectoryW(s_run->szFolder, MAX_PATH);
    if (dwLength > 0 && dwLength < MAX_PATH) {
        KeepFolderAndParents(s_run->szFolder);
        for (i = 0; i < sizeof apszBelowWindows / sizeof apszBelowWindows[0]; i++) {
            int n;

            GetWindowsDirectoryW(s_run->szFolder, MAX_PATH);
            for (n = 0; apszBelowWindows[i][n] != 0; n++)
                s_run->szFolder[dwLength + n] = apszBelowWindows[i][n];
            s_run->szFolder[dwLength + n] = 0;
            KeepFolderAndParents(s_run->szFolder);
        }
    }
    dwLength = GetSystemDirectoryW(s_run->szFolder, MAX_PATH);
    if (dwLength > 0 && dwLength < MAX_PATH)
        KeepFolderAndParents(s_run->szFolder);
    for (i = 0; i < sizeof s_apszFolderVariables / sizeof s_apszFolderVariables[0]; i++) {
        WCHAR szName[sizeof "CommonProgramW6432"];
        int n;

        for (n = 0; s_apszFolderVariables[i][n] != 0; n++)
            szName[n] = (WCHAR)s_apszFolderVariables[i][n];
        szName[n] = 0;
        dwLength = GetEnvironmentVariableW(szName, s_run->szFolder, MAX_PATH);
        if (dwLength > 0 && dwLength < MAX_PATH)
            KeepFolderAndParents(s_run->szFolder);
    }
}

/* "X:", "X:\", "\\?\Volume{...}\", "\\srv\share\", in any form, with or
   without the last backslash. */
int IsVolumeRoot(LPCWSTR pszDir)
{
    LPCWSTR pszRest = SkipLongPrefix(pszDir);
    int nLength = 0;
    int nSeparators = 0;
    int i;

    while (pszRest[nLength] != 0)
        nLength++;
    if (nLength > 0 && pszRest[nLength - 1] == '\\')
        nLength--;
    if (nLength == 2 && pszRest[1] == ':')
        return 1;
    /* \\?\Volume{GUID}: SkipLongPrefix leaves it as written. */
    if (PathPrefixLength(pszRest, "Volume{")) {
        for (i = 0; i < nLength; i++)
            if (pszRest[i] == '}')
                return i == nLength - 1;
        return 0;
    }
    /* A share: "\srv\share" once the UNC prefix is gone. */
    if (pszRest[0] != '\\')
        return 0;
    for (i = 1; i < nLength; i++)
        if (pszRest[i] == '\\')
            nSeparators++;
    return nSeparators <= 1;
}

DWORD WhyFolderIsKeptByName(LPCWSTR pszDir)
{
    if (IsVolumeRoot(pszDir))
        return KEPT_VOLUME_ROOT;
    if (s_run->kept.dwCount > 0 && FindRecord(&s_run->kept, HashDirectoryPath(pszDir)) != NULL)
        return KEPT_KNOWN_FOLDER;
    return 0;
}

static DWORD WhyKeyIsKept(unsigned long long qwKey)
{
    return qwKey != 0 && FindRecord(&s_run->keptIds, qwKey) != NULL ? KEPT_KNOWN_FOLDER : 0;
}

DWORD WhyOpenFolderIsKept(LPCWSTR pszDir, HANDLE hDir)
{
    DWORD dwWhy = WhyFolderIsKeptByName(pszDir);
    unsigned long long qwIndex;
    unsigned long long qwKey;

    if (dwWhy != 0 || s_run->keptIds.dwCount == 0)
        return dwWhy;
    ReadOpenDirectoryKeys(hDir, 0, &qwIndex, &qwKey);
    return WhyKeyIsKept(qwKey);
}

DWORD WhyFolderIsKept(LPCWSTR pszDir)
{
    DWORD dwWhy = WhyFolderIsKeptByName(pszDir);

    if (dwWhy != 0 || s_run->keptIds.dwCount == 0)
        return dwWhy;
    UniqueHandle dir(OpenToLookAt(pszDir));
    return dir.IsValid() ? WhyOpenFolderIsKept(pszDir, dir.Get()) : 0;
}

void UseKeptFoldersPart(KeptFoldersPart *pPart)
{
    s_run = pPart;
    InitHashTable(&pPart->kept, sizeof(KeptFolder));
    InitHashTable(&pPart->keptIds, sizeof(KeptFolder));
    InitHashTable(&pPart->keptIndexes, sizeof(KeptFolder));
}
}  // namespace unloadrx::fsio

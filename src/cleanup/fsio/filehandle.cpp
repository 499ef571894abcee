#include "cleanup/fsio/filehandle.h"
#include "cleanup/base/widetext.h"
#include "cleanup/base/procs.h"
#include "cleanup/path/fullpath.h"
#include "cleanup/base/owners.h"

#include <string.h>

namespace unloadrx::fsio {
using namespace unloadrx::base;
using namespace unloadrx::path;

/* This unit's part of the run's state, which the run gives it. */
static FileHandlePart *s_run;

constexpr DWORD DISPOSITION_EX_MAJOR = 10;
constexpr DWORD DISPOSITION_EX_BUILD = 14393;

constexpr int FILE_INTERNAL_INFORMATION = 6;
/* FileDispositionInfoEx (Windows 10 1607): POSIX semantics let the name go at
   once, even while another program holds the file with delete sharing. */
constexpr int DISPOSITION_INFO_EX = 21;
constexpr DWORD DISPOSE_DELETE = 0x1;
constexpr DWORD DISPOSE_POSIX_SEMANTICS = 0x2;
/* Windows 10 1809 and later: a read-only file is deleted as it is. */
constexpr DWORD DISPOSE_IGNORE_READONLY = 0x10;
constexpr DWORD IGNORE_READONLY_BUILD = 17763;

constexpr DWORD NAMES_READ_AGAIN = 0xFFFFFFFF;


void LoadFileCalls(void)
{
    static const WCHAR szKernel32[] = {'k', 'e', 'r', 'n', 'e', 'l', '3', '2', '.', 'd', 'l', 'l', 0};
    static const WCHAR szNtdll[] = {'n', 't', 'd', 'l', 'l', '.', 'd', 'l', 'l', 0};
    HMODULE hKernel32 = GetModuleHandleW(szKernel32);
    HMODULE hNtdll = GetModuleHandleW(szNtdll);

    s_run->szVolumeAsked[0] = 0;

    s_run->pfnGetInformation = NULL;
    s_run->pfnSetInformation = NULL;
    s_run->pfnQueryInformation = NULL;
    s_run->bNoDispositionEx = 0;
    if (hKernel32 != NULL) {
        s_run->pfnGetInformation = FindProc<GETFILEINFORMATIONBYHANDLEEX>(hKernel32, "GetFileInformationByHandleEx");
        s_run->pfnSetInformation = FindProc<SETFILEINFORMATIONBYHANDLE>(hKernel32, "SetFileInformationByHandle");
    }
    s_run->bSystemKnowsDispositionEx = 0;
    s_run->bSystemIgnoresReadOnly = 0;
    if (hNtdll != NULL) {
        OSVERSIONINFOW version;

        s_run->pfnQueryInformation = FindProc<NTQUERYINFORMATIONFILE>(hNtdll, "NtQueryInformationFile");
        if (ReadWindowsVersion(&version)) {
            s_run->bSystemKnowsDispositionEx =
                version.dwMajorVersion > DISPOSITION_EX_MAJOR ||
                (version.dwMajorVersion == DISPOSITION_EX_MAJOR && version.dwBuildNumber >= DISPOSITION_EX_BUILD);
            s_run->bSystemIgnoresReadOnly =
                version.dwMajorVersion > DISPOSITION_EX_MAJOR ||
                (version.dwMajorVersion == DISPOSITION_EX_MAJOR && version.dwBuildNumber >= IGNORE_READONLY_BUILD);
        }
    }
    /* Both or neither: a file opened by handle must be deletable by it. */
    if (s_run->pfnGetInformation == NULL || s_run->pfnSetInformation == NULL) {
        s_run->pfnGetInformation = NULL;
        s_run->pfnSetInformation = NULL;
    }
}

int HaveFileCalls(void)
{
    return s_run->pfnGetInformation != NULL;
}

static unsigned long long LargeValue(const LARGE_INTEGER *pValue)
{
    return (unsigned long long)pValue->QuadPart;
}

unsigned long long ReadOpenFileIndex(HANDLE hFile)
{
    UINT_PTR auStatus[2]; /* an IO_STATUS_BLOCK: the status, the information */
    LARGE_INTEGER id;

    id.QuadPart = 0;
    if (s_run->pfnQueryInformation == NULL ||
        s_run->pfnQueryInformation(hFile, auStatus, &id, sizeof id, FILE_INTERNAL_INFORMATION) < 0)
        return 0;
    return LargeValue(&id);
}

static unsigned long long SizeValue(DWORD dwHigh, DWORD dwLow)
{
    static const int DWORD_BITS = 32;

    return (unsigned long long)dwHigh << DWORD_BITS | dwLow;
}

int ReadOpenFile(HANDLE hFile, FileState *pState)
{
    FILE_BASIC_INFO basic;
    BY_HANDLE_FILE_INFORMATION info;

    memset(pState, 0, sizeof *pState);
    if (!s_run->pfnGetInformation(hFile, FileBasicInfo, &basic, sizeof basic))
        return 0;
    pState->dwAttributes = basic.FileAttributes;
    pState->qwLastWrite = LargeValue(&basic.LastWriteTime);
    pState->qwChange = LargeValue(&basic.ChangeTime);
    pState->qwFileId = ReadOpenFileIndex(hFile);
    /* The same ID on another volume is another file; a size tells a write
       where the volume keeps no change time. */
    pState->qwSize = SIZE_UNKNOWN;
    if (GetFileInformationByHandle(hFile, &info)) {
        pState->dwVolume = info.dwVolumeSerialNumber;
        pState->qwSize = SizeValue(info.nFileSizeHigh, info.nFileSizeLow);
    }
    return 1;
}

static int ClearReadOnly(HANDLE hFile, DWORD dwAttributes)
{
    FILE_BASIC_INFO basic;

    /* Times of zero are left as they are. */
    memset(&basic, 0, sizeof basic);
    basic.FileAttributes = dwAttributes & ~(DWORD)FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return s_run->pfnSetInformation(hFile, FileBasicInfo, &basic, sizeof basic);
}

/* A refused deletion leaves the file as it was: its bit back. */
static void PutReadOnlyBack(HANDLE hFile, DWORD dwAttributes)
{
    FILE_BASIC_INFO basic;
    DWORD dwError = GetLastError();

    memset(&basic, 0, sizeof basic);
    basic.FileAttributes = dwAttributes;
    s_run->pfnSetInformation(hFile, FileBasicInfo, &basic, sizeof basic);
    SetLastError(dwError);
}

HANDLE OpenToDelete(LPCWSTR pszPath, DWORD dwMore)
{
    /* FILE_FLAG_OPEN_REPARSE_POINT holds for the last name alone: a junction
       on the way (an install moved to another drive) is gone through, as the
       installer's own paths went, while a link the line names is deleted as
       the link and never what it leads to. */
    return CreateFileW(pszPath, DELETE | FILE_READ_ATTRIBUTES | dwMore,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

HANDLE OpenDirectoryToRemove(LPCWSTR pszDir)
{
    return CreateFileW(pszDir, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

DWORD ReadOpenAttributes(HANDLE hFile)
{
    FILE_BASIC_INFO basic;

    return s_run->pfnGetInformation != NULL && s_run->pfnGetInformation(hFile, FileBasicInfo, &basic, sizeof basic)
               ? basic.FileAttributes
               : 0;
}

int RemoveOpenDirectory(HANDLE hDir)
{
    FILE_DISPOSITION_INFO disposition;

    disposition.DeleteFile = TRUE;
    return s_run->pfnSetInformation != NULL &&
           s_run->pfnSetInformation(hDir, FileDispositionInfo, &disposition, sizeof disposition);
}

Deletion DeleteOpenFile(HANDLE hFile, DWORD dwAttributes)
{
    int bReadOnly = (dwAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    int bCleared = 0;
    DWORD dwFlags = DISPOSE_DELETE | DISPOSE_POSIX_SEMANTICS;
    FILE_DISPOSITION_INFO disposition;

    if (bReadOnly && s_run->bSystemIgnoresReadOnly) {
        dwFlags |= DISPOSE_IGNORE_READONLY;
    } else if (bReadOnly) {
        if (!ClearReadOnly(hFile, dwAttributes))
            return Deletion::Refused;
        bCleared = 1;
    }
    if (!s_run->bNoDispositionEx) {
        if (s_run->pfnSetInformation(hFile, static_cast<FILE_INFO_BY_HANDLE_CLASS>(DISPOSITION_INFO_EX),
                                &dwFlags, sizeof dwFlags))
            return Deletion::AtOnce;
        /* An older system: it will not know the class next time either. On
           a newer one the file's volume refused it, and others may not. */
        if (GetLastError() == ERROR_INVALID_PARAMETER && !s_run->bSystemKnowsDispositionEx)
            s_run->bNoDispositionEx = 1;
    }
    /* And file systems without POSIX deletion. */
    if (bReadOnly && !bCleared) {
        if (!ClearReadOnly(hFile, dwAttributes))
            return Deletion::Refused;
        bCleared = 1;
    }
    disposition.DeleteFile = TRUE;
    if (s_run->pfnSetInformation(hFile, FileDispositionInfo, &disposition, sizeof disposition))
        return Deletion::AtClose;
    if (bCleared)
        PutReadOnlyBack(hFile, dwAttributes);
    return Deletion::Refused;
}

int IsRunningImage(LPCWSTR pszFull)
{
    /* Windows refuses writing to a mapped image with a sharing violation,
       whatever the sharing; the run's own handle shares all, and so does
       this one, which writes nothing. */
    UniqueHandle file(CreateFileW(pszFull, FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL));

    return !file.IsValid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

/* The header of an image: "MZ", the offset of the PE signature at 0x3C,
   and "PE\0\0" there, within the first block read. */
constexpr DWORD PE_OFFSET_AT = 0x3C;

ImageAnswer ReadImageAnswer(LPCWSTR pszFull)
{
    static const int BITS_PER_BYTE = 8;
    DWORD dwRead = 0;
    DWORD dwOffset;
    BOOL bRead;
    int i;
    UniqueHandle file(CreateFileW(pszFull, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL));

    if (!file.IsValid()) {
        DWORD dwError = GetLastError();

        /* Gone again: nothing is there to tell of anyone. */
        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? ImageAnswer::No : ImageAnswer::Unknown;
    }
    /* Only a disk's file is read: a pipe could keep the thread waiting. */
    if (GetFileType(file.Get()) != FILE_TYPE_DISK)
        return ImageAnswer::No;
    bRead = ReadFile(file.Get(), s_run->abHeader, IMAGE_HEADER_BYTES, &dwRead, NULL);
    if (!bRead)
        return ImageAnswer::Unknown;
    if (dwRead < PE_OFFSET_AT + 4 || s_run->abHeader[0] != 'M' || s_run->abHeader[1] != 'Z')
        return ImageAnswer::No;
    /* Little endian, as every field of the header. */
    dwOffset = 0;
    for (i = 3; i >= 0; i--)
        dwOffset = dwOffset << BITS_PER_BYTE | s_run->abHeader[PE_OFFSET_AT + (DWORD)i];
    if (dwOffset > dwRead - 4)
        return ImageAnswer::No;
    return s_run->abHeader[dwOffset] == 'P' && s_run->abHeader[dwOffset + 1] == 'E' && s_run->abHeader[dwOffset + 2] == 0 &&
                   s_run->abHeader[dwOffset + 3] == 0
               ? ImageAnswer::Yes
               : ImageAnswer::No;
}

int OpenDirectoryNames(LPCWSTR pszDir, DirectoryReader *pReader)
{
    pReader->bOpen = 0;
    if (s_run->pfnGetInformation == NULL)
        return 0;
    UniqueHandle dir(CreateFileW(pszDir, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL));
    /* Only a disk's names: a pass trusts a file it read here to be one. */
    if (!dir.IsValid() || GetFileType(dir.Get()) != FILE_TYPE_DISK)
        return 0;
    pReader->bOpen = 1;
    pReader->hDir = dir.Release();
    pReader->dwNext = NAMES_READ_AGAIN;
    pReader->bRestart = 1;
    return 1;
}

void CloseDirectoryNames(DirectoryReader *pReader)
{
    if (pReader->bOpen)
        CloseHandle(pReader->hDir);
    pReader->bOpen = 0;
}

int ReadDirectoryName(DirectoryReader *pReader, DirectoryName *pName)
{
    const FILE_ID_BOTH_DIR_INFO *pInfo;

    if (pReader->dwNext == NAMES_READ_AGAIN) {
        FILE_INFO_BY_HANDLE_CLASS level =
            pReader->bRestart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;

        pReader->bRestart = 0;
        if (!s_run->pfnGetInformation(pReader->hDir, level, pReader->aqwNames, sizeof pReader->aqwNames))
            return 0; /* ERROR_NO_MORE_FILES at the end */
        pReader->dwNext = 0;
    }
    pInfo = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(
        reinterpret_cast<const BYTE *>(pReader->aqwNames) + pReader->dwNext);
    pReader->dwNext = pInfo->NextEntryOffset != 0 ? pReader->dwNext + pInfo->NextEntryOffset
                                                  : NAMES_READ_AGAIN;
    pName->pszName = pInfo->FileName;
    pName->nLength = (int)(pInfo->FileNameLength / sizeof(WCHAR));
    pName->pszShortName = pInfo->ShortName;
    pName->nShortLength = (int)((BYTE)pInfo->ShortNameLength / sizeof(WCHAR));
    pName->state.dwAttributes = pInfo->FileAttributes;
    pName->state.qwLastWrite = LargeValue(&pInfo->LastWriteTime);
    pName->state.qwChange = LargeValue(&pInfo->ChangeTime);
    pName->state.qwFileId = LargeValue(&pInfo->FileId);
    pName->state.qwSize = LargeValue(&pInfo->EndOfFile);
    pName->state.dwVolume = 0;
    return 1;
}

unsigned long long FileTimeValue(const FILETIME *pTime)
{
    static const int DWORD_BITS = 32;

    return (unsigned long long)pTime->dwHighDateTime << DWORD_BITS | pTime->dwLowDateTime;
}

PathLook ReadFileAtPath(LPCWSTR pszFull, FileState *pState)
{
    WIN32_FILE_ATTRIBUTE_DATA data;

    memset(pState, 0, sizeof *pState);
    if (!GetFileAttributesExW(pszFull, GetFileExInfoStandard, &data)) {
        DWORD dwError = GetLastError();

        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? PathLook::Nothing
                                                                                 : PathLook::Unknown;
    }
    pState->dwAttributes = data.dwFileAttributes;
    pState->qwLastWrite = FileTimeValue(&data.ftLastWriteTime);
    pState->qwSize = SizeValue(data.nFileSizeHigh, data.nFileSizeLow);
    return PathLook::Something;
}


static int IsMovingSystem(LPCWSTR pszSystem)
{
    static const char *const apszMoving[] = {"NTFS", "ReFS"};
    unsigned i;
    int j;

    for (i = 0; i < sizeof apszMoving / sizeof apszMoving[0]; i++) {
        for (j = 0; apszMoving[i][j] != 0 && pszSystem[j] == (WCHAR)apszMoving[i][j]; j++)
            ;
        if (apszMoving[i][j] == 0 && pszSystem[j] == 0)
            return 1;
    }
    return 0;
}

int MovesDirectoryTimes(LPCWSTR pszDir)
{
    static const DWORD SYSTEM_NAME_UNITS = 16;
    WCHAR szSystem[SYSTEM_NAME_UNITS];

    if (!GetVolumePathNameW(pszDir, s_run->szVolume, LONG_PATH_BUFFER))
        return 0;
    if (s_run->szVolumeAsked[0] != 0 && CompareStringOrdinal(s_run->szVolume, -1, s_run->szVolumeAsked, -1, TRUE) == CSTR_EQUAL)
        return s_run->bVolumeMoves;
    if (!GetVolumeInformationW(s_run->szVolume, NULL, 0, NULL, NULL, NULL, szSystem, SYSTEM_NAME_UNITS))
        return 0;
    CopyText(s_run->szVolume, s_run->szVolumeAsked);
    s_run->bVolumeMoves = IsMovingSystem(szSystem);
    return s_run->bVolumeMoves;
}


int KeepsChangeTimes(LPCWSTR pszDir)
{
    return MovesDirectoryTimes(pszDir);
}

int RenameOpenFile(HANDLE hFile, LPCWSTR pszTarget)
{
    /* The NT form a rename through a handle takes: \\??\\C:\\... or \\??\\UNC\\... */
    static const char szNt[] = "\\??\\";
    static const char szUnc[] = "UNC";
    FILE_RENAME_INFO *pInfo = reinterpret_cast<FILE_RENAME_INFO *>(s_run->auRename);
    LPCWSTR pszRest = pszTarget;
    int nLength = 0;
    int i;

    memset(pInfo, 0, sizeof *pInfo); /* never over another file */
    for (i = 0; szNt[i] != 0; i++)
        pInfo->FileName[nLength++] = (WCHAR)szNt[i];
    if (PathPrefixLength(pszTarget, "\\\\?\\")) {
        pszRest = pszTarget + 4;
    } else if (PathPrefixLength(pszTarget, "\\\\")) {
        for (i = 0; szUnc[i] != 0; i++)
            pInfo->FileName[nLength++] = (WCHAR)szUnc[i];
        pszRest = pszTarget + 1;
    }
    for (i = 0; pszRest[i] != 0; i++) {
        if (nLength >= LONG_PATH_BUFFER - 1)
            return 0;
        pInfo->FileName[nLength++] = pszRest[i];
    }
    pInfo->FileName[nLength] = 0;
    pInfo->FileNameLength = (DWORD)(nLength * sizeof(WCHAR));
    return s_run->pfnSetInformation(hFile, FileRenameInfo, pInfo,
                               (DWORD)(sizeof *pInfo + nLength * sizeof(WCHAR)));
}

void UseFileHandlePart(FileHandlePart *pPart)
{
    s_run = pPart;
}
}  // namespace unloadrx::fsio

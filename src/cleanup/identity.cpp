/*
 * Tells whether two files are one and the same by volume serial number and file index, not by
 * path: ReadFileState fetches them, IsSameFile compares two such states.
 */
#include "cleanup/cleanup.h"

#include <string.h>

// 1 with the state filled; 0 when no such file exists; -1 for a directory or any other failure,
// such as access denied. The state stays all zero unless 1 is returned.
int ReadFileState(LPCWSTR pszPath, struct FileState *pState)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE hFile;
    int nResult = -1;

    memset(pState, 0, sizeof *pState);
    /* Attributes only, sharing all: it opens even while another program
       holds the file with no sharing at all. A directory does not open. */
    hFile = CreateFileW(pszPath, FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                        OPEN_EXISTING, 0, NULL);
    if (hFile == INVALID_HANDLE_VALUE) {
        DWORD dwError = GetLastError();

        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? 0 : -1;
    }
    if (GetFileInformationByHandle(hFile, &info) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        pState->dwVolume = info.dwVolumeSerialNumber;
        pState->dwIndexHigh = info.nFileIndexHigh;
        pState->dwIndexLow = info.nFileIndexLow;
        nResult = 1;
    }
    CloseHandle(hFile);
    return nResult;
}

// An index of zero means no identity, so two failed reads never match. An index is unique only
// within its volume, hence the serial number.
int IsSameFile(const struct FileState *pA, const struct FileState *pB)
{
    return (pA->dwIndexHigh != 0 || pA->dwIndexLow != 0) && pA->dwVolume == pB->dwVolume &&
           pA->dwIndexHigh == pB->dwIndexHigh && pA->dwIndexLow == pB->dwIndexLow;
}

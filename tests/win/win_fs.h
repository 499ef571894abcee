// Small file-system helpers for the tests that run on the real API. Paths are
// wide, and any length: helpers take the \\?\ form for long ones.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

// The form a path of any length can be handed to the system in.
inline std::wstring Long(const std::wstring &path) {
    return path.size() >= MAX_PATH && path.rfind(L"\\\\", 0) != 0 ? L"\\\\?\\" + path : path;
}

inline std::wstring CurrentDirectory() {
    wchar_t buf[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, buf);
    return buf;
}

inline bool Exists(const std::wstring &path) {
    return GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string Utf8(const std::wstring &text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, nullptr);
    return out;
}

inline void MakeDir(const std::wstring &path) {
    ASSERT_TRUE(CreateDirectoryW(Long(path).c_str(), nullptr)) << Utf8(path);
}

inline void MakeFile(const std::wstring &path, const std::string &bytes = "x",
                     DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE h = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           attributes, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << Utf8(path) << " error " << GetLastError();
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

// An executable image, as an installer writes one: a copy of this test
// program, bytes after it so that versions differ.
inline void MakeImage(const std::wstring &path, const std::string &tail = "") {
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    ASSERT_TRUE(CopyFileW(self, Long(path).c_str(), FALSE)) << Utf8(path) << " error " << GetLastError();
    HANDLE h = CreateFileW(Long(path).c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr);
    CloseHandle(h);
}

// Holds a file open as a running program does: sharing as given.
inline HANDLE Hold(const std::wstring &path, DWORD share) {
    return CreateFileW(Long(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Removes a tree the test made, whatever the test left in it.
inline void RemoveTree(const std::wstring &dir) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Long(dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = dir + L"\\" + name;
            SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(Long(path).c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(Long(dir).c_str());
}

// A fresh directory of the test's own under %TEMP%, and the current directory
// given back afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = CurrentDirectory();
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        static int counter;
        root = std::wstring(temp) + L"urx" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++counter);
        RemoveTree(root);
        MakeDir(root);
    }
    void TearDown() override {
        SetCurrentDirectoryW(saved.c_str());
        RemoveTree(root);
    }
    std::wstring saved;
    std::wstring root;
};

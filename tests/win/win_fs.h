// Small file-system helpers for the tests that run on the real API.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

inline std::string CurrentDirectory() {
    char buf[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(sizeof buf, buf);
    return buf;
}

inline bool Exists(const std::string &path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void MakeDir(const std::string &path) {
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
}

inline void MakeFile(const std::string &path, const std::string &bytes = "x",
                     DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << " error " << GetLastError();
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

// Removes a tree the test made, whatever the test left in it.
inline void RemoveTree(const std::string &dir) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName;
            if (name == "." || name == "..") continue;
            std::string path = dir + "\\" + name;
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    RemoveDirectoryA(dir.c_str());
}

// A fresh directory of the test's own under %TEMP%, and the current directory
// given back afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = CurrentDirectory();
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        static int counter;
        root = std::string(temp) + "urx" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(++counter);
        RemoveTree(root);
        MakeDir(root);
    }
    void TearDown() override {
        SetCurrentDirectoryA(saved.c_str());
        RemoveTree(root);
    }
    std::string saved;
    std::string root;
};

// The resources of the built UnloadRX.exe, read through the real loader.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

#pragma pack(push, 2)
// Two-byte packing keeps an entry at 14 bytes. With natural alignment the DWORD would pad it to
// 16, and each entry after the first would be read from the wrong offset.
struct GroupIconEntry {
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInRes;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

// Maps the exe once per test. Pointers from LockResource lead into that mapping, so they hold only
// until TearDown frees the module.
class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks module for null.
        const char *exe = std::getenv("UNLOADRX_EXE_WIN");
        ASSERT_NE(exe, nullptr);
        path = exe;
        // Mapped as data, the exe's own code does not run and its imports are not resolved, yet
        // the resource functions accept the handle.
        module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr) << exe << " error " << GetLastError();
    }
    void TearDown() override {
        if (module) FreeLibrary(module);
    }
    // The exe's version resource, whole; empty when it has none.
    std::vector<char> VersionInfo() const {
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        std::vector<char> data(size);
        // A failed read clears the buffer too, so callers need only test for empty.
        if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, data.data())) data.clear();
        return data;
    }
    std::string path;
    HMODULE module = nullptr;
};

struct Image {
    int width, height, bitCount;
    // Lets EXPECT_EQ compare whole vectors of images.
    bool operator==(const Image &o) const {
        return width == o.width && height == o.height && bitCount == o.bitCount;
    }
};

TEST_F(Resources, TwoIconGroupsEachWithTheThreeImages) {
    // Order counts as well as content: the vectors are compared element by element, in the order
    // of the group's entries.
    const std::vector<Image> expected = {{32, 32, 4}, {32, 32, 8}, {16, 16, 4}};
    for (int group : {1, 2}) {
        SCOPED_TRACE(group);
        HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(group), MAKEINTRESOURCEA(14));
        ASSERT_NE(res, nullptr);
        auto *header = static_cast<const GroupIconHeader *>(LockResource(LoadResource(module, res)));
        ASSERT_NE(header, nullptr);
        ASSERT_EQ(header->type, 1);
        // The entries start right behind the 6-byte header.
        auto *entries = reinterpret_cast<const GroupIconEntry *>(header + 1);
        std::vector<Image> images;
        for (int i = 0; i < header->count; i++) {
            images.push_back({entries[i].width, entries[i].height, entries[i].bitCount});
            // Each image is there and is a DIB of the size its entry claims.
            HRSRC icon = FindResourceA(module, MAKEINTRESOURCEA(entries[i].id), MAKEINTRESOURCEA(3));
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(SizeofResource(module, icon), entries[i].bytesInRes);
            auto *bih = static_cast<const BITMAPINFOHEADER *>(LockResource(LoadResource(module, icon)));
            EXPECT_EQ(bih->biWidth, entries[i].width);
            // An icon's DIB height covers the colour image and the mask stacked together, so a
            // 32-pixel icon stores 64.
            EXPECT_EQ(bih->biHeight, 2 * entries[i].height);
            EXPECT_EQ(bih->biBitCount, entries[i].bitCount);
        }
        EXPECT_EQ(images, expected);
    }
}

TEST_F(Resources, ManifestRunsAsInvoker) {
    HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(res, nullptr);
    // The resource need not end in a NUL, so its length comes from SizeofResource.
    std::string manifest(static_cast<const char *>(LockResource(LoadResource(module, res))),
                         SizeofResource(module, res));
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("supportedOS"), std::string::npos);
}

TEST_F(Resources, VersionInfoNamesTheProduct) {
    std::vector<char> data = VersionInfo();
    ASSERT_FALSE(data.empty());
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // The pointer returned leads into data, which must outlive it, and is not freed.
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    char *text = nullptr;
    // The lookup names one string table, 040904B0; strings filed under another key would not be
    // found.
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\OriginalFilename",
                               reinterpret_cast<void **>(&text), &length));
    EXPECT_STREQ(text, "UnloadRX.exe");
}

// The version is CMake's project version, in the numbers and in the text.
TEST_F(Resources, VersionIsTheProjectVersion) {
    const char *expected = std::getenv("UNLOADRX_VERSION");
    ASSERT_NE(expected, nullptr) << "UNLOADRX_VERSION is not set";
    std::vector<char> data = VersionInfo();
    ASSERT_FALSE(data.empty());
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    // Each DWORD packs two parts, high word first: 0x00010002 and 0x00030000 give "1.2.3". The
    // fourth part, the low word of LS, is not compared.
    std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                          std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                          std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, expected);
    for (const char *key : {"FileVersion", "ProductVersion"}) {
        char *text = nullptr;
        ASSERT_TRUE(VerQueryValueA(data.data(),
                                   (std::string("\\StringFileInfo\\040904B0\\") + key).c_str(),
                                   reinterpret_cast<void **>(&text), &length));
        EXPECT_STREQ(text, expected) << key;
    }
}

}  // namespace

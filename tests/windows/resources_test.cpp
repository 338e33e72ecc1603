// The resources Windows reads from quorvan.exe itself, read back from the built file as
// Explorer and the shell read them: the version block and the icon group IDR_MAINFRAME.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resource.h"

namespace {

// The executable under test, on Wine's drive for the Linux file system.
const char* const kExe = QUORVAN_EXE;

// The fixture loads the version block into memory once per test, and the tests then query that
// copy. The pointers VerQueryValueA hands back point into `block`, so it must not be resized or
// freed while one of them is in use.
class VersionBlock : public ::testing::Test {
  protected:
    void SetUp() override {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(kExe, &ignored);
        // A size of 0 means there is no block to read. The fatal assertion ends SetUp here, and
        // GoogleTest then does not run the test body on an empty buffer.
        ASSERT_GT(size, 0u) << "no version block in " << kExe;
        block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(kExe, 0, size, block.data()));
    }
    // Looks a name up in the string table 040904B0: language 0409, code page 04B0, the same pair
    // the Translation entry must give. A failed lookup returns a marker text, so the comparison
    // fails with a readable value instead of reading through a null pointer.
    std::string String(const char* name) {
        char* value = nullptr;
        UINT length = 0;
        const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value),
                            &length)) {
            return "(missing)";
        }
        return std::string(value);
    }
    std::vector<char> block;
};

TEST_F(VersionBlock, FixedPart) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);  // .0.1
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, 4u);    // VOS__WINDOWS32
    EXPECT_EQ(fixed->dwFileType, 1u);  // VFT_APP
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS, 0u);
    EXPECT_EQ(fixed->dwFileDateLS, 0u);
}

TEST_F(VersionBlock, StringTableAndTranslation) {
    EXPECT_EQ(String("FileVersion"), "1, 0, 0, 1");
    EXPECT_EQ(String("ProductVersion"), "1, 0, 0, 1");
    EXPECT_EQ(String("ProductName"), "Quorvan Control Utility");
    EXPECT_EQ(String("FileDescription"), "Quorvan Control Utility");

    WORD* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // The length is in bytes: one language and code page pair is two WORDs, so 4. A second
    // translation would make it 8.
    ASSERT_EQ(length, 4u);  // one entry
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04B0);
}

#pragma pack(push, 2)
// One entry as it lies in the file: 4 + 4 + 4 + 2 = 14 bytes. Without the packing to 2 the
// compiler would pad it to 16, and every entry after the first would be read from the wrong place.
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(IconGroup, MainFrameHasThe64PixelImageIn256Colours) {
    // Mapped as data only, so none of the program's code runs. The resource pointers below are
    // good until FreeLibrary.
    HMODULE exe = LoadLibraryExA(kExe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    HRSRC group = FindResourceA(exe, MAKEINTRESOURCEA(IDR_MAINFRAME), MAKEINTRESOURCEA(14));
    ASSERT_NE(group, nullptr) << "no icon group " << IDR_MAINFRAME;
    const auto* dir = static_cast<const WORD*>(LockResource(LoadResource(exe, group)));
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir[1], 1);  // icons
    const WORD count = dir[2];
    // The group starts with three WORDs, the last of them the image count, so the entries begin at
    // byte 6. Each entry only describes an image; the pixels are a resource of their own, found by
    // the entry's id.
    const auto* entries = reinterpret_cast<const GroupEntry*>(dir + 3);
    std::vector<int> sizes;
    bool found64 = false;
    for (WORD i = 0; i < count; ++i) {
        sizes.push_back(entries[i].width);
        EXPECT_EQ(entries[i].bitCount, 8) << "image " << i;
        if (entries[i].width != 64) {
            continue;
        }
        found64 = true;
        EXPECT_EQ(entries[i].height, 64);
        HRSRC image = FindResourceA(exe, MAKEINTRESOURCEA(entries[i].id), MAKEINTRESOURCEA(3));
        ASSERT_NE(image, nullptr);
        const auto* header =
            static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(exe, image)));
        EXPECT_EQ(header->biWidth, 64);
        EXPECT_EQ(header->biHeight, 128);  // colours and mask
        EXPECT_EQ(header->biBitCount, 8);
    }
    EXPECT_TRUE(found64);
    // Comparing whole vectors fixes the number of images and their order in the group as well as
    // their sizes.
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64}));
    // And the shell's way: an icon handle from the file.
    EXPECT_NE(LoadIconA(exe, MAKEINTRESOURCEA(IDR_MAINFRAME)), nullptr);
    FreeLibrary(exe);
}

TEST(Manifest, DeclaresThemedControlsAndDpiAwareness) {
    HMODULE exe = LoadLibraryExA(kExe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    HRSRC res = FindResourceA(exe, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(res, nullptr);
    // The resource is not a terminated string, so its length has to come from SizeofResource.
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(exe, res))),
                               SizeofResource(exe, res));
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
    EXPECT_NE(manifest.find("version=\"1.0.0.1\""), std::string::npos);
    FreeLibrary(exe);
}

}  // namespace

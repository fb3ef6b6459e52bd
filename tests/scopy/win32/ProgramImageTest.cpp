// The shipped programs as Windows reads their files before it runs them:
// the wizard's manifest, and the subsystem that decides whether a console
// window opens with a program.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kWizard = ORV_BIN_DIR "/orvsetup.exe";
const fs::path kScopy = ORV_BIN_DIR "/scopy.exe";

// The resource that Windows takes for the program's manifest; empty when
// the file has none.
std::string ManifestOf(const fs::path& program) {
    HMODULE image =
        ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!image) return {};
    std::string text;
    if (HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const HGLOBAL loaded = ::LoadResource(image, found);
        const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
        if (bytes) text.assign(static_cast<const char*>(bytes), ::SizeofResource(image, found));
    }
    ::FreeLibrary(image);
    return text;
}

// The subsystem field of the program's PE header.
int SubsystemOf(const fs::path& program) {
    std::ifstream in(program, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::uint32_t header = 0;
    if (bytes.size() < 0x40) return -1;
    std::memcpy(&header, bytes.data() + 0x3c, sizeof header);
    // The signature "PE\0\0" and the file header (20 bytes) come before the
    // optional header, whose subsystem field sits at the same offset in the
    // 32-bit and the 64-bit form.
    const std::size_t field = std::size_t(header) + 4 + 20 + 68;
    if (bytes.size() < field + 2 || bytes.compare(header, 4, std::string("PE\0\0", 4)) != 0) return -1;
    std::uint16_t subsystem = 0;
    std::memcpy(&subsystem, bytes.data() + field, sizeof subsystem);
    return subsystem;
}

TEST(ProgramImageTest, TheWizardCarriesItsManifest) {
    const std::string manifest = ManifestOf(kWizard);
    ASSERT_FALSE(manifest.empty()) << "no manifest in " << kWizard.string();
    for (const char* part : {
             R"(<requestedExecutionLevel level="highestAvailable" uiAccess="false"/>)",
             R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
             ">PerMonitorV2, PerMonitor</dpiAwareness>",
             "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
         })
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

// Neither program opens a console window: both are of the GUI subsystem,
// scopy above all, which runs unseen after the wizard has ended.
TEST(ProgramImageTest, NeitherProgramOpensAConsole) {
    EXPECT_EQ(SubsystemOf(kWizard), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(SubsystemOf(kScopy), IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace

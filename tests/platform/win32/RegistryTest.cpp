// The registry of Windows itself, through the keys that the test
// environment gives the two roots below the real ones.
#include "platform/Registry.h"

#include "common/TempEnvironment.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

namespace orv::platform {
namespace {

RegistryValue Sz(const std::string& text) {
    return {RegistryType::String, text};
}

// Whether the key exists as the system sees it in the given view, read
// without the layer under test.
bool RawKeyExists(HKEY root, const std::wstring& path, REGSAM view) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

std::wstring BaseKey() {
    const std::string base = std::getenv("ORV_REGISTRY_BASE");
    return std::wstring(base.begin(), base.end());
}

TEST(RegistryTest, EachTypeComesBackAsWrittenInBothRoots) {
    test::TempEnvironment env;
    const RegistryValue values[] = {
        Sz("C:\\Program Files (x86)\\Кельмар\\Орвана"),
        {RegistryType::ExpandString, "%ProgramFiles%\\Orvana"},
        {RegistryType::Binary, std::string("\x00\x01\xFF\x7F", 4)},
        Sz(""),
        {RegistryType::Binary, ""},
        DwordValue(0x12345678),
    };
    for (const RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
        auto reg = Registry::Open(root, RegistryAccess::Write);
        ASSERT_NE(reg, nullptr);
        for (std::size_t i = 0; i < std::size(values); ++i) {
            const std::string name = "Значення" + std::to_string(i);
            ASSERT_TRUE(reg->WriteValue("Software\\Kelmar\\Orvana", name, values[i])) << name;
            // Keys and names are found ignoring case, Cyrillic letters too.
            EXPECT_EQ(reg->ReadValue("SOFTWARE\\kelmar\\ORVANA\\", "ЗНАЧЕННЯ" + std::to_string(i)), values[i]) << name;
        }
        EXPECT_EQ(reg->ReadValue("Software\\Kelmar\\Orvana", "missing"), std::nullopt);
        EXPECT_EQ(reg->LastFailure(), RegistryFailure::None);
        EXPECT_EQ(reg->ReadValue("Software\\\\Kelmar", "x"), std::nullopt);
    }
}

// A DWORD is the system's REG_DWORD, as its own readers (and the settings'
// list of installed programs) take it; four bytes or it is not written.
TEST(RegistryTest, ADwordIsTheSystemsOwn) {
    test::TempEnvironment env;
    auto reg = Registry::Open(RegistryRoot::CurrentUser, RegistryAccess::Write);
    ASSERT_NE(reg, nullptr);
    ASSERT_TRUE(reg->WriteValue("Software\\Kelmar", "EstimatedSize", DwordValue(6144)));
    DWORD number = 0, size = sizeof number;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, (BaseKey() + L"\\Software\\Kelmar").c_str(), L"EstimatedSize",
                             RRF_RT_REG_DWORD, nullptr, &number, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 6144u);
    EXPECT_FALSE(reg->WriteValue("Software\\Kelmar", "Short", {RegistryType::Dword, "abc"}));
    EXPECT_EQ(reg->ReadValue("Software\\Kelmar", "Short"), std::nullopt);
}

TEST(RegistryTest, TheMachineRootIsTheThirtyTwoBitView) {
    test::TempEnvironment env;
    auto reg = Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write);
    ASSERT_NE(reg, nullptr);
    ASSERT_TRUE(reg->CreateKey("Software\\Kelmar"));
    // The 64-bit build writes where the 32-bit wizard does: below
    // Wow6432Node, as the 64-bit view shows it.
    const std::wstring inBase = BaseKey().substr(std::wstring(L"Software\\").size());
    EXPECT_TRUE(
        RawKeyExists(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\" + inBase + L"\\Software\\Kelmar", KEY_WOW64_64KEY));
    EXPECT_TRUE(RawKeyExists(HKEY_LOCAL_MACHINE, BaseKey() + L"\\Software\\Kelmar", KEY_WOW64_32KEY));
    // The user's root has no such views.
    auto user = Registry::Open(RegistryRoot::CurrentUser, RegistryAccess::Write);
    ASSERT_NE(user, nullptr);
    ASSERT_TRUE(user->CreateKey("Software\\Kelmar"));
    EXPECT_TRUE(RawKeyExists(HKEY_CURRENT_USER, BaseKey() + L"\\Software\\Kelmar", 0));
}

TEST(RegistryTest, DeletingAKeyTakesEverythingBelowIt) {
    test::TempEnvironment env;
    auto reg = Registry::Open(RegistryRoot::LocalMachine, RegistryAccess::Write);
    ASSERT_NE(reg, nullptr);
    ASSERT_TRUE(reg->WriteValue("Software\\Kelmar\\Orvana\\Folders", "Data", Sz("D:\\Дані")));
    ASSERT_TRUE(reg->WriteValue("Software\\Kelmar\\Orvana", "Version", Sz("4.2")));
    ASSERT_TRUE(reg->WriteValue("Software\\Kelmar\\Other", "Kept", Sz("1")));

    EXPECT_TRUE(reg->DeleteKey("software\\KELMAR\\orvana"));
    EXPECT_FALSE(reg->KeyExists("Software\\Kelmar\\Orvana"));
    EXPECT_FALSE(reg->KeyExists("Software\\Kelmar\\Orvana\\Folders"));
    EXPECT_EQ(reg->ReadValue("Software\\Kelmar\\Other", "Kept"), Sz("1"));
    // A missing key and the root key itself are not deleted.
    EXPECT_FALSE(reg->DeleteKey("Software\\Kelmar\\Orvana"));
    EXPECT_FALSE(reg->DeleteKey(""));
    EXPECT_FALSE(reg->DeleteKey("\\"));

    EXPECT_TRUE(reg->DeleteValue("Software\\Kelmar\\Other", "KEPT"));
    EXPECT_FALSE(reg->DeleteValue("Software\\Kelmar\\Other", "Kept"));
    EXPECT_EQ(reg->LastFailure(), RegistryFailure::None);
}

TEST(RegistryTest, ListsAndTheDumpAreOrderedIgnoringCase) {
    test::TempEnvironment env;
    auto reg = Registry::Open(RegistryRoot::CurrentUser, RegistryAccess::Write);
    ASSERT_NE(reg, nullptr);
    ASSERT_TRUE(reg->WriteValue("K", "b", Sz("2")));
    ASSERT_TRUE(reg->WriteValue("K", "A", {RegistryType::ExpandString, "%X%"}));
    ASSERT_TRUE(reg->WriteValue("K", "Ж", {RegistryType::Binary, "\x01\xAB"}));
    ASSERT_TRUE(reg->CreateKey("K\\sub"));
    ASSERT_TRUE(reg->CreateKey("K\\Alpha"));

    EXPECT_EQ(reg->ValueNames("k"), (std::vector<std::string>{"A", "b", "Ж"}));
    EXPECT_EQ(reg->SubKeys("K"), (std::vector<std::string>{"Alpha", "sub"}));
    EXPECT_EQ(reg->SubKeys("missing"), std::nullopt);
    EXPECT_EQ(reg->Dump(), "[K]\n\"A\"=expand_sz:%X%\n\"b\"=sz:2\n\"Ж\"=hex:01,ab\n[K\\Alpha]\n[K\\sub]\n");
}

TEST(RegistryTest, ReadingARootThatWasNeverWrittenFindsNothing) {
    test::TempEnvironment env;
    EXPECT_EQ(Registry::Open(RegistryRoot::CurrentUser, RegistryAccess::Read), nullptr);
    EXPECT_EQ(Registry::Open(static_cast<RegistryRoot>(0x80000003), RegistryAccess::Write), nullptr);
    ASSERT_NE(Registry::Open(RegistryRoot::CurrentUser, RegistryAccess::Write), nullptr);
    auto reader = Registry::Open(RegistryRoot::CurrentUser, RegistryAccess::Read);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Dump(), "");
    EXPECT_FALSE(reader->WriteValue("K", "A", Sz("1")));
}

}  // namespace
}  // namespace orv::platform

#include "util/IniFile.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace fs = std::filesystem;
using orv::IniFile;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orv-ini-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
        path_ = dir_ / "Orvana.ini";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }

    void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
    std::string Get() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Nothing but the ini itself may be left in the folder (no temporary files).
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        return names;
    }

    fs::path dir_;
    fs::path path_;
};

TEST_F(IniFileTest, WriteBackKeepsForeignContentAndPlaces) {
    Put("; written by hand\r\n"
        "[Other]\r\n"
        "Color = blue\r\n"
        "\r\n"
        "[Setup]\r\n"
        "RadioInstall=1\r\n"
        "; keep me\r\n"
        "Unknown=x\r\n"
        "cbUseProxy=1\r\n"
        "\r\n"
        "[Tail]\r\n"
        "k=v\r\n");
    IniFile ini;
    ASSERT_TRUE(ini.Load(path_));
    ini.WriteString("SETUP", "radioinstall", "2");  // existing key, other case
    ini.WriteString("Setup", "cbKeepAlive", "1");   // new key
    ini.DeleteKey("Setup", "CBUSEPROXY");
    ini.WriteString("New", "a", "b");  // new section
    ASSERT_TRUE(ini.Save(path_));

    EXPECT_EQ(Get(),
              "; written by hand\r\n"
              "[Other]\r\n"
              "Color = blue\r\n"
              "\r\n"
              "[Setup]\r\n"
              "RadioInstall=2\r\n"
              "; keep me\r\n"
              "Unknown=x\r\n"
              "cbKeepAlive=1\r\n"
              "\r\n"
              "[Tail]\r\n"
              "k=v\r\n"
              "\r\n"
              "[New]\r\n"
              "a=b\r\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"Orvana.ini"});
}

TEST_F(IniFileTest, ReadsIgnoringCaseAndBlanksAroundTheSign) {
    Put("[setup]\nRadioUpdate = 1\n  UpdateEdit=  /tmp/a b.inst  \n");
    IniFile ini;
    ASSERT_TRUE(ini.Load(path_));  // plain LF line ends are read as well
    EXPECT_TRUE(ini.HasSection("SETUP"));
    EXPECT_EQ(ini.Read("Setup", "RADIOUPDATE"), "1");
    EXPECT_EQ(ini.ReadString("Setup", "updateedit"), "/tmp/a b.inst");
    EXPECT_EQ(ini.Read("Setup", "missing"), std::nullopt);
    EXPECT_EQ(ini.Read("Nowhere", "RadioUpdate"), std::nullopt);

    auto values = ini.ReadSection("sEtUp");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], (std::pair<std::string, std::string>{"RadioUpdate", "1"}));
    EXPECT_EQ(values[1], (std::pair<std::string, std::string>{"UpdateEdit", "/tmp/a b.inst"}));
}

TEST_F(IniFileTest, Cp1251OnDiskUtf8InMemory) {
    // "[Розділ]\r\nКлюч=значення\r\n" in code page 1251.
    const std::string cp1251 = "[\xD0\xEE\xE7\xE4\xB3\xEB]\r\n\xCA\xEB\xFE\xF7=\xE7\xED\xE0\xF7\xE5\xED\xED\xFF\r\n";
    Put(cp1251);
    IniFile ini;
    ASSERT_TRUE(ini.Load(path_));
    EXPECT_EQ(ini.Read("РОЗДІЛ", "ключ"), "значення");  // Cyrillic case folding, Ukrainian і included

    ini.WriteString("Розділ", "Ключ", "Ґанок");
    ASSERT_TRUE(ini.Save(path_));
    EXPECT_EQ(Get(), "[\xD0\xEE\xE7\xE4\xB3\xEB]\r\n\xCA\xEB\xFE\xF7=\xA5\xE0\xED\xEE\xEA\r\n");
}

TEST_F(IniFileTest, FileWithUtf8MarkStaysUtf8) {
    Put("\xEF\xBB\xBF[Setup]\r\nUpdateEdit=Оновлення.inst\r\n");
    IniFile ini;
    ASSERT_TRUE(ini.Load(path_));
    EXPECT_EQ(ini.Read("Setup", "UpdateEdit"), "Оновлення.inst");
    ini.WriteString("Setup", "Note", "€");  // not in code page 1251, kept all the same
    ASSERT_TRUE(ini.Save(path_));
    EXPECT_EQ(Get(), "\xEF\xBB\xBF[Setup]\r\nUpdateEdit=Оновлення.inst\r\nNote=€\r\n");
}

// A file saved as UTF-16 cannot be read here; the caller must not write
// single-byte text over it.
TEST_F(IniFileTest, Utf16FileIsNotRead) {
    for (const std::string mark : {"\xFF\xFE", "\xFE\xFF"}) {
        const std::string text = std::string("[Setup]\r\nRadioInstall=1\r\n");
        std::string bytes = mark;
        for (char c : text) bytes += mark[0] == '\xFF' ? std::string{c, '\0'} : std::string{'\0', c};
        Put(bytes);
        IniFile ini;
        ini.WriteString("Old", "k", "v");
        EXPECT_FALSE(ini.Load(path_));
        EXPECT_EQ(ini.Text(), "");
        EXPECT_FALSE(ini.HasSection("Setup"));
    }
}

// What is no settings file is not read: a named pipe, whose open would wait
// for a writer for ever, a folder, and a file too large to be settings. The
// ini is then empty, and a file of exactly the largest size is still read.
TEST_F(IniFileTest, OnlyAPlainFileOfASaneSizeIsRead) {
    const std::string header = "[Setup]\r\nRadioInstall=1\r\n;";
    const std::size_t largest = 1024 * 1024;
    Put(header + std::string(largest - header.size(), 'x'));
    IniFile ini;
    ASSERT_TRUE(ini.Load(path_));
    EXPECT_EQ(ini.ReadString("Setup", "RadioInstall"), "1");

    Put(header + std::string(largest + 1 - header.size(), 'x'));
    EXPECT_FALSE(ini.Load(path_));
    EXPECT_FALSE(ini.HasSection("Setup"));

    fs::remove(path_);
    fs::create_directory(path_);
    EXPECT_FALSE(ini.Load(path_));
    fs::remove(path_);

#ifndef _WIN32
    // Windows has no named pipes among the files of a folder.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    ini.WriteString("Old", "k", "v");
    EXPECT_FALSE(ini.Load(path_));
    EXPECT_EQ(ini.Text(), "");
#endif
}

TEST_F(IniFileTest, TextOutsideCp1251IsWrittenAsUtf8) {
    Put("[Setup]\r\nA=\xE0\r\n");  // "а" in code page 1251
    IniFile ini;
    ASSERT_TRUE(ini.Load(path_));
    ini.WriteString("Setup", "UpdateEdit", "/媒体/update.inst");
    ASSERT_TRUE(ini.Save(path_));
    EXPECT_EQ(Get(), "\xEF\xBB\xBF[Setup]\r\nA=а\r\nUpdateEdit=/媒体/update.inst\r\n");
    IniFile again;
    ASSERT_TRUE(again.Load(path_));
    EXPECT_EQ(again.Read("Setup", "UpdateEdit"), "/媒体/update.inst");
}

TEST_F(IniFileTest, MissingFileIsEmptyAndSaveCreatesIt) {
    IniFile ini;
    ASSERT_TRUE(ini.Load(path_));
    EXPECT_FALSE(ini.HasSection("Setup"));
    EXPECT_EQ(ini.Text(), "");
    ini.WriteBool("Setup", "RadioInstall", true);
    ini.WriteInteger("Setup", "Count", -12);
    ini.WriteString("Setup", "Two", "line\r\nbreak");
    ASSERT_TRUE(ini.Save(path_));
    EXPECT_EQ(Get(), "[Setup]\r\nRadioInstall=1\r\nCount=-12\r\nTwo=line  break\r\n");

    IniFile again;
    ASSERT_TRUE(again.Load(path_));
    EXPECT_EQ(again.ReadInteger("Setup", "Count", 0), -12);
}

TEST_F(IniFileTest, NumbersAndFlags) {
    Put("[S]\r\nzero=0\r\none=1\r\nbig=42\r\nneg=-3\r\nplus=+7\r\ntext=yes\r\nempty=\r\nmixed=12ab\r\n");
    IniFile ini;
    ASSERT_TRUE(ini.Load(path_));
    struct Case {
        const char* key;
        int asInt;
        bool asBoolDefFalse;
        bool asBoolDefTrue;
    };
    const Case cases[] = {
        {"zero", 0, false, false},  {"one", 1, true, true},     {"big", 42, true, true},
        {"neg", -3, true, true},    {"plus", 7, true, true},    {"text", 99, false, true},
        {"empty", 99, false, true}, {"mixed", 99, false, true}, {"absent", 99, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.ReadInteger("S", c.key, 99), c.asInt);
        EXPECT_EQ(ini.ReadBool("S", c.key, false), c.asBoolDefFalse);
        EXPECT_EQ(ini.ReadBool("S", c.key, true), c.asBoolDefTrue);
    }
}

TEST_F(IniFileTest, DuplicateKeysReadFirstAndDeleteAll) {
    Put("[S]\r\nk=first\r\nK=second\r\nother=1\r\n");
    IniFile ini;
    ASSERT_TRUE(ini.Load(path_));
    EXPECT_EQ(ini.Read("S", "k"), "first");
    EXPECT_TRUE(ini.DeleteKey("S", "k"));
    EXPECT_EQ(ini.Read("S", "k"), std::nullopt);
    EXPECT_FALSE(ini.DeleteKey("S", "k"));
    EXPECT_FALSE(ini.DeleteKey("Nowhere", "k"));
    EXPECT_EQ(ini.Text(), "[S]\r\nother=1\r\n");
}

TEST_F(IniFileTest, UnwritableTargetsLeaveTheDiskUnchanged) {
    const std::string before = "[Setup]\r\nRadioInstall=1\r\n";
    Put(before);
    fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    IniFile ini;
    ASSERT_TRUE(ini.Load(path_));  // a read-only file still reads
    ini.WriteString("Setup", "RadioUpdate", "1");
    EXPECT_FALSE(ini.Save(path_));
    EXPECT_EQ(Get(), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"Orvana.ini"});

    EXPECT_FALSE(ini.Save(dir_ / "missing" / "Orvana.ini"));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_FALSE(ini.Save(dir_));  // a folder where the file should be
}

TEST_F(IniFileTest, SaveThroughALinkReplacesTheFileItNames) {
    fs::create_directories(dir_ / "real");
    const fs::path real = dir_ / "real" / "Orvana.ini";
    std::ofstream(real, std::ios::binary) << "[Setup]\r\n";
    std::error_code ec;
    fs::create_symlink(real, path_, ec);
    if (ec) GTEST_SKIP() << "this system makes no symbolic links: " << ec.message();

    IniFile ini;
    ASSERT_TRUE(ini.Load(path_));
    ini.WriteString("Setup", "RadioInstall", "1");
    ASSERT_TRUE(ini.Save(path_));
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(Get(), "[Setup]\r\nRadioInstall=1\r\n");
}

}  // namespace

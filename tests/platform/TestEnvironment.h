#pragma once
// Points every location of the platform layer (HOME, XDG_*, TMPDIR,
// ORV_SYSTEM_ROOT) at a fresh temporary folder for one test and puts the
// old values back afterwards.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orv::test {

class TestEnvironment {
public:
    TestEnvironment() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::temp_directory_path() /
                ("orv-plat-" + std::string(info->test_suite_name()) + "-" + info->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        for (const char* sub : {"home", "config", "data", "runtime", "tmp", "system"})
            std::filesystem::create_directories(root_ / sub);
        Set("HOME", root_ / "home");
        Set("XDG_CONFIG_HOME", root_ / "config");
        Set("XDG_DATA_HOME", root_ / "data");
        Set("XDG_RUNTIME_DIR", root_ / "runtime");
        Set("TMPDIR", root_ / "tmp");
        Set("ORV_SYSTEM_ROOT", root_ / "system");
        Unset("XDG_DESKTOP_DIR");
    }
    ~TestEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    const std::filesystem::path& Root() const { return root_; }

    void Set(const std::string& name, const std::filesystem::path& value) {
        Save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        Save(name);
        ::unsetenv(name.c_str());
    }

private:
    void Save(const std::string& name) {
        if (saved_.count(name))
            return;
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }

    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace orv::test

#pragma once
// Helpers of the database tests: a data folder in a temporary environment,
// and the sqlite3 shell as an outside judge of what the engine wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TempEnvironment.h"
#include "platform/ChildProcess.h"
#include "util/StringUtils.h"

namespace orv::test {

// The sqlite3 shell found on PATH; empty when there is none.
inline std::filesystem::path Sqlite3Shell() {
    const char* path = std::getenv("PATH");
    for (const std::string& dir : SplitText(path ? path : "", ':', SkipEmpty::Yes)) {
        const auto candidate = std::filesystem::path(dir) / "sqlite3";
        if (std::filesystem::exists(candidate)) return candidate;
    }
    return {};
}

// Runs sql in the sqlite3 shell on file; its output, rows as "a|b" lines.
inline std::string Sqlite3(const std::string& file, const std::string& sql) {
    const auto shell = Sqlite3Shell();
    if (shell.empty()) {
        ADD_FAILURE() << "the sqlite3 shell is not installed (scripts/setup installs it)";
        return {};
    }
    std::vector<std::string> env;
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    platform::ChildProcess child(shell, {"-batch", file, sql}, env);
    const auto code = child.WaitExit();
    EXPECT_EQ(code, 0) << sql << "\n" << child.Stderr();
    return child.Stdout();
}

class DatabaseTest : public ::testing::Test {
protected:
    TempEnvironment env;
    std::string data = (env.Root() / "data" / "db").string();
    std::string backup = (env.Root() / "data" / "backup").string();

    void SetUp() override { std::filesystem::create_directories(data); }
    std::string TableFile(const std::string& name) const { return data + "/" + name + ".dat"; }
};

}  // namespace orv::test

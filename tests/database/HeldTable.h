#pragma once
// A table file held by another process, which on a POSIX system is a
// forked child of the test.
#include <sqlite3.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/ForkedChild.h"

namespace orv::test {

// Another process that holds the table file exclusively, as the running
// application may, until the object is destroyed.
inline std::unique_ptr<ForkedChild> HoldExclusively(const std::string& file) {
    auto holder = std::make_unique<ForkedChild>([file] {
        sqlite3* db = nullptr;
        return sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
               sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) ==
                   SQLITE_OK;
    });
    EXPECT_TRUE(holder->Ready());
    return holder;
}

}  // namespace orv::test

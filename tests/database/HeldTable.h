#pragma once
// A table file held exclusively by another program, as the running
// application may hold it, until the object is destroyed or Finish is
// called. On a POSIX system that is a forked child of the test, since locks
// there belong to the process. Windows locks belong to the file handle: a
// second connection of the test's own process, with a handle of its own,
// holds the table as another program would.
#include <sqlite3.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
namespace orv::test {

class TableHolder {
public:
    explicit TableHolder(const std::string& file) {
        ready_ = sqlite3_open(file.c_str(), &db_) == SQLITE_OK &&
                 sqlite3_exec(db_, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) ==
                     SQLITE_OK;
    }
    ~TableHolder() { Finish(); }
    TableHolder(const TableHolder&) = delete;
    TableHolder& operator=(const TableHolder&) = delete;
    bool Ready() const { return ready_; }
    void Finish() {
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
    bool ready_ = false;
};

inline std::unique_ptr<TableHolder> HoldExclusively(const std::string& file) {
    auto holder = std::make_unique<TableHolder>(file);
    EXPECT_TRUE(holder->Ready());
    return holder;
}

}  // namespace orv::test
#else
#include "platform/ForkedChild.h"

namespace orv::test {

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
#endif

#pragma once
// The SQLite session helpers of the table engine: statements that finish
// themselves, stepping and running SQL with SQLite's own message as the
// EDatabaseError, the columns of a table, one alteration as one
// transaction, and the connection to a table's file as the engine opens
// every one of them.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace orv::sqlite {

// The collation of case-insensitive indexes. SQLite's own NOCASE folds
// Latin letters only; this one folds Cyrillic letters as well. Whoever
// writes to such a table (the application too) registers it under this name.
inline constexpr const char* kCollation = "ORV_NOCASE";

struct StatementCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Statement Prepare(sqlite3* db, const std::string& sql);
// Steps once; true while there is a row.
bool Step(sqlite3* db, sqlite3_stmt* s);
std::string Column(sqlite3_stmt* s, int i);
void Exec(sqlite3* db, const std::string& sql);

struct ColumnInfo {
    std::string name;
    std::string declared;
};

std::vector<ColumnInfo> Columns(sqlite3* db, const std::string& table);

// One alteration is one transaction: undone unless it was committed. Inside
// a transaction that the table's user opened, it is a savepoint of that
// transaction instead, so the user's rollback undoes it as well.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db), nested_(sqlite3_get_autocommit(db) == 0) {
        Exec(db_, nested_ ? "SAVEPOINT alteration" : "BEGIN IMMEDIATE");
    }
    ~Transaction() {
        if (!db_) return;
        sqlite3_exec(db_, nested_ ? "ROLLBACK TO alteration; RELEASE alteration" : "ROLLBACK", nullptr, nullptr,
                     nullptr);
    }
    void Commit() {
        Exec(db_, nested_ ? "RELEASE alteration" : "COMMIT");
        db_ = nullptr;
    }

private:
    sqlite3* db_;
    bool nested_;
};

// Opens the file at path with flags, waiting DatabaseTable::BusyTimeoutMs
// for a file that another program holds, with the case-insensitive
// collation registered.
sqlite3* Connect(const std::string& path, int flags);

}  // namespace orv::sqlite

/*
 * Wraps the SQLite C interface for the table engine, turning error codes into EDatabaseError.
 * Connect sets up a connection, Prepare and Step run a query row by row, and Exec runs SQL whose
 * rows are not wanted. The collation callback orders text for case-insensitive indexes and has to
 * be registered on each connection that uses them.
 */
#include "database/SqliteSession.h"

#include <algorithm>
#include <string_view>

#include "database/DatabaseTable.h"
#include "util/StringUtils.h"

namespace orv::sqlite {

namespace {

bool IsAscii(const void* p, int n) {
    const auto* s = static_cast<const unsigned char*>(p);
    for (int i = 0; i < n; ++i)
        if (s[i] >= 0x80) return false;
    return true;
}

// Texts come with byte lengths and need not end in a zero. The result must stay consistent for all
// inputs, because existing indexes are stored in this order; changing the folding means rebuilding
// them.
int CompareIgnoringCase(void*, int n1, const void* p1, int n2, const void* p2) {
    std::string_view a(static_cast<const char*>(p1), n1), b(static_cast<const char*>(p2), n2);
    if (IsAscii(p1, n1) && IsAscii(p2, n2)) {
        // The common case needs no decoding.
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
            if (x != y) return x < y ? -1 : 1;
        }
        // With an equal common part the shorter text sorts first: "ab" against "ABC" gives -1.
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    const int c = LowerCase(a).compare(LowerCase(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

Statement Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        // The message is copied before finalizing, since SQLite may overwrite its buffer on the
        // next call.
        const std::string message = sqlite3_errmsg(db);
        sqlite3_finalize(s);
        throw EDatabaseError(message);
    }
    return Statement(s);
}

bool Step(sqlite3* db, sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw EDatabaseError(sqlite3_errmsg(db));
}

// An SQL NULL comes back as an empty string, so callers cannot tell the two apart here.
std::string Column(sqlite3_stmt* s, int i) {
    const unsigned char* text = sqlite3_column_text(s, i);
    return text ? reinterpret_cast<const char*>(text) : "";
}

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(db);
        // SQLite allocates this text, so it is freed here once copied; freeing null does nothing.
        sqlite3_free(error);
        throw EDatabaseError(message);
    }
}

std::vector<ColumnInfo> Columns(sqlite3* db, const std::string& table) {
    Statement s = Prepare(db, "SELECT name, type FROM pragma_table_info(?1)");
    sqlite3_bind_text(s.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<ColumnInfo> columns;
    while (Step(db, s.get())) columns.push_back({Column(s.get(), 0), Column(s.get(), 1)});
    return columns;
}

sqlite3* Connect(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still hands back a handle, which holds the message and must be
        // closed; it is null only when memory ran out.
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw EDatabaseError(path + ": " + message);
    }
    sqlite3_busy_timeout(db, DatabaseTable::BusyTimeoutMs);
    // A double-quoted name that matches no column must never turn into a
    // string literal: an index on it would silently index a constant.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    // Collations belong to the connection, not the file, so this runs on every open. The caller
    // owns the returned handle and closes it.
    sqlite3_create_collation(db, kCollation, SQLITE_UTF8, nullptr, CompareIgnoringCase);
    return db;
}

}  // namespace orv::sqlite

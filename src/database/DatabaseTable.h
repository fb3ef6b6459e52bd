#pragma once
// The table engine behind the table checker: one table of the application's
// database, kept as one SQLite file "<table>.dat" in the database folder that
// holds that table and its indexes. It offers exactly what the checker needs
// of a database engine: the existence test, open and close, exclusive and
// read-only use, field and index definitions that read back as they were
// created, creation, alteration with the data kept, copying to another
// folder and back, deletion, removal of all indexes, the user major version
// and an SQL statement over the table's own database. docs/database.md tells
// how the definitions are kept inside SQLite.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/FieldTypes.h"

struct sqlite3;

namespace orv {

// Every failure of the engine: a file that is no table, a table that is
// locked by somebody else, a definition the engine cannot build, SQL errors.
class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FieldDef {
    std::string Name;
    std::uint8_t DataType = 0;
    std::int32_t Size = 0;
    // The table's column this definition was read from; none for a field
    // added since. An alteration carries that column's data over.
    std::optional<std::string> Origin;
};

class FieldDefList {
public:
    void Clear() { items_.clear(); }
    void Add(const std::string& name, std::uint8_t dataType, std::int32_t size) {
        items_.push_back({name, dataType, size, std::nullopt});
    }
    // The definition of that name, ignoring case; EDatabaseError when none.
    FieldDef& Find(std::string_view name);
    void Delete(std::size_t index);
    std::size_t Count() const { return items_.size(); }
    FieldDef& operator[](std::size_t i) { return items_[i]; }
    const FieldDef& operator[](std::size_t i) const { return items_[i]; }
    std::vector<FieldDef>& Items() { return items_; }
    const std::vector<FieldDef>& Items() const { return items_; }

private:
    std::vector<FieldDef> items_;
};

struct IndexOptions {
    bool Primary = false;
    bool Unique = false;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Expression = false;     // never set from a description
    bool NonMaintained = false;  // never set from a description

    bool operator==(const IndexOptions&) const = default;
};

enum class IndexCompression { None, DuplicateByte, TrailingByte, Full };

struct IndexDef {
    std::string Name;
    std::string Fields;  // field names separated by ";"
    IndexOptions Options;
    IndexCompression Compression = IndexCompression::None;
};

// The option letters of a description (P, U, D, I and the compression
// letters B, T, F, the last of which counts), in either case; other
// characters are ignored. The engine keeps the options in this form too.
std::pair<IndexOptions, IndexCompression> IndexOptionsFromLetters(std::string_view letters);
std::string IndexOptionLetters(const IndexDef& def);

class IndexDefList {
public:
    void Clear() { items_.clear(); }
    void Add(const std::string& name, const std::string& fields, IndexOptions options, IndexCompression compression) {
        items_.push_back({name, fields, options, compression});
    }
    std::size_t Count() const { return items_.size(); }
    const IndexDef& operator[](std::size_t i) const { return items_[i]; }
    const std::vector<IndexDef>& Items() const { return items_; }
    // An index over exactly these fields, or else one whose fields begin
    // with them, compared ignoring case; expression indexes do not count,
    // nor do descending ones for an ascending order and ascending ones for
    // a descending order. nullptr when there is none.
    const IndexDef* FindIndexForFields(std::string_view fields, bool descending = false) const;

private:
    std::vector<IndexDef> items_;
};

// One table. DatabaseName is the folder, TableName the file name without
// ".dat". The object keeps one connection to the table's file while it is
// open or exclusive.
class DatabaseTable {
public:
    DatabaseTable() = default;
    ~DatabaseTable();
    DatabaseTable(const DatabaseTable&) = delete;
    DatabaseTable& operator=(const DatabaseTable&) = delete;

    std::string DatabaseName;
    std::string TableName;
    // Called with 0 when an alteration starts and with 100 just before it is
    // committed; an exception thrown from here undoes the alteration.
    std::function<void(int percent)> OnAlterProgress;

    FieldDefList FieldDefs;
    IndexDefList IndexDefs;

    // How long an operation waits for a table that another program holds
    // before it fails with EDatabaseError.
    static inline int BusyTimeoutMs = 1000;

    void SetExclusive(bool exclusive);
    void SetReadOnly(bool readOnly);

    std::string FilePath() const;
    bool Exists() const;
    void Open();
    void Close();

    void RefreshFieldDefs();
    void RefreshIndexDefs();
    int UserMajorVersion();

    // Makes the table from FieldDefs and IndexDefs; it must not exist yet.
    void CreateTable(int userMajorVersion = 1);
    // Brings the table to FieldDefs and IndexDefs in one transaction: data of
    // kept fields is carried over (converted where the type changed), new
    // fields start empty, fields no longer defined are dropped. Returns how
    // many values the conversions changed: a text that is no number becoming
    // 0, a fraction losing its digits; a value that reads back as it was
    // ('12' becoming 12) counts as kept.
    std::int64_t AlterTable(int userMajorVersion);
    void DeleteAllIndexes();
    void DeleteTable();
    // A transaction around several operations on the table: alterations
    // inside it become part of it, so a rollback undoes them all. Closing
    // the connection (no longer exclusive) undoes what was not committed.
    void StartTransaction();
    void Commit();
    void Rollback();  // nothing when no transaction is open
    // Copies the table's file under its own name into folder and returns the
    // copy's path. A folder where the copy would be the table itself is an
    // EDatabaseError.
    std::string CopyTable(const std::string& folder);

    // The connection to the table's file, opened on demand; a query runs on
    // the same connection as its table, so it sees the table as it is.
    sqlite3* Session();

private:
    void Disconnect();
    std::string SqlTableName();  // the table's name inside its file

    sqlite3* db_ = nullptr;
    bool active_ = false;
    bool exclusive_ = false;
    bool readOnly_ = false;
};

// An SQL statement run over a table's database: the session of the table
// it was made for.
class DatabaseQuery {
public:
    explicit DatabaseQuery(DatabaseTable& table) : table_(table) {}
    std::string SQL;
    void ExecSQL();

private:
    DatabaseTable& table_;
};

// An identifier as it must reach SQL: in double quotes, with every quote
// inside doubled, so a name never changes what a statement does.
std::string QuoteIdentifier(std::string_view name);

}  // namespace orv

/*
 * Keeps a table as an SQLite file named after it with ".dat", and creates, alters, copies and
 * deletes that file together with its indexes. Most methods work through Session(), which opens
 * one connection on first need and hands out the same one until Disconnect(). FieldDefs and
 * IndexDefs run both ways: the refresh methods fill them from the file, while CreateTable() and
 * AlterTable() turn them into SQL. Index options that SQLite cannot hold go into a side table,
 * which RefreshIndexDefs() joins with the real indexes. An existing table is altered by refreshing
 * the definitions, editing them and then calling AlterTable(), which finds the old columns through
 * each definition's Origin.
 */
#include "database/DatabaseTable.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>

#include "database/SqliteSession.h"
#include "platform/FileSystem.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

namespace fs = std::filesystem;
using namespace sqlite;

namespace {

// The index options and the compression letter live in this table of the
// file, because SQLite has no place of its own for "primary" or for a
// compression that it does not do.
constexpr const char* kIndexTable = "orv_indexes";

// A file that another program made may lack the index table, and preparing a statement on a
// missing table fails, so readers ask here first.
bool HasIndexTable(sqlite3* db) {
    Statement s = Prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    sqlite3_bind_text(s.get(), 1, kIndexTable, -1, SQLITE_STATIC);
    return Step(db, s.get());
}

// The CREATE INDEX statement of a definition. Field names are those of the
// table's own fields, so a name that differs only in the case of a
// Cyrillic letter still finds its column.
std::string IndexSql(const IndexDef& def, const std::string& table, const FieldDefList& fields) {
    std::string columns;
    for (const std::string& part : SplitText(def.Fields, ';', SkipEmpty::Yes)) {
        const std::string name = Trim(part);
        if (name.empty()) continue;
        const FieldDef* field = nullptr;
        for (const FieldDef& f : fields.Items())
            if (SameText(f.Name, name)) {
                field = &f;
                break;
            }
        // A definition that names an unknown field is refused as a whole; leaving the field out
        // would give a unique index a stricter meaning.
        if (!field) throw EDatabaseError("index '" + def.Name + "' names the missing field '" + name + "'");
        if (!columns.empty()) columns += ", ";
        columns += QuoteIdentifier(field->Name);
        // The options belong to the whole index, so each column gets the same collation and
        // direction.
        if (def.Options.CaseInsensitive) columns += std::string(" COLLATE ") + kCollation;
        if (def.Options.Descending) columns += " DESC";
    }
    if (columns.empty()) throw EDatabaseError("index '" + def.Name + "' has no fields");
    // A primary index is an ordinary unique index to SQLite; only the letters in the index table
    // tell the two apart.
    const bool unique = def.Options.Unique || def.Options.Primary;
    // Fields "name; city" with Descending on a table Clients give: CREATE INDEX "ByName" ON
    // "Clients" ("Name" DESC, "City" DESC). MakeIndexes() compares this text with the stored one,
    // so a change in its wording rebuilds existing indexes.
    return std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + QuoteIdentifier(def.Name) + " ON " +
           QuoteIdentifier(table) + " (" + columns + ")";
}

struct ExistingIndex {
    std::string name;
    std::string sql;
};

// Indexes without SQL text are the ones SQLite makes itself for constraints, and they cannot be
// dropped. The table name is compared exactly, so it must be spelled as in sqlite_master, which is
// what SqlTableName() returns.
std::vector<ExistingIndex> Indexes(sqlite3* db, const std::string& table) {
    Statement s =
        Prepare(db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND sql IS NOT NULL");
    sqlite3_bind_text(s.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    // The rows are collected first because callers drop indexes while going through them, and
    // SQLite refuses a drop while a statement is still reading.
    std::vector<ExistingIndex> list;
    while (Step(db, s.get())) list.push_back({Column(s.get(), 0), Column(s.get(), 1)});
    return list;
}

// Keeps the index table in line with the definitions, inside the caller's
// transaction.
void WriteIndexTable(sqlite3* db, const IndexDefList& defs) {
    Exec(db, std::string("CREATE TABLE IF NOT EXISTS ") + kIndexTable + " (name TEXT, fields TEXT, options TEXT)");
    // The rows are written anew in the order of the definitions; RefreshIndexDefs() takes that
    // order back from them.
    Exec(db, std::string("DELETE FROM ") + kIndexTable);
    Statement s = Prepare(db, std::string("INSERT INTO ") + kIndexTable + " VALUES (?1, ?2, ?3)");
    for (const IndexDef& def : defs.Items()) {
        const std::string letters = IndexOptionLetters(def);
        sqlite3_bind_text(s.get(), 1, def.Name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s.get(), 2, def.Fields.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s.get(), 3, letters.c_str(), -1, SQLITE_TRANSIENT);
        Step(db, s.get());
        // A statement that has been stepped must be reset before it takes new values.
        sqlite3_reset(s.get());
    }
}

// Creates what the definitions ask for and drops what they no longer ask
// for; an index that is already as asked stays untouched.
void MakeIndexes(sqlite3* db, const std::string& table, const IndexDefList& defs, const FieldDefList& fields) {
    std::vector<std::string> wanted;
    // The wanted statements are all built before the first drop, so a faulty definition throws
    // while the old indexes are still there.
    for (const IndexDef& def : defs.Items()) wanted.push_back(IndexSql(def, table, fields));
    std::vector<bool> present(wanted.size(), false);
    for (const ExistingIndex& index : Indexes(db, table)) {
        bool keep = false;
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (!present[i] && index.sql == wanted[i]) keep = present[i] = true;
        // Drops come before creations, so an index whose fields or options changed can be made
        // again under its old name.
        if (!keep) Exec(db, "DROP INDEX " + QuoteIdentifier(index.name));
    }
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (!present[i]) Exec(db, wanted[i]);
    WriteIndexTable(db, defs);
}

void SetUserVersion(sqlite3* db, int version) {
    // A pragma takes no parameters; the value is a number, never text.
    Exec(db, "PRAGMA user_version = " + std::to_string(version));
}

// Refuses nameless fields and an empty list, so callers that run it first find such definitions
// before they touch the file.
std::string ColumnList(const FieldDefList& defs) {
    std::string list;
    for (const FieldDef& def : defs.Items()) {
        if (def.Name.empty()) throw EDatabaseError("a field has no name");
        if (!list.empty()) list += ", ";
        list += QuoteIdentifier(def.Name) + " " + ColumnType(def);
    }
    if (list.empty()) throw EDatabaseError("a table needs at least one field");
    return list;
}

}  // namespace

// A quote inside the name is doubled, as SQL asks: a"b becomes "a""b".
std::string QuoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The reference points into the list, so deleting or adding definitions may leave it dangling.
FieldDef& FieldDefList::Find(std::string_view name) {
    for (FieldDef& def : items_)
        if (SameText(def.Name, name)) return def;
    throw EDatabaseError("field '" + std::string(name) + "' not found");
}

void FieldDefList::Delete(std::size_t index) {
    if (index >= items_.size()) throw EDatabaseError("no field definition " + std::to_string(index));
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

// An index with exactly these fields wins at once; otherwise the first one that begins with them
// is returned, or null. For "Name", an index on "name;city" will do because a ';' follows the
// match, while one on "names" will not. The pointer is into the list.
const IndexDef* IndexDefList::FindIndexForFields(std::string_view fields, bool descending) const {
    const std::string wanted = LowerCase(fields);
    const IndexDef* prefixed = nullptr;
    for (const IndexDef& def : items_) {
        if (def.Options.Descending != descending || def.Options.Expression) continue;
        const std::string have = LowerCase(def.Fields);
        if (have == wanted) return &def;
        if (!prefixed && have.size() > wanted.size() && have.starts_with(wanted) && have[wanted.size()] == ';')
            prefixed = &def;
    }
    return prefixed;
}

DatabaseTable::~DatabaseTable() {
    Disconnect();
}

// The lock mode is set only when Session() opens a connection, so a change drops the current one
// and leaves the table closed. The same value again keeps both as they are.
void DatabaseTable::SetExclusive(bool exclusive) {
    if (exclusive == exclusive_) return;
    Disconnect();
    active_ = false;
    exclusive_ = exclusive;
}

// Read-only is a flag of opening the file, so a connection already open cannot take it on and is
// dropped.
void DatabaseTable::SetReadOnly(bool readOnly) {
    if (readOnly == readOnly_) return;
    Disconnect();
    active_ = false;
    readOnly_ = readOnly;
}

std::string DatabaseTable::FilePath() const {
    // A description may name "Clients" for "clients.dat".
    return FileInFolderIgnoringCase(DatabaseName, TableName + ".dat");
}

// A file system error counts as "does not exist" instead of throwing, and so does a folder of that
// name.
bool DatabaseTable::Exists() const {
    std::error_code ec;
    return !DatabaseName.empty() && !TableName.empty() && fs::is_regular_file(platform::Utf8Path(FilePath()), ec);
}

sqlite3* DatabaseTable::Session() {
    if (db_) return db_;
    // Session() itself creates no file; only CreateTable() and CopyTable() open with
    // SQLITE_OPEN_CREATE.
    if (!Exists()) throw EDatabaseError("table '" + TableName + "' does not exist in '" + DatabaseName + "'");
    db_ = Connect(FilePath(), readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    try {
        if (exclusive_) {
            // Take the lock now and keep it until the table is no longer
            // exclusive, so nobody else reads or writes in between.
            Exec(db_, "PRAGMA locking_mode = EXCLUSIVE");
            // In exclusive mode SQLite keeps a lock after the transaction that took it ends, so an
            // empty transaction is enough. A read-only connection cannot take the write lock; it
            // reads the schema instead and holds a shared lock, which keeps writers out but not
            // readers.
            Exec(db_, readOnly_ ? "BEGIN; SELECT count(*) FROM sqlite_master; COMMIT" : "BEGIN EXCLUSIVE; COMMIT");
        }
    } catch (...) {
        // db_ is already set here, and the next call would otherwise hand out a connection that
        // has no lock.
        Disconnect();
        throw;
    }
    return db_;
}

// Closing also rolls back a transaction still open on the connection and gives up an exclusive
// lock. With db_ null, the next Session() opens the file again.
void DatabaseTable::Disconnect() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Returns the name as the file spells it, which may differ from TableName in case. The comparison
// is made here because SQLite by itself ignores case for ASCII letters only.
std::string DatabaseTable::SqlTableName() {
    sqlite3* db = Session();
    Statement s = Prepare(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (Step(db, s.get())) {
        const std::string name = Column(s.get(), 0);
        if (SameText(name, TableName)) return name;
    }
    throw EDatabaseError("'" + FilePath() + "' holds no table '" + TableName + "'");
}

void DatabaseTable::Open() {
    if (active_) return;
    try {
        sqlite3* db = Session();
        // Reading the first row finds a damaged file or a locked table now
        // rather than at some later step.
        Statement s = Prepare(db, "SELECT * FROM " + QuoteIdentifier(SqlTableName()) + " LIMIT 1");
        Step(db, s.get());
    } catch (...) {
        // An exclusive table keeps its connection even after a failure, since closing it would
        // release the lock.
        if (!exclusive_) Disconnect();
        throw;
    }
    active_ = true;
}

// For an exclusive table this ends only the active state; the connection and its lock stay until
// SetExclusive(false) or another disconnect.
void DatabaseTable::Close() {
    active_ = false;
    if (!exclusive_) Disconnect();
}

void DatabaseTable::RefreshFieldDefs() {
    sqlite3* db = Session();
    FieldDefs.Clear();
    for (const ColumnInfo& column : Columns(db, SqlTableName())) {
        const auto [code, size] = ReadColumnType(column.declared);
        // The column name goes in twice, as the field's name and as its Origin. When a caller
        // renames the field, Origin still leads AlterTable() to the old column.
        FieldDefs.Items().push_back({column.name, code, size, column.name});
    }
}

// SQLite's own list decides which indexes exist, and the index table adds what SQLite cannot say.
// A stored entry without a real index is left out.
void DatabaseTable::RefreshIndexDefs() {
    sqlite3* db = Session();
    const std::string table = SqlTableName();
    IndexDefs.Clear();
    std::vector<IndexDef> stored;
    if (HasIndexTable(db)) {
        Statement s = Prepare(db, std::string("SELECT name, fields, options FROM ") + kIndexTable);
        while (Step(db, s.get())) {
            const auto [options, compression] = IndexOptionsFromLetters(Column(s.get(), 2));
            stored.push_back({Column(s.get(), 0), Column(s.get(), 1), options, compression});
        }
    }
    // Origin 'c' means made by CREATE INDEX, which leaves out the automatic indexes of
    // constraints.
    Statement list = Prepare(db, "SELECT name, \"unique\" FROM pragma_index_list(?1) WHERE origin = 'c'");
    sqlite3_bind_text(list.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::pair<std::string, bool>> names;
    while (Step(db, list.get())) names.emplace_back(Column(list.get(), 0), sqlite3_column_int(list.get(), 1) != 0);
    // pragma_index_list lists the newest index first; definitions come in
    // the order they were made.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const auto& [name, unique] = *it;
        const IndexDef* known = nullptr;
        for (const IndexDef& def : stored)
            if (def.Name == name) {
                known = &def;
                break;
            }
        if (known) {
            IndexDefs.Add(known->Name, known->Fields, known->Options, known->Compression);
            continue;
        }
        // An index that some other program made: read what SQLite knows.
        IndexDef def{name, {}, {}, IndexCompression::None};
        def.Options.Unique = unique;
        // key = 1 keeps the indexed columns and leaves out the ones SQLite appends itself, such as
        // the row id.
        Statement info = Prepare(db, "SELECT cid, name, \"desc\", coll FROM pragma_index_xinfo(?1) WHERE key = 1");
        sqlite3_bind_text(info.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
        while (Step(db, info.get())) {
            // A cid of -2 marks an expression instead of a column; FindIndexForFields() passes
            // over such an index.
            if (sqlite3_column_int(info.get(), 0) == -2) def.Options.Expression = true;
            // The definition has one direction for the whole index, so a single descending column
            // marks all of it.
            if (sqlite3_column_int(info.get(), 2) != 0) def.Options.Descending = true;
            if (SameText(Column(info.get(), 3), kCollation)) def.Options.CaseInsensitive = true;
            if (!def.Fields.empty()) def.Fields += ';';
            def.Fields += Column(info.get(), 1);
        }
        IndexDefs.Add(def.Name, def.Fields, def.Options, def.Compression);
    }
    // The index table keeps the order in which they were defined.
    std::vector<IndexDef> ordered;
    // Stored entries B, A and real indexes A, B, X give B, A, X: the stored order first, then the
    // indexes that are not in the index table.
    for (const IndexDef& s : stored)
        for (const IndexDef& d : IndexDefs.Items())
            if (d.Name == s.Name) ordered.push_back(d);
    for (const IndexDef& d : IndexDefs.Items()) {
        bool listed = false;
        for (const IndexDef& s : stored) listed = listed || s.Name == d.Name;
        if (!listed) ordered.push_back(d);
    }
    IndexDefs.Clear();
    for (const IndexDef& d : ordered) IndexDefs.Add(d.Name, d.Fields, d.Options, d.Compression);
}

// A file whose version was never set reports 0, SQLite's default.
int DatabaseTable::UserMajorVersion() {
    sqlite3* db = Session();
    Statement s = Prepare(db, "PRAGMA user_version");
    return Step(db, s.get()) ? sqlite3_column_int(s.get(), 0) : 0;
}

void DatabaseTable::CreateTable(int userMajorVersion) {
    if (DatabaseName.empty() || TableName.empty()) throw EDatabaseError("no table name");
    // This check also protects existing data, because the failure path below deletes the file at
    // this path.
    if (Exists()) throw EDatabaseError("table '" + FilePath() + "' exists already");
    Disconnect();
    active_ = false;
    // Built before the file is opened, so bad field definitions leave no empty file behind.
    const std::string columns = ColumnList(FieldDefs);
    const std::string path = FilePath();
    // A connection of its own, closed at the end; db_ stays null and the next Session() opens the
    // finished file.
    sqlite3* db = Connect(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    try {
        Transaction transaction(db);
        Exec(db, "CREATE TABLE " + QuoteIdentifier(TableName) + " (" + columns + ")");
        MakeIndexes(db, TableName, IndexDefs, FieldDefs);
        SetUserVersion(db, userMajorVersion);
        transaction.Commit();
    } catch (...) {
        // The file is closed before it is removed, as some systems refuse to delete an open file.
        sqlite3_close_v2(db);
        // No half-made table stays behind.
        std::error_code ec;
        fs::remove(platform::Utf8Path(path), ec);
        fs::remove(platform::Utf8Path(path + "-journal"), ec);
        throw;
    }
    sqlite3_close_v2(db);
}

// Changes the table to match FieldDefs and IndexDefs and returns the total that the conversion
// checks add up over all rows, which is 0 when no column changes its storage class. Fields,
// indexes and version change in one transaction.
std::int64_t DatabaseTable::AlterTable(int userMajorVersion) {
    sqlite3* db = Session();
    const std::string table = SqlTableName();
    const std::string columns = ColumnList(FieldDefs);
    const std::vector<ColumnInfo> current = Columns(db, table);
    Transaction transaction(db);
    if (OnAlterProgress) OnAlterProgress(0);
    std::int64_t changed = 0;

    // When the kept fields are the table's columns in their order with
    // their types, and new fields only follow them, renaming and adding
    // columns is enough; SQLite does both without touching a row.
    bool inPlace = FieldDefs.Count() >= current.size();
    // With columns A, B, the fields A, C (Origin B) and a new D pass: B is renamed to C and D is
    // added. The fields B, A fail at the first position, and a removed field fails the count
    // above; both lead to a rebuild.
    for (std::size_t i = 0; inPlace && i < FieldDefs.Count(); ++i) {
        const FieldDef& def = FieldDefs[i];
        if (i < current.size())
            inPlace = def.Origin && *def.Origin == current[i].name && ColumnType(def) == current[i].declared;
        else
            inPlace = !def.Origin;
    }
    if (inPlace) {
        for (std::size_t i = 0; i < current.size(); ++i)
            if (FieldDefs[i].Name != current[i].name)
                Exec(db, "ALTER TABLE " + QuoteIdentifier(table) + " RENAME COLUMN " +
                             QuoteIdentifier(current[i].name) + " TO " + QuoteIdentifier(FieldDefs[i].Name));
        for (std::size_t i = current.size(); i < FieldDefs.Count(); ++i)
            Exec(db, "ALTER TABLE " + QuoteIdentifier(table) + " ADD COLUMN " + QuoteIdentifier(FieldDefs[i].Name) +
                         " " + ColumnType(FieldDefs[i]));
    } else {
        // Otherwise the table is built anew beside the old one, filled from
        // it with the conversions, and takes its place. The row ids go
        // along, so the rows keep their order.
        const std::string fresh = table + "$alter";
        Exec(db, "CREATE TABLE " + QuoteIdentifier(fresh) + " (" + columns + ")");
        std::string targets = "rowid", sources = "rowid", changes;
        for (const FieldDef& def : FieldDefs.Items()) {
            // A new field has no source, so it stays out of the INSERT and its column is NULL in
            // the copied rows. A column that no definition names as its Origin is left behind with
            // the old table.
            if (!def.Origin) continue;
            const ColumnInfo* from = nullptr;
            for (const ColumnInfo& c : current)
                if (c.name == *def.Origin) from = &c;
            if (!from) throw EDatabaseError("field '" + *def.Origin + "' is not in the table");
            // The size is cut off before comparing: a declared TEXT(40) counts as TEXT, and a type
            // without a bracket is taken whole.
            const std::string oldClass = from->declared.substr(0, from->declared.find('('));
            const std::string newClass = StorageClass(def.DataType);
            const std::string old = QuoteIdentifier(from->name);
            std::string value = old;
            // A BLOB column takes values of any kind as they are, so only the other classes need a
            // cast and a count of what it changes.
            if (!SameText(oldClass, newClass) && newClass != "BLOB") {
                value = "CAST(" + old + " AS " + newClass + ")";
                changes += (changes.empty() ? "" : " + ") + ConversionChanged(old, value);
            }
            targets += ", " + QuoteIdentifier(def.Name);
            sources += ", " + value;
        }
        if (!changes.empty()) {
            // Counted while the old table still exists. The sum over an empty table is NULL, which
            // coalesce turns into 0.
            Statement count = Prepare(db, "SELECT coalesce(sum(" + changes + "), 0) FROM " + QuoteIdentifier(table));
            if (Step(db, count.get())) changed = sqlite3_column_int64(count.get(), 0);
        }
        Exec(db, "INSERT INTO " + QuoteIdentifier(fresh) + " (" + targets + ") SELECT " + sources + " FROM " +
                     QuoteIdentifier(table));
        // The drop takes the old indexes along and frees the name for the rename; MakeIndexes()
        // then finds none and creates them all.
        Exec(db, "DROP TABLE " + QuoteIdentifier(table));
        Exec(db, "ALTER TABLE " + QuoteIdentifier(fresh) + " RENAME TO " + QuoteIdentifier(table));
    }
    // The definitions now name the table's columns as they are.
    for (FieldDef& def : FieldDefs.Items()) def.Origin = def.Name;
    MakeIndexes(db, table, IndexDefs, FieldDefs);
    SetUserVersion(db, userMajorVersion);
    // Both progress calls run inside the open transaction, so at 100 the commit is still to come.
    if (OnAlterProgress) OnAlterProgress(100);
    transaction.Commit();
    return changed;
}

void DatabaseTable::DeleteAllIndexes() {
    sqlite3* db = Session();
    const std::string table = SqlTableName();
    Transaction transaction(db);
    for (const ExistingIndex& index : Indexes(db, table)) Exec(db, "DROP INDEX " + QuoteIdentifier(index.name));
    // Entries left behind would lend their options to a later index of the same name. IndexDefs in
    // memory is not changed.
    if (HasIndexTable(db)) Exec(db, std::string("DELETE FROM ") + kIndexTable);
    transaction.Commit();
}

void DatabaseTable::DeleteTable() {
    const std::string path = FilePath();
    Disconnect();
    active_ = false;
    std::error_code ec;
    // A journal left behind could be played back by SQLite into a new table file of the same name.
    fs::remove(platform::Utf8Path(path + "-journal"), ec);
    // remove() gives false without an error when the file was not there, so deleting a missing
    // table succeeds.
    if (!fs::remove(platform::Utf8Path(path), ec) && ec)
        throw EDatabaseError(Format("Неможливо вилучити файл '%s': %s", {path, SystemErrorText(ec)}));
}

// Writes the copy under the table's own file name in the folder, replaces a file already there,
// and returns the path of the copy.
std::string DatabaseTable::CopyTable(const std::string& folder) {
    sqlite3* source = Session();
    const fs::path fileName = platform::Utf8Path(FilePath()).filename();
    const std::string target = platform::PathText(platform::Utf8Path(folder) / fileName);
    std::error_code ec;
    // The target is removed before the copy is made, so a target that is
    // the table itself (the same folder, perhaps under another name) would
    // take the table with it.
    if (fs::equivalent(platform::Utf8Path(FilePath()), platform::Utf8Path(target), ec))
        throw EDatabaseError("cannot copy '" + FilePath() + "' onto itself");
    fs::remove(platform::Utf8Path(target), ec);
    fs::remove(platform::Utf8Path(target + "-journal"), ec);
    sqlite3* copy = Connect(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The backup interface copies a consistent picture of the table even
    // while others read it, page by page and without a second parse.
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
    // -1 copies all remaining pages in one step, which ends with SQLITE_DONE on success.
    int rc = backup ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(copy);
    if (backup) {
        const int finish = sqlite3_backup_finish(backup);
        // The result of finishing counts only after a complete copy; after a busy or locked step
        // it would be SQLITE_OK and hide the failure.
        if (rc == SQLITE_DONE) rc = finish;
    }
    // The text belongs to the connection, so it is copied before the close.
    const std::string message = sqlite3_errmsg(copy);
    sqlite3_close_v2(copy);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        fs::remove(platform::Utf8Path(target), ec);
        throw EDatabaseError("cannot copy '" + FilePath() + "' to '" + folder + "': " + message);
    }
    return target;
}

// IMMEDIATE takes the write lock now, so a conflict with another writer shows here and not at the
// first change. The connection must stay open until Commit(), as a disconnect loses the changes.
void DatabaseTable::StartTransaction() {
    Exec(Session(), "BEGIN IMMEDIATE");
}

void DatabaseTable::Commit() {
    Exec(Session(), "COMMIT");
}

void DatabaseTable::Rollback() {
    // Autocommit is off only inside a transaction. SQLite may have rolled back by itself after a
    // serious error, and a second ROLLBACK would then fail.
    if (db_ && sqlite3_get_autocommit(db_) == 0) Exec(db_, "ROLLBACK");
}

void DatabaseQuery::ExecSQL() {
    // Runs on the table's own connection, so the statement falls under its transaction, its lock
    // and its read-only setting.
    Exec(table_.Session(), SQL);
}

}  // namespace orv

#pragma once
// The table checker: compares one table of the application's database with
// its entry in the structure description "orvana.dbs" and brings the table
// into line (creates it, adds and changes fields, converts string fields
// that became memos with their data, rebuilds the indexes and stamps the
// structure version), with a backup copy that is put back when an
// alteration fails. Outcomes are texts of a built-in message catalogue,
// never exceptions: a check answers with the text of its last verdict or
// result, or fails with it.
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/DatabaseTable.h"
#include "util/Result.h"

namespace orv {

struct FieldDescription {
    std::string Name;
    std::uint8_t Type = 0;
    std::int32_t Size = 0;
};

struct IndexDescription {
    std::string Name;
    std::string FieldNames;
    std::string Options;
};

struct TableDescription {
    std::string Name;
    std::uint16_t Version = 1;
    // None when the table element holds no "field" at all.
    std::optional<std::vector<FieldDescription>> Fields;
    std::vector<IndexDescription> Indexes;
};

// Verdict numbers 0..9 of TestTable, as a set.
using VerdictSet = std::bitset<10>;

enum class Repair { No, Yes };

class TableChecker {
public:
    // language: "UA" or "RU", the catalogue "MESSAGES" + language.
    explicit TableChecker(std::string language);
    virtual ~TableChecker();
    TableChecker(const TableChecker&) = delete;
    TableChecker& operator=(const TableChecker&) = delete;

    // Receives a copy of a table before it is altered; empty: no copies.
    std::string BackupFolder;
    VerdictSet NoRepairVerdicts;
    // Told every verdict and result text as it is reached, also the ones a
    // check passes through on its way to its answer.
    std::function<void(TableChecker& sender, const std::string& text)> OnError;
    // Handed to the table's alteration progress when the table is made.
    std::function<void(int percent)> OnAlterProgress;

    bool DescriptionLoaded() const { return descriptionLoaded_; }
    const std::vector<TableDescription>& Descriptions() const { return descriptions_; }
    const std::vector<std::int32_t>& TableIds() const { return tableIds_; }
    // How many values the field type conversions of the last repair changed
    // or, when it was refused for that, would have changed; and where the
    // copy of the table as it was before is kept then (empty when there was
    // no copy, and the table was left as it was).
    std::int64_t ChangedValues() const { return changedValues_; }
    const std::string& KeptCopy() const { return keptCopy_; }
    // The first description of that name, ignoring case; nullptr when none.
    const TableDescription* FindDescription(std::string_view name) const;

    void SetDatabaseFolder(const std::string& folder) { databaseFolder_ = folder; }
    void SetDescriptionFile(const std::string& path);

    // The description's bytes; none when there is no path or file, or it
    // cannot be read.
    virtual std::optional<std::string> LoadDescriptionStream();
    // Verifies and reads the description; a failure carries the catalogue's
    // reason (a "filetype" or a field's "Size" that is not a number makes
    // the file no description).
    Result<void> ParseDescription(const std::optional<std::string>& stream);
    // Loads the catalogue and the description; a description that is
    // missing or fails to parse fails with "cxDescrNotExists".
    Result<void> LoadDescription();

    // The catalogue's text for key (ignoring case), or the language's
    // fallback when the catalogue has none.
    std::string GetMessage(std::string_view key) const;

    // The table's last verdict or result text when the table ends in line
    // with its description; otherwise a failure with the text that says why.
    Result<std::string> CheckTable(const std::string& tableFile, Repair repair);
    int TestTable(const std::string& name, const TableDescription& description);
    int RepairTable(const TableDescription& description, int verdict);
    // A failure carries the database engine's own message.
    Result<void> CreateTableFromDescription(const TableDescription& description);
    Result<void> RestructureTable(const TableDescription& description, VerdictSet flags);

private:
    void LoadMessages();
    // Tells OnError the text and hands it back.
    std::string Report(std::string text);
    // The catalogue text of key formatted with path, reported.
    std::string ReportKey(std::string_view key, const std::string& path);
    void DeleteBackupCopy(const std::string& name);
    std::string KeepBackupCopy(const std::string& copy);
    Result<void> RestoreBackupCopy();
    void RollbackQuietly();

    std::string databaseFolder_;
    std::string descriptionPath_;
    std::string language_;
    bool descriptionLoaded_ = false;
    std::int64_t changedValues_ = 0;
    std::string keptCopy_;
    std::unique_ptr<DatabaseTable> table_;
    std::vector<TableDescription> descriptions_;
    std::vector<std::int32_t> tableIds_;
    std::vector<std::pair<std::string, std::string>> messages_;
};

}  // namespace orv

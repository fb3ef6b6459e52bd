#include "database/TableChecker.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/FileSystem.h"
#include "platform/Resources.h"
#include "util/Cp1251.h"
#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

// The extensions of a table's files as the backup copies are named.
constexpr const char* kBackupCompanions[] = {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk"};

}  // namespace

TableChecker::TableChecker(std::string language) : language_(std::move(language)) {
    for (const int verdict : {5, 6, 7, 8}) NoRepairVerdicts.set(verdict);
}

TableChecker::~TableChecker() = default;

const TableDescription* TableChecker::FindDescription(std::string_view name) const {
    for (const TableDescription& d : descriptions_)
        if (SameText(d.Name, name)) return &d;
    return nullptr;
}

void TableChecker::SetDescriptionFile(const std::string& path) {
    if (path == descriptionPath_) return;
    descriptionPath_ = path;
    descriptions_.clear();
    tableIds_.clear();
    descriptionLoaded_ = false;
}

std::optional<std::string> TableChecker::LoadDescriptionStream() {
    if (descriptionPath_.empty() || !FileExists(descriptionPath_)) return std::nullopt;
    std::ifstream in(platform::Utf8Path(descriptionPath_), std::ios::binary);
    std::ostringstream bytes;
    if (!(in && bytes << in.rdbuf())) return std::nullopt;
    return bytes.str();
}

Result<void> TableChecker::LoadDescription() {
    LoadMessages();
    descriptions_.clear();
    tableIds_.clear();
    descriptionLoaded_ = false;
    if (!ParseDescription(LoadDescriptionStream())) return Fail(ReportKey("cxDescrNotExists", descriptionPath_));
    descriptionLoaded_ = true;
    return {};
}

void TableChecker::LoadMessages() {
    messages_.clear();
    const auto resource = platform::FindResource("MESSAGES" + language_, "TEXTMSG");
    if (!resource) return;
    for (std::string line : SplitText(Cp1251ToUtf8(*resource), '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        messages_.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
}

std::string TableChecker::GetMessage(std::string_view key) const {
    for (const auto& [k, text] : messages_)
        if (SameText(k, key) && !text.empty()) return text;
    // The Russian fallback starts with a Latin capital O, as it always has.
    return language_ == "UA" ? "Помилка тестування '%s'" : "Oшибка тестирования '%s'";
}

std::string TableChecker::Report(std::string text) {
    if (!text.empty() && OnError) OnError(*this, text);
    return text;
}

std::string TableChecker::ReportKey(std::string_view key, const std::string& path) {
    return Report(Format(GetMessage(key), {path}));
}

Result<std::string> TableChecker::CheckTable(const std::string& tableFile, Repair repair) {
    // This text is not formatted: it names no file.
    if (!descriptionLoaded_ || descriptions_.empty()) return Fail(Report(GetMessage("cxNoDataDescription")));
    std::string name = platform::PathText(platform::Utf8Path(tableFile).filename());
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    const TableDescription* description = FindDescription(name);
    if (!description) return Fail(ReportKey("cxBadDataBaseFile", tableFile));
    if (!description->Fields) return Fail(ReportKey("test06", tableFile));
    const int verdict = TestTable(name, *description);
    std::string text = ReportKey("test" + ZeroPad(std::to_string(verdict), 2), tableFile);
    if (NoRepairVerdicts.test(static_cast<std::size_t>(verdict))) return Fail(std::move(text));
    if (repair == Repair::Yes) {
        const int result = RepairTable(*description, verdict);
        text = ReportKey("result" + ZeroPad(std::to_string(result), 2), tableFile);
        if (result != 0) return Fail(std::move(text));
        return text;
    }
    if (verdict != 0) return Fail(std::move(text));
    return text;
}

int TableChecker::TestTable(const std::string& name, const TableDescription& description) {
    if (databaseFolder_.empty()) return 5;
    if (name.empty()) return 7;
    if (!description.Fields) return 6;
    if (!table_) {
        table_ = std::make_unique<DatabaseTable>();
        table_->DatabaseName = databaseFolder_;
        if (OnAlterProgress) table_->OnAlterProgress = OnAlterProgress;
    } else {
        table_->Close();
    }
    table_->TableName = name;
    if (!table_->Exists()) return 1;
    try {
        table_->Open();
        table_->RefreshFieldDefs();
        int verdict = 0;
        for (const FieldDescription& field : *description.Fields) {
            const FieldDef* def = nullptr;
            try {
                def = &table_->FieldDefs.Find(field.Name);
            } catch (const EDatabaseError&) {
                verdict = 2;
                break;
            }
            if (def->DataType != field.Type) {
                verdict = 3;
                break;
            }
            if (def->Size != field.Size) {
                verdict = 4;
                break;
            }
        }
        if (verdict == 0) {
            table_->RefreshIndexDefs();
            // A descending index serves only a descending order, which is
            // what the repair makes for one described so.
            for (const IndexDescription& index : description.Indexes)
                if (!table_->IndexDefs.FindIndexForFields(index.FieldNames,
                                                          IndexOptionsFromLetters(index.Options).first.Descending)) {
                    verdict = 9;
                    break;
                }
        }
        table_->Close();
        return verdict;
    } catch (const EDatabaseError&) {
        table_->Close();
        return 8;
    }
}

int TableChecker::RepairTable(const TableDescription& description, int verdict) {
    changedValues_ = 0;
    keptCopy_.clear();
    if (!table_) return 2;
    int result = 0;
    std::string copy;
    bool copied = false;
    bool restored = true;
    try {
        table_->SetReadOnly(false);
        table_->Close();
        if (verdict == 1) {
            result = CreateTableFromDescription(description).has_value() ? 0 : 1;
        } else {
            try {
                if (!BackupFolder.empty() && (DirectoryExists(BackupFolder) || ForceDirectories(BackupFolder))) {
                    copy = table_->CopyTable(BackupFolder);
                    copied = true;
                }
                VerdictSet flags;
                flags.set(static_cast<std::size_t>(verdict == 0 ? 9 : verdict));
                flags.set(9);
                table_->SetExclusive(true);
                // The whole repair is one transaction, so a failure at any
                // step leaves the table exactly as it was, indexes
                // included, even where no copy could be made.
                table_->StartTransaction();
                table_->DeleteAllIndexes();
                table_->RefreshIndexDefs();
                if (Result<void> restructured = RestructureTable(description, flags); !restructured)
                    throw EDatabaseError(restructured.error().message);
                // Values that a type conversion changed are kept only in
                // the copy; without one the alteration is not made.
                if (changedValues_ > 0 && !copied) throw EDatabaseError("conversion would change values");
                table_->Commit();
            } catch (const EDatabaseError&) {
                result = 3;
                // The table goes back as it was, so no value was changed;
                // without a copy a count left here is of a refused conversion.
                if (copied) changedValues_ = 0;
                RollbackQuietly();
                table_->Close();
                table_->SetExclusive(false);
                // A copy that cannot be put back is a failed repair, not an
                // error of the task; the copy then stays where it is.
                if (copied) restored = RestoreBackupCopy().has_value();
            }
            // A copy that could not be put back is all that is left of the
            // table's data, and one that holds values a conversion changed
            // is all that is left of those: either stays in the backup folder.
            if (copied && restored && result == 0 && changedValues_ > 0)
                keptCopy_ = KeepBackupCopy(copy);
            else if (copied && restored)
                DeleteBackupCopy(table_->TableName);
        }
    } catch (...) {
        // Whatever ends the repair early leaves the table closed and shared
        // before it goes on to the caller.
        RollbackQuietly();
        table_->Close();
        table_->SetExclusive(false);
        throw;
    }
    table_->Close();
    table_->SetExclusive(false);
    return result;
}

void TableChecker::RollbackQuietly() {
    try {
        table_->Rollback();
    } catch (const EDatabaseError&) {
        // Closing the connection undoes the transaction all the same.
    }
}

Result<void> TableChecker::RestoreBackupCopy() {
    const std::string folder = table_->DatabaseName;
    Result<void> restored;
    try {
        table_->DeleteTable();
        table_->DatabaseName = BackupFolder;
        table_->CopyTable(folder);
        table_->Close();
    } catch (const std::exception& e) {
        // The engine's errors and those of the file system alike.
        restored = Fail(e.what());
    }
    table_->DatabaseName = folder;
    return restored;
}

void TableChecker::DeleteBackupCopy(const std::string& name) {
    // File names compare ignoring case, so a copy named "Clients.dat" goes
    // as well as "clients.dat".
    for (const char* extension : kBackupCompanions) DeleteFiles(BackupFolder, name + extension);
}

std::string TableChecker::KeepBackupCopy(const std::string& copy) {
    // The next backup copy of the table takes the table's own name, so the
    // kept one moves to the first free numbered name beside it.
    const fs::path path = platform::Utf8Path(copy);
    std::error_code ec;
    for (int n = 1; n < 10000; ++n) {
        const fs::path kept =
            path.parent_path() / platform::Utf8Path(platform::PathText(path.stem()) + "." + std::to_string(n) +
                                                    platform::PathText(path.extension()));
        if (fs::exists(kept, ec) || fs::is_symlink(kept, ec)) continue;
        fs::rename(path, kept, ec);
        return ec ? copy : platform::PathText(kept);
    }
    return copy;
}

Result<void> TableChecker::CreateTableFromDescription(const TableDescription& description) {
    try {
        table_->FieldDefs.Clear();
        if (description.Fields)
            for (const FieldDescription& f : *description.Fields) table_->FieldDefs.Add(f.Name, f.Type, f.Size);
        table_->IndexDefs.Clear();
        for (const IndexDescription& index : description.Indexes) {
            const auto [options, compression] = IndexOptionsFromLetters(index.Options);
            table_->IndexDefs.Add(index.Name, index.FieldNames, options, compression);
        }
        table_->CreateTable(1);
        if (table_->IndexDefs.Count() > 0) table_->RefreshIndexDefs();
        table_->Open();
        return {};
    } catch (const EDatabaseError& e) {
        return Fail(e.what());
    }
}

Result<void> TableChecker::RestructureTable(const TableDescription& description, VerdictSet flags) {
    if (table_->UserMajorVersion() != description.Version) flags.set(0);
    bool fieldWork = false;
    for (std::size_t v = 0; v <= 8; ++v) fieldWork = fieldWork || flags.test(v);
    try {
        DatabaseTable& table = *table_;
        table.IndexDefs.Clear();
        // The fields are always taken from the table as it is now, so that
        // an alteration without field work leaves them exactly so.
        table.RefreshFieldDefs();
        if (fieldWork && !flags.test(0) && description.Fields) {
            auto& fields = table.FieldDefs.Items();
            for (const FieldDescription& field : *description.Fields) {
                FieldDef* def = nullptr;
                try {
                    def = &table.FieldDefs.Find(field.Name);
                } catch (const EDatabaseError&) {
                    table.FieldDefs.Add(LowerCase(field.Name), field.Type, field.Size);
                    continue;
                }
                if (def->DataType == kFtString && field.Type == kFtMemo) {
                    // A string that becomes a memo ends as a new field under
                    // the lower-cased name after the table's other fields,
                    // holding the string's values: what moving the string
                    // aside, adding the memo, copying and dropping the old
                    // field gives. Strings and memos are both text here, so
                    // the one alteration below carries the values over, with
                    // no temporary field and no second pass over the rows.
                    FieldDef moved = *def;
                    moved.Name = LowerCase(field.Name);
                    moved.DataType = field.Type;
                    moved.Size = field.Size;
                    fields.erase(fields.begin() + (def - fields.data()));
                    fields.push_back(moved);
                } else {
                    def->DataType = field.Type;
                    def->Size = field.Size;
                }
            }
        }
        for (const IndexDescription& index : description.Indexes) {
            const auto [options, compression] = IndexOptionsFromLetters(index.Options);
            table.IndexDefs.Add(index.Name, index.FieldNames, options, compression);
        }
        changedValues_ = table.AlterTable(description.Version);
        table.Open();
        return {};
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

}  // namespace orv

// The structure description "orvana.dbs" as the table checker reads it, and
// the tables it makes from it. The input is read as it is, and once more
// sealed with its checksum, so that the fuzzer gets past the checksum to
// the tables, fields and indexes behind it. The first few tables of a
// description that loads are then made in an empty database folder, as the
// checker makes a missing table; a table it made must check as in line
// with its description.
#include <filesystem>

#include "FuzzInput.h"
#include "database/DescriptionWriter.h"
#include "database/TableChecker.h"

namespace {

constexpr std::size_t kTablesMade = 3;

// A name that stays a file name inside the database folder.
bool IsFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void MakeTables(orv::TableChecker& checker) {
    namespace fs = std::filesystem;
    const fs::path folder = orv::fuzz::ScratchFolder() / "data";
    fs::remove_all(folder);
    fs::create_directories(folder);
    checker.SetDatabaseFolder(folder.string());
    std::size_t made = 0;
    for (const orv::TableDescription& table : checker.Descriptions()) {
        if (made == kTablesMade) break;
        if (!IsFileName(table.Name) || checker.FindDescription(table.Name) != &table) continue;
        ++made;
        const std::string file = (folder / (table.Name + ".dat")).string();
        if (checker.CheckTable(file, orv::Repair::Yes))
            orv::fuzz::Require(checker.CheckTable(file, orv::Repair::No).has_value(),
                               "a table made from its description does not check as in line with it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv;
    const std::string bytes(fuzz::Text(data, size));
    {
        TableChecker checker("UA");
        if (const Result<void> parsed = checker.ParseDescription(bytes); !parsed)
            fuzz::Require(!parsed.error().message.empty() && checker.Descriptions().empty(),
                          "a refused description without a reason");
    }

    Result<XmlDocument> loaded = LoadXmlDocument(bytes);
    if (!loaded) return 0;
    SealDescription(*loaded);
    std::string sealed;
    try {
        sealed = XmlText(*loaded);
    } catch (const XmlError&) {
        return 0;
    }
    TableChecker checker("UA");
    if (!checker.ParseDescription(sealed)) return 0;
    fuzz::Require(checker.Descriptions().size() == checker.TableIds().size(), "tables and their IDs differ in number");
    // ParseDescription alone leaves the description unloaded for the checks.
    checker.SetDescriptionFile(
        fuzz::InputFile("orvana.dbs", reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()));
    fuzz::Require(checker.LoadDescription().has_value(), "a description that parses does not load from its file");
    MakeTables(checker);
    return 0;
}

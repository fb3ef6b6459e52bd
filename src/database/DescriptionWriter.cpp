/*
 * Turns a folder of table files into one XML structure description. DescribeTables opens the
 * tables one after another, copies the version, fields and indexes of each into its own element,
 * and closes it before the next. Sealing comes last because the checksum covers the rendered
 * content, so a description edited afterwards must go through SealDescription again.
 */
#include "database/DescriptionWriter.h"

#include <algorithm>
#include <filesystem>

#include "database/DatabaseTable.h"
#include "platform/FileSystem.h"
#include "util/FileCtrlUtils.h"

namespace orv {

XmlDocument DescribeTables(const std::string& folder) {
    XmlDocument description = CreatePacket(kFileTypeStructure, "1", "", "", LocalToday());
    std::vector<std::string> files = ListFiles(folder, "*.dat", WithFolder::No);
    // Sorting fixes the element order and the IDs, which count from 1: a.dat and b.dat get 1 and 2
    // however the folder lists them.
    std::sort(files.begin(), files.end());
    std::int32_t id = 0;
    for (const std::string& file : files) {
        DatabaseTable table;
        table.DatabaseName = folder;
        table.TableName = platform::PathText(platform::Utf8Path(file).stem());
        table.SetReadOnly(true);
        table.Open();
        table.RefreshFieldDefs();
        table.RefreshIndexDefs();
        XmlNode& dataset = description.root.AddElement("dataset");
        dataset.SetAttr("Name", table.TableName);
        dataset.SetIntAttr("ID", ++id);
        dataset.SetIntAttr("Version", table.UserMajorVersion());
        for (const FieldDef& field : table.FieldDefs.Items()) {
            XmlNode& element = dataset.AddElement("field");
            element.SetAttr("Name", field.Name);
            const std::string name = FieldTypeName(field.DataType);
            // A code beyond the name list is written as its number, so code 50 becomes "50", not
            // an empty type.
            element.SetAttr("Type", name.empty() ? std::to_string(field.DataType) : name);
            element.SetIntAttr("Size", field.Size);
        }
        for (const IndexDef& index : table.IndexDefs.Items()) {
            XmlNode& element = dataset.AddElement("index");
            element.SetAttr("Name", index.Name);
            element.SetAttr("FieldNames", index.Fields);
            element.SetAttr("Options", IndexOptionLetters(index));
        }
        table.Close();
    }
    SealDescription(description);
    return description;
}

void SealDescription(XmlDocument& description) {
    StampChecksum(description, ChecksumOver::StrippedRendering);
}

}  // namespace orv

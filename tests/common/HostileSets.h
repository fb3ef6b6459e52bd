#pragma once
// Changes a record of a set file in place, as a hostile set could have it:
// a name no writer of sets would give a package, a payload that cannot be
// read.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "packages/PackageRecord.h"

namespace orv::test {

// Hands the record of the package named name to change and writes it back.
inline void ChangeRecordInSet(const std::filesystem::path& set, const std::string& name,
                              const std::function<void(PackageRecord&)>& change) {
    std::fstream file(set, std::ios::in | std::ios::out | std::ios::binary);
    std::int32_t count = 0;
    file.read(reinterpret_cast<char*>(&count), sizeof count);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::streamoff at = static_cast<std::streamoff>(sizeof count) + std::streamoff{i} * kPackageRecordSize;
        PackageRecord r;
        file.seekg(at);
        file.read(reinterpret_cast<char*>(&r), sizeof r);
        if (RecordText(r.Name) != name) continue;
        change(r);
        file.seekp(at);
        file.write(reinterpret_cast<const char*>(&r), sizeof r);
        ASSERT_TRUE(file.good());
        return;
    }
    FAIL() << "no package '" << name << "' in " << set;
}

inline void RenamePackageInSet(const std::filesystem::path& set, const std::string& from, const std::string& to) {
    ChangeRecordInSet(set, from, [&](PackageRecord& r) { SetRecordText(r.Name, to, kRecordTextSize - 1); });
}

// The package's payload is said to lie beyond the end of the file.
inline void MovePayloadBeyondEnd(const std::filesystem::path& set, const std::string& name) {
    const auto size = static_cast<std::uint32_t>(std::filesystem::file_size(set));
    ChangeRecordInSet(set, name, [&](PackageRecord& r) {
        r.Offset = size;
        r.Size = 4096;
        r.Compressed = 0;
    });
}

}  // namespace orv::test

#pragma once
// Writing a new package-set file from files on disk (the vendor's side).
#include <cstdint>
#include <string>
#include <vector>

#include "packages/VersionKey.h"

namespace orv {

enum class Storage { Compressed, Stored };

// One package to write: the file at SourcePath under Name.
struct PackageInput {
    std::int32_t Kind = 0;
    std::string Name;
    VersionKey Version;
    std::string SourcePath;
    Storage Store = Storage::Compressed;
};

// Writes the packages, in the given order, as a package-set file at path:
// the count, the directory, then the payloads one after another. The files
// are read and compressed in pieces. The file at path is replaced only when
// the new one is complete. Throws with a message naming the package on bad
// input (a name that would leave its folder or one longer than 31 characters, missing
// source, a set beyond the format's 32-bit sizes).
void WritePackageSet(const std::string& path, const std::vector<PackageInput>& packages);

}  // namespace orv

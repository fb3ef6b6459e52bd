#pragma once
// The manifest of a package set: one package per line.
//
//   # comment
//   KIND  FILE  [name=NAME] [version=A.B.C.D|none] [store|compress]
//
// FILE is relative to the manifest's folder, or, when it begins with
// "{bin}/", to the folder of the orvpack program (where the build puts the
// project's programs); a token may be put in double quotes to hold blanks. The name defaults to FILE's file name, the
// version to the FileVersion of FILE's version table, and payloads are compressed unless "store" is given. For the
// wizard (kind 8) and the main program (kind 10) a version given must be that FileVersion.
#include <string>
#include <vector>

#include "packages/PackageSetWriter.h"

namespace orvpack {

// Throws std::runtime_error "<manifest>:<line>: <what is wrong>".
std::vector<orv::PackageInput> ReadManifest(const std::string& manifestPath, const std::string& binDir);

}  // namespace orvpack

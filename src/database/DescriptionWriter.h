#pragma once
// The vendor's side of the structure description: describing the tables of
// a reference database, and sealing a description with its checksum.
#include <string>

#include "util/XmlPacket.h"

namespace orv {

// A structure description (packet of file type 4) of every table "*.dat" in
// folder, in the order of their names: one "dataset" per table with its
// user major version as "Version", its fields (type by name) and indexes.
// Throws EDatabaseError when a table cannot be read.
XmlDocument DescribeTables(const std::string& folder);

// Sets the "checksum" of a description as the checker verifies it: over
// the rendering with every white-space character removed.
void SealDescription(XmlDocument& description);

}  // namespace orv

#pragma once
// The kinds of package a set holds, and the rules that follow from a kind
// alone. The package record stores the kind as a number
// (PackageRecord::Kind); code that reads or writes set files keeps that
// number, everything that acts on a package asks for its kind here.
#include <cstdint>

#include "packages/PackageRecord.h"

namespace orv {

enum class PackageKind : std::int32_t {
    Wizard = kKindWizard,
    MainExecutable = kKindMainExecutable,
    Database = kKindDatabase,
    // The codes 30 to 70 are application files. Besides the libraries and
    // the patch library, sets use two groups of them.
    ApplicationFiles = 30,
    MoreApplicationFiles = 50,
    Library = kKindLibrary,
    PatchLibrary = kKindPatchLibrary,
    Structure = kKindStructure,
    ContentPacket = kKindContentFirst,
    LastContentPacket = kKindContentLast,
};

// The kind of a package record's number; numbers that name no kind stay
// what they are and match none of the rules below.
inline PackageKind KindOf(const PackageRecord& record) {
    return PackageKind{record.Kind};
}

// Application files of any code from 30 to 70 go into the application
// folder, as do the wizard and the main executable.
inline bool IsApplicationFile(PackageKind kind) {
    return kind >= PackageKind::ApplicationFiles && kind <= PackageKind::PatchLibrary;
}

inline bool IsContentPacket(PackageKind kind) {
    return kind >= PackageKind::ContentPacket && kind <= PackageKind::LastContentPacket;
}

// Files an installation can do without: when their folder cannot be
// written, they are skipped with a warning instead of failing the run.
inline bool MayBeSkipped(PackageKind kind) {
    return kind == PackageKind::ApplicationFiles || kind == PackageKind::MoreApplicationFiles ||
           kind == PackageKind::Library;
}

// The one patch library an update runs: the package of kind PatchLibrary
// with this file name.
inline constexpr const char* kPatchLibraryName = "orvpatch.dll";

}  // namespace orv

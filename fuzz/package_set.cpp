// The package-set file: its directory, every payload read and inflated as
// it would be placed, and the in-memory payloads of descriptions and
// content packets; and an installation's walk with the read-ahead, which
// must place what streaming places.
#include <vector>

#include "FuzzInput.h"
#include "packages/PackageSet.h"

namespace {

// Each package's payload in order, as placing would write it: whether it
// could be read, and the digest of what was written when it could. A set
// stops at its first failure.
std::vector<std::pair<bool, orv::Sha256Digest>> Walk(const std::string& path, bool readAhead) {
    orv::TORVPackages set;
    std::vector<std::pair<bool, orv::Sha256Digest>> walk;
    if (!set.LoadFromFile(path)) return walk;
    set.ReadAheadInOrder(readAhead);
    for (std::size_t i = 0; i < set.Count(); ++i) {
        orv::Sha256 hash;
        const bool ok = set[i].StreamPayload([&](std::string_view piece) { hash.Update(piece); }).has_value();
        walk.emplace_back(ok, ok ? hash.Final() : orv::Sha256Digest{});
    }
    return walk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv;
    const std::string path = fuzz::InputFile("set.inst", data, size);
    fuzz::Require(Walk(path, false) == Walk(path, true), "the read-ahead placed other bytes than streaming");
    TORVPackages set;
    if (!set.LoadFromFile(path)) return 0;
    fuzz::Require(set.Count() * kPackageRecordSize + 4 <= size, "more packages than the directory holds");
    TORVPackage* description = nullptr;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        TORVPackage& p = set[i];
        (void)set.FindByName(p.Name());
        std::uint64_t streamed = 0;
        const bool ok = p.StreamPayload([&](std::string_view piece) { streamed += piece.size(); }).has_value();
        bool failed = !ok;
        if (ok && p.Record.Compressed == 1) fuzz::Require(streamed <= p.Record.FileSize, "inflated beyond FileSize");
        const std::int32_t kind = p.Record.Kind;
        if (kind >= kKindStructure && kind <= kKindContentLast) {
            const auto payload = p.Payload();
            failed = failed || !payload;
            if (payload && *payload)
                fuzz::Require((*payload)->size() <= kMaxPayloadInMemory || p.Record.Compressed != 1,
                              "in-memory payload beyond its cap");
        }
        if (kind == kKindStructure) {
            for (const DatasetVersion& v : p.DatasetVersions())
                (void)p.DatasetItemsText(v.Name, DatasetItemKind::Indexes);
            (void)RestructuredDatasets(description, &p);
            (void)ChangedDatasets(description, &p);
            description = &p;
        }
        // One failure stops the set for good; reading it again lets the
        // later packages be tried too.
        if (failed && !set.LoadFromFile(set.FileName())) return 0;
    }
    return 0;
}

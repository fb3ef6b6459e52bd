// The package-set file: its directory, every payload read and inflated as
// it would be placed, and the in-memory payloads of descriptions and
// content packets.
#include "FuzzInput.h"
#include "packages/PackageSet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv;
    TORVPackages set;
    if (!set.LoadFromFile(fuzz::InputFile("set.inst", data, size))) return 0;
    fuzz::Require(set.Count() * kPackageRecordSize + 4 <= size, "more packages than the directory holds");
    TORVPackage* description = nullptr;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        TORVPackage& p = set[i];
        (void)set.FindByName(p.Name());
        std::uint64_t streamed = 0;
        const bool ok = p.StreamPayload([&](std::string_view piece) { streamed += piece.size(); });
        if (ok && p.Record.Compressed == 1) fuzz::Require(streamed <= p.Record.FileSize, "inflated beyond FileSize");
        const std::int32_t kind = p.Record.Kind;
        if (kind >= kKindStructure && kind <= kKindContentLast) {
            const auto payload = p.Payload();
            if (payload) fuzz::Require(payload->size() <= kMaxPayloadInMemory || p.Record.Compressed != 1, "in-memory payload beyond its cap");
        }
        if (kind == kKindStructure) {
            for (const TDatasetVersion& v : p.DatasetVersions()) (void)p.DatasetItemsText(v.Name, DatasetItemKind::Indexes);
            (void)RestructuredDatasets(description, &p);
            (void)ChangedDatasets(description, &p);
            description = &p;
        }
        // One failure stops the set for good; reading it again lets the
        // later packages be tried too.
        if (set.ErrorCount() != 0 && !set.LoadFromFile(set.FileName())) return 0;
    }
    return 0;
}

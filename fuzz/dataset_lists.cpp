// The dataset lists of a structure description, which decide what an
// update re-delivers and which tables it tests.
#include "FuzzInput.h"
#include "packages/Package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv;
    // The input is two descriptions, the old and the new, split at the
    // first form feed (or the new one alone).
    const std::string_view text = fuzz::Text(data, size);
    const std::size_t split = text.find('\f');
    const std::string oldText(text.substr(0, split == std::string_view::npos ? 0 : split));
    const std::string newText(split == std::string_view::npos ? text : text.substr(split + 1));
    TORVPackage oldPackage, newPackage;
    oldPackage.Record.Kind = newPackage.Record.Kind = kKindStructure;
    oldPackage.LoadPayloadFromStream(&oldText);
    newPackage.LoadPayloadFromStream(&newText);
    for (const DatasetVersion& v : newPackage.DatasetVersions()) {
        (void)newPackage.DatasetItems(v.Name, DatasetItemKind::Fields);
        (void)newPackage.DatasetItemsText(v.Name, DatasetItemKind::Indexes);
    }
    (void)ChangedDatasets(&oldPackage, &newPackage);
    const auto restructured = RestructuredDatasets(&oldPackage, &newPackage);
    const auto all = RestructuredDatasets(nullptr, &newPackage);
    fuzz::Require(restructured && all && restructured->size() <= all->size(),
                  "more datasets restructured than there are");
    return 0;
}

#include "packages/PendingReplacement.h"

#include <algorithm>
#include <utility>

#include "util/FileCtrlUtils.h"
#include "util/StringUtils.h"

namespace orv {

void PendingReplacements::Add(PendingReplacement replacement) {
    // The list is sorted and free of duplicates ignoring case, but each entry
    // keeps the case of its paths: on a case-sensitive file system a
    // lower-cased target would name another file, and the replacement made
    // after the wizard has ended would miss the file it is meant for.
    const auto key = [](const PendingReplacement& r) {
        return std::make_pair(LowerCase(r.target), LowerCase(r.temporary));
    };
    const auto wanted = key(replacement);
    const auto at = std::lower_bound(list_.begin(), list_.end(), wanted,
                                     [&](const PendingReplacement& a, const auto& b) { return key(a) < b; });
    if (at == list_.end() || key(*at) != wanted) list_.insert(at, std::move(replacement));
}

const std::string& PendingReplacements::Folder() {
    if (folder_.empty()) folder_ = NewPrivateTempFolder();
    return folder_;
}

}  // namespace orv

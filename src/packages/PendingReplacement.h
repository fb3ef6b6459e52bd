#pragma once
#include <string>

namespace orv {

// A file that was in use when it was to be replaced: the new one waits in
// the temporary folder until the wizard has ended.
struct PendingReplacement {
    std::string target;
    std::string temporary;

    bool operator==(const PendingReplacement&) const = default;
};

}  // namespace orv

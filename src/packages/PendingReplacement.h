#pragma once
#include <string>
#include <vector>

namespace orv {

// A file that was in use when it was to be replaced: the new one waits in
// the temporary folder until the wizard has ended.
struct PendingReplacement {
    std::string target;
    std::string temporary;

    bool operator==(const PendingReplacement&) const = default;
};

// The files of a set that must wait, and the folder their copies wait in.
class PendingReplacements {
public:
    // Sorted and unique ignoring case; empty when none.
    const std::vector<PendingReplacement>& List() const { return list_; }
    // Notes a file that must wait; one noted already (ignoring case) is noted once.
    void Add(PendingReplacement replacement);
    // Forgets the list; the folder stays, with the copies in it.
    void Clear() { list_.clear(); }
    // The folder that copies of files in use wait in: made inside the
    // temporary folder at first need, for this user alone, and the same from
    // then on. Throws when it cannot be made.
    const std::string& Folder();

private:
    std::vector<PendingReplacement> list_;
    std::string folder_;
};

}  // namespace orv
